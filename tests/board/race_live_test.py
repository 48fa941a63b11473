#!/usr/bin/python3
"""A live race against the real board: two players open and join over WebSockets, both stream
a real game to its game over (the board's test clock runs a race tick in 4 ms), one drops and
comes back, a spectator comes late, all three get the one result, and the board keeps it. Then
what the WebSocket refuses: another site's page, a flood, a frame too big, a binary frame;
and WebSockets counted among the board's connections.
    race_live_test.py BOARD PLAYER"""
import asyncio
import json
import os
import re
import subprocess
import sys
import tempfile
import time
import urllib.request

import websockets

BOARD, PLAYER = sys.argv[1], sys.argv[2]
TICK_MS = 4
# A batch every 30 ticks on the quick clock comes as often as one every 3 on the rules' clock:
# within the frames a second the board takes.
BATCH_TICKS = 30
SITE = "http://murvo.test"


def fail(what):
    print("FAIL:", what)
    sys.exit(1)


def check(ok, what):
    if not ok:
        fail(what)


def start_board(folder, *more):
    env = dict(os.environ, MURVO_BOARD_TEST_TICK_MS=str(TICK_MS))
    board = subprocess.Popen([BOARD, "--port", "0", "--origin", SITE, "--database",
                              "sqlite:" + folder + "/board.sqlite", *more],
                             stdout=subprocess.PIPE, stderr=sys.stderr, env=env, text=True)
    line = board.stdout.readline()
    found = re.search(r":(\d+)/$", line.strip())
    check(found, "the board did not say its port: " + line)
    return board, int(found.group(1))


def played(seed, pick):
    """What a client of the deal `seed` sends: its batches and hashes in order, and its points."""
    out = subprocess.run([PLAYER, str(seed), str(pick), str(BATCH_TICKS)], check=True, capture_output=True, text=True).stdout
    lines = [json.loads(x) for x in out.splitlines()]
    return lines[:-1], lines[-1]


class Client:
    """One WebSocket, every frame it got kept, each type waited for."""

    def __init__(self, ws):
        self.ws, self.got, self.changed = ws, [], asyncio.Event()
        self.reader = asyncio.ensure_future(self.read())

    async def read(self):
        try:
            async for text in self.ws:
                self.got.append(json.loads(text))
                self.changed.set()
        except websockets.ConnectionClosed:
            pass
        self.changed.set()

    async def send(self, frame):
        await self.ws.send(json.dumps(frame))

    def of(self, kind):
        return [f for f in self.got if f["type"] == kind]

    async def wait_any(self, *kinds, seconds=30):
        end = time.monotonic() + seconds
        while not any(self.of(k) for k in kinds):
            self.changed.clear()
            check(not self.reader.done(), "the connection closed before any of %s came" % (kinds,))
            check(time.monotonic() < end, "none of %s came within %d s" % (kinds, seconds))
            try:
                await asyncio.wait_for(self.changed.wait(), max(0, end - time.monotonic()))
            except asyncio.TimeoutError:
                pass

    async def wait(self, kind, count=1, seconds=30):
        end = time.monotonic() + seconds
        while len(self.of(kind)) < count:
            self.changed.clear()
            if self.reader.done():
                fail("the connection closed before a %r came: %s" % (kind, self.got[-3:]))
            left = end - time.monotonic()
            check(left > 0, "no %r came within %d s: %s" % (kind, seconds, self.got[-3:]))
            try:
                await asyncio.wait_for(self.changed.wait(), left)
            except asyncio.TimeoutError:
                pass
        return self.of(kind)[count - 1]


async def connect(port, first, origin=SITE):
    ws = await websockets.connect("ws://127.0.0.1:%d/race" % port, origin=origin, max_size=None)
    c = Client(ws)
    await c.send(first)
    return c


