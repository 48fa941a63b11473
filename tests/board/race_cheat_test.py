#!/usr/bin/env python3
"""Cheats against the real board's live races, each in a race of its own beside an honest player,
all the races run at once: ticks from beyond the slack, batches out of order or back in time, a
flood of frames, a frame over 4 096 bytes, a pause, a garbled batch, a command after the cheat's
game over, hashes that claim another board or other points; and, before any race, first frames the
board takes from no one, an unknown code, a seat taken with a wrong secret, a name taken with a
wrong token, a third player for a full race. Each is refused in words (a flood may only be cut
off; a false hash is told "strayed"), and every honest player's race goes on unharmed: each of its
commands acknowledged, never refused nor told it strayed, its points the board's play of its own
stream, the result said as the board's own play of both streams decides.
    race_cheat_test.py BOARD RACE_PLAY"""
import asyncio
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from board_run import Board, check, done  # noqa: E402
from race_client import (BOUND_S, CMD_LEFT, CMD_PAUSE, SLACK_TICKS, Client, Play, pack,  # noqa: E402
                         said_of_result, winner_of)

BOARD, TOOL = sys.argv[1], sys.argv[2]


# Each cheat runs in the cheat's seat once the race has started; it returns what it expects of
# the cheat's connection afterwards: "refused" (in words, the connection then open or closed),
# "cut" (closed, with or without words) or "strayed" (told so, and the race played on).

