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
};

// What to do once the command line is read.
enum : int32_t {
    OPT_PLAY = 0,  // open the game with the options read
    OPT_DONE = 1,  // the help or the version was printed: leave with status 0
    OPT_BAD = 2,   // the command line was refused and said so: leave with status 2
};

// Reads the arguments into `options`, printing the help or the version on `out` and a refusal
// on `err`; gives back one of OPT_*.
int32_t parse_options(int argc, char** argv, Options* options, FILE* out, FILE* err);
