#!/usr/bin/python3
"""How long a player's batch takes to reach a spectator: on the player's own board, and on
another board sharing the same PostgreSQL, side by side in one run. RACES races are opened on
the first board and joined on the second; each player sends a batch every 120 ms on the race's
clock, and each race has a spectator on each board. Given a sqlite: database, one board alone
takes both parts, for the figure without the bus. Every connection is to 127.0.0.1, for a
bounded time.
    bench/board_boards.py BOARD DATABASE_URL [RACES] [SECONDS]
Needs Debian's python3-websockets."""
import asyncio
import json
import re
import subprocess
import sys
import time

import websockets

BOARD, DATABASE = sys.argv[1], sys.argv[2]
RACES = int(sys.argv[3]) if len(sys.argv) > 3 else 50
SECONDS = float(sys.argv[4]) if len(sys.argv) > 4 else 20


def start_board():
    board = subprocess.Popen([BOARD, "--port", "0", "--database", DATABASE, "--races-per-minute", "100000",
                              "--per-minute", "100000"], stdout=subprocess.PIPE, stderr=sys.stderr, text=True)
    found = re.search(r":(\d+)/$", board.stdout.readline().strip())
    if not found:
        raise SystemExit("the board did not say its port")
    return board, int(found.group(1))


async def first(ws, frame, want):
    await ws.send(json.dumps(frame))
    while True:
        got = json.loads(await ws.recv())
        if got["type"] == want:
            return got


sent = {}      # (code, seat, tick) -> when the player sent it
took = {"the player's own board": [], "another board": []}


async def player(ws, code, seat, start_at, end_at):
    """Sends an empty batch every 3 ticks on the race's clock until the end."""
    tick = 0
    while True:
        tick += 3
        when = start_at + tick * 0.040
        if when > end_at:
            return
        await asyncio.sleep(max(0, when - time.monotonic()))
        sent[(code, seat, tick)] = time.monotonic()
        await ws.send(json.dumps({"type": "moves", "from": 0, "tick": tick, "data": ""}))


async def drain(ws, end_at):
    try:
        while time.monotonic() < end_at + 2:
            await asyncio.wait_for(ws.recv(), end_at + 2 - time.monotonic())
    except (asyncio.TimeoutError, websockets.ConnectionClosed):
        pass


async def spectator(ws, where, end_at):
    """Times each batch of the seat on `seat_board` as this spectator hears it."""
    try:
        while time.monotonic() < end_at + 2:
            f = json.loads(await asyncio.wait_for(ws.recv(), end_at + 2 - time.monotonic()))
            if f["type"] != "moves":
                continue
            at = sent.get((ws.code, f["seat"], f["tick"]))
            if at is not None:
                mine = (f["seat"] == 0) == (where == 0)
                took["the player's own board" if mine else "another board"].append(time.monotonic() - at)
    except (asyncio.TimeoutError, websockets.ConnectionClosed):
        pass


async def race(n, ports):
    a = await websockets.connect("ws://127.0.0.1:%d/race" % ports[0], max_size=None)
    opened = await first(a, {"type": "open", "version": 1, "name": "a%d" % n}, "opened")
    code = opened["code"]
    b = await websockets.connect("ws://127.0.0.1:%d/race" % ports[1], max_size=None)
    watchers = []
    for where in (0, 1):
        w = await websockets.connect("ws://127.0.0.1:%d/race" % ports[where], max_size=None)
        w.code = code
        await first(w, {"type": "watch", "version": 1, "code": code}, "watching")
        watchers.append(w)
    await b.send(json.dumps({"type": "join", "version": 1, "code": code, "name": "b%d" % n}))
    while True:
        start = json.loads(await a.recv())
        if start["type"] == "start":
            break
    start_at = time.monotonic() + start["countdown_ms"] / 1000.0
    end_at = start_at + SECONDS
    await asyncio.gather(player(a, code, 0, start_at, end_at), player(b, code, 1, start_at, end_at),
                         drain(a, end_at), drain(b, end_at),
                         spectator(watchers[0], 0, end_at), spectator(watchers[1], 1, end_at))
    for ws in [a, b] + watchers:
        await ws.close()


def percentile(values, q):
    values = sorted(values)
    return values[int(q * (len(values) - 1))] * 1000 if values else float("nan")


async def main():
    # On SQLite there is one board, and both "boards" are it: the figure without the bus.
    boards = [start_board() for _ in range(1 if DATABASE.startswith("sqlite:") else 2)]
    ports = [p for _, p in boards] * (2 // len(boards))
    try:
        await asyncio.gather(*(race(n, ports) for n in range(RACES)))
    finally:
        for b, _ in boards:
            b.terminate()
            b.wait()
    print("%d races, 2 players each sending a batch every 120 ms, a spectator of each on each board, %d s" %
          (RACES, SECONDS))
    for where, values in took.items():
        print("%-24s %6d batches  p50 %.2f ms  p99 %.2f ms" % (where, len(values), percentile(values, 0.5),
                                                              percentile(values, 0.99)))


asyncio.run(main())
