// The rules as they stood before the tick learnt to skip what cannot change, frozen as the
// reference that the benchmark measures the rules against: the same commands on the same record
// types, with counters and a deal of their own in namespace `reference`.
#include "bench/reference_rules.h"

#include <cstdlib>

namespace reference {

static __thread int32_t gravity_phase = 0;
static __thread int32_t spawn_wait = 0;
static __thread int32_t burst_phase = 0;
static __thread int32_t hurry_phase = 0;

static thread_local bool seeded;
static thread_local uint32_t seed;
static thread_local uint64_t state;

void deal_set(bool on, uint32_t s) {
    seeded = on;
    seed = s;
    state = s;
}

static int32_t deal_next(uint64_t* s) {
    uint64_t z = (*s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return (int32_t)(z >> 33);
}

static int32_t deal_draw() { return seeded ? deal_next(&state) : rand(); }

static void restart_deal(Game* game) {
    if (!seeded) return;
    state = seed;
    gravity_phase = 0;
    spawn_wait = 0;
    burst_phase = 0;
    hurry_phase = 0;
    game->cursor_col = 3;
    game->cursor_row = 8;
}

static void tick(Game* game);
static void emit(Game* game, int32_t kind) {
    if (!game->sink) return;
    GameEvent event = {kind, 0, 0, 0, 0};
    game->sink(game, &event);
}

static void new_game(Game* game) {
    restart_deal(game);
    game->palette_size = 6;
    game->state = ST_RUNNING;
    game->score = 0;
    game->shown_score = 0;
    game->elapsed = 0;
    game->quakes_left = 1;
    game->shake = 0;
    // Row by row, so that the draws come in reading order; the four top rows start empty and
    // draw nothing. Runs and floating blocks are left for the ticks to settle.
    for (int32_t r = 0; r < BOARD_ROWS; r++) {
        for (int32_t c = 0; c < BOARD_COLS; c++) {
            Cell& cell = game->cells[c][r];
            cell = Cell{};
            if (r < 4) continue;
            if (deal_draw() % 2 != 0) continue;
            cell.color = deal_draw() % game->palette_size + 1;
        }
    }
    emit(game, EV_START);
}

static int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

static void swap_under_cursor(Game* game) {
    Cell& a = game->cells[game->cursor_col][game->cursor_row];
    Cell& b = game->cells[game->cursor_col + 1][game->cursor_row];
    Cell t = a;
    a = b;
    b = t;
}

static void set_off_quake(Game* game) {
    if (game->quakes_left == 0) return;
    game->quakes_left = 0;
    game->shake = 40;
    // The sink hears of the quake while the score still holds what it cost.
    emit(game, EV_QUAKE);
    game->score = game->score >= 50 ? game->score - 50 : 0;
}

int32_t game_command(Game* game, const Command* command) {
    // The cursor obeys in every state, so the player can aim before a game and while paused.
    switch (command->kind) {
    case CMD_NEW_GAME:
        new_game(game);
        return 0;
    case CMD_UP:
        if (game->cursor_row > 0) game->cursor_row--;
        break;
    case CMD_DOWN:
        if (game->cursor_row < BOARD_ROWS - 1) game->cursor_row++;
        break;
    case CMD_LEFT:
        if (game->cursor_col > 0) game->cursor_col--;
        break;
    case CMD_RIGHT:
        if (game->cursor_col < BOARD_COLS - 2) game->cursor_col++;
        break;
    case CMD_POINT:
        game->cursor_col = clamp(command->col, 0, BOARD_COLS - 2);
        game->cursor_row = clamp(command->row, 0, BOARD_ROWS - 1);
        break;
    case CMD_PAUSE:
        if (game->state == ST_RUNNING) {
            game->state = ST_PAUSED;
            return 0;
        }
        if (game->state == ST_PAUSED) game->state = ST_RUNNING;
        break;
    default:
        break;
    }
    if (game->state != ST_RUNNING) return 0;
    switch (command->kind) {
    case CMD_TICK:
        tick(game);
        break;
    case CMD_SWAP:
        swap_under_cursor(game);
        break;
    case CMD_QUAKE:
        set_off_quake(game);
        break;
    default:
        break;
    }
    return 0;
}
static void clear_board_marks(Game* game) {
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

// Walks one line of `len` cells, cell i at (c0 + i*dc, r0 + i*dr), clearing each run of three
// or more as soon as the cell after it, or the end of the line, closes it.
static void scan_line(Game* game, int32_t c0, int32_t r0, int32_t dc, int32_t dr, int32_t len) {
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
            clear_board_marks(game);
        }
        run = 1;
    }
}

static void scan_board(Game* game) {
    for (int32_t r = 0; r < BOARD_ROWS; r++) scan_line(game, 0, r, 1, 0, BOARD_COLS);
    for (int32_t c = 0; c < BOARD_COLS; c++) scan_line(game, c, 0, 0, 1, BOARD_ROWS);
}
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
            emit(game, EV_HURRY);
            return;
        }
    }
}

static void new_block(Game* game) {
    int32_t c = deal_draw() % BOARD_COLS;
    Cell& top = game->cells[c][0];
    if (top.color != 0) {
        game->state = ST_OVER;
        emit(game, EV_GAME_OVER);
    }
    // Only the colour is written: a burst left behind in the top cell carries over.
    top.color = deal_draw() % game->palette_size + 1;
    spawn_wait = 0;
    emit(game, EV_NEW_BLOCK);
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

static void tick(Game* game) {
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

    scan_board(game);

    if (game->shown_score != game->score) {
        game->shown_score += game->shown_score < game->score ? 1 : -1;
        emit(game, EV_SCORE_STEP);
    }
}

}  // namespace reference
