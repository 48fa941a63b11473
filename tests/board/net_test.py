#!/usr/bin/env python3
"""The board's network layer as strangers meet it, over raw sockets on 127.0.0.1: slow and idle
connections beyond its workers leave a normal client answered and are closed at their deadlines;
headers over 16 KB get 431; a length said twice or two ways gets 400; pipelined requests are all
answered in order; a WebSocket's upgrade is held to the same.
    net_test.py BOARD"""
import os
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from board_run import Board as BoardOf, check, done, get, read_answer, today_path  # noqa: E402

BOARD = sys.argv[1]
TODAY = today_path()


def Board(*options):
    """This test's board: the program under test with `options`."""
    return BoardOf(BOARD, *options)


def ask(board, raw, whole=False):
    """Sends `raw` on a new connection and reads its one answer's status (None if closed), or
    with `whole` the answer itself."""
    with board.connect() as s:
        s.sendall(raw)
        a = read_answer(s)
        return a if whole else a[0] if a else None


def closed_by_peer(s, limit=20):
    """Waits for the board to close `s` (reading and dropping what it sends); False if it stays open."""
    s.settimeout(limit)
    try:
        while s.recv(4096):
            pass
        return True
    except (socket.timeout, TimeoutError):
        return False
    except ConnectionResetError:
        return True


# Slow headers on more connections than the board has workers: a normal client is answered.
board = Board("--threads", "2")
slow = [board.connect() for _ in range(40)]
for s in slow:
    s.sendall(b"GET / HTTP/1.1\r\n")
for i in range(3):
    for s in slow:
        s.sendall(b"X-%d: y\r\n" % i)
    time.sleep(0.1)
with board.connect(timeout=5) as s:
    s.sendall(get(TODAY))
    a = read_answer(s)
    check(a is not None and a[0] == 200, "40 slow-header connections beside 2 workers leave a normal client answered")
# Work in the pool does not hold the connections that wait: ten requests in flight at once on
# two workers are all answered.
many = [board.connect() for _ in range(10)]
for s in many:
    s.sendall(get(TODAY))
check(all((read_answer(s) or [0])[0] == 200 for s in many), "ten requests on two workers are all answered")
for s in slow + many:
    s.close()

# Headers: 16 KB in all, the request line with them.
big = "X-Big: " + "a" * 17000 + "\r\n"
check(ask(board, get(TODAY, big)) == 431, "headers of 17 KB get 431")
fields = "".join("X-%d: %s\r\n" % (i, "b" * 90) for i in range(200))
check(ask(board, get(TODAY, fields)) == 431, "200 fields of 100 bytes get 431")
check(ask(board, get(TODAY, "X-Big: " + "a" * 15000 + "\r\n")) == 200, "headers of 15 KB are read")
check(ask(board, get("/" + "a" * 17000)) == 431, "a request line of 17 KB gets 431")

# A body's length said once, one way.
body = b'{"name":"ann","replay":"x"}'
post = b"POST /api/games HTTP/1.1\r\nHost: board\r\nContent-Type: application/json\r\n"
lengths = [
    ("two equal Content-Lengths", b"Content-Length: %d\r\nContent-Length: %d\r\n\r\n" % (len(body), len(body)) + body),
    ("two different Content-Lengths", b"Content-Length: %d\r\nContent-Length: 5\r\n\r\n" % len(body) + body),
    ("a list in one Content-Length", b"Content-Length: %d, %d\r\n\r\n" % (len(body), len(body)) + body),
    ("Content-Length, then chunked",
     b"Content-Length: %d\r\nTransfer-Encoding: chunked\r\n\r\n%x\r\n" % (len(body), len(body)) + body + b"\r\n0\r\n\r\n"),
    ("chunked, then Content-Length",
     b"Transfer-Encoding: chunked\r\nContent-Length: %d\r\n\r\n%x\r\n" % (len(body), len(body)) + body + b"\r\n0\r\n\r\n"),
    ("a coding other than chunked alone", b"Transfer-Encoding: gzip\r\n\r\n" + body),
    ("chunked twice", b"Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"),
]
for what, rest in lengths:
    check(ask(board, post + rest) == 400, what + ": 400")
chunked = b"Transfer-Encoding: chunked\r\n\r\n%x\r\n" % len(body) + body + b"\r\n0\r\n\r\n"
a = ask(board, post + chunked, whole=True)
check(a is not None and a[0] == 400 and b"could not read" not in a[2], "a chunked body is read, and its game judged")
huge = b"Transfer-Encoding: chunked\r\n\r\n" + b"".join(b"4000\r\n" + b"a" * 0x4000 + b"\r\n" for _ in range(5))
check(ask(board, post + huge) == 413, "a chunked body over 64 KB gets 413")
check(ask(board, post + b"Content-Length: 70000\r\n\r\n") == 413, "a Content-Length over 64 KB gets 413 at once")
check(ask(board, b"GET / HTTP/1.1\r\nHost board\r\n\r\n") == 400, "a field without a colon gets 400")

