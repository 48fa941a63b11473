// The command line's table of options, its usage text and its refusals; nothing here needs a
// display, so --help and --version answer anywhere.
#include "options.h"

#include <cstring>

#ifndef MURVO_VERSION
// Stands in when the build defines no version. It has to be a string literal, since --version
// joins it to the words around it at compile time.
#define MURVO_VERSION "unknown"
#endif

// One string, written as it stands by fputs. The option table doesn't feed it, so a new option or
// a changed range has to be written here as well.
static const char usage[] =
    "Usage: murvo [OPTION]...\n"
    "A falling-block colour-matching puzzle; with no options it opens its 195 x 515 window.\n"
    "\n"
    "  --scale N      draw each pixel as an N x N block, N from 1 to 6 (default 1)\n"
    "  --fullscreen   start in full screen; F11 toggles it while playing\n"
    "  --seed N       deal every game from seed N, 0 to 4294967295: the same seed is the same game\n"
    "  --daily        deal today's deal, the same for everyone on the same UTC date\n"
    "  --race         two players race on one deal, side by side; with --seed or --daily, or a\n"
    "                 fresh seed, shown so that the race can be played again\n"
    "  --keys         print the race's keys in force, as lines of the settings file, and exit\n"
    "  --race-online  open a live race through the board and print its link to send; the board\n"
    "                 deals, and the race starts when someone joins it\n"
    "  --join LINK    join the live race of LINK: its whole address, #race=CODE or CODE\n"
    "  --watch LINK   watch the live race of LINK, both boards as they are played\n"
    "  --board URL    the board to race on, in place of the settings' board line\n"
    "  --name NAME    the name to race under, in place of the settings' player line\n"
    "  --scores       print the best scores and exit\n"
    "  --world        print today's world table of the board the settings name, and exit\n"
    "  --last         print the line to share the last seeded game that ended, and exit\n"
    "  --replay FILE  play the game recorded in FILE, or held in a link; p pauses, Escape quits\n"
    "  --help         print this help and exit\n"
    "  --version      print the version and exit\n";

// These only tie a table entry to its case in parse_options; nothing indexes by them, so their
// order is free.
enum : int32_t {
    OPTION_SCALE,
    OPTION_FULLSCREEN,
    OPTION_SEED,
    OPTION_DAILY,
    OPTION_SCORES,
    OPTION_WORLD,
    OPTION_LAST,
    OPTION_REPLAY,
    OPTION_HELP,
    OPTION_VERSION,
    OPTION_RACE,
    OPTION_KEYS,
    OPTION_RACE_ONLINE,
    OPTION_JOIN,
    OPTION_WATCH,
    OPTION_BOARD,
    OPTION_NAME,
};

struct OptionEntry {
    const char* name;  // as written after the two dashes
    int32_t option;    // one of OPTION_*
    // When true, parse_options has a non-null value by the time it reaches the option's case; when
    // false, "--name=value" is refused.
    bool takes_value;
};

// Searched by name from end to end, so the order doesn't matter. A new entry needs its own case in
// parse_options, or it is accepted and does nothing.
static const OptionEntry option_table[] = {
    {"scale", OPTION_SCALE, true},
    {"fullscreen", OPTION_FULLSCREEN, false},
    {"seed", OPTION_SEED, true},
    {"daily", OPTION_DAILY, false},
    {"scores", OPTION_SCORES, false},
    {"world", OPTION_WORLD, false},
    {"last", OPTION_LAST, false},
    {"replay", OPTION_REPLAY, true},
    {"help", OPTION_HELP, false},
    {"version", OPTION_VERSION, false},
    {"race", OPTION_RACE, false},
    {"keys", OPTION_KEYS, false},
    {"race-online", OPTION_RACE_ONLINE, false},
    {"join", OPTION_JOIN, true},
    {"watch", OPTION_WATCH, true},
    {"board", OPTION_BOARD, true},
    {"name", OPTION_NAME, true},
};

