// The board's check of a posted game: its replay read from a link, its deal and date checked,
// and its commands played through the rules to find the points that it really scored and the
// game that it really is.
#pragma once

#include <cstdint>
#include <string>

// A game that the board may rank, as it found it by playing it.
struct Verified {
    int32_t date;          // YYYYMMDD of the daily deal it was played on
    uint32_t seed;         // that deal's seed
    int32_t points;        // the points the rules gave it
    int32_t ticks;         // the ticks of running play it lasted, to its game over
    std::string link;      // the replay as the board keeps and gives it: re-encoded, ending at its game over
    std::string identity;  // the game played, whatever its link's text: see verify.cpp, in hex
};

// The most ticks a ranked game may hold: over ten hours of play, and a bound on the time one
// post can take to verify.
constexpr int32_t VERIFY_MAX_TICKS = 1000000;

// How long after midnight (UTC) a game of yesterday's deal may have begun, in seconds: the
// players' clocks are not the board's, and a post takes its time to arrive.
constexpr int32_t YESTERDAY_GRACE_SECONDS = 600;

// Reads the replay in `text` (a link, its fragment or the text alone) and plays it through the
// rules on this thread. True when it is a whole game of the daily deal of `today` or of the day
// before (YYYYMMDD, UTC), that ends in game over with the points it claims, and, for the day
// before, whose ticks reach back to midnight of `today`, as the time `now` (seconds since the
// epoch; 0 for the first second of `today`) tells, give or take YESTERDAY_GRACE_SECONDS; else
// false with the reason, in words a player understands, in `why`.
bool verify_game(const char* text, size_t length, int32_t today, Verified* out, std::string* why, int64_t now = 0);

// Plays the replay only, with no check of its deal or date: the points, the ticks handed to the
// game up to its game over (paused ones too) and whether the game ended. False when it does not
// decode. For the tests and the benchmark.
bool verify_play(const char* text, size_t length, int32_t* points, int32_t* ticks, bool* over);

// The identity of the game a link holds, as verify_game gives it, or empty when it does not
// decode. For the tests and the database's first start on an older form.
std::string verify_identity(const char* text, size_t length);

// YYYYMMDD of the UTC day that holds `seconds` since the epoch.
int32_t utc_date(int64_t seconds);
