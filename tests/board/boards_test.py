#!/usr/bin/env python3
"""Three boards on one PostgreSQL, as behind one proxy: a race opened on the first, joined on the
second and watched from the third, played to its result by two clients that play through the
rules; the second player's link drops early and it comes back through the third board. Every client must hear the same start and result, the spectator both seats' streams in
order, nobody a refusal or a stray hash, the result must give each seat the points of its own
play, and the race must be kept once, by its home board, for every board's table.
    boards_test.py BOARD RACE_CLIENT DATABASE_URL"""
import ctypes
import json
import os
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

BOARD, CLIENT, DATABASE = sys.argv[1:4]
# The boards' test clock: a race tick in 4 ms, so that whole games end in seconds.
TICK_MS = 4
failures = []


def check(ok, what):
    print(("ok: " if ok else "FAIL: ") + what)
    if not ok:
        failures.append(what)


def dies_with_us():
    """Run in the child: it is killed when this test dies, also at ctest's timeout."""
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


class Board:
    """A board on a free port of 127.0.0.1 over the shared database, stopped at the end."""

    def __init__(self, scratch, n):
        self.out = open(os.path.join(scratch, "board%d.out" % n), "w+")
        self.err = open(os.path.join(scratch, "board%d.err" % n), "w+")
        env = dict(os.environ, MURVO_BOARD_TEST_TICK_MS=str(TICK_MS))
        self.proc = subprocess.Popen([BOARD, "--port", "0", "--database", DATABASE, "--threads", "4"],
                                     stdout=self.out, stderr=self.err, preexec_fn=dies_with_us, env=env)
        for _ in range(600):
            self.out.seek(0)
            line = self.out.read()
            if "http://127.0.0.1:" in line:
                self.port = int(line.split("http://127.0.0.1:")[1].split("/")[0])
                return
            if self.proc.poll() is not None:
                break
            time.sleep(0.05)
        self.err.seek(0)
        raise SystemExit("FAIL: board %d did not start: %s" % (n, self.err.read()))

    def get(self, path):
        with urllib.request.urlopen("http://127.0.0.1:%d%s" % (self.port, path), timeout=10) as answer:
            return json.loads(answer.read())

    def stop(self):
        self.proc.terminate()
        check(self.proc.wait(timeout=30) == 0, "board on port %d stops cleanly" % self.port)
        self.err.seek(0)
        said = self.err.read()
        if said:
            print("board on port %d said:\n%s" % (self.port, said))


class Client:
    """A race client; its frames are read from its output once it ended."""

    def __init__(self, scratch, name, board, *role):
        self.name = name
        self.file = open(os.path.join(scratch, name + ".out"), "w+")
        self.proc = subprocess.Popen([CLIENT, str(board.port), *role], stdout=self.file, preexec_fn=dies_with_us)

    def first(self):
        """Its first frame, waited for."""
        for _ in range(600):
            self.file.seek(0)
            line = self.file.readline()
            if line.endswith("\n"):
                return json.loads(line)
            if self.proc.poll() is not None:
                break
            time.sleep(0.05)
        raise SystemExit("FAIL: %s heard nothing" % self.name)

    def frames(self):
        self.file.seek(0)
        return [json.loads(line) for line in self.file if line.strip()]

    def typed(self, kind):
        return [f for f in self.frames() if f.get("type") == kind]


