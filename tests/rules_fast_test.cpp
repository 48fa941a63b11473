// The quick tick against the plain walk: over many random games and boards, the same commands
// give the same record, the same counters and the same events, in order, after every command.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "rules/deal.h"
#include "rules/game.h"

namespace {

// What a board's sink heard: each event with the score as it stood during the call.
struct Heard {
    GameEvent event;
    int32_t score;
    bool operator==(const Heard& o) const {
        return memcmp(&event, &o.event, sizeof event) == 0 && score == o.score;
    }
};

Game* quick_board;
std::vector<Heard> heard[2];  // by the quick board, by the plain one

void hear(Game* game, const GameEvent* e) { heard[game == quick_board ? 0 : 1].push_back({*e, game->score}); }

uint32_t next(uint64_t* s) {
    *s = *s * 6364136223846793005ull + 1442695040888963407ull;
    return (uint32_t)(*s >> 33);
}

// Where two records differ, or empty.
std::string record_differs(const Game& a, const Game& b) {
    for (int32_t c = 0; c < BOARD_COLS; c++)
        for (int32_t r = 0; r < BOARD_ROWS; r++)
            if (memcmp(&a.cells[c][r], &b.cells[c][r], sizeof(Cell)) != 0)
                return "cell " + std::to_string(c) + "," + std::to_string(r);
    const int32_t fa[] = {a.state, a.palette_size, a.cursor_col, a.cursor_row, a.score, a.shown_score,
                          a.elapsed, a.quakes_left, a.shake};
    const int32_t fb[] = {b.state, b.palette_size, b.cursor_col, b.cursor_row, b.score, b.shown_score,
                          b.elapsed, b.quakes_left, b.shake};
    for (size_t i = 0; i < 9; i++)
        if (fa[i] != fb[i]) return "field " + std::to_string(i);
    return a.sink == b.sink ? "" : "sink";
}

bool rules_differ(const RulesState& x, const RulesState& y) {
    return x.seeded != y.seeded || x.seed != y.seed || x.generator != y.generator ||
           x.gravity_phase != y.gravity_phase || x.spawn_wait != y.spawn_wait || x.burst_phase != y.burst_phase ||
           x.hurry_phase != y.hurry_phase;
}

// Two boards, one ticked quickly and one plainly, each on its own rules state.
struct Pair {
    Game game[2] = {};
    RulesState rules[2] = {};

    void command(const Command& c) {
        rules_swap(&rules[0]);
        game_command(&game[0], &c);
        rules_swap(&rules[0]);
        rules_swap(&rules[1]);
        game_command_plain(&game[1], &c);
        rules_swap(&rules[1]);
    }

    // Game g of a test's seeded games dealt on both boards: one in five with no sink, one in
    // three today's deal.
    void deal(uint32_t g) {
        quick_board = &game[0];
        heard[0].clear();
        heard[1].clear();
        for (int i = 0; i < 2; i++) {
            game[i].sink = g % 5 == 4 ? nullptr : hear;
            rules[i] = rules_seeded(g % 3 == 0 ? deal_daily_seed(20270101 + g) : g);
        }
        command({CMD_NEW_GAME, 0, 0});
    }

