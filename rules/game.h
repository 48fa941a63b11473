// The game record and every rule of play: dealing, the player's commands, the tick and the
// match scan. Nothing here draws, plays or fails; what happens is told to the game's sink.
#pragma once

#include <cstdint>

constexpr int32_t BOARD_COLS = 6;   // columns of the board; column 0 is the left one
constexpr int32_t BOARD_ROWS = 16;  // rows of the board; row 0 is the top one, new blocks enter there
constexpr int32_t CELL_PX = 32;     // side of one cell on screen, in pixels
constexpr int32_t CURSOR_FIRST_COL = 3;  // the cursor's column when the game is created
constexpr int32_t CURSOR_FIRST_ROW = 8;  // the cursor's row when the game is created

// Game states (`Game::state`). No state has the value 1.
enum : int32_t {
    ST_TITLE = 0,    // created, before the first new game: the help screen
    ST_RUNNING = 2,  // a game in play: ticks, swaps and the earthquake happen only here
    ST_PAUSED = 3,   // play suspended
    ST_OVER = 4,     // the game has ended
};

// Command kinds (`Command::kind`).
enum : int32_t {
    CMD_NEW_GAME = 0,  // deal a new game, in every state
    CMD_TICK = 1,      // run one tick, while running
    CMD_UP = 2,        // cursor one row up
    CMD_DOWN = 3,      // cursor one row down
    CMD_LEFT = 4,      // cursor one column left
    CMD_RIGHT = 5,     // cursor one column right
    CMD_SWAP = 6,      // exchange the two cells under the cursor, while running
    CMD_PAUSE = 7,     // pause or resume
    CMD_QUAKE = 8,     // set off this game's one earthquake, while running
    CMD_POINT = 9,     // put the cursor at `col`, `row`, clamped to the board
};

// Event kinds (`GameEvent::kind`).
enum : int32_t {
    EV_START = 0,       // a new board has been dealt
    EV_CLEAR = 1,       // a run starts to burst; the only kind that fills the other fields
    EV_SCORE_STEP = 2,  // the shown score moved one point toward the score
    EV_NEW_BLOCK = 3,   // a new block was put into the top row
    EV_FALL = 4,        // never sent by the rules; kept so that its sound has an occasion
    EV_GAME_OVER = 5,   // the game ended
    EV_HURRY = 6,       // a settled block stands in row 2
    EV_QUAKE = 7,       // the earthquake was set off
};

// One square of the board. The fields other than `color` mean something only while it is not 0.
struct Cell {
    int32_t color;    // 0 empty, 1..palette_size a block of that colour
    int32_t falling;  // 1 while the block counts as falling
    int32_t moved;    // 1 when the cell received a block in this tick's gravity pass
    int32_t burst;    // 0 not bursting, 1..5 the frame of its burst
    int32_t matched;  // 1 only between the marking of a run and its clearing
};

// What the rules report to the sink. Only EV_CLEAR fills `points`, `count`, `col`, `row`.
struct GameEvent {
    int32_t kind;    // one of EV_*
    int32_t points;  // points this clear scores
    int32_t count;   // cells in the run
    int32_t col;     // mean column of the run's cells, rounded down
    int32_t row;     // mean row of the run's cells, rounded down
};

struct Game;

// Receives each event at once, in order; the event lives only during the call.
typedef void (*EventSink)(Game* game, const GameEvent* event);

// The record of the one game.
struct Game {
    int32_t state;                         // one of ST_*
    Cell cells[BOARD_COLS][BOARD_ROWS];    // the board, column first
    int32_t palette_size;                  // 6 from the first new game on, 0 before it
    int32_t cursor_col;                    // left column of the two-cell cursor, 0..4
    int32_t cursor_row;                    // row of the cursor, 0..15
    int32_t score;                         // points, never negative
    int32_t shown_score;                   // the score as displayed, one point per tick behind
    int32_t elapsed;                       // ticks played since this game was dealt
    int32_t quakes_left;                   // 1 while this game's earthquake is still available
    int32_t shake;                         // earthquake ticks still to run, 40 down to 0
    EventSink sink;                        // receiver of the game's events, or none
};

// A player's or the timer's command. Only CMD_POINT reads `col` and `row`.
struct Command {
    int32_t kind;  // one of CMD_*; any other value is ignored
    int32_t col;   // board column, may lie outside the board
    int32_t row;   // board row, may lie outside the board
};

// Seeds the random generator from the clock and returns a new game on the title screen, or
// null when memory is exhausted.
Game* game_create();

// Stores the receiver of the game's events; null silences the game.
void game_set_sink(Game* game, EventSink sink);

// Deals a new game: random blocks in the lower twelve rows, then EV_START. In a seeded deal it
// first restarts the deal (rules/deal.h).
void game_new(Game* game);

// Applies one command; always returns 0. The tick looks again only at the cells that may have
// changed since the thread's last tick, and gives exactly what the plain walk gives, for any
// sink that changes no board and steps no game while it hears an event.
int32_t game_command(Game* game, const Command* command);

// Told after each tick of a run. It changes no board, leaves the thread's rules as it finds them
// but for the recoloured rows it may take (game_take_recoloured), and steps no game through the
// quick tick (which would leave the tick's copy of another board).
typedef void (*TickHook)(const Game* game, void* context);

// Runs up to `n` ticks as that many CMD_TICKs would, stopping once the game is not running, and
// calls `after` (when not null) after each; returns the ticks run. The sink is held to what
// game_command holds it to. Nothing but the rules touches the board during the run, so the
// board is looked at whole only before the first tick and after a tick that cleared a run.
uint32_t game_run_ticks(Game* game, uint32_t n, TickHook after, void* context);

// Hands over, column by column, the rows whose block may have changed colour in this thread's
// quick ticks since the call before, and starts them afresh. Made after a tick of a game that
// the thread steps alone, a call names at the next every cell whose colour that game changed
// meanwhile, in a tick or between two (a row named may be one that did not change).
void game_take_recoloured(uint32_t rows[BOARD_COLS]);

// Applies one command as game_command does, its tick walking the whole board in every step: the
// reference the quicker tick is held to.
int32_t game_command_plain(Game* game, const Command* command);

// True when a CMD_TICK would change nothing, not even a counter (before the first game, while
// paused, after game over): such a tick returns at once, and a verifier may count it unplayed.
bool game_tick_is_idle(const Game* game);

// Finds every run of three or more still blocks, rows first, then columns, and clears each.
void scan_matches(Game* game);

// Starts the burst of the marked cells, reports them as one EV_CLEAR and scores them.
void clear_marked(Game* game);

// The tick's counters, shared by every game of a thread and never reset by an unseeded new game.
// The game has one thread of rules; a server that verifies games on several gives each its own,
// and boards stepped in turn on one thread swap in their own (rules_swap in rules/deal.h).
// Plain __thread variables: constant-initialised, read and written with no wrapper call between.
extern __thread int32_t gravity_phase;  // ticks toward the next gravity pass, 0..2
extern __thread int32_t spawn_wait;     // ticks since the last new block
extern __thread int32_t burst_phase;    // ticks toward the next burst ageing, 0..2
extern __thread int32_t hurry_phase;    // ticks toward the next hurry check, 0..70