def main():
    scratch = tempfile.mkdtemp()
    boards = [Board(scratch, n) for n in range(3)]
    try:
        ann = Client(scratch, "ann", boards[0], "open", "ann")
        opened = ann.first()
        check(opened.get("type") == "opened" and opened.get("seat") == 0, "the first board opens a race: %s" % opened)
        code = opened.get("code", "")
        # Bob's link drops early in the race, and he comes back through the third board.
        bob = Client(scratch, "bob", boards[1], "join", code, "bob", "right", "move", "100", str(boards[2].port))
        joined = bob.first()
        check(joined.get("type") == "joined" and joined.get("seat") == 1 and joined.get("code") == code,
              "the second board joins it: %s" % joined)
        watcher = Client(scratch, "watcher", boards[2], "watch", code)
        watching = watcher.first()
        check(watching.get("type") == "watching" and watching.get("code") == code and
              watching.get("names") == ["ann", "bob"], "the third board watches it: %s" % watching)

        clients = [ann, bob, watcher]
        for c in clients:
            try:
                status = c.proc.wait(timeout=150)
            except subprocess.TimeoutExpired:
                c.proc.kill()
                status = "none within 150 s"
            check(status == 0, "%s heard the race to its result (status %s)" % (c.name, status))

        results = [c.typed("result") for c in clients]
        check(all(len(r) == 1 for r in results), "each heard one result")
        if all(results):
            r = results[0][0]
            check(all(x[0] == r for x in results), "all three heard the same result: %s" % r)
            mine = [c.typed("mine") for c in (ann, bob)]
            if all(mine):
                check(r.get("points") == [mine[0][0]["points"], mine[1][0]["points"]],
                      "the result gives each seat its own play's points: %s, %s" % (mine[0][0], mine[1][0]))
            expected = -1 if r["points"][0] == r["points"][1] else (0 if r["points"][0] > r["points"][1] else 1)
            check(r.get("winner") == expected, "the winner is the seat with more points")
        # The spectator came before the start, or after it with the deal in what it was told.
        starts = [c.typed("start") for c in clients]
        seeds = {s[0]["seed"] for s in starts if s} | (set() if starts[2] else {watching.get("seed")})
        check(all(starts[:2]) and len(seeds) == 1, "both players and the spectator count down one deal: %s" % seeds)
        check(all(len(s) <= 1 for s in starts), "the race started once, by its home board's clock alone")
        for c in clients:
            bad = [f for f in c.frames() if f.get("type") in ("refused", "strayed")]
            check(not bad, "%s was told of no refusal nor stray hash: %s" % (c.name, bad[:3]))

        # The spectator heard both streams, each in its order and whole from the first command.
        for seat in (0, 1):
            batches = [f for f in watcher.typed("moves") if f.get("seat") == seat]
            ticks = [b["tick"] for b in batches]
            froms = [b["from"] for b in batches]
            # How many batches a game makes depends on its length and on how the boards gather
            # its moves under the machine's load; each goes on from the commands told before it.
            so_far = watching.get("streams", [{}, {}])[seat].get("commands", 0)
            check(len(batches) > 1 and froms[0] == so_far and ticks == sorted(ticks) and froms == sorted(froms),
                  "the spectator heard seat %d's stream in order from its first command, %d batches" % (seat, len(batches)))
            overs = [f for f in watcher.typed("over") if f.get("seat") == seat]
            check(len(overs) == 1, "the spectator heard seat %d's game over once" % seat)
        # Bob's drop and return, told on every board; his stream whole again after it. His return
        # through the third board may reach the race's home board before the second board's word
        # of his drop: then he was never away there, and nobody is told either (the drop of a
        # connection he has left behind is passed over). Never a drop without its return.
        for c in (ann, watcher):
            told = ([f.get("seat") for f in c.typed("dropped")], [f.get("seat") for f in c.typed("returned")])
            check(told in (([1], [1]), ([], [])),
                  "%s was told that bob dropped and came back, or of neither: %s" % (c.name, told))
        check(len({len(c.typed("dropped")) for c in (ann, watcher)}) == 1, "ann and the watcher were told alike")
        check(len(bob.typed("back")) == 1, "bob came back on the third board and was told the race so far")
        # Each player heard the other's stream, relayed from the other board.
        for me, other in ((ann, 1), (bob, 0)):
            check(len([f for f in me.typed("moves") if f.get("seat") == other]) > 1,
                  "%s heard seat %d's stream" % (me.name, other))

        # Kept once, by the home board, and on every board's table.
        for b in boards:
            table = json.dumps(b.get("/races?name=ann"))
            check('"bob"' in table, "board on port %d serves ann's race with bob" % b.port)
        lines = boards[2].get("/races")
        print("the table of races: %s" % json.dumps(lines)[:400])
        counted = {l["name"]: l["wins"] + l["losses"] + l["draws"] for l in lines.get("names", [])}
        check(counted == {"ann": 1, "bob": 1}, "the race was kept once: %s" % counted)
    finally:
        for b in boards:
            b.stop()
        for c in ("ann", "bob", "watcher"):
            path = os.path.join(scratch, c + ".out")
            if failures and os.path.exists(path):
                with open(path) as f:
                    lines = f.readlines()
                print("%s heard %d lines; the last: %s" % (c, len(lines), "".join(lines[-5:])))

    if failures:
        print("%d failed" % len(failures))
        sys.exit(1)


main()
