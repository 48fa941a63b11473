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

// One command of a link, with the ticks that came before it since the command before.
struct LinkCommand {
    uint32_t gap;     // ticks between the command before (or the start) and this one
    uint8_t kind;     // CMD_*, never CMD_TICK
    uint8_t col, row;  // CMD_POINT's place
};

// A link as it was packed: its header and its commands, the ticks between them counted rather
// than spelled out, so that what it costs to hold is in proportion to its commands.
struct LinkGame {
    uint32_t seed;
    int32_t date;    // YYYYMMDD, or 0 for a deal by number
    int32_t points;  // the points it claims
    uint32_t ticks;  // every tick it holds, those after its last command too
    LinkCommand* commands;  // owned, `count` of them; the first is the new game
    uint32_t count;
};

// What link_read found.
enum : int32_t {
    LINK_READ = 0,      // a whole seeded game
    LINK_BAD = 1,       // not a link of a whole game: see `why`
    LINK_TOO_LONG = 2,  // its header claims more ticks than `max_ticks`
};

// Reads a link into its packed form, refusing from its header one that claims more than
// `max_ticks` ticks before anything else of it is read. Changes nothing in `game` unless it
// gives LINK_READ.
int32_t link_read(const char* text, size_t length, uint32_t max_ticks, LinkGame* game, char* why, size_t why_size);

// The text that follows "#r=" for a packed game, as link_encode gives it; false when memory
// runs out or it holds more ticks than a link may.
bool link_pack(const LinkGame* game, char** out, size_t* length);

// Frees what link_read gave and empties it.
void link_game_free(LinkGame* game);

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
