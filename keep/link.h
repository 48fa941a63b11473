// A seeded game as a link: the replay packed into the text that follows "#r=" in the page's
// address, short enough to send in a chat, and read back whole or not at all. Plain C++ with no
// standard library beyond the C one, like the replay it packs.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "replay.h"

// The longest link text that is read at all.
constexpr size_t LINK_MAX = 64 * 1024;

// The text that follows "#r=" for a version-2 replay, in `out` (malloc'd, NUL-ended), its length
// in `length`; false when the replay is not a seeded one or memory runs out.
bool link_encode(const Replay* replay, char** out, size_t* length);

// Reads a link: a whole address with "#r=", the fragment "#r=…" or "r=…", or the packed text
// alone. False, with the reason in `why`, for anything that is not a whole seeded game, changing
// nothing in `replay`.
bool link_decode(const char* text, size_t length, Replay* replay, char* why, size_t why_size);

// A race: one deal, and each player's game of it, a seeded replay of its own; both boards took
// every tick of the race, so both hold the same number of ticks.
struct RaceReplay {
    uint32_t seed;      // the deal's seed
    int32_t date;       // the daily deal's date as YYYYMMDD, or 0 for a numbered deal
    Replay boards[2];   // the left player's game and the right's, each version 2
};

// The text that follows "#r=" for a race, a link of version 3, in `out` (malloc'd, NUL-ended),
// its length in `length`; false when a board is not a seeded game of the race's deal, the two
// hold other numbers of ticks, or memory runs out.
bool link_encode_race(const RaceReplay* race, char** out, size_t* length);

// Reads a race's link, as link_decode reads a game's: false, with the reason in `why`, for
// anything that is not a whole race (a game's link among them), changing nothing in `race`.
bool link_decode_race(const char* text, size_t length, RaceReplay* race, char* why, size_t why_size);

// Frees what a race's replays hold and empties them.
void race_replay_free(RaceReplay* race);
