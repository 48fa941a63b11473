"""A live race's client as the board's tests drive it over the race's WebSocket: its frames, a
scripted player's stream sent by the clock as a real client sends it (a batch every 120 ms, the
hash every 25 ticks), its drop and return, and what it heard, for tests that check the real board.
Run as a program it is one player in a process of its own (in a network namespace, say):
    race_client.py URL PLAY open NAME [PATIENCE]          opens a race
    race_client.py URL PLAY join CODE NAME [PATIENCE]     joins one
PLAY is murvo-race-play; each frame heard is printed as a line of JSON, and what the player does
as {"did": ...}. PATIENCE: the seconds without an ack after which it gives its connection up and
comes back on another (2)."""
import asyncio
import json
import socket
import struct
import subprocess
import sys

import websockets

ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
TICK_MS = 40         # the rules' tick; a board's test clock may be quicker ("tick_ms" in its start)
BATCH_MS = 120       # a client's batch every this long: 3 of the rules' ticks
HASH_TICKS = 25      # and its board's hash after every this many
SLACK_TICKS = 50     # how far ahead of the board's clock a stream may run
BATCH_MAX = 256      # commands in one batch at most
BOUND_S = 200        # the longest any wait here takes before it counts as never
CMD_LEFT, CMD_PAUSE, CMD_POINT = 4, 7, 9


def pack(commands, previous):
    """A batch as keep/wire packs it: each command's ticks since the one before with its kind in
    7-bit bytes, a point's place in one more, the bytes in the URL-safe alphabet."""
    raw = bytearray()
    for tick, kind, col, row in commands:
        v = (tick - previous) << 4 | kind
        while v >= 0x80:
            raw.append((v & 0x7F) | 0x80)
            v >>= 7
        raw.append(v)
        if kind == CMD_POINT:
            raw.append(col * 17 + row)
        previous = tick
    text = []
    for i in range(0, len(raw), 3):
        group = raw[i:i + 3]
        v = int.from_bytes(bytes(group) + b"\0" * (3 - len(group)), "big")
        text += [ALPHABET[(v >> (18 - 6 * k)) & 63] for k in range(len(group) + 1)]
    return "".join(text)


class Play:
    """A scripted player's game on a race's seed, as murvo-race-play plays it through the rules."""

    def __init__(self, tool, seed, plan):
        d = json.loads(subprocess.run([tool, str(seed), plan], check=True, capture_output=True).stdout)
        self.over, self.points = d["over"], d["points"]
        self.commands = [tuple(c) for c in d["commands"]]
        self.hashes, self.claims = d["hashes"], d["claims"]
        if pack(self.commands[:BATCH_MAX], 0) != d["packed"]:
            raise SystemExit("FAIL: the test's packing is not keep/wire's")


