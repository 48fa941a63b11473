// Each board its own rules state: two seeded games stepped in turn on one thread, each on its
// own state, give at every step exactly what each gives when stepped alone, and leave the
// thread's own deal and counters as they were.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "rules/deal.h"
#include "rules/game.h"

namespace {

// What one board showed after each of its steps: a digest of the whole record, the four counters
// and every event it sent in that step.
struct Trace {
    std::vector<uint64_t> steps;
};

uint64_t mix(uint64_t h, int64_t v) { return (h ^ (uint64_t)v) * 1099511628211ull; }

// The events of the step under way, per board, told apart by their game.
Game* boards[2];
uint64_t heard[2];

void hear(Game* game, const GameEvent* e) {
    int i = game == boards[0] ? 0 : 1;
    for (int32_t v : {e->kind, e->points, e->count, e->col, e->row}) heard[i] = mix(heard[i], v);
}

uint64_t digest(const Game& g, const RulesState& r, uint64_t events) {
    uint64_t h = mix(14695981039346656037ull, (int64_t)events);
    for (const auto& column : g.cells)
        for (const Cell& c : column)
            for (int32_t v : {c.color, c.falling, c.moved, c.burst, c.matched}) h = mix(h, v);
    for (int32_t v : {g.state, g.palette_size, g.cursor_col, g.cursor_row, g.score, g.shown_score, g.elapsed,
                      g.quakes_left, g.shake, r.gravity_phase, r.spawn_wait, r.burst_phase, r.hurry_phase})
        h = mix(h, v);
    return mix(h, (int64_t)r.generator);
}

// The thread's own rules state, read by swapping it out and back.
RulesState thread_state() {
    RulesState r = {};
    rules_swap(&r);
    RulesState copy = r;
    rules_swap(&r);
    return copy;
}

// A player's script: before each tick, maybe one command, chosen by a small generator of its own
// so that the script does not depend on the rules' numbers.
struct Script {
    uint64_t state;
    Command next(int32_t tick) {
        uint32_t x = (uint32_t)((state = state * 6364136223846793005ull + 1442695040888963407ull) >> 33);
        if (tick == 0) return {CMD_NEW_GAME, 0, 0};
        if (tick == 900 + (int32_t)(x % 7)) return {CMD_QUAKE, 0, 0};
        switch (x % 12) {
        case 0: return {CMD_LEFT, 0, 0};
        case 1: return {CMD_RIGHT, 0, 0};
        case 2: return {CMD_UP, 0, 0};
        case 3: return {CMD_DOWN, 0, 0};
        case 4:
        case 5: return {CMD_SWAP, 0, 0};
        case 6: return {CMD_POINT, (int32_t)(x >> 4) % 8 - 1, (int32_t)(x >> 8) % 18 - 1};
        case 7: return x % 97 == 0 ? Command{CMD_PAUSE, 0, 0} : Command{CMD_SWAP, 0, 0};
        default: return {-1, 0, 0};  // nothing this tick
        }
    }
};

constexpr int32_t TICKS = 12000;

// One board's step: its script's command, then a tick, on its own rules state.
void step(int i, Game* game, RulesState* rules, Script* script, int32_t t, Trace* trace) {
    heard[i] = 0;
    Command cmd = script->next(t), tick = {CMD_TICK, 0, 0};
    // A paused board resumes at once, so that every script plays on to its game over.
    if (game->state == ST_PAUSED) cmd = {CMD_PAUSE, 0, 0};
    rules_command(rules, game, &cmd);
    rules_command(rules, game, &tick);
    trace->steps.push_back(digest(*game, *rules, heard[i]));
}

Trace alone(uint32_t seed, uint64_t script_seed) {
    Game game = {};
    game.sink = hear;
    boards[0] = &game;
    boards[1] = nullptr;
    RulesState rules = rules_seeded(seed);
    Script script = {script_seed};
    Trace trace;
    for (int32_t t = 0; t < TICKS; t++) step(0, &game, &rules, &script, t, &trace);
    return trace;
}

struct Race {
    uint32_t seed[2];
    uint64_t script[2];
};

TEST(OwnState, BoardsSteppedInTurnPlayAsAlone) {
    const Race races[] = {
        {{42, 43}, {7, 7}},        // two seeds, the same commands
        {{42, 43}, {7, 8}},        // two seeds, different commands
        {{42, 42}, {7, 8}},        // one seed, different commands
        {{20270101u, 99}, {3, 5}},  // a daily seed beside another
    };
    for (const Race& race : races) {
        Trace solo[2] = {alone(race.seed[0], race.script[0]), alone(race.seed[1], race.script[1])};

        // The thread's own state, unseeded with counters of its own, must come through untouched.
        deal_set(false, 0);
        gravity_phase = 1, spawn_wait = 17, burst_phase = 2, hurry_phase = 44;
        srand(5);
        int32_t rand_next = rand();
        srand(5);

        Game games[2] = {};
        RulesState rules[2] = {rules_seeded(race.seed[0]), rules_seeded(race.seed[1])};
        Script scripts[2] = {{race.script[0]}, {race.script[1]}};
        Trace together[2];
        for (int i = 0; i < 2; i++) {
            games[i].sink = hear;
            boards[i] = &games[i];
        }
        for (int32_t t = 0; t < TICKS; t++)
            for (int i = 0; i < 2; i++) step(i, &games[i], &rules[i], &scripts[i], t, &together[i]);

        for (int i = 0; i < 2; i++) {
            ASSERT_EQ(solo[i].steps.size(), together[i].steps.size());
            for (size_t t = 0; t < solo[i].steps.size(); t++)
                ASSERT_EQ(solo[i].steps[t], together[i].steps[t])
                    << "seed " << race.seed[i] << " script " << race.script[i] << " step " << t;
            EXPECT_EQ(games[i].state, ST_OVER) << "seed " << race.seed[i];
        }
        EXPECT_FALSE(deal_is_seeded());
        EXPECT_EQ(gravity_phase, 1);
        EXPECT_EQ(spawn_wait, 17);
        EXPECT_EQ(burst_phase, 2);
        EXPECT_EQ(hurry_phase, 44);
        EXPECT_EQ(rand(), rand_next);  // an unseeded thread's rand was not drawn from
    }
    gravity_phase = spawn_wait = burst_phase = hurry_phase = 0;
}

// The fault the states keep out: the same two boards on the thread's one state, stepped in turn,
// draw each other's numbers and move each other's counters.
TEST(OwnState, OneSharedStateMixesTheBoards) {
    Trace solo = alone(42, 7);
    Game games[2] = {};
    Script scripts[2] = {{7}, {7}};
    Trace together[2];
    for (int i = 0; i < 2; i++) {
        games[i].sink = hear;
        boards[i] = &games[i];
    }
    deal_set(true, 42);
    for (int32_t t = 0; t < 200; t++)
        for (int i = 0; i < 2; i++) {
            heard[i] = 0;
            Command cmd = scripts[i].next(t), tick = {CMD_TICK, 0, 0};
            game_command(&games[i], &cmd);
            game_command(&games[i], &tick);
            together[i].steps.push_back(digest(games[i], thread_state(), heard[i]));
        }
    deal_set(false, 0);
    gravity_phase = spawn_wait = burst_phase = hurry_phase = 0;
    std::vector<uint64_t> first(solo.steps.begin(), solo.steps.begin() + 200);
    EXPECT_NE(together[0].steps, first);
}

}  // namespace