async def future(c, play):
    # Within the slack a stream may run ahead of the board's clock (a client's clock is never
    # quite the board's); beyond it, not.
    await c.run(play, until=30)
    ahead = c.tick_now() + SLACK_TICKS // 2
    mark = len(c.heard)
    await c.send({"type": "moves", "from": c.sent, "tick": ahead, "data": ""})
    taken = await c.wait("ack", since=mark, bound=30, tick=ahead)
    check(taken is not None and not c.all("refused"), "a batch %d ticks ahead, within the slack, is taken (%s)"
          % (SLACK_TICKS // 2, taken or c.heard[mark:]))
    c.reached = ahead
    await c.send({"type": "moves", "from": c.sent, "tick": c.tick_now() + SLACK_TICKS + 100, "data": ""})
    return "refused", "These commands come before their time."


async def back_in_time(c, play):
    await c.run(play, until=60)
    await c.send({"type": "moves", "from": c.sent, "tick": c.reached - 20, "data": ""})
    return "refused", None


async def past_what_is_held(c, play):
    await c.run(play, until=30)
    t = c.reached
    await c.send({"type": "moves", "from": c.sent + 3, "tick": t + 3, "data": pack([(t + 1, CMD_LEFT, 0, 0)], t)})
    return "refused", None


async def flood(c, play):
    await c.run(play, until=30)
    for _ in range(200):
        if not await c.send({"type": "moves", "from": c.sent, "tick": c.reached, "data": ""}):
            break
    return "cut", None


async def too_big(c, play):
    await c.run(play, until=30)
    await c.send({"type": "moves", "from": c.sent, "tick": c.reached + 3, "data": "A" * 5000})
    return "cut or refused", None


async def pause(c, play):
    await c.run(play, until=30)
    t = c.reached
    await c.send({"type": "moves", "from": c.sent, "tick": t + 3, "data": pack([(t + 1, CMD_PAUSE, 0, 0)], t)})
    return "refused", None


async def garbled(c, play):
    await c.run(play, until=30)
    await c.send({"type": "moves", "from": c.sent, "tick": c.reached + 3, "data": "!!!!"})
    return "refused", None


async def rewritten(c, play):
    # The busy player's stream, then a resend from the first command with that command changed:
    # what the board acknowledged is not rewritten.
    busy = Play(TOOL, c.seed, "busy")
    await c.run(busy, until=60)
    first = busy.commands[0]
    changed = [(first[0], 5 if first[1] == CMD_LEFT else CMD_LEFT, 0, 0)] + busy.commands[1:c.sent]
    await c.send({"type": "moves", "from": 0, "tick": c.reached, "data": pack(changed, 0)})
    c.plays = busy
    return "refused", None


async def after_game_over(c, play):
    # The still player's stream to a little before its game over, then one batch that reaches
    # past it with a command after it: the board's play ends the game inside the batch, and the
    # race goes on, whatever the honest player's game does.
    await c.run(play, until=play.over - 6)
    await c.send({"type": "moves", "from": c.sent, "tick": play.over + 12, "data": pack([(play.over + 3, CMD_LEFT, 0, 0)], 0)})
    return "refused", re.compile("This game is over")


async def another_board(c, play):
    # The still player's stream, hashed as the busy player's board.
    other = Play(TOOL, c.seed, "busy")
    await c.run(play, hashes=other.hashes)
    return "strayed", None


async def other_points(c, play):
    await c.run(play, hashes=play.claims)
    return "strayed", None


CHEATS = [("ticks from beyond the slack", future, 1), ("a batch back in time", back_in_time, 1),
          ("a batch from past the commands held", past_what_is_held, 1), ("a flood of frames", flood, 1),
          ("a frame over 4 096 bytes", too_big, 1), ("a pause", pause, 1), ("a garbled batch", garbled, 1),
          ("a resend that rewrites what the board holds", rewritten, 1),
          ("a command after the game over", after_game_over, 1), ("hashes of another board", another_board, 1),
          ("hashes claiming other points", other_points, 0)]


async def race(url, i, what, cheat, cheat_seat, opened_races):
    """One race: the honest player (busy) and the cheat (still) in their seats, the cheat's cheat,
    and the checks of both ends."""
    names = ["Ann %s" % chr(ord("A") + i), "Bob %s" % chr(ord("A") + i)]
    honest, cheater = Client(url, names[1 - cheat_seat]), Client(url, names[cheat_seat])
    first, second = (cheater, honest) if cheat_seat == 0 else (honest, cheater)
    opened = await first.open()
    if not check(opened is not None and re.fullmatch("[BCDFGHJKLMNPQRSTVWXZ]{6}", opened.get("code", "")),
                 "%s: a race is opened with a code of six letters (%s)" % (what, opened or first.heard)):
        return
    joined = await second.join(first.code)
    if not check(joined is not None and joined.get("seat") == 1 and first.seat == 0,
                 "%s: the second player joins in seat 1 (%s)" % (what, joined or second.heard)):
        return
    starts = [await first.wait("start"), await second.wait("start")]
    if not check(all(starts) and starts[0]["seed"] == starts[1]["seed"] and starts[0]["names"] == names,
                 "%s: both players are told the start, one seed, both names (%s)" % (what, starts)):
        return
    opened_races.append(first.code)
    seed = starts[0]["seed"]
    cheater.seed = seed
    fair, still = Play(TOOL, seed, "busy"), Play(TOOL, seed, "still")
    honest_task = asyncio.get_running_loop().create_task(honest.run(fair))
    mark = len(cheater.heard)
    expect, words = await cheat(cheater, still)
    if expect == "strayed":
        told = await cheater.wait("strayed", since=mark, seat=cheater.seat)
        check(told is not None and isinstance(told.get("said"), str) and told["said"],
              "%s: the cheat is told it strayed, in words (%s)" % (what, told))
        check(not cheater.all("refused"), "%s: a false hash alone is no refusal" % what)
    else:
        refused = await cheater.wait("refused", since=mark, bound=60)
        if expect == "refused":
            check(refused is not None and refused.get("said")
                  and (words is None or (refused["said"] == words if isinstance(words, str) else words.match(refused["said"]))),
                  "%s: refused in words: %s" % (what, refused and refused.get("said")))
        else:
            check(await cheater.wait_closed(bound=60), "%s: the connection is cut (%s, %s)" % (what, refused, cheater.close_said))
    # The cheat goes on honestly where its connection is still open; where it was closed it
    # stays away and forfeits.
    stayed = not cheater.closed
    # A cheat may have played another script than the still player's.
    still = getattr(cheater, "plays", still)
    if stayed and expect != "strayed":
        cheater.sent = 0 if not cheater.all("ack") else cheater.all("ack")[-1]["commands"]
        await cheater.run(still)
        stayed = not cheater.closed
    check(await honest_task, "%s: the honest player plays its game to the end (%s)"
          % (what, honest.close_said or "its connection open"))
    result = await honest.wait("result")
    shown = result and dict(result, link="…")
    seen = await cheater.wait("result", bound=10) if stayed else None
    h, k = 1 - cheat_seat, cheat_seat
    check(not honest.all("refused"), "%s: the honest player is refused nothing (%s)" % (what, honest.all("refused")))
    check(not honest.all("strayed", seat=h) and not cheater.all("strayed", seat=h),
          "%s: the honest player is never said to have strayed" % what)
    acks = honest.all("ack")
    check(acks and acks[-1]["commands"] == len(fair.commands),
          "%s: the board acknowledges every one of the honest player's %d commands (%s)"
          % (what, len(fair.commands), acks[-1] if acks else None))
    over = honest.all("over", seat=h)
    check(over and over[0]["points"] == fair.points,
          "%s: the honest game's over with the points of the board's own play, %d (%s)" % (what, fair.points, over))
    if not check(result is not None, "%s: the honest player is told the result" % what):
        return
    check(result["points"][h] == fair.points, "%s: the result gives the honest player's points, %d (%s)"
          % (what, fair.points, shown))
    if stayed:
        points = [fair.points, still.points] if h == 0 else [still.points, fair.points]
        w = winner_of(points)
        check(result["points"] == points and result["winner"] == w and result["said"] == said_of_result(names, points, w),
              "%s: the result is the board's own play of both streams: %s (%s)" % (what, said_of_result(names, points, w), shown))
        check(seen == result, "%s: the cheat is told the same result" % what)
    else:
        said = "%s left the race: %s won." % (names[k], names[h])
        check(result["winner"] == h and result["said"] == said,
              "%s: the cheat, cut off, forfeits: %s (%s)" % (what, said, shown))


async def strangers(url, races):
    """First frames the board takes from no one, codes it does not know, seats and names that are
    others'; each refused in words."""
    lone = Client(url, "Cal Waiting")
    opened = await lone.open()
    code = opened["code"] if opened else "BCDFGH"
    unknown = "".join("BCDFGHJKLMNPQRSTVWXZ"[(ord(ch) * 7 + 3) % 20] for ch in code)
    cases = [
        ("text that is not JSON", "hello"),
        ("a JSON array", "[]"),
        ("an object of no type", {"version": 1}),
        ("a type no client sends first", {"type": "moves", "from": 0, "tick": 3, "data": ""}),
        ("a type the board does not know", {"type": "dance", "version": 1}),
        ("a version the board does not speak", {"type": "open", "version": 99, "name": "Dee Later"}),
        ("an empty name", {"type": "open", "version": 1, "name": ""}),
        ("a name too long", {"type": "open", "version": 1, "name": "E" * 200}),
        ("a name with a control character", {"type": "open", "version": 1, "name": "Eve\u0007"}),
        ("a join with no code", {"type": "join", "version": 1, "name": "Fay Nocode"}),
        ("a code not of the board's letters", {"type": "watch", "version": 1, "code": "AEIOU1"}),
        ("a code of no race", {"type": "join", "version": 1, "code": unknown, "name": "Gus Lost"}),
        ("a watch of no race", {"type": "watch", "version": 1, "code": unknown}),
        ("a seat taken with a wrong secret", {"type": "back", "version": 1, "code": code, "seat": 0, "secret": "0" * 32}),
        ("a seat that is no seat", {"type": "back", "version": 1, "code": code, "seat": 7, "secret": "0" * 32}),
        ("a name taken with a wrong token",
         {"type": "join", "version": 1, "code": code, "name": "Cal Waiting", "token": "f" * 32}),
    ]
    # A race already full: the first of the cheats' races, once it has two players.
    for _ in range(BOUND_S * 10):
        if races:
            break
        await asyncio.sleep(0.1)
    if races:
        cases.append(("a third player for a full race", {"type": "join", "version": 1, "code": races[0], "name": "Hal Third"}))
    for what, frame in cases:
        c = Client(url)
        await c.connect()
        await c.send(frame)
        refused = await c.wait("refused", bound=30)
        check(refused is not None and isinstance(refused.get("said"), str) and refused["said"],
              "first frame, %s: refused in words: %s" % (what, refused and refused.get("said") or c.heard))
        check(not any(f.get("type") in ("opened", "joined", "watching", "back") for f in c.heard),
              "first frame, %s: given nothing" % what)
        await c.close()
    # A spectator sends nothing: a watcher's batch is refused, and the race it watches is not moved.
    c = Client(url)
    watching = await c.ask({"type": "watch", "version": 1, "code": code}, "watching")
    check(watching is not None and watching.get("code") == code, "a stranger watches the waiting race (%s)" % watching)
    mark = len(c.heard)
    await c.send({"type": "moves", "from": 0, "tick": 3, "data": ""})
    refused = await c.wait("refused", since=mark, bound=30)
    check(refused is not None and refused.get("said"), "a watcher's batch is refused in words: %s"
          % (refused and refused.get("said")))
    await c.close()
    c = Client(url)
    await c.connect()
    await c.send(b"\x00\x01binary")
    refused = await c.wait("refused", bound=30)
    check(refused is not None or c.closed, "first frame, a binary one: refused or cut (%s)" % refused)
    await c.close()
    check(not lone.closed and not lone.all("refused") and not lone.all("start"),
          "the waiting race's opener hears nothing of them, and still waits")
    await lone.close()


async def main(board):
    url = "ws://127.0.0.1:%d/race" % board.port
    races = []
    await asyncio.gather(*(race(url, i, what, cheat, seat, races) for i, (what, cheat, seat) in enumerate(CHEATS)),
                         strangers(url, races))


# The races' clock five times the rules' pace, so that the games end in seconds: the checks are the
# same at any pace, and a batch still comes every 120 ms.
board = Board(BOARD, tick_ms=8)
asyncio.run(main(board))
board.stop()
done()