async def stream(client, seat, sends, start_at, dropping=None):
    """Sends a seat's batches and hashes on the race's clock; `dropping(index)` may hand back
    a new client, after which what the board lacks is sent again."""
    i = 0
    while i < len(sends):
        s = sends[i]
        when = start_at + s["tick"] * TICK_MS / 1000.0
        await asyncio.sleep(max(0, when - time.monotonic()))
        if client.reader.done():
            fail("seat %d's connection closed: %s" % (seat, client.got[-3:]))
        if "hash" in s:
            await client.send({"type": "hash", "tick": s["tick"], "hash": s["hash"]})
        else:
            await client.send({"type": "moves", "from": s["from"], "tick": s["tick"], "data": s["data"]})
        i += 1
        if dropping:
            back = await dropping(i)
            if back:
                client, held = back
                # The board holds `held` commands: resend from the batch that holds the next.
                i = max(k for k in range(i) if "from" in sends[k] and sends[k]["from"] <= held)
                dropping = None
    return client


async def race(port):
    a = await connect(port, {"type": "open", "version": 1, "name": "ann"})
    opened = await a.wait("opened")
    code = opened["code"]
    check(re.fullmatch("[BCDFGHJKLMNPQRSTVWXZ]{6}", code), "the code " + code)
    check(re.fullmatch("[0-9a-f]{32}", opened["secret"]) and opened.get("token"), "the seat's secret and token")
    b = await connect(port, {"type": "join", "version": 1, "code": code.lower(), "name": "bob"})
    joined = await b.wait("joined")
    check(joined["seat"] == 1 and joined["code"] == code, "joined: %s" % joined)
    start = await a.wait("start")
    await b.wait("start")
    start_at = time.monotonic() + start["countdown_ms"] / 1000.0
    check(start["names"] == ["ann", "bob"] and start["tick_ms"] == TICK_MS, "start: %s" % start)
    sends_a, end_a = played(start["seed"], 11)
    sends_b, end_b = played(start["seed"], 12)
    watcher = {}

    async def drop_and_return(i):
        # A third of the way through, ann's connection drops; she comes back in a moment.
        if i != len(sends_a) // 3:
            return None
        await a.ws.close()
        await b.wait("dropped")
        back = await connect(port, {"type": "back", "version": 1, "code": code, "seat": 0,
                                    "secret": opened["secret"]})
        so_far = await back.wait("back")
        await b.wait("returned")
        # And a spectator comes late, once the race is well on.
        watcher["c"] = await connect(port, {"type": "watch", "version": 1, "code": code})
        return back, so_far["streams"][0]["commands"]

    a2, _ = await asyncio.gather(stream(a, 0, sends_a, start_at, drop_and_return), stream(b, 1, sends_b, start_at))
    spectator = watcher["c"]
    seen = await spectator.wait("watching")
    check(seen["state"] == "racing" and seen["names"] == ["ann", "bob"], "watching: %s" % seen)
    check(seen["streams"][0]["commands"] > 0, "the spectator got ann's commands so far")
    results = [await c.wait("result") for c in (a2, b, spectator)]
    check(results[0] == results[1] == results[2], "one result for all: %s" % results)
    result = results[0]
    points = [end_a["points"], end_b["points"]]
    check(result["points"] == points, "the board's points %s, the players' %s" % (result["points"], points))
    if points[0] == points[1]:
        words = "A draw."
    else:
        by = abs(points[0] - points[1])
        words = "%s won by %d point%s." % ("ann" if points[0] > points[1] else "bob", by, "" if by == 1 else "s")
    check(result["said"] == words, "said %r, not %r" % (result["said"], words))
    check(not a2.of("strayed") and not b.of("strayed"), "nobody strayed")
    overs = sorted((f["seat"], f["points"]) for f in b.of("over"))
    check(overs == [(0, points[0]), (1, points[1])], "both games over on the board's play: %s" % overs)
    check(not a2.of("refused") and not b.of("refused"), "nothing refused: %s" % (a2.of("refused") + b.of("refused")))
    check(b.of("spectators") and b.of("spectators")[-1]["count"] == 1, "bob told of one spectator")
    # The opponent's stream reached each player whole, as the board took it.
    relayed = sum(1 for f in b.of("moves") if f["seat"] == 0)
    check(relayed > 0, "ann's batches relayed to bob")
    # Kept: the races' table has both, and ann's line has the race's link.
    deadline = time.monotonic() + 10
    while True:
        line = json.load(urllib.request.urlopen("http://127.0.0.1:%d/races?name=ann" % port))
        if line["races"] or time.monotonic() > deadline:
            break
        await asyncio.sleep(0.05)
    check(len(line["races"]) == 1 and line["races"][0]["link"] == result["link"], "the race kept: %s" % line)
    check(line["races"][0]["points"] == points, "kept points")
    table = json.load(urllib.request.urlopen("http://127.0.0.1:%d/races" % port))["names"]
    check(sorted(n["name"] for n in table) == ["ann", "bob"], "the table: %s" % table)
    for c in (a2, b, spectator):
        await c.ws.close()