# Pipelined requests, sent at once, are all answered in order; the last closes.
pipeline = [(get(TODAY), 200), (get("/api/games/7"), 404), (post + b"Content-Length: 2\r\n\r\n{}", 400),
            (b"DELETE /api/games HTTP/1.1\r\nHost: board\r\n\r\n", 405),
            (get("/api/boards/all-time?limit=2"), 200), (get("/nothing", "Connection: close\r\n"), 404)]
with board.connect() as s:
    s.sendall(b"".join(r for r, _ in pipeline))
    got, left = [], b""
    while True:
        a = read_answer(s, left)
        if a is None:
            break
        got.append(a[0])
        left = a[3]
    check(got == [code for _, code in pipeline], "six pipelined requests answered in order: %s" % got)
# One sent a byte at a time is the same request.
with board.connect() as s:
    for c in get(TODAY) * 2:
        s.sendall(bytes([c]))
    first = read_answer(s)
    second = read_answer(s, first[3]) if first else None
    check(first and second and first[0] == second[0] == 200, "two requests sent a byte at a time are both answered")

# A WebSocket's upgrade is a request like any other: its headers capped, its length said once, its
# answer in its turn after those pipelined before it.
upgrade = ("Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n")


def statuses(raw, most):
    """The statuses of the answers to `raw`, up to `most` or the 101 after which HTTP ends."""
    with board.connect() as s:
        s.sendall(raw)
        got, left = [], b""
        while len(got) < most and 101 not in got:
            a = read_answer(s, left)
            if a is None:
                break
            got.append(a[0])
            left = a[3]
        return got


upgrades = [
    ("an upgrade", get("/race", upgrade), [101]),
    ("an upgrade with 17 KB of headers", get("/race", upgrade + "X-Big: " + "a" * 17000 + "\r\n"), [431]),
    ("an upgrade with two Content-Lengths", get("/race", upgrade + "Content-Length: 0\r\nContent-Length: 0\r\n"), [400]),
    ("an upgrade with no key", get("/race", "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"),
     [400]),
    ("an upgrade to another path", get("/nothing", upgrade), [404]),
    ("an upgrade after two pipelined reads", get(TODAY) + get("/api/games/7") + get("/race", upgrade), [200, 404, 101]),
]
for what, raw, want in upgrades:
    got = statuses(raw, len(want))
    check(got == want, "%s: %s (%s)" % (what, want, got))
board.stop()

# Deadlines, shortened to a second each: every kind of stalling connection is closed at its
# deadline, and one that keeps to them is served past them.
board = Board("--deadlines", "1,1,1")
idle = board.connect()
check(closed_by_peer(idle), "a connection that sends nothing is closed")
with board.connect() as s:
    s.sendall(get(TODAY))
    a = read_answer(s)
    check(a is not None and a[0] == 200 and closed_by_peer(s), "a kept-alive connection is closed once idle")
trickle = board.connect()
trickle.sendall(b"GET / HTTP/1.1\r\n")
started = time.monotonic()
closed = False
while time.monotonic() - started < 20:
    try:
        trickle.sendall(b"X: y\r\n")
    except (BrokenPipeError, ConnectionResetError):
        closed = True
        break
    trickle.settimeout(0.2)
    try:
        if trickle.recv(4096) == b"":
            closed = True
            break
    except (socket.timeout, TimeoutError):
        pass
    except ConnectionResetError:
        closed = True
        break
check(closed, "headers that never end, though bytes keep coming, are closed")
slow_body = board.connect()
slow_body.sendall(post + b"Content-Length: 100\r\n\r\n{")
check(closed_by_peer(slow_body), "a body that never ends is closed")
with board.connect() as s:
    for _ in range(3):
        s.sendall(get(TODAY))
        a = read_answer(s)
        check(a is not None and a[0] == 200, "a client that keeps to the deadlines is answered")
        time.sleep(0.5)
board.stop()

# The connections held are capped: past the cap a newcomer waits until one is closed.
board = Board("--connections", "3", "--deadlines", "10,10,1")
held = [board.connect() for _ in range(3)]
with board.connect(timeout=20) as s:
    s.sendall(get(TODAY))
    a = read_answer(s)
    check(a is not None and a[0] == 200, "a fourth connection beyond a cap of 3 is served once the idle ones go")
for s in held:
    s.close()
board.stop()

done()
