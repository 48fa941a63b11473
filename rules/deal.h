// The deal: where the rules' random numbers come from. By default the C library's rand, as the
// game has always drawn; in a seeded deal, a generator of the game's own, so that the same seed
// deals the same game on every C library, in the browser and on the server.
#pragma once

#include <cstdint>

struct Game;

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
