// The deal: where the rules' random numbers come from. By default the C library's rand, as the
// game has always drawn; in a seeded deal, a generator of the game's own, so that the same seed
// deals the same game on every C library, in the browser and on the server. And the rules'
// state outside the Game, which a shell with several boards keeps one of per board.
#pragma once

#include <cstdint>

struct Game;
struct Command;

// Everything the rules keep outside the Game: the deal and the tick's four counters. The rules
// play on the thread's own; a board of several on one thread keeps its own here and swaps it in
// for each of its commands, so that boards stepped in turn never touch each other's.
struct RulesState {
    bool seeded;            // the deal is seeded
    uint32_t seed;          // the seeded deal's seed
    uint64_t generator;     // the seeded deal's generator
    int32_t gravity_phase;  // ticks toward the next gravity pass, 0..2
    int32_t spawn_wait;     // ticks since the last new block
    int32_t burst_phase;    // ticks toward the next burst ageing, 0..2
    int32_t hurry_phase;    // ticks toward the next hurry check, 0..70
};

// A board's state for the deal of `seed`, its counters at 0, as a seeded new game puts them.
RulesState rules_seeded(uint32_t seed);

// Exchanges the thread's rules state with `other`: called once before and once after a board's
// steps, it gives the board its own state and the thread its own back.
void rules_swap(RulesState* other);

// Applies one command to a board of several, on that board's own rules state; always returns 0.
int32_t rules_command(RulesState* rules, Game* game, const Command* command);

// The generator's next number, 0 .. 2^31 - 1: SplitMix64 advanced by one step, its top 31 bits.
int32_t deal_next(uint64_t* state);

// Sets this thread's deal. Seeded, every new game restarts the generator from `seed`, sets the
// four tick counters to 0 and puts the cursor at its first place, so that a seed is always the
// same game; unseeded, the rules draw from rand and a new game carries over what it always has.
void deal_set(bool seeded, uint32_t seed);

// True while this thread's deal is seeded.
bool deal_is_seeded();

// The seed of this thread's seeded deal.
uint32_t deal_seed();

// The rules' next random number: from the generator in a seeded deal, else from rand.
int32_t deal_draw();

// Restarts a seeded deal for a new game; does nothing in an unseeded one.
void deal_restart(Game* game);

// The seed of a date's daily deal, the date written as YYYYMMDD: the 32-bit FNV-1a hash of the
// date's ten characters "YYYY-MM-DD".
uint32_t deal_daily_seed(int32_t date);
