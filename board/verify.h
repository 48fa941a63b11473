// The board's check of a posted game: its replay read from a link, its deal and date checked,
// and its commands played through the rules to find the points that it really scored.
#pragma once

#include <cstdint>
#include <string>

// A game that the board may rank, as it found it by playing it.
struct Verified {
    int32_t date;        // YYYYMMDD of the daily deal it was played on
    uint32_t seed;       // that deal's seed
    int32_t points;      // the points the rules gave it
    int32_t ticks;       // the ticks it lasted, to its game over
    std::string link;    // the replay as the board keeps and gives it: the link text, re-encoded
};

// The most ticks a ranked game may hold: over ten hours of play, and a bound on the time one
// post can take to verify.
constexpr int32_t VERIFY_MAX_TICKS = 1000000;

// Reads the replay in `text` (a link, its fragment or the text alone) and plays it through the
// rules on this thread. True when it is a whole game of the daily deal of `today` or of the day
// before (YYYYMMDD, UTC), that ends in game over with the points it claims; else false with the
// reason, in words a player understands, in `why`.
bool verify_game(const char* text, size_t length, int32_t today, Verified* out, std::string* why);

// Plays the replay only, with no check of its deal or date: the points, the ticks and whether
// the game ended. False when it does not decode. For the tests and the benchmark.
bool verify_play(const char* text, size_t length, int32_t* points, int32_t* ticks, bool* over);

// YYYYMMDD of the UTC day that holds `seconds` since the epoch.
int32_t utc_date(int64_t seconds);
