// One step of a running game: the earthquake, gravity, the hurry warning, new blocks, game
// over, burst ageing, the match scan and the shown score, in that order.
#include <cstdlib>

#include "deal.h"
#include "emit.h"

__thread int32_t gravity_phase = 0;
__thread int32_t spawn_wait = 0;
__thread int32_t burst_phase = 0;
__thread int32_t hurry_phase = 0;

static void quake_bite(Game* game) {
    if (game->shake == 0) return;
    game->cells[deal_draw() % BOARD_COLS][BOARD_ROWS - 1] = Cell{};
    game->shake--;
}

// A block drops at most one row per pass: a cell that has just received one is skipped, so
// a stack above a hole comes apart and lands one block at a time.
static void gravity_pass(Game* game) {
    for (int32_t c = 0; c < BOARD_COLS; c++) {
        for (int32_t r = 1; r < BOARD_ROWS; r++) {
            Cell& a = game->cells[c][r - 1];
            Cell& b = game->cells[c][r];
            if (a.moved != 0) continue;
            if (b.color != 0 || a.color == 0) {
                b.falling = 0;
                continue;
            }
            b = a;
            b.moved = 1;
            b.falling = 1;
            a.color = 0;
        }
    }
}

static void hurry_check(Game* game) {
    for (int32_t c = 0; c < BOARD_COLS; c++) {
        const Cell& cell = game->cells[c][2];
        if (cell.color != 0 && cell.falling == 0) {
            game_emit(game, EV_HURRY);
            return;
        }
    }
}

static void new_block(Game* game) {
    int32_t c = deal_draw() % BOARD_COLS;
    Cell& top = game->cells[c][0];
    if (top.color != 0) {
        game->state = ST_OVER;
        game_emit(game, EV_GAME_OVER);
    }
    // Only the colour is written: a burst left behind in the top cell carries over.
    top.color = deal_draw() % game->palette_size + 1;
    spawn_wait = 0;
    game_emit(game, EV_NEW_BLOCK);
}

static void age_bursts(Game* game) {
    for (int32_t c = 0; c < BOARD_COLS; c++) {
        for (int32_t r = 0; r < BOARD_ROWS; r++) {
            Cell& cell = game->cells[c][r];
            if (cell.color == 0 || cell.burst <= 0) continue;
            if (cell.burst >= 5)
                cell = Cell{};
            else
                cell.burst++;
        }
    }
}

void game_tick(Game* game) {
    quake_bite(game);

    for (auto& column : game->cells)
        for (Cell& cell : column) cell.moved = 0;

    int32_t p = gravity_phase++;
    if (p == 2) {
        gravity_pass(game);
        gravity_phase = 0;
    }

    int32_t h = hurry_phase++;
    if (h >= 70) {
        hurry_check(game);
        hurry_phase = 0;
    }

    game->elapsed++;

    // The pace quickens by one tick every 400 ticks, from a block every 41 ticks down to one
    // every 5.
    int32_t quickening = game->elapsed / 400;
    int32_t threshold = 40 - (quickening < 36 ? quickening : 36);
    int32_t w = spawn_wait++;
    if (w >= threshold) new_block(game);

    // Game over still lets this tick finish: the bursts age, runs clear, the score counts.
    int32_t b = burst_phase++;
    if (b >= 2) {
        age_bursts(game);
        burst_phase = 0;
    }

    scan_matches(game);

    if (game->shown_score != game->score) {
        game->shown_score += game->shown_score < game->score ? 1 : -1;
        game_emit(game, EV_SCORE_STEP);
    }
}