class Client:
    """One player's or watcher's connection to the board's race endpoint, and what it heard."""

    def __init__(self, url, name=""):
        self.url, self.name = url, name
        self.heard = []          # every frame heard, in order, across connections
        self.changed = asyncio.Condition()
        self.ws = None
        self.closed = True       # the current connection is gone
        self.close_said = None   # its close code and reason
        self.code = self.secret = self.token = None
        self.seat = None
        self.t0 = None           # the race's tick 0 by this process's clock
        self.tick_s = TICK_MS / 1000.0  # the race clock's tick
        self.batch_ticks = BATCH_MS // TICK_MS
        self.sent = 0            # commands of the stream sent
        self.reached = 0         # the tick the last batch said it reached
        self.hashed = 0          # hashes sent
        self.acked_at = None     # when the last ack came
        self.on_frame = None     # called with each frame, for a program that prints them

    async def connect(self, timeout=20):
        self.ws = await websockets.connect(self.url, open_timeout=timeout, ping_interval=None, max_size=1 << 22,
                                           close_timeout=2)
        self.closed = False
        self.close_said = None
        asyncio.get_running_loop().create_task(self._read(self.ws))

    async def _read(self, ws):
        try:
            async for message in ws:
                try:
                    frame = json.loads(message)
                except ValueError:
                    frame = {"type": "not json", "text": str(message)[:200]}
                if not isinstance(frame, dict):
                    frame = {"type": "not an object"}
                self._took(frame)
                async with self.changed:
                    self.heard.append(frame)
                    self.changed.notify_all()
        except websockets.ConnectionClosed:
            pass
        finally:
            if ws is self.ws:
                self.closed = True
                self.close_said = (ws.close_code, ws.close_reason)
            async with self.changed:
                self.changed.notify_all()

    def _took(self, frame):
        kind = frame.get("type")
        loop = asyncio.get_running_loop()
        if kind in ("opened", "joined"):
            self.code, self.seat, self.secret = frame.get("code"), frame.get("seat"), frame.get("secret")
            self.token = frame.get("token", self.token)
        elif kind == "start" and self.t0 is None:
            self.t0 = loop.time() + frame.get("countdown_ms", 3000) / 1000.0
            tick_ms = frame.get("tick_ms", TICK_MS)
            self.tick_s = tick_ms / 1000.0
            self.batch_ticks = max(3, -(-BATCH_MS // tick_ms))
        elif kind == "ack":
            self.acked_at = loop.time()
        if self.on_frame:
            self.on_frame(frame)

    async def send(self, frame):
        """Sends one frame (an object as JSON, text or bytes as they are); False if it could not."""
        try:
            await self.ws.send(frame if isinstance(frame, (str, bytes)) else json.dumps(frame))
            return True
        except websockets.ConnectionClosed:
            return False

    async def wait(self, kind=None, bound=BOUND_S, since=0, **fields):
        """The first frame heard of `kind` whose fields hold `fields` (from the `since`-th heard on),
        waiting for it; None if none comes, or the connection closes first."""
        def found():
            for f in self.heard[since:]:
                if (kind is None or f.get("type") == kind) and all(f.get(k) == v for k, v in fields.items()):
                    return f
            return None
        try:
            async with self.changed:
                await asyncio.wait_for(self.changed.wait_for(lambda: found() or self.closed), bound)
        except asyncio.TimeoutError:
            pass
        return found()

    async def wait_closed(self, bound=BOUND_S):
        try:
            async with self.changed:
                await asyncio.wait_for(self.changed.wait_for(lambda: self.closed), bound)
        except asyncio.TimeoutError:
            pass
        return self.closed

    def all(self, kind, **fields):
        return [f for f in self.heard if f.get("type") == kind and all(f.get(k) == v for k, v in fields.items())]

    async def ask(self, first, answer):
        """Connects and sends its first frame; the answer of kind `answer`, or None (then the
        refusal, if any, is among what was heard)."""
        await self.connect()
        await self.send(first)
        return await self.wait(answer, bound=60)

    async def open(self):
        return await self.ask({"type": "open", "version": 1, "name": self.name}, "opened")

    async def join(self, code):
        return await self.ask({"type": "join", "version": 1, "code": code, "name": self.name}, "joined")

    def tick_now(self):
        return int((asyncio.get_running_loop().time() - self.t0) / self.tick_s)

    async def batch(self, play, upto, hashes=None):
        """Sends the stream's commands before tick `upto`, saying it reached `upto`, then the
        latest hash due; False if the connection is gone."""
        hashes = play.hashes if hashes is None else hashes
        commands = [c for c in play.commands[self.sent:] if c[0] < upto]
        if len(commands) > BATCH_MAX:
            commands = commands[:BATCH_MAX]
            upto = play.commands[self.sent + BATCH_MAX][0]
        previous = play.commands[self.sent - 1][0] if self.sent else 0
        if not await self.send({"type": "moves", "from": self.sent, "tick": upto, "data": pack(commands, previous)}):
            return False
        self.sent += len(commands)
        self.reached = upto
        # The latest hash due, once: after a gap (a return) the older ones are not sent at once.
        due = min(len(hashes), upto // HASH_TICKS)
        if due > self.hashed:
            self.hashed = due
            if not await self.send({"type": "hash", "tick": HASH_TICKS * due, "hash": hashes[due - 1]}):
                return False
        return True

    async def run(self, play, hashes=None, until=None, come_back=False, patience=2.0):
        """Plays `play` by the clock from the start: a batch each time 120 ms of ticks have run, to a
        last one at its game over (or to the tick `until`). With `come_back`, a connection that
        goes quiet (no ack for `patience` seconds) is given up and the seat comes back on a new one, resending from
        the last command the board acknowledged. False if the connection went and did not come back."""
        if self.t0 is None and not await self.wait("start"):
            return False
        loop = asyncio.get_running_loop()
        # The last batch reaches the game over's tick, and the board's play of it ends there.
        last = play.over if until is None else until
        while self.reached < last:
            delay = self.t0 + (self.reached + self.batch_ticks) * self.tick_s - loop.time()
            if delay > 0:
                await asyncio.sleep(delay)
            # One batch to the clock's tick, however far behind the stream fell.
            target = min(last, max(self.reached + self.batch_ticks, self.tick_now()))
            if come_back and self.acked_at is not None and loop.time() - self.acked_at > patience and not self.closed:
                self.abort()
            if self.closed:
                if not come_back or not await self.back(play):
                    return False
                continue
            if not await self.batch(play, target, hashes):
                if not come_back:
                    return False
        return True

    def abort(self):
        """Gives the connection up at once, as a client whose link died does: nothing it still
        holds is sent, and the board hears no close."""
        sock = self.ws.transport.get_extra_info("socket")
        if sock is not None:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.ws.transport.abort()
        self.closed = True

    async def back(self, play):
        """Comes back to the seat on a new connection, trying for as long as the board would hold
        it; resends from what the board holds."""
        loop = asyncio.get_running_loop()
        end = loop.time() + 20
        while loop.time() < end:
            if self.on_frame:
                self.on_frame({"did": "back"})
            try:
                await self.connect(timeout=1)
            except (OSError, asyncio.TimeoutError, websockets.WebSocketException):
                await asyncio.sleep(0.5)
                continue
            mark = len(self.heard)
            await self.send({"type": "back", "version": 1, "code": self.code, "seat": self.seat, "secret": self.secret})
            so_far = await self.wait("back", bound=5, since=mark)
            if so_far is None:
                if not self.closed:
                    self.abort()
                continue
            # One batch, or for a long stream an array of them.
            held = so_far["streams"][self.seat]
            held = held if isinstance(held, list) else [held]
            self.sent = sum(b["commands"] for b in held)
            self.reached = held[-1]["tick"] if held else 0
            self.hashed = min(self.hashed, self.reached // HASH_TICKS)
            self.acked_at = loop.time()
            return True
        return False

    async def close(self):
        if self.ws is not None and not self.closed:
            await self.ws.close()


def said_of_result(names, points, winner):
    """What a result of points says, as the board words it."""
    if winner < 0:
        return "A draw."
    by = points[winner] - points[1 - winner]
    return "%s won by %d point%s." % (names[winner], by, "" if by == 1 else "s")


def winner_of(points):
    return -1 if points[0] == points[1] else 0 if points[0] > points[1] else 1


async def player(url, tool, ask, args):
    """One player in a process of its own: prints what it hears, plays the busy script, comes back
    after a drop."""
    def show(frame):
        print(json.dumps(frame), flush=True)
    named = 1 if ask == "open" else 2
    patience = float(args[named]) if len(args) > named else 2.0
    c = Client(url, args[named - 1])
    c.on_frame = show
    got = await (c.open() if ask == "open" else c.join(args[0]))
    if got is None:
        show({"did": "refused"})
        return 1
    start = await c.wait("start")
    if start is None:
        return 1
    play = Play(tool, start["seed"], "busy")
    show({"did": "play", "over": play.over, "points": play.points, "commands": len(play.commands)})
    if not await c.run(play, come_back=True, patience=patience):
        show({"did": "gone"})
        return 1
    show({"did": "played"})
    result = await c.wait("result")
    await c.close()
    return 0 if result else 1


if __name__ == "__main__":
    sys.exit(asyncio.run(player(sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:])))
