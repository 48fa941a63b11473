#!/usr/bin/env python3
"""A live race across a slow link that drops: the board listens on one end of a veth pair of the
test's own, a player reaches it from a network namespace of the test's own at the other end, 100 ms
each way added with netem on those two ends alone (no other interface is touched), and the other
player races from this side. Mid-race the namespace's end is taken down until the far player has
found its connection dead and failed to come back at least once, then brought up: it comes back to
its seat, resends what the board had not acknowledged, the near player is told it returned, and the
race ends with the result the board's own play of both streams gives, told to both.
The namespace and the pair go with the test, also when it is killed. Needs root; skips where
namespaces or veth pairs cannot be made, and where netem is missing it races over the plain link and
says so.
    netem_test.py BOARD RACE_PLAY"""
import asyncio
import json
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from board_run import SKIP, Board, check, die_with_parent, failures, skip  # noqa: E402
from race_client import BOUND_S, Client, Play, said_of_result, winner_of  # noqa: E402

BOARD, TOOL = sys.argv[1], sys.argv[2]
PREFIX = "murvo-netem-"
me = os.getpid()
ns = PREFIX + str(me)
near, far = "mvn%d" % (me % 10**8), "mvf%d" % (me % 10**8)  # under the 15 characters a name may take
subnet = "10.213.%d" % (me % 250)
near_ip, far_ip = subnet + ".1", subnet + ".2"


def run(*args, inside=False, quiet=False):
    """Runs a command of iproute2's, in the namespace with `inside`; True when it worked."""
    command = (["ip", "netns", "exec", ns] if inside else []) + list(args)
    r = subprocess.run(command, capture_output=True, text=True)
    if r.returncode != 0 and not quiet:
        print("%s: %s" % (" ".join(command), r.stderr.strip()))
    return r.returncode == 0


if os.geteuid() != 0:
    skip("network namespaces need root")
# What an earlier run killed outright left behind goes first: its namespace takes its end of the
# pair with it.
listed = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True)
if listed.returncode != 0:
    skip("no ip netns here: %s" % listed.stderr.strip())
for line in listed.stdout.splitlines():
    m = re.match(PREFIX + r"(\d+)", line)
    if m and not os.path.exists("/proc/" + m.group(1)):
        run("ip", "netns", "del", PREFIX + m.group(1), quiet=True)
if not run("ip", "netns", "add", ns):
    skip("a network namespace cannot be made here")
