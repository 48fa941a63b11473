// One step of a running game: the earthquake, gravity, the hurry warning, new blocks, game
// over, burst ageing, the match scan and the shown score, in that order; once as the plain walk
// of the whole board, and once looking only where something may have changed, a tick at a time
// or as a run of ticks.
#include <cstdlib>
#include <cstring>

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

// Returns the column the block went into.
static int32_t new_block(Game* game) {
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
    return c;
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

void game_tick_plain(Game* game) {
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

// What the tick last saw of a board: a copy of its cells, and what follows from them column by
// column. Everything here follows from the copy alone, so whatever changed the board since (a
// command, another game on the thread, a test writing cells) shows as a column that differs
// from the copy and is looked at again; a copy of another board costs time, never a wrong step.
// A line of the scan holds a run only where a block is followed by two still blocks of its
// colour (a "window"), clearing a run only ever takes windows away, and so does every step of
// the tick but gravity and a new block: the scan walks only the lines that hold a window.
namespace {

constexpr int32_t PAD = 16;  // zero bytes after each column's keys, for the reads one and two rows down

typedef int8_t Bytes __attribute__((vector_size(16)));
static_assert(BOARD_ROWS == 16, "a column's keys are one vector");

struct alignas(64) Seen {
    Cell cells[BOARD_COLS][BOARD_ROWS];
    int8_t key[BOARD_COLS][BOARD_ROWS + PAD];    // a block's colour as a nonzero byte, 0 where empty
    int8_t still[BOARD_COLS][BOARD_ROWS + PAD];  // the key of a still block, 0 for any other cell
    uint32_t filled[BOARD_COLS];                 // rows that hold a block
    uint32_t falling[BOARD_COLS];                // rows whose `falling` is set, empty or not
    uint32_t bursting[BOARD_COLS];               // rows whose block has a `burst` above 0
    uint32_t moved[BOARD_COLS];                  // rows whose `moved` is set
    uint32_t recoloured[BOARD_COLS];             // rows taken in since game_take_recoloured, or moved
    bool changed;                                // the copy may hold a window
    bool stale;                                  // the last tick's scan cleared cells the copy does not hold
};

// All zero is what an all-zero board gives, so the first board seen is simply looked at anew.
thread_local Seen seen;

Bytes bytes(const int8_t* p) {
    Bytes v;
    memcpy(&v, p, sizeof v);
    return v;
}

bool any(Bytes v) {
    uint64_t w[2];
    memcpy(w, &v, sizeof w);
    return (w[0] | w[1]) != 0;
}

// Takes the cell at column c, row r into the copy, and what follows from it.
void see(const Game* game, int32_t c, int32_t r) {
    const Cell& x = game->cells[c][r];
    seen.recoloured[c] |= 1u << r;
    seen.cells[c][r] = x;
    uint32_t full = x.color != 0, keep = ~(1u << r);
    int8_t key = full ? (int8_t)((x.color & 0x7F) | 0x80) : 0;
    seen.key[c][r] = key;
    seen.still[c][r] = x.falling == 0 && x.burst == 0 ? key : 0;
    seen.filled[c] = (seen.filled[c] & keep) | full << r;
    seen.falling[c] = (seen.falling[c] & keep) | (uint32_t)(x.falling != 0) << r;
    seen.bursting[c] = (seen.bursting[c] & keep) | (full & (uint32_t)(x.burst > 0)) << r;
    seen.moved[c] = (seen.moved[c] & keep) | (uint32_t)(x.moved != 0) << r;
    seen.changed = true;
}

// The gravity pass of column c, as gravity_pass walks it, touching only the cells it changes.
// With `moved` clear at the start of the pass, a block moves from row r - 1 into row r exactly
// where a block stands over an empty cell; no two such rows are neighbours, so the moves do not
// meet. The row below each move is passed over, and every other row below the top one settles.
void fall(Game* game, int32_t c) {
    uint32_t filled = seen.filled[c];
    uint32_t moves = (filled << 1) & ~filled & 0xFFFEu;
    uint32_t settles = seen.falling[c] & 0xFFFEu & ~moves & ~(moves << 1);
    if ((moves | settles) == 0) return;
    seen.changed = true;
    Cell* column = game->cells[c];
    Cell* copy = seen.cells[c];
    for (uint32_t rows = settles; rows != 0; rows &= rows - 1) {
        int32_t r = __builtin_ctz(rows);
        column[r].falling = copy[r].falling = 0;
        if (column[r].burst == 0) seen.still[c][r] = seen.key[c][r];
    }
    seen.falling[c] &= ~settles;
    for (uint32_t rows = moves; rows != 0; rows &= rows - 1) {
        int32_t r = __builtin_ctz(rows);
        Cell& a = column[r - 1];
        Cell& b = column[r];
        b = a;
        b.moved = 1;
        b.falling = 1;
        a.color = 0;
        copy[r] = b;
        copy[r - 1].color = 0;
        seen.key[c][r] = seen.key[c][r - 1];
        seen.key[c][r - 1] = 0;
        seen.still[c][r] = seen.still[c][r - 1] = 0;
    }
    // The block and its burst go down a row; where it was is empty, and keeps its flags.
    seen.filled[c] = (filled | moves) & ~(moves >> 1);
    seen.bursting[c] = (seen.bursting[c] & ~(moves >> 1)) | ((seen.bursting[c] << 1) & moves);
    seen.falling[c] |= moves;
    seen.moved[c] |= moves;
    seen.recoloured[c] |= moves | moves >> 1;
}

// The burst ageing of column c, as age_bursts does it, on exactly the cells it would age.
void age(Game* game, int32_t c) {
    for (uint32_t rows = seen.bursting[c]; rows != 0; rows &= rows - 1) {
        int32_t r = __builtin_ctz(rows);
        Cell& cell = game->cells[c][r];
        if (cell.burst >= 5) {
            cell = Cell{};
            see(game, c, r);
        } else {
            seen.cells[c][r].burst = ++cell.burst;
        }
    }
}

// Takes in every cell that differs from the copy.
void catch_up(const Game* game) {
    if (memcmp(seen.cells, game->cells, sizeof seen.cells) == 0) return;
    for (int32_t c = 0; c < BOARD_COLS; c++) {
        if (memcmp(seen.cells[c], game->cells[c], sizeof seen.cells[c]) == 0) continue;
        for (int32_t r = 0; r < BOARD_ROWS; r++)
            if (memcmp(&seen.cells[c][r], &game->cells[c][r], sizeof(Cell)) != 0) see(game, c, r);
    }
}

// The scan, walking only the lines that hold a window, in the plain scan's order. A copy in which
// the last scan found no window holds none until a cell is taken in, so there is none to look for.
void scan_windows(Game* game) {
    if (!seen.changed) return;
    Bytes rows = {};
    for (int32_t c = 0; c + 2 < BOARD_COLS; c++) {
        Bytes first = bytes(seen.key[c]), second = bytes(seen.still[c + 1]), third = bytes(seen.still[c + 2]);
        rows |= (first == second) & (second == third) & (second != 0);
    }
    Bytes columns[BOARD_COLS];
    Bytes all = rows;
    for (int32_t c = 0; c < BOARD_COLS; c++) {
        Bytes first = bytes(seen.key[c]), second = bytes(seen.still[c] + 1), third = bytes(seen.still[c] + 2);
        columns[c] = (first == second) & (second == third) & (second != 0);
        all |= columns[c];
    }
    if (!any(all)) {
        seen.changed = false;
        return;
    }
    // What the walks clear is not in the copy, and a board may come back to it (the same deal
    // dealt again): the next scan looks for windows again, and the next tick at the board.
    seen.stale = true;
    for (int32_t r = 0; r < BOARD_ROWS; r++)
        if (rows[r]) scan_line(game, 0, r, 1, 0, BOARD_COLS);
    for (int32_t c = 0; c < BOARD_COLS; c++)
        if (any(columns[c])) scan_line(game, c, 0, 0, 1, BOARD_ROWS);
}

// One tick on a board whose copy holds it whole: the earthquake's bite is taken into the copy,
// as every other step of the tick takes in what it changes, but for what the scan clears.
void tick_seen(Game* game) {
    if (game->shake != 0) {
        int32_t c = deal_draw() % BOARD_COLS;
        game->cells[c][BOARD_ROWS - 1] = Cell{};
        see(game, c, BOARD_ROWS - 1);
        game->shake--;
    }

    for (int32_t c = 0; c < BOARD_COLS; c++) {
        for (uint32_t rows = seen.moved[c]; rows != 0; rows &= rows - 1) {
            int32_t r = __builtin_ctz(rows);
            game->cells[c][r].moved = seen.cells[c][r].moved = 0;
        }
        seen.moved[c] = 0;
    }

    int32_t p = gravity_phase++;
    if (p == 2) {
        for (int32_t c = 0; c < BOARD_COLS; c++) fall(game, c);
        gravity_phase = 0;
    }

    int32_t h = hurry_phase++;
    if (h >= 70) {
        hurry_check(game);
        hurry_phase = 0;
    }

    game->elapsed++;

    int32_t quickening = game->elapsed / 400;
    int32_t threshold = 40 - (quickening < 36 ? quickening : 36);
    int32_t w = spawn_wait++;
    if (w >= threshold) see(game, new_block(game), 0);

    int32_t b = burst_phase++;
    if (b >= 2) {
        for (int32_t c = 0; c < BOARD_COLS; c++) age(game, c);
        burst_phase = 0;
    }

    scan_windows(game);

    if (game->shown_score != game->score) {
        game->shown_score += game->shown_score < game->score ? 1 : -1;
        game_emit(game, EV_SCORE_STEP);
    }
}

}  // namespace

void game_tick(Game* game) {
    catch_up(game);
    tick_seen(game);
}

uint32_t game_run_ticks(Game* game, uint32_t n, TickHook after, void* context) {
    uint32_t t = 0;
    for (; t < n && game->state == ST_RUNNING; t++) {
        // Nothing but the rules touches the board between two ticks of the run: the board is
        // compared with the copy only before the first, and after a scan that cleared.
        if (t == 0 || seen.stale) catch_up(game);
        seen.stale = false;
        tick_seen(game);
        if (after) after(game, context);
    }
    return t;
}

void game_take_recoloured(uint32_t rows[BOARD_COLS]) {
    for (int32_t c = 0; c < BOARD_COLS; c++) {
        rows[c] = seen.recoloured[c];
        seen.recoloured[c] = 0;
    }
}
