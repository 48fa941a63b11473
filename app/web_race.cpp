// The page's side of a race: a race's link told apart from a game's before the game starts, the
// page told when a race begins and ends, and what the page and its tests read of the race (its
// state as one, each board's cells, cursor, points and earthquakes left). Each is a function the page calls, or a
// call into the page.
#include <emscripten.h>

#include <cstdint>
#include <cstring>

#include "../keep/link.h"
#include "../rules/game.h"
#include "race.h"

// Whether the `length` bytes at `text` are a whole race's link, which the game then plays when
// the page gives it on the command line.
extern "C" EMSCRIPTEN_KEEPALIVE int32_t murvo_race_link(const char* text, int32_t length) {
    if (!text || length < 0) return 0;
    RaceReplay race = {};
    char why[256];
    if (!link_decode_race(text, (size_t)length, &race, why, sizeof why)) return 0;
    race_replay_free(&race);
    return 1;
}

// The race as one game, for the page, which pauses a game in play when it goes out of sight:
// running while a board runs, paused while one is paused and none runs, over once both are; the
// help screen's before a race is dealt; -1 when no race is in the window.
extern "C" EMSCRIPTEN_KEEPALIVE int32_t murvo_race_state() {
    const Game* left = race_game(0);
    const Game* right = race_game(1);
    if (!left || !right) return -1;
    if (left->state == ST_RUNNING || right->state == ST_RUNNING) return ST_RUNNING;
    if (left->state == ST_PAUSED || right->state == ST_PAUSED) return ST_PAUSED;
    if (left->state == ST_OVER && right->state == ST_OVER) return ST_OVER;
    return ST_TITLE;
}

// Whether the race in the window is a link played back.
extern "C" EMSCRIPTEN_KEEPALIVE int32_t murvo_race_watched() { return race_watched() ? 1 : 0; }

// Board `b`'s cells as the page's murvo_board gives a game's: a row a line, each cell its colour
// ('.' for none) and its burst count.
extern "C" EMSCRIPTEN_KEEPALIVE const char* murvo_race_board(int32_t b) {
    static char text[BOARD_ROWS * (BOARD_COLS * 2 + 1) + 1];
    const Game* game = race_game(b);
    char* at = text;
    for (int32_t r = 0; r < BOARD_ROWS; r++) {
        for (int32_t c = 0; c < BOARD_COLS; c++) {
            const Cell& cell = game ? game->cells[c][r] : Cell{};
            *at++ = cell.color ? (char)('0' + cell.color) : '.';
            *at++ = (char)('0' + cell.burst % 10);
        }
        *at++ = '\n';
    }
    *at = '\0';
    return text;
}

// Board `b`'s cursor as column * 100 + row, or -1.
extern "C" EMSCRIPTEN_KEEPALIVE int32_t murvo_race_cursor(int32_t b) {
    const Game* game = race_game(b);
    return game ? game->cursor_col * 100 + game->cursor_row : -1;
}

// Board `b`'s points.
extern "C" EMSCRIPTEN_KEEPALIVE int32_t murvo_race_score(int32_t b) {
    const Game* game = race_game(b);
    return game ? game->score : 0;
}

// Board `b`'s earthquakes left.
extern "C" EMSCRIPTEN_KEEPALIVE int32_t murvo_race_quakes(int32_t b) {
    const Game* game = race_game(b);
    return game ? game->quakes_left : 0;
}

// The page hears when a race begins and when it ends.
static void page_race_in_play(bool playing) {
    EM_ASM({
        if (Module.murvoRaceInPlay) Module.murvoRaceInPlay($0 != 0);
    }, playing);
}

[[maybe_unused]] static const bool hooked = [] {
    race_in_play = page_race_in_play;
    return true;
}();
