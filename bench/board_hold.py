#!/usr/bin/env python3
"""Holds COUNT connections to a board on 127.0.0.1, as strangers would, for SECONDS: "idle" ones
send nothing, "slow" ones send a request's headers a byte every 3 s and never end them. A
connection the board closes is opened again at once, so that COUNT stay open or opening. Prints
once a second how many are open, and at the end how many the board closed.
    board_hold.py PORT COUNT SECONDS idle|slow"""
import errno
import selectors
import socket
import sys
import time

port, count, seconds, kind = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
HEADER = b"GET /api/boards/all-time HTTP/1.1\r\nHost: board\r\n" + b"X-Slow: " + b"a" * 16000
sel = selectors.DefaultSelector()
conns = {}  # socket -> [bytes of HEADER sent, connected]
closed = 0


def open_one():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setblocking(False)
    err = s.connect_ex(("127.0.0.1", port))
    if err not in (0, errno.EINPROGRESS):
        s.close()
        return False
    conns[s] = [0, False]
    sel.register(s, selectors.EVENT_READ | selectors.EVENT_WRITE)
    return True


def drop(s):
    global closed
    sel.unregister(s)
    del conns[s]
    s.close()
    closed += 1


end = time.monotonic() + seconds
next_byte = time.monotonic() + 3
next_print = time.monotonic() + 1
while time.monotonic() < end:
    while len(conns) < count and open_one():
        pass
    for key, events in sel.select(timeout=0.2):
        s = key.fileobj
        state = conns.get(s)
        if state is None:
            continue
        if events & selectors.EVENT_WRITE and not state[1]:
            if s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) != 0:
                drop(s)
                continue
            state[1] = True
            sel.modify(s, selectors.EVENT_READ)
            if kind == "slow":
                s.send(HEADER[:1])
                state[0] = 1
            continue
        if events & selectors.EVENT_READ:
            try:
                if s.recv(65536) == b"":
                    drop(s)
            except OSError:
                drop(s)
    now = time.monotonic()
    if kind == "slow" and now >= next_byte:
        next_byte = now + 3
        for s, state in list(conns.items()):
            if state[1] and state[0] < len(HEADER):
                try:
                    s.send(HEADER[state[0]:state[0] + 1])
                    state[0] += 1
                except OSError:
                    drop(s)
    if now >= next_print:
        next_print = now + 1
        print("open %d closed %d" % (sum(1 for st in conns.values() if st[1]), closed), flush=True)
print("held %d, the board closed %d" % (len(conns), closed), flush=True)
