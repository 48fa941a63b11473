// The command line: what the player asked for, read in GNU style before anything else starts.
#pragma once

#include <cstdint>
#include <cstdio>

// What the command line asked of the game.
struct Options {
    int32_t scale;    // each game pixel drawn as a scale x scale block, 1 to 6
    bool fullscreen;     // start in full screen
    bool show_scores;    // print the best scores instead of playing
    bool show_world;     // print today's world table instead of playing (--world)
    const char* replay;  // the replay file or link to play instead of a game, or null
    bool seeded;         // deal every game from `seed` (--seed N)
    uint32_t seed;       // the seed asked for
    bool daily;          // deal today's deal (--daily)
    bool show_last;      // print the last seeded game's line to share instead of playing (--last)
    bool race;           // two players race on one deal, side by side (--race)
    bool show_keys;      // print the race's keys in force instead of playing (--keys)
    int32_t online;      // a live race through the board: one of LIVE_* below
    char race_code[8];   // the race's code read from --join's or --watch's link, 6 letters
    const char* board;   // the board's address for a live race (--board), or null for the settings'
    const char* name;    // the player's name for a live race (--name), or null for the settings'
};

// Whether the game races live through the board, and how.
enum : int32_t {
    LIVE_NONE = 0,   // no live race
    LIVE_OPEN = 1,  // --race-online: opens a race and gives its link
    LIVE_JOIN = 2,  // --join LINK: joins the race of the link
    LIVE_WATCH = 3,  // --watch LINK: watches the race of the link
};

// Reads a race's link (a whole address, "#race=CODE" or the code alone, in either case) into its
// code of 6 letters, with its end nul; false when it holds no race's code.
bool read_race_code(const char* link, char code[8]);

// What to do once the command line is read.
enum : int32_t {
    OPT_PLAY = 0,  // open the game with the options read
    OPT_DONE = 1,  // the help or the version was printed: leave with status 0
    OPT_BAD = 2,   // the command line was refused and said so: leave with status 2
};

// Reads the arguments into `options`, printing the help or the version on `out` and a refusal
// on `err`; gives back one of OPT_*.
int32_t parse_options(int argc, char** argv, Options* options, FILE* out, FILE* err);
