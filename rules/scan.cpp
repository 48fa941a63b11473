// Finding runs of three or more equal still blocks, starting their burst and scoring them.
#include "emit.h"

void clear_marked(Game* game) {
    int32_t n = 0, col_sum = 0, row_sum = 0;
    for (int32_t c = 0; c < BOARD_COLS; c++) {
        for (int32_t r = 0; r < BOARD_ROWS; r++) {
            Cell& cell = game->cells[c][r];
            if (cell.matched == 0) continue;
            // A block that was already bursting keeps its frame, so a run it opens does not
            // make it live longer.
            if (cell.burst == 0) cell.burst = 1;
            cell.matched = 0;
            n++;
            col_sum += c;
            row_sum += r;
        }
    }
    if (n == 0) return;
    GameEvent event = {EV_CLEAR, 5 * n - 10, n, col_sum / n, row_sum / n};
    if (game->sink) game->sink(game, &event);
    // Scored after the sink returns: during the report the score holds only the runs before it.
    game->score += 5 * n - 10;
}

void scan_line(Game* game, int32_t c0, int32_t r0, int32_t dc, int32_t dr, int32_t len) {
    int32_t run = 1;
    for (int32_t i = 1; i <= len; i++) {
        if (i < len) {
            const Cell& p = game->cells[c0 + (i - 1) * dc][r0 + (i - 1) * dr];
            const Cell& x = game->cells[c0 + i * dc][r0 + i * dr];
            // Only a still block extends a run; the cell that opens one is never tested, so a
            // bursting or falling block may lead a run of still blocks behind it.
            if (x.color != 0 && x.color == p.color && x.burst == 0 && x.falling == 0) {
                run++;
                continue;
            }
        }
        if (run >= 3) {
            for (int32_t k = i - run; k < i; k++) game->cells[c0 + k * dc][r0 + k * dr].matched = 1;
            clear_marked(game);
        }
        run = 1;
    }
}

void scan_matches(Game* game) {
    for (int32_t r = 0; r < BOARD_ROWS; r++) scan_line(game, 0, r, 1, 0, BOARD_COLS);
    for (int32_t c = 0; c < BOARD_COLS; c++) scan_line(game, c, 0, 0, 1, BOARD_ROWS);
}
