#!/usr/bin/env python3
"""A crowd of strangers held by the board at once: 10 000 connections, half sending their headers
a byte every two seconds and half idle after connecting, all held together while a normal client's
requests are answered (reads on one kept-alive connection and on new ones, and a verified post);
then every one of the crowd finishes its request and is answered too, so none was shed to make room.
The test waits for states (the board holding the crowd, every answer) and never measures time:
how quickly the normal client is answered beside such a crowd is the benchmark's to say.
    crowd_test.py BOARD GAMES"""
import errno
import os
import selectors
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from board_run import Board, check, done, get, post, read_answer, skip, today_path, descriptors  # noqa: E402

BOARD, GAMES = sys.argv[1], sys.argv[2]
CROWD = 10000
BATCH = 500       # connections begun at once, well inside the listen queue
TRICKLE_S = 2.0   # a slow stranger's pace: one byte of its headers this often
BOUND_S = 240     # the longest any wait here may take before it counts as never

if not descriptors(CROWD + 1024):
    skip("the open files' limit cannot be raised to %d here (not root, and the hard limit is lower)" % (CROWD + 1024))

# Deadlines long enough that the crowd stays for the whole test; that each kind is closed at its
# deadline is the network test's to show.
board = Board(BOARD, "--deadlines", "600,600,600", "--connections", str(CROWD + 1000))
request = get(today_path(), "Connection: close\r\n")
selector = selectors.DefaultSelector()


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


class Stranger:
    def __init__(self, slow):
        self.slow = slow
        self.sent = 0
        self.got = b""
        self.over = False
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setblocking(False)
        code = self.sock.connect_ex(("127.0.0.1", board.port))
        self.connected = code == 0
        if code not in (0, errno.EINPROGRESS):
            raise SystemExit("FAIL: connect: %s" % os.strerror(code))


crowd = []
last_trickle = [time.monotonic()]


def trickle(force=False):
    now = time.monotonic()
    if not force and now - last_trickle[0] < TRICKLE_S:
        return
    last_trickle[0] = now
    for s in crowd:
        # Never the request's last byte: the headers stay unfinished while the crowd is held.
        if s.slow and s.connected and s.sent < len(request) - 1:
            try:
                s.sent += s.sock.send(request[s.sent:s.sent + 1])
            except BlockingIOError:
                pass


# The crowd comes in batches, each connected before the next begins.
while len(crowd) < CROWD:
    batch = [Stranger(slow=(len(crowd) + i) % 2 == 0) for i in range(min(BATCH, CROWD - len(crowd)))]
    crowd += batch
    for s in batch:
        if not s.connected:
            selector.register(s.sock, selectors.EVENT_WRITE, s)
    waiting = sum(1 for s in batch if not s.connected)
    end = time.monotonic() + BOUND_S
    while waiting and time.monotonic() < end:
        for key, _ in selector.select(timeout=1):
            s = key.data
            selector.unregister(s.sock)
            code = s.sock.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR)
            if code:
                raise SystemExit("FAIL: connect: %s" % os.strerror(code))
            s.connected = True
            waiting -= 1
        trickle()
    if waiting:
        raise SystemExit("FAIL: %d connections of a batch never connected" % waiting)
trickle(force=True)
check(until(lambda: board.sockets() >= CROWD, "the board holding the crowd"),
      "the board holds %d strangers' connections at once, half of them slow, half idle" % CROWD)

# A normal client beside them: reads kept alive on one connection for as long as the slow ones
# take to send a few more bytes each (a hundred at least), twenty on new connections, and a game
# posted, which a worker verifies.
ROUNDS = 4
with board.connect() as c:
    answered, asked = 0, 0
    left = b""
    while asked < 100 or not all(s.sent >= ROUNDS for s in crowd if s.slow):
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
    check(answered == asked and all(s.sent >= ROUNDS for s in crowd if s.slow),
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
check(board.sockets() >= CROWD, "the crowd is still held after the normal client's requests")
check(all(s.slow and s.sent > 0 or not s.slow for s in crowd), "every slow stranger had sent part of its headers")

# Each of the crowd finishes its request at once: all are answered, then closed.
for s in crowd:
    s.sock.setblocking(True)
    s.sock.sendall(request[s.sent:])
    s.sock.setblocking(False)
    selector.register(s.sock, selectors.EVENT_READ, s)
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
        if not more:
            selector.unregister(s.sock)
            s.sock.close()
            s.over = True
            open_ones -= 1
answers = {}
for s in crowd:
    status = s.got.split(b" ", 2)[1].decode() if s.got.startswith(b"HTTP/1.1 ") else "none"
    key = ("slow " if s.slow else "idle ") + status
    answers[key] = answers.get(key, 0) + 1
check(answers == {"slow 200": CROWD // 2, "idle 200": CROWD // 2},
      "every one of the crowd is answered once it finishes its request: %s" % answers)
board.stop()
done()
