// Creating the game record, dealing a new game and applying the player's commands.
#include <cstdlib>
#include <ctime>

#include "deal.h"
#include "emit.h"

Game* game_create() {
    srand((unsigned)time(nullptr));
    Game* game = (Game*)calloc(1, sizeof(Game));
    if (!game) return nullptr;
    game->cursor_col = CURSOR_FIRST_COL;
    game->cursor_row = CURSOR_FIRST_ROW;
    return game;
}

void game_set_sink(Game* game, EventSink sink) { game->sink = sink; }

void game_emit(Game* game, int32_t kind) {
    if (!game->sink) return;
    GameEvent event = {kind, 0, 0, 0, 0};
    game->sink(game, &event);
}

void game_new(Game* game) {
    deal_restart(game);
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
    game_emit(game, EV_START);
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
    game_emit(game, EV_QUAKE);
    game->score = game->score >= 50 ? game->score - 50 : 0;
}

// The one road of every command; `plain` picks the tick that walks the whole board.
static int32_t apply(Game* game, const Command* command, bool plain) {
    // The cursor obeys in every state, so the player can aim before a game and while paused.
    switch (command->kind) {
    case CMD_NEW_GAME:
        game_new(game);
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
        if (plain)
            game_tick_plain(game);
        else
            game_tick(game);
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

int32_t game_command(Game* game, const Command* c) { return apply(game, c, false); }

int32_t game_command_plain(Game* game, const Command* c) { return apply(game, c, true); }

bool game_tick_is_idle(const Game* game) { return game->state != ST_RUNNING; }