async def refusals(port):
    # Another site's page may not open a WebSocket.
    try:
        await websockets.connect("ws://127.0.0.1:%d/race" % port, origin="http://elsewhere.test")
        fail("another site's page was taken")
    except websockets.InvalidStatusCode as e:
        check(e.status_code == 403, "another site: %d" % e.status_code)
    # A name another player holds needs its token.
    c = await connect(port, {"type": "open", "version": 1, "name": "ann"})
    said = (await c.wait("refused"))["said"]
    check(said.startswith("This name is another player's."), said)
    # A flood: more than 30 frames in a second closes the connection with a refusal.
    c = await connect(port, {"type": "watch", "version": 1, "code": "BBBBBB"})
    await c.wait("refused")
    c = await connect(port, {"type": "open", "version": 1, "name": "cat"})
    await c.wait("opened")
    try:
        for _ in range(40):
            await c.send({"type": "hash", "tick": 25, "hash": "00000000"})
    except websockets.ConnectionClosed:
        pass
    await c.reader
    check(any(f.get("said", "").startswith("Too many frames") for f in c.of("refused")), "a flood: %s" % c.got)
    # A frame over 4 096 bytes closes it (1009), and a binary frame is refused.
    c = await connect(port, {"type": "open", "version": 1, "name": "dan"})
    await c.wait("opened")
    await c.ws.send(json.dumps({"type": "moves", "from": 0, "tick": 0, "data": "A" * 5000}))
    await c.reader
    check(c.ws.close_code == 1009, "a frame too big: closed with %s" % c.ws.close_code)
    c = await connect(port, {"type": "open", "version": 1, "name": "eve"})
    await c.wait("opened")
    await c.ws.send(b"\x00\x01")
    await c.reader
    check(c.of("refused")[-1]["said"] == "The board takes text frames only.", "binary: %s" % c.got)
    # One address opens or joins at most 20 races a minute (a minute that turns meanwhile
    # counts from 0 again, so 41 asks are refused once at least).
    for n in range(41):
        c = await connect(port, {"type": "open", "version": 1, "name": "p%d" % n})
        await c.wait_any("opened", "refused")
        await c.ws.close()
        if c.of("refused"):
            break
    check(c.of("refused") and c.of("refused")[0]["said"].startswith("Too many races from one place"),
          "an address asking for races without end: %s" % c.got)


async def counted(port):
    """Two WebSockets are the two connections of a board of --connections 2: a request waits
    until one of them closes."""
    a = await connect(port, {"type": "open", "version": 1, "name": "ann"})
    await a.wait("opened")
    b = await connect(port, {"type": "open", "version": 1, "name": "bob"})
    await b.wait("opened")
    loop = asyncio.get_running_loop()
    asked = loop.run_in_executor(None, lambda: urllib.request.urlopen(
        "http://127.0.0.1:%d/races" % port, timeout=30).status)
    done, _ = await asyncio.wait([asked], timeout=0.5)
    check(not done, "a third connection was served beside two WebSockets")
    await a.ws.close()
    check(await asyncio.wait_for(asked, 30) == 200, "the request waiting was answered")
    await b.ws.close()


def main():
    folder = tempfile.mkdtemp(prefix="murvo-race-")
    board, port = start_board(folder)
    few, few_port = start_board(folder + "/few", "--connections", "2")
    try:
        asyncio.run(asyncio.wait_for(race(port), 120))
        asyncio.run(asyncio.wait_for(refusals(port), 60))
        asyncio.run(asyncio.wait_for(counted(few_port), 60))
    finally:
        for b in (board, few):
            b.terminate()
        status = [b.wait(10) for b in (board, few)]
        subprocess.run(["rm", "-rf", folder])
    check(status == [0, 0], "the boards stopped with %s" % status)
    print("ok: a live race from open to its kept result, the WebSocket's refusals, and its connections counted")


main()
