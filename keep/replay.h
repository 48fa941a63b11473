// A replay: what is needed to play one game again exactly, anywhere. Version 1, of a game dealt
// from the clock: the state the game and the picture started from, every command in the order
// the game took it, every tick, and every number drawn from rand, told apart by who drew it: the
// rules, or the picture and its sounds. Version 2, of a seeded game: the seed (and the date of a
// daily deal), every command and every tick, and nothing drawn, since the seed deals it all.
// Written in plain C++ with no standard library beyond the C one, so that the same reader
// builds against any C library.
#pragma once

#include <stddef.h>
#include <stdint.h>

// What one record of a replay holds.
enum : int32_t {
    REC_COMMAND = 0,  // a command other than a tick: `a` its kind, `b` and `c` its col and row
    REC_TICK = 1,     // a tick, and the frame drawn after it
    REC_DRAW = 2,     // a number the rules drew from rand: `a`
    REC_SHOW = 3,     // a number the picture or its sounds drew from rand: `a`
};

// One record.
struct ReplayRecord {
    int32_t kind;  // one of REC_*
    int32_t a, b, c;
};

// The state a replay starts from, just before its first command, a new game: what carries over
// from the game before it.
struct ReplayStart {
    int32_t cursor_col, cursor_row;                           // the cursor
    int32_t gravity, spawn, burst, hurry;                     // the rules' tick counters
    int32_t blink;                                            // the cursor's blink
    int32_t popup_active, popup_x, popup_y, popup_dx, popup_dy, popup_points;  // the flying label
};

// A whole replay, its records in the order they happened.
struct Replay {
    int32_t version;        // 1 (or 0, not yet set): every draw held; 2: a seeded game
    uint32_t seed;          // version 2: the deal's seed
    int32_t date;           // version 2: the daily deal's date as YYYYMMDD, or 0 for a numbered deal
    ReplayStart start;      // version 1: what carried over from the game before
    ReplayRecord* records;  // owned; grown by replay_add
    int32_t count;          // records held
    int32_t capacity;       // records room was made for
    int32_t points;         // the score the game had when the replay ended
    int32_t ticks;          // how many REC_TICK records it holds
};

// The most records a replay may hold: hours of play, and a bound for a file that claims more.
constexpr int32_t REPLAY_MAX_RECORDS = 16 * 1024 * 1024;

// Empties a replay and sets where it starts, as version 1; keeps its room.
void replay_begin(Replay* replay, const ReplayStart* start);

// Empties a replay and makes it version 2, of the deal `seed` (and `date`, or 0); keeps its room.
void replay_begin_seeded(Replay* replay, uint32_t seed, int32_t date);

// True when `date` (YYYYMMDD) is a day of the calendar, from the year 2000 to 9999.
bool replay_date_valid(int32_t date);

// Adds a record at the end; false, adding nothing, when the replay is full or memory runs out.
bool replay_add(Replay* replay, ReplayRecord record);

// Frees what a replay holds and empties it.
void replay_free(Replay* replay);

// The replay as the text of a replay file, in `out` (malloc'd, NUL-ended), its length in
// `length`; false when memory runs out.
bool replay_write(const Replay* replay, char** out, size_t* length);

// Reads the text of a replay file of either version, checking all of it: false, with the reason
// in `why`, when it is not a whole replay whose every command could have happened.
bool replay_read(const char* text, size_t length, Replay* replay, char* why, size_t why_size);