# A watcher of its own session removes the namespace and the pair once this test is gone, however
# it went.
subprocess.Popen(["sh", "-c", "while kill -0 %d 2>/dev/null; do sleep 1; done; ip netns del %s; ip link del %s"
                  % (me, ns, near)], start_new_session=True, stdin=subprocess.DEVNULL,
                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
if not run("ip", "link", "add", near, "type", "veth", "peer", "name", far, "netns", ns):
    skip("a veth pair cannot be made here")
ok = (run("ip", "addr", "add", near_ip + "/30", "dev", near) and run("ip", "link", "set", near, "up")
      and run("ip", "addr", "add", far_ip + "/30", "dev", far, inside=True) and run("ip", "link", "set", far, "up", inside=True)
      and run("ip", "link", "set", "lo", "up", inside=True))
if not ok:
    raise SystemExit("FAIL: the pair's addresses could not be set")
delayed = (run("tc", "qdisc", "add", "dev", near, "root", "netem", "delay", "100ms")
           and run("tc", "qdisc", "add", "dev", far, "root", "netem", "delay", "100ms", inside=True))
if not delayed:
    print("netem is missing here (no such queueing discipline in this kernel): the race runs over the plain link")


class Far:
    """The far player: race_client.py in the namespace, its lines read as they come."""

    def __init__(self, proc):
        self.proc, self.lines, self.changed = proc, [], asyncio.Condition()

    @classmethod
    async def start(cls, url, code):
        proc = await asyncio.create_subprocess_exec(
            "ip", "netns", "exec", ns, sys.executable, os.path.join(HERE, "race_client.py"), url, TOOL, "join", code,
            "Fay Far", stdout=subprocess.PIPE, preexec_fn=die_with_parent)
        far_player = cls(proc)
        asyncio.get_running_loop().create_task(far_player._read())
        return far_player

    async def _read(self):
        async for line in self.proc.stdout:
            async with self.changed:
                self.lines.append(json.loads(line))
                self.changed.notify_all()
        async with self.changed:
            self.lines.append({"did": "ended"})
            self.changed.notify_all()

    def count(self, test):
        return sum(1 for l in self.lines if test(l))

    async def until(self, test, bound=BOUND_S):
        try:
            async with self.changed:
                await asyncio.wait_for(self.changed.wait_for(lambda: test(self) or self.lines[-1:] == [{"did": "ended"}]),
                                       bound)
        except asyncio.TimeoutError:
            pass
        return test(self)


async def main(board):
    url = "ws://%s:%d/race" % (near_ip, board.port)
    me_near = Client(url, "Ned Near")
    opened = await me_near.open()
    if not check(opened is not None, "the near player opens a race (%s)" % (opened or me_near.heard)):
        return
    far_player = await Far.start(url, me_near.code)
    start = await me_near.wait("start")
    if not check(start is not None, "the far player joins through the namespace and the race starts"):
        return
    still, busy = Play(TOOL, start["seed"], "still"), Play(TOOL, start["seed"], "busy")
    playing = asyncio.get_running_loop().create_task(me_near.run(still))

    def acked(tick):
        return lambda f: f.count(lambda l: l.get("type") == "ack" and l.get("tick", 0) >= tick) > 0
    check(await far_player.until(acked(150)), "the far player's stream is taken across the link")
    # Down until the far player has found its connection dead and tried to come back, and failed.
    run("ip", "link", "set", far, "down", inside=True)
    tries = await far_player.until(lambda f: f.count(lambda l: l.get("did") == "back") >= 2)
    run("ip", "link", "set", far, "up", inside=True)
    check(tries, "with the link down the far player gives its connection up and tries to come back")
    back = await far_player.until(lambda f: f.count(lambda l: l.get("type") == "back") > 0)
    check(back, "once the link is up the far player comes back to its seat")
    returned = await me_near.wait("returned", seat=1)
    check(returned is not None, "the near player is told the far one returned")
    print("the near player heard: %s" % [f for f in me_near.heard if f.get("type") in ("dropped", "returned")])
    check(await playing, "the near player plays its game to the end")
    result = await me_near.wait("result")
    ended = await far_player.until(lambda f: f.count(lambda l: l.get("type") == "result") > 0)
    points = [still.points, busy.points]
    w = winner_of(points)
    names = ["Ned Near", "Fay Far"]
    check(result is not None and result["points"] == points and result["winner"] == w
          and result["said"] == said_of_result(names, points, w),
          "the race ends with the board's own play of both streams: %s (%s)"
          % (said_of_result(names, points, w), result and dict(result, link="…")))
    far_result = [l for l in far_player.lines if l.get("type") == "result"]
    check(ended and far_result and far_result[0] == result, "the far player is told the same result")
    far_acks = [l for l in far_player.lines if l.get("type") == "ack"]
    check(far_acks and far_acks[-1]["commands"] == len(busy.commands),
          "the board holds every one of the far player's %d commands, those resent after the return with them (%s)"
          % (len(busy.commands), far_acks[-1:]))
    check(not [l for l in far_player.lines if l.get("type") in ("refused", "strayed")] and not me_near.all("refused")
          and not me_near.all("strayed"), "neither player is refused anything nor said to have strayed")
    await me_near.close()
    if far_player.proc.returncode is None:
        far_player.proc.kill()
    await far_player.proc.wait()


# The races' clock five times the rules' pace, so that the games end in seconds: the 100 ms then
# weighs more against a tick, not less.
board = Board(BOARD, address=near_ip, tick_ms=8)
try:
    asyncio.run(main(board))
finally:
    board.stop()
    run("ip", "netns", "del", ns, quiet=True)
    run("ip", "link", "del", near, quiet=True)
if failures:
    print("%d failed" % len(failures))
    sys.exit(1)
if not delayed:
    print("SKIPPED: the 100 ms link: netem is missing here; the drop and return through the namespace held")
    sys.exit(SKIP)
