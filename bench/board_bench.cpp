// The cost of verifying one posted game on one core: reading its link, checking its deal and
// playing it through the rules, beside the cost of its ticks alone, for whole games of about
// 1 000, 5 000 and 20 000 ticks, each taken as a post would be; and the dearest links the board
// may be sent: a whole game paused for nearly all the ticks a link may hold, and a link that
// claims more ticks than that.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>

#include "board/verify.h"
#include "tests/board/games.h"

namespace {

int32_t today() { return utc_date((int64_t)time(nullptr)); }

// What a swap at (col, row) would score once the board has settled, tried on a copy: every
// block lets the bursting ones go and falls as far as it can, then the scan runs. The copy
// draws nothing, so the deal is not touched.
int32_t gain(const Game& game, int32_t col, int32_t row) {
    Game g = game;
    g.sink = nullptr;
    Command point = {CMD_POINT, col, row}, swap = {CMD_SWAP, 0, 0};
    game_command(&g, &point);
    game_command(&g, &swap);
    for (int32_t c = 0; c < BOARD_COLS; c++) {
        int32_t to = BOARD_ROWS - 1;
        for (int32_t r = BOARD_ROWS - 1; r >= 0; r--) {
            Cell x = g.cells[c][r];
            g.cells[c][r] = Cell{};
            if (x.color != 0 && x.burst == 0) g.cells[c][to--] = Cell{x.color, 0, 0, 0, 0};
        }
    }
    int32_t before = g.score;
    scan_matches(&g);
    return g.score - before;
}

// A player that makes the swap that scores most once the board settles, and otherwise moves the top block of the tallest
// column over an emptier neighbour, where it falls, and sets off the earthquake near the top: it keeps a game going for a long time, so
// that the benchmark has real games of every length. Its game of today's deal: from `ticks` on it
// stops playing, and the blocks pile up to the game's end.
PlayedGame game_of(int32_t ticks) {
    int32_t date = today();
    Replay r = {};
    replay_begin_seeded(&r, deal_daily_seed(date), date);
    deal_set(true, r.seed);
    Game game = {};
    auto give = [&](Command c) {
        replay_add(&r, c.kind == CMD_TICK ? ReplayRecord{REC_TICK, 0, 0, 0} : ReplayRecord{REC_COMMAND, c.kind, c.col, c.row});
        game_command(&game, &c);
    };
    give(Command{CMD_NEW_GAME, 0, 0});
    while (game.state != ST_OVER) {
        bool done = r.ticks % 2 == 1 || r.ticks >= ticks;  // a move every other tick, as a quick hand would
        int32_t best = 0, best_col = 0, best_row = 0;
        for (int32_t row = BOARD_ROWS - 1; row >= 0 && !done; row--)
            for (int32_t col = 0; col + 1 < BOARD_COLS; col++) {
                if (game.cells[col][row].color == game.cells[col + 1][row].color) continue;
                int32_t n = gain(game, col, row);
                if (n > best) best = n, best_col = col, best_row = row;
            }
        if (!done && best > 0) {
            give(Command{CMD_POINT, best_col, best_row});
            give(Command{CMD_SWAP, 0, 0});
            done = true;
        }
        if (!done) {
            int32_t height[BOARD_COLS];
            for (int32_t c = 0; c < BOARD_COLS; c++) {
                height[c] = 0;
                while (height[c] < BOARD_ROWS && game.cells[c][BOARD_ROWS - 1 - height[c]].color != 0) height[c]++;
            }
            int32_t tall = 0;
            for (int32_t c = 1; c < BOARD_COLS; c++)
                if (height[c] > height[tall]) tall = c;
            int32_t row = BOARD_ROWS - height[tall];
            if (height[tall] >= BOARD_ROWS - 2 && game.quakes_left) give(Command{CMD_QUAKE, 0, 0});
            for (int32_t n : {tall - 1, tall + 1})
                if (!done && n >= 0 && n < BOARD_COLS && height[n] + 1 < height[tall] && row < BOARD_ROWS &&
                    game.cells[tall][row].falling == 0) {
                    give(Command{CMD_POINT, std::min(n, tall), row});
                    give(Command{CMD_SWAP, 0, 0});
                    done = true;
                }
        }
        give(Command{CMD_TICK, 0, 0});
    }
    return game_played(&r, game);
}

// Today's deal paused after its first tick for `paused` ticks, then left to pile up to its
// game over with no move.
PlayedGame paused_game(int32_t paused) {
    int32_t date = today();
    Replay r = {};
    replay_begin_seeded(&r, deal_daily_seed(date), date);
    deal_set(true, r.seed);
    Game game = {};
    auto give = [&](Command c) {
        replay_add(&r, c.kind == CMD_TICK ? ReplayRecord{REC_TICK, 0, 0, 0} : ReplayRecord{REC_COMMAND, c.kind, c.col, c.row});
        game_command(&game, &c);
    };
    give(Command{CMD_NEW_GAME, 0, 0});
    give(Command{CMD_TICK, 0, 0});
    give(Command{CMD_PAUSE, 0, 0});
    for (int32_t i = 0; i < paused; i++) give(Command{CMD_TICK, 0, 0});
    give(Command{CMD_PAUSE, 0, 0});
    while (game.state != ST_OVER) give(Command{CMD_TICK, 0, 0});
    return game_played(&r, game);
}

// Verifies `g` as a post would, `taken` saying whether the board must take it.
void verify_each(benchmark::State& state, const PlayedGame& g, bool taken) {
    Verified v;
    std::string why;
    if (verify_game(g.link.data(), g.link.size(), today(), &v, &why) != taken) {
        state.SkipWithError(taken ? ("refused: " + why).c_str() : "taken");
        return;
    }
    for (auto _ : state) {
        bool ok = verify_game(g.link.data(), g.link.size(), today(), &v, &why);
        benchmark::DoNotOptimize(ok);
    }
    state.counters["ticks"] = g.ticks;
    state.counters["link_bytes"] = (double)g.link.size();
}

void BM_BoardVerify(benchmark::State& state) { verify_each(state, game_of((int32_t)state.range(0)), true); }

// The dearest game the board takes: paused for all but the ticks its play needs of the most a
// link may hold.
void BM_BoardVerifyPausedToTheCap(benchmark::State& state) {
    int32_t play = paused_game(0).ticks;
    verify_each(state, paused_game(VERIFY_MAX_TICKS - play - 2), true);
}

// A link of a game 1 000 ticks over the most the board takes (a link itself may hold a few more): refused.
void BM_BoardVerifyOverTheCap(benchmark::State& state) {
    int32_t play = paused_game(0).ticks;
    verify_each(state, paused_game(VERIFY_MAX_TICKS - play + 1000), false);
}

// The same game's commands and ticks handed to the rules straight from memory, the ticks
// between two commands as one run.
void BM_BoardTicksAlone(benchmark::State& state) {
    PlayedGame g = game_of((int32_t)state.range(0));
    Replay r = {};
    char why[160];
    if (!link_decode(g.link.data(), g.link.size(), &r, why, sizeof why)) {
        state.SkipWithError(why);
        return;
    }
    for (auto _ : state) {
        deal_set(true, r.seed);
        Game game = {};
        for (int32_t i = 0; i < r.count && game.state != ST_OVER; i++) {
            const ReplayRecord& x = r.records[i];
            if (x.kind != REC_TICK) {
                Command cmd = {x.a, x.b, x.c};
                game_command(&game, &cmd);
                continue;
            }
            // The ticks up to the next command, as one run, as the board plays them.
            int32_t run = 1;
            while (i + run < r.count && r.records[i + run].kind == REC_TICK) run++;
            game_run_ticks(&game, (uint32_t)run, nullptr, nullptr);
            i += run - 1;
        }
        benchmark::DoNotOptimize(game.score);
    }
    deal_set(false, 0);
    replay_free(&r);
    state.counters["ticks"] = g.ticks;
}

}  // namespace

BENCHMARK(BM_BoardVerify)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BoardVerifyPausedToTheCap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoardVerifyOverTheCap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoardTicksAlone)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