// Gives back OPT_BAD so that a caller can report and leave in one return statement.
static int32_t refuse(FILE* err, const char* what, const char* arg) {
    fprintf(err, "murvo: %s '%s'\n", what, arg);
    fputs("Try 'murvo --help'.\n", err);
    return OPT_BAD;
}

// A whole number from 1 to 6 written plainly: no sign, no spaces, nothing after it.
static bool read_scale(const char* text, int32_t* scale) {
    // An empty text fails the first test, since its nul is below '1', so text[1] is read only
    // after a digit. "12" fails on its second character.
    if (text[0] < '1' || text[0] > '6' || text[1] != '\0') return false;
    *scale = text[0] - '0';
    return true;
}

// A whole number from 0 to 4294967295 written plainly, in decimal.
static bool read_seed(const char* text, uint32_t* seed) {
    uint64_t v = 0;
    size_t n = strlen(text);
    // Ten digits are the most the largest seed needs, and even 9999999999 fits in 64 bits, so the
    // sum below can't overflow. Leading zeros count towards the ten.
    if (n == 0 || n > 10 || strspn(text, "0123456789") != n) return false;
    for (size_t i = 0; i < n; i++) v = v * 10 + (uint64_t)(text[i] - '0');
    // Ten digits can still be too many for 32 bits: 4294967296 gets this far and is refused here.
    if (v > 0xffffffffull) return false;
    *seed = (uint32_t)v;
    return true;
}

// Looks for "#race=" anywhere in the text, then for "race=" at its front, and otherwise takes the
// whole text as the code. On false, `code` may already hold some letters and has no end nul.
bool read_race_code(const char* link, char code[8]) {
    static const char letters[] = "BCDFGHJKLMNPQRSTVWXZ";
    const char* at = strstr(link, "#race=");
    if (at)
        at += 6;
    else if (strncmp(link, "race=", 5) == 0)
        at = link + 5;
    else
        at = link;
    // The code ends at the first '&' or at the text's end, so "#race=bcdfgh&x=1" gives BCDFGH. The
    // length test also keeps the loop within the text.
    size_t n = strcspn(at, "&");
    if (n != 6) return false;
    for (size_t i = 0; i < 6; i++) {
        char c = at[i] >= 'a' && at[i] <= 'z' ? (char)(at[i] - 'a' + 'A') : at[i];
        // strchr also finds a string's closing nul, so a nul has to be turned away before it is
        // asked.
        if (!c || !strchr(letters, c)) return false;
        code[i] = c;
    }
    code[6] = '\0';
    return true;
}

// A second live race's option after a first.
static int32_t refuse_second(FILE* err) {
    fputs("murvo: --race-online, --join and --watch each choose a live race: give one of them\nTry 'murvo --help'.\n", err);
    return OPT_BAD;
}

