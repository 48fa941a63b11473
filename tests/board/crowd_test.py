#!/usr/bin/env python3
"""A crowd of strangers held by the board at once: 10 000 connections, a third sending their
headers a byte every two seconds, a third idle after connecting, a third live WebSockets watching
races and sending nothing more, all held together while a normal client's requests are answered
(reads on one kept-alive connection and on new ones, and a verified post); then every slow and
idle one finishes its request and is answered, and every watcher finds the race it asked for, so
none was shed to make room. The test waits for states (the board holding the crowd, every answer)
and never measures time: how quickly the normal client is answered beside such a crowd is the
benchmark's to say.
    crowd_test.py BOARD GAMES"""
import base64
import errno
import json
import os
import selectors
import socket
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from board_run import Board, check, done, get, post, read_answer, skip, today_path, descriptors  # noqa: E402

BOARD, GAMES = sys.argv[1], sys.argv[2]
CROWD = 10000
RACES = 100       # races the watchers watch, a hundred or so each, all waiting for a second player
BATCH = 500       # connections begun at once, well inside the listen queue
TRICKLE_S = 2.0   # a slow stranger's pace: one byte of its headers this often
BOUND_S = 240     # the longest any wait here may take before it counts as never
SLOW, IDLE, WATCH = "slow", "idle", "watch"

if not descriptors(CROWD + RACES + 1024):
    skip("the open files' limit cannot be raised to %d here (not root, and the hard limit is lower)"
         % (CROWD + RACES + 1024))

# Deadlines long enough that the crowd stays for the whole test; that each kind is closed at its
# deadline is the network test's to show.
board = Board(BOARD, "--deadlines", "600,600,600", "--connections", str(CROWD + RACES + 1000))
request = get(today_path(), "Connection: close\r\n")
upgrade = get("/race", "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
              "Sec-WebSocket-Key: %s\r\n" % base64.b64encode(os.urandom(16)).decode())
selector = selectors.DefaultSelector()


def text_frame(obj):
    """One masked text frame of a client holding `obj` as JSON (under 126 bytes)."""
    return frame(1, json.dumps(obj).encode())


def frames(data, kinds=(1,)):
    """The text frames (as objects) in what a board sent after its 101, or with `kinds` the frames
    of those opcodes as (opcode, payload); stops at one cut short."""
    out, at = [], 0
    while at + 2 <= len(data):
        op, n = data[at] & 0x0F, data[at + 1] & 0x7F
        at += 2
        if n == 126:
            n, at = struct.unpack("!H", data[at:at + 2])[0], at + 2
        elif n == 127:
            n, at = struct.unpack("!Q", data[at:at + 8])[0], at + 8
        if at + n > len(data):
            break
        if op in kinds:
            out.append(json.loads(data[at:at + n]) if kinds == (1,) else (op, data[at:at + n]))
        at += n
    return out


def frame(op, payload):
    """One masked frame of a client."""
    mask = os.urandom(4)
    return bytes([0x80 | op, 0x80 | len(payload)]) + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload))


def upgraded(s):
    """After the 101's headers, once they are all in: what follows them; else None."""
    head, mark, rest = s.partition(b"\r\n\r\n")
    return rest if mark and head.startswith(b"HTTP/1.1 101") else None


class Opener:
    """A race's opener, who then waits for a second player."""

    def __init__(self, sock, got):
        self.sock, self.got, self.pongs = sock, got, 0


# The races: each opened by a player who then waits, its code for the watchers.
codes = []
openers = []
for i in range(RACES):
    o = socket.create_connection(("127.0.0.1", board.port), timeout=30)
    o.sendall(upgrade)
    got = b""
    while upgraded(got) is None and b"\r\n\r\n" not in got:
        got += o.recv(4096)
    if upgraded(got) is None:
        raise SystemExit("FAIL: the board would not upgrade to a WebSocket: %r" % got[:200])
    o.sendall(text_frame({"type": "open", "version": 1, "name": "Crowd %03d" % i}))
    while not frames(upgraded(got)):
        got += o.recv(4096)
    opened = frames(upgraded(got))[0]
    if opened.get("type") != "opened":
        raise SystemExit("FAIL: a race was not opened: %s" % opened)
    codes.append(opened["code"])
    o.setblocking(False)
    openers.append(Opener(o, got))


class Stranger:
    def __init__(self, kind, n):
        self.kind = kind
        self.code = codes[n % RACES]
        self.sent = 0
        self.pongs = 0
        self.got = b""
        self.state = "connecting"
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setblocking(False)
        code = self.sock.connect_ex(("127.0.0.1", board.port))
        if code not in (0, errno.EINPROGRESS):
            raise SystemExit("FAIL: connect: %s" % os.strerror(code))
        selector.register(self.sock, selectors.EVENT_WRITE, self)

    def ready(self):
        """Its socket is ready for what it waits for; True once it is in the crowd."""
        if self.state == "connecting":
            code = self.sock.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR)
            if code:
                raise SystemExit("FAIL: connect: %s" % os.strerror(code))
            if self.kind != WATCH:
                selector.unregister(self.sock)
                self.state = "in"
                return True
            self.sock.send(upgrade)
            self.state = "upgrading"
            selector.modify(self.sock, selectors.EVENT_READ, self)
            return False
        more = self.sock.recv(65536)
        if not more:
            raise SystemExit("FAIL: a WebSocket was closed before its first frame")
        self.got += more
        if upgraded(self.got) is None:
            if b"\r\n\r\n" in self.got:
                raise SystemExit("FAIL: the board would not upgrade to a WebSocket: %r" % self.got[:200])
            return False
        selector.unregister(self.sock)
        self.sock.send(text_frame({"type": "watch", "version": 1, "code": self.code}))
        self.state = "in"
        return True


