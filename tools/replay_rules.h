// A replay played through the rules alone, with no picture and no sound: the headless replay
// dump and the replay fuzzer share it. Their rand is wrapped (-Wl,--wrap=rand) to
// replay_rules_draw, so the rules get the numbers the game drew when it was recorded; the
// numbers the picture and its sounds drew are passed over. A seeded replay holds no numbers:
// its deal draws them. Plain C headers only, so that it
// builds against any C library.
#pragma once

#include <stdint.h>

#include "keep/replay.h"
#include "rules/deal.h"
#include "rules/game.h"

// The replay being played, and where it stands.
struct RulesReplay {
    const Replay* replay;
    int32_t next;   // its next record
    int32_t ticks;  // ticks played so far
    bool astray;    // the rules drew where the replay holds no number of theirs, or did not
                    // draw where it holds one
};

static RulesReplay rules_replay;

// The rules' next number, for the wrapped rand.
static inline int replay_rules_draw() {
    RulesReplay& p = rules_replay;
    while (p.next < p.replay->count && p.replay->records[p.next].kind == REC_SHOW) p.next++;
    if (p.next < p.replay->count && p.replay->records[p.next].kind == REC_DRAW) return p.replay->records[p.next++].a;
    p.astray = true;
    return 0;
}

// Puts the rules in the state the replay starts from: a seeded one's deal, or what a replay of
// the clock's deal carried over.
static inline void replay_rules_begin(Game* game, const Replay* replay) {
    rules_replay = RulesReplay{replay, 0, 0, false};
    deal_set(replay->version == 2, replay->seed);
    if (replay->version == 2) return;
    game->cursor_col = replay->start.cursor_col;
    game->cursor_row = replay->start.cursor_row;
    gravity_phase = replay->start.gravity;
    spawn_wait = replay->start.spawn;
    burst_phase = replay->start.burst;
    hurry_phase = replay->start.hurry;
}

// Hands the game the replay's next command or tick, into `ran`; false at its end or once it
// has gone astray.
static inline bool replay_rules_step(Game* game, Command* ran) {
    RulesReplay& p = rules_replay;
    while (!p.astray && p.next < p.replay->count) {
        const ReplayRecord r = p.replay->records[p.next];
        if (r.kind == REC_SHOW) {
            p.next++;
            continue;
        }
        if (r.kind == REC_DRAW) {
            p.astray = true;
            break;
        }
        p.next++;
        *ran = r.kind == REC_TICK ? Command{CMD_TICK, 0, 0} : Command{r.a, r.b, r.c};
        if (r.kind == REC_TICK) p.ticks++;
        game_command(game, ran);
        return !p.astray;
    }
    return false;
}