// Arguments are read left to right and the first bad one ends the reading. What depends on several
// options is checked after the loop, so their order doesn't matter. The replay, board and name
// kept in `options` point into argv and are not copied.
int32_t parse_options(int argc, char** argv, Options* options, FILE* out, FILE* err) {
    *options = Options{1, false, false, false, nullptr, false, 0, false, false, false, false, LIVE_NONE, "", nullptr, nullptr};
    // Only noted in the loop, so a bad argument after --help is still refused.
    bool help = false, version = false;
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        // A bare "--" is refused too, as an unknown option.
        if (strncmp(arg, "--", 2) != 0 || arg[2] == '\0')
            return refuse(err, arg[0] == '-' ? "unknown option" : "unexpected argument", arg);
        const char* name = arg + 2;
        // The first '=' divides name from value, so "--join=#race=BCDFGH" gives "join" and
        // "#race=BCDFGH".
        const char* equals = strchr(name, '=');
        size_t length = equals ? (size_t)(equals - name) : strlen(name);
        const OptionEntry* entry = nullptr;
        // Lengths must agree, so "--race" doesn't match "race-online" and a shortened name matches
        // nothing.
        for (const OptionEntry& e : option_table)
            if (strlen(e.name) == length && strncmp(e.name, name, length) == 0) entry = &e;
        if (!entry) return refuse(err, "unknown option", arg);
        const char* value = nullptr;
        if (entry->takes_value) {
            // "--name=" gives an empty value and leaves the next argument alone. Without '=', the
            // next argument is taken even if it starts with dashes: "--seed --daily" is refused
            // for its value.
            if (equals)
                value = equals + 1;
            else if (i + 1 < argc)
                value = argv[++i];
            else
                return refuse(err, "a value is missing after", arg);
        } else if (equals) {
            return refuse(err, "no value is taken by", arg);
        }
        switch (entry->option) {
        case OPTION_SCALE:
            if (!read_scale(value, &options->scale))
                return refuse(err, "--scale takes a whole number from 1 to 6, not", value);
            break;
        case OPTION_FULLSCREEN: options->fullscreen = true; break;
        case OPTION_SEED:
            if (!read_seed(value, &options->seed))
                return refuse(err, "--seed takes a whole number from 0 to 4294967295, not", value);
            // Kept apart from the number because 0 is a seed like the others.
            options->seeded = true;
            break;
        case OPTION_DAILY: options->daily = true; break;
        case OPTION_SCORES: options->show_scores = true; break;
        case OPTION_WORLD: options->show_world = true; break;
        case OPTION_LAST: options->show_last = true; break;
        case OPTION_REPLAY:
            if (!value[0]) return refuse(err, "--replay takes a file or a link, not", value);
            options->replay = value;
            break;
        case OPTION_HELP: help = true; break;
        case OPTION_VERSION: version = true; break;
        case OPTION_RACE: options->race = true; break;
        case OPTION_KEYS: options->show_keys = true; break;
        case OPTION_RACE_ONLINE:
            // `online` doubles as the mark that a live race was chosen, so the same option given
            // twice is refused as well.
            if (options->online != LIVE_NONE) return refuse_second(err);
            options->online = LIVE_OPEN;
            break;
        case OPTION_JOIN:
        case OPTION_WATCH:
            if (options->online != LIVE_NONE) return refuse_second(err);
            if (!read_race_code(value, options->race_code))
                return refuse(err, entry->option == OPTION_JOIN ? "--join takes a race's link, #race=CODE or its code, not"
                                                                : "--watch takes a race's link, #race=CODE or its code, not",
                              value);
            options->online = entry->option == OPTION_JOIN ? LIVE_JOIN : LIVE_WATCH;
            break;
        case OPTION_BOARD:
            if (!value[0]) return refuse(err, "--board takes the board's address, not", value);
            options->board = value;
            break;
        case OPTION_NAME:
            if (!value[0]) return refuse(err, "--name takes a name, not", value);
            options->name = value;
            break;
        }
    }
    // Asked for help or the version, the game answers that and plays nothing, as GNU programs do.
    if (help) {
        fputs(usage, out);
        return OPT_DONE;
    }
    if (version) {
        fputs("murvo " MURVO_VERSION "\n", out);
        return OPT_DONE;
    }
    // Tested after help and version, so "--seed 1 --daily --help" still prints the help.
    if (options->seeded && options->daily) {
        fputs("murvo: --seed and --daily each choose the deal: give one of them\nTry 'murvo --help'.\n", err);
        return OPT_BAD;
    }
    if (options->race && options->replay) {
        fputs("murvo: --replay plays a race from its link by itself: give it without --race\nTry 'murvo --help'.\n", err);
        return OPT_BAD;
    }
    if (options->online != LIVE_NONE && (options->race || options->replay || options->seeded || options->daily)) {
        fputs("murvo: a live race is dealt by the board: give --race-online, --join or --watch without --race, --replay, "
              "--seed or --daily\nTry 'murvo --help'.\n", err);
        return OPT_BAD;
    }
    if (options->online == LIVE_NONE && (options->board || options->name)) {
        fputs("murvo: --board and --name are for a live race: give them with --race-online, --join or --watch\n"
              "Try 'murvo --help'.\n", err);
        return OPT_BAD;
    }
    // Also the answer for --scores, --world, --last and --keys, which only set their flags here;
    // the caller has to look at those before it opens a game.
    return OPT_PLAY;
}