crowd = []
last_trickle = [time.monotonic()]


def trickle(force=False):
    now = time.monotonic()
    if not force and now - last_trickle[0] < TRICKLE_S:
        return
    last_trickle[0] = now
    for s in crowd:
        # Never the request's last byte: the headers stay unfinished while the crowd is held.
        if s.kind == SLOW and s.state == "in" and s.sent < len(request) - 1:
            try:
                s.sent += s.sock.send(request[s.sent:s.sent + 1])
            except BlockingIOError:
                pass
        if s.kind == WATCH and s.state == "in":
            pong(s)
    for o in openers:
        pong(o)


def pong(s):
    """A WebSocket of the crowd answers the board's pings, as browsers do by themselves, and sends
    nothing else."""
    try:
        s.got += s.sock.recv(65536)
    except BlockingIOError:
        pass
    pings = frames(upgraded(s.got) or b"", kinds=(9,))
    for _, payload in pings[s.pongs:]:
        s.sock.send(frame(10, payload))
    s.pongs = len(pings)


def until(state, what):
    """Waits for `state()` to hold, trickling the slow ones meanwhile; False if it never does."""
    end = time.monotonic() + BOUND_S
    while time.monotonic() < end:
        if state():
            return True
        trickle()
        time.sleep(0.05)
    print("never: " + what)
    return False


# The crowd comes in batches, each in before the next begins.
kinds = (SLOW, IDLE, WATCH)
while len(crowd) < CROWD:
    batch = [Stranger(kinds[(len(crowd) + i) % 3], len(crowd) + i) for i in range(min(BATCH, CROWD - len(crowd)))]
    crowd += batch
    waiting = len(batch)
    end = time.monotonic() + BOUND_S
    while waiting and time.monotonic() < end:
        for key, _ in selector.select(timeout=1):
            waiting -= key.data.ready()
        trickle()
    if waiting:
        raise SystemExit("FAIL: %d connections of a batch never came in" % waiting)
trickle(force=True)
count = {k: sum(1 for s in crowd if s.kind == k) for k in kinds}
check(until(lambda: board.sockets() >= CROWD + RACES, "the board holding the crowd"),
      "the board holds %d strangers' connections at once: %s, and %d races' openers" % (CROWD, count, RACES))

# A normal client beside them: reads kept alive on one connection for as long as the slow ones
# take to send a few more bytes each (a hundred at least), twenty on new connections, and a game
# posted, which a worker verifies.
ROUNDS = 4
with board.connect() as c:
    answered, asked = 0, 0
    left = b""
    while asked < 100 or not all(s.sent >= ROUNDS for s in crowd if s.kind == SLOW):
        if asked > 100000:
            break
        asked += 1
        c.sendall(get(today_path()))
        a = read_answer(c, left)
        if a is None or a[0] != 200:
            break
        answered += 1
        left = a[3]
        trickle()
        time.sleep(0.01)  # a player's pace, not a load
    check(answered == asked and all(s.sent >= ROUNDS for s in crowd if s.kind == SLOW),
          "a normal client's %d reads on one connection are answered while the slow ones send %d bytes each"
          % (answered, ROUNDS))
fresh = 0
for i in range(20):
    with board.connect() as c:
        c.sendall(get(today_path()))
        a = read_answer(c)
        fresh += a is not None and a[0] == 200
    trickle()
check(fresh == 20, "20 reads on new connections are answered beside the crowd (%d)" % fresh)
game = subprocess.run([GAMES, "0", "1"], check=True, capture_output=True).stdout.strip()
with board.connect() as c:
    c.sendall(post("/api/games", game))
    a = read_answer(c)
    check(a is not None and a[0] == 201, "a game posted beside the crowd is verified and kept (%s)" % (a and a[0]))
check(board.sockets() >= CROWD + RACES, "the crowd is still held after the normal client's requests")

# Each slow or idle one finishes its request at once, and is answered and closed; each watcher
# reads what it was sent, the race it asked for first.
for s in crowd:
    if s.kind != WATCH:
        s.sock.setblocking(True)
        s.sock.sendall(request[s.sent:])
        s.sock.setblocking(False)
    s.state = "reading"
    selector.register(s.sock, selectors.EVENT_READ, s)


def watched(s):
    f = frames(upgraded(s.got) or b"")
    return bool(f) and f[0].get("type") == "watching" and f[0].get("code") == s.code


open_ones = CROWD
end = time.monotonic() + BOUND_S
while open_ones and time.monotonic() < end:
    for key, _ in selector.select(timeout=1):
        s = key.data
        try:
            more = s.sock.recv(65536)
        except ConnectionResetError:
            more = b""
        s.got += more
        if not more or (s.kind == WATCH and watched(s)):
            selector.unregister(s.sock)
            s.sock.close()
            s.state = "done"
            open_ones -= 1
answers = {}
for s in crowd:
    if s.kind == WATCH:
        status = "watching" if watched(s) else "not watching"
    else:
        status = s.got.split(b" ", 2)[1].decode() if s.got.startswith(b"HTTP/1.1 ") else "none"
    key = s.kind + " " + status
    answers[key] = answers.get(key, 0) + 1
check(answers == {"slow 200": count[SLOW], "idle 200": count[IDLE], "watch watching": count[WATCH]},
      "every one of the crowd is served once it asks: %s" % answers)
for o in openers:
    o.sock.close()
board.stop()
done()
