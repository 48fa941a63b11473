// libFuzzer target: an arbitrary starting record, within the ranges the rules document, then
// an arbitrary stream of commands of any kind, column and row; after every command the record
// must still hold everything that always holds, and the quick tick must leave what the plain
// walk leaves on a copy of the same record.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rules/deal.h"
#include "rules/game.h"
#include "tools/invariants.h"

namespace {

struct Bytes {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint32_t next(uint32_t bound) {  // a number below bound; 0 once the input runs out
        uint32_t v = 0;
        for (int i = 0; i < 4 && at < size; i++) v = v << 8 | data[at++];
        return bound ? v % bound : v;
    }
};

void start_record(Game* g, Bytes& in) {
    static const int32_t states[] = {ST_TITLE, ST_RUNNING, ST_PAUSED, ST_OVER};
    memset(g, 0, sizeof *g);
    g->state = states[in.next(4)];
    g->palette_size = g->state == ST_TITLE && in.next(2) ? 0 : 6;
    for (auto& column : g->cells)
        for (Cell& x : column) {
            uint32_t v = in.next(0);
            x.color = g->palette_size ? (int32_t)(v % 7) : 0;
            if (x.color) {
                x.falling = (int32_t)(v >> 3 & 1);
                x.moved = (int32_t)(v >> 4 & 1);
                x.burst = (int32_t)((v >> 5) % 6);
            }
        }
    g->cursor_col = (int32_t)in.next(BOARD_COLS - 1);
    g->cursor_row = (int32_t)in.next(BOARD_ROWS);
    g->score = (int32_t)in.next(10000000);
    g->shown_score = (int32_t)in.next(10000000);
    g->elapsed = (int32_t)in.next(100000);
    g->quakes_left = (int32_t)in.next(2);
    g->shake = (int32_t)in.next(41);
    gravity_phase = (int32_t)in.next(3);
    spawn_wait = (int32_t)in.next(50);
    burst_phase = (int32_t)in.next(3);
    hurry_phase = (int32_t)in.next(71);
    srand(in.next(0));
    // Seeded, so that the copy played on the plain walk draws the same numbers.
    deal_set(true, in.next(0));
}

// The rules state the thread holds now, copied out.
RulesState thread_state() {
    RulesState held = rules_seeded(0);
    rules_swap(&held);
    RulesState copy = held;
    rules_swap(&held);
    return copy;
}

bool same_state(const RulesState& a, const RulesState& b) {
    return a.seeded == b.seeded && a.seed == b.seed && a.generator == b.generator &&
           a.gravity_phase == b.gravity_phase && a.spawn_wait == b.spawn_wait && a.burst_phase == b.burst_phase &&
           a.hurry_phase == b.hurry_phase;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Game game, plain;
    Bytes in{data, size};
    start_record(&game, in);
    plain = game;
    RulesState plain_rules = thread_state();
    game_set_sink(&game, invariant_listen);
    while (in.at < in.size) {
        // Ticks most of the time, so that streams reach deep into play.
        uint32_t pick = in.next(0);
        Command c = {pick % 4 ? CMD_TICK : (int32_t)(pick >> 8 & 15) - 2, (int32_t)(int8_t)(pick >> 16),
                     (int32_t)(int8_t)(pick >> 24)};
        int32_t repeat = c.kind == CMD_TICK ? (int32_t)(pick >> 2 & 63) + 1 : 1;
        for (int32_t i = 0; i < repeat; i++) {
            CommandReport report = {game.score, 0, false, c.kind == CMD_NEW_GAME};
            heard_clear_points = 0;
            heard_quake = false;
            game_command(&game, &c);
            report.clear_points = heard_clear_points;
            report.quake = heard_quake;
            if (const char* what = broken_invariant(&game, report)) {
                fprintf(stderr, "broken after command %d: %s\n", c.kind, what);
                abort();
            }
            rules_swap(&plain_rules);
            game_command_plain(&plain, &c);
            rules_swap(&plain_rules);
            plain.sink = game.sink;
            bool same = memcmp(&plain, &game, sizeof game) == 0 && same_state(plain_rules, thread_state());
            plain.sink = nullptr;
            if (!same) {
                fprintf(stderr, "the quick tick and the plain walk part after command %d\n", c.kind);
                abort();
            }
        }
    }
    return 0;
}