    // Why the two differ, or empty.
    std::string differs() const {
        std::string why = record_differs(game[0], game[1]);
        if (why.empty() && rules_differ(rules[0], rules[1])) why = "rules state";
        if (why.empty() && !(heard[0] == heard[1])) why = "events";
        return why;
    }
};

// A random command: mostly ticks, and every kind of the player's, now and then one that is
// no command at all, or a point off the board; a new game only early, so that games end.
Command random_command(uint64_t* s, int32_t n) {
    uint32_t x = next(s) % 1000;
    if (x < 650) return {CMD_TICK, 0, 0};
    if (x < 760) return {CMD_SWAP, 0, 0};
    if (x < 880) return {(int32_t)(CMD_UP + x % 4), 0, 0};
    if (x < 940) return {CMD_POINT, (int32_t)(next(s) % 9) - 2, (int32_t)(next(s) % 20) - 2};
    if (x < 960) return {CMD_QUAKE, 0, 0};
    if (x < 975) return {CMD_PAUSE, 0, 0};
    if (x < 978) return n < 3000 ? Command{CMD_NEW_GAME, 0, 0} : Command{CMD_TICK, 0, 0};
    return {next(s) % 2 ? -1 - (int32_t)(next(s) % 3) : CMD_POINT + 1 + (int32_t)(next(s) % 3), 0, 0};
}

TEST(QuickTick, RandomGamesGiveThePlainWalksRecordAndEventsAfterEveryCommand) {
    Game other = {};  // a third board ticked on the thread now and then, so that the quick tick's copy is of another board
    for (uint32_t g = 0; g < 120; g++) {
        uint64_t s = 1000 + g;
        Pair pair;
        pair.deal(g);
        int32_t paused_for = 0;
        for (int32_t n = 0; n < 100000 && pair.game[0].state != ST_OVER; n++) {
            Command c = random_command(&s, n);
            // A pause is let go of soon, so that the games play on to their end.
            if (pair.game[0].state == ST_PAUSED && ++paused_for > 20) c = {CMD_PAUSE, 0, 0}, paused_for = 0;
            pair.command(c);
            std::string why = pair.differs();
            ASSERT_EQ(why, "") << "game " << g << " command " << n << " kind " << c.kind;
            heard[0].clear();
            heard[1].clear();
            uint32_t x = next(&s) % 500;
            if (x == 0) {
                // A cell written from outside, as a test or a tool may: both boards alike.
                int32_t col = (int32_t)(next(&s) % BOARD_COLS), row = (int32_t)(next(&s) % BOARD_ROWS);
                Cell cell = {(int32_t)(next(&s) % 7), (int32_t)(next(&s) % 2), (int32_t)(next(&s) % 2),
                             (int32_t)(next(&s) % 7), 0};
                pair.game[0].cells[col][row] = pair.game[1].cells[col][row] = cell;
            } else if (x == 1) {
                Command tick = {CMD_TICK, 0, 0}, deal = {CMD_NEW_GAME, 0, 0};
                RulesState own = rules_seeded(7);
                rules_command(&own, &other, other.state == ST_RUNNING ? &tick : &deal);
            }
        }
        EXPECT_EQ(pair.game[0].state, ST_OVER) << "game " << g << " elapsed " << pair.game[0].elapsed << " score " << pair.game[0].score;
    }
}

// The quick board's colours at the last game_take_recoloured made after one of its ticks.
struct Shown {
    bool known = false;
    int32_t colour[BOARD_COLS][BOARD_ROWS];
};

// Ticks in runs, as a verifier plays them: the plain board steps beside the quick one after
// every tick of the run, and the two agree there, whatever the commands between two runs and
// however long each run is; and every cell whose colour the quick board changed is among the
// rows the rules name as recoloured after the next tick.
struct TickRun {
    Pair* pair;
    std::string why;
    int32_t ticks;
    Shown* shown;
};

void step_plain_beside(const Game*, void* context) {
    TickRun* run = static_cast<TickRun*>(context);
    Pair* pair = run->pair;
    Command tick = {CMD_TICK, 0, 0};
    // The quick board's rules are the thread's during the run: the plain one's come and go.
    rules_swap(&pair->rules[1]);
    game_command_plain(&pair->game[1], &tick);
    rules_swap(&pair->rules[1]);
    run->ticks++;
    if (run->why.empty()) run->why = record_differs(pair->game[0], pair->game[1]);
    if (run->why.empty() && !(heard[0] == heard[1])) run->why = "events";
    heard[0].clear();
    heard[1].clear();
    // Every colour the quick board changed since the last take, in the run or between two, is
    // named.
    uint32_t rows[BOARD_COLS];
    game_take_recoloured(rows);
    Shown* shown = run->shown;
    for (int32_t c = 0; c < BOARD_COLS; c++)
        for (int32_t r = 0; r < BOARD_ROWS; r++) {
            int32_t colour = pair->game[0].cells[c][r].color;
            if (run->why.empty() && shown->known && colour != shown->colour[c][r] && !(rows[c] >> r & 1))
                run->why = "cell " + std::to_string(c) + "," + std::to_string(r) + " recoloured unnamed";
            shown->colour[c][r] = colour;
        }
    shown->known = true;
}

TEST(QuickTick, RunsOfTicksGiveThePlainWalksRecordAndEventsAfterEveryTick) {
    for (uint32_t g = 0; g < 120; g++) {
        uint64_t s = 5000 + g;
        Pair pair;
        pair.deal(g);
        Shown shown;
        for (int32_t n = 0; n < 20000 && pair.game[0].state != ST_OVER; n++) {
            Command c = random_command(&s, 5000);
            if (c.kind == CMD_PAUSE && pair.game[0].state == ST_RUNNING) continue;  // a paused run runs nothing
            if (pair.game[0].state == ST_PAUSED) c = {CMD_PAUSE, 0, 0};
            if (c.kind == CMD_TICK) {
                uint32_t x = next(&s) % 8, length = x < 4 ? 1 + x : x < 7 ? next(&s) % 60 : next(&s) % 400;
                TickRun run = {&pair, std::string(), 0, &shown};
                rules_swap(&pair.rules[0]);
                uint32_t ran = game_run_ticks(&pair.game[0], length, step_plain_beside, &run);
                rules_swap(&pair.rules[0]);
                ASSERT_EQ(run.why, "") << "game " << g << " command " << n << " tick " << run.ticks << " of the run";
                EXPECT_EQ(ran, (uint32_t)run.ticks);
                EXPECT_TRUE(ran == length || pair.game[0].state == ST_OVER) << "game " << g << " command " << n;
            } else {
                pair.command(c);
            }
            std::string why = pair.differs();
            ASSERT_EQ(why, "") << "game " << g << " command " << n << " kind " << c.kind;
            heard[0].clear();
            heard[1].clear();
        }
        EXPECT_EQ(pair.game[0].state, ST_OVER) << "game " << g;
    }
}

// Boards no game deals: every field of every cell at random, a burst left in the top row, flags
// on empty cells, cells marked; the counters anywhere in their range.
TEST(QuickTick, RandomBoardsGiveThePlainWalksTicks) {
    for (uint32_t b = 0; b < 3000; b++) {
        uint64_t s = 77 + b;
        Pair pair;
        quick_board = &pair.game[0];
        Game start = {};
        start.state = ST_RUNNING;
        start.palette_size = 6;
        start.sink = hear;
        start.score = (int32_t)(next(&s) % 100);
        start.shown_score = (int32_t)(next(&s) % 100);
        start.elapsed = (int32_t)(next(&s) % 20000);
        start.shake = next(&s) % 3 == 0 ? (int32_t)(next(&s) % 41) : 0;
        uint32_t fill = next(&s) % 4;  // how full: from a few blocks to a full board
        for (auto& column : start.cells)
            for (Cell& cell : column) {
                if (next(&s) % 4 > fill) continue;
                uint32_t x = next(&s);
                cell.color = (int32_t)(x % (b % 2 ? 3 : 7));  // few colours make many runs
                cell.falling = x / 7 % 5 == 0;
                cell.moved = x / 35 % 7 == 0;
                cell.burst = x / 245 % 4 == 0 ? (int32_t)(x / 980 % 8) - 1 : 0;
                cell.matched = x / 7840 % 11 == 0;
            }
        RulesState rules = rules_seeded(b);
        rules.gravity_phase = rules.burst_phase = (int32_t)(next(&s) % 3);
        rules.spawn_wait = (int32_t)(next(&s) % 42);
        rules.hurry_phase = (int32_t)(next(&s) % 71);
        for (int i = 0; i < 2; i++) {
            pair.game[i] = start;
            pair.rules[i] = rules;
        }
        heard[0].clear();
        heard[1].clear();
        for (int32_t t = 0; t < 60; t++) {
            pair.command({CMD_TICK, 0, 0});
            std::string why = pair.differs();
            ASSERT_EQ(why, "") << "board " << b << " tick " << t;
        }
    }
}

// Ticks that change nothing: before the first game, while paused and after game over, a tick
// leaves the record and every counter as they are, and the rules say so beforehand.
TEST(QuickTick, IdleTicksAreKnownAndChangeNothing) {
    RulesState rules = rules_seeded(5);
    Game game = {};
    Command tick = {CMD_TICK, 0, 0}, deal = {CMD_NEW_GAME, 0, 0}, pause = {CMD_PAUSE, 0, 0};
    auto unchanged_by_a_tick = [&]() {
        Game before = game;
        RulesState was = rules;
        rules_command(&rules, &game, &tick);
        return record_differs(before, game).empty() && !rules_differ(was, rules);
    };
    EXPECT_TRUE(game_tick_is_idle(&game));
    EXPECT_TRUE(unchanged_by_a_tick());
    rules_command(&rules, &game, &deal);
    EXPECT_FALSE(game_tick_is_idle(&game));
    EXPECT_FALSE(unchanged_by_a_tick());
    rules_command(&rules, &game, &pause);
    EXPECT_TRUE(game_tick_is_idle(&game));
    EXPECT_TRUE(unchanged_by_a_tick());
    rules_command(&rules, &game, &pause);
    while (game.state == ST_RUNNING) rules_command(&rules, &game, &tick);
    EXPECT_TRUE(game_tick_is_idle(&game));
    EXPECT_TRUE(unchanged_by_a_tick());
}

}  // namespace
