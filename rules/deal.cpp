// The rules' random numbers: rand, or the seeded generator of this thread's deal; and the
// exchange of the thread's rules state with a board's own.
#include "deal.h"

#include <cstdio>
#include <cstdlib>

#include "game.h"

// Each thread plays its own deal, so that games played side by side (a server verifying them)
// never draw each other's numbers.
static thread_local bool seeded;
static thread_local uint32_t seed;
static thread_local uint64_t state;

int32_t deal_next(uint64_t* s) {
    uint64_t z = (*s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return (int32_t)(z >> 33);
}

RulesState rules_seeded(uint32_t s) { return RulesState{true, s, s, 0, 0, 0, 0}; }

void rules_swap(RulesState* other) {
    RulesState mine = {seeded, seed, state, gravity_phase, spawn_wait, burst_phase, hurry_phase};
    seeded = other->seeded;
    seed = other->seed;
    state = other->generator;
    gravity_phase = other->gravity_phase;
    spawn_wait = other->spawn_wait;
    burst_phase = other->burst_phase;
    hurry_phase = other->hurry_phase;
    *other = mine;
}

int32_t rules_command(RulesState* rules, Game* game, const Command* command) {
    rules_swap(rules);
    game_command(game, command);
    rules_swap(rules);
    return 0;
}

void deal_set(bool on, uint32_t s) {
    seeded = on;
    seed = s;
    state = s;
}

bool deal_is_seeded() { return seeded; }

uint32_t deal_seed() { return seed; }

int32_t deal_draw() { return seeded ? deal_next(&state) : rand(); }

void deal_restart(Game* game) {
    if (!seeded) return;
    state = seed;
    gravity_phase = 0;
    spawn_wait = 0;
    burst_phase = 0;
    hurry_phase = 0;
    game->cursor_col = 3;
    game->cursor_row = 8;
}

uint32_t deal_daily_seed(int32_t date) {
    char text[16];
    snprintf(text, sizeof text, "%04d-%02d-%02d", (int)(date / 10000 % 10000), (int)(date / 100 % 100),
             (int)(date % 100));
    uint32_t h = 2166136261u;
    for (const char* p = text; *p; p++) h = (h ^ (uint8_t)*p) * 16777619u;
    return h;
}
