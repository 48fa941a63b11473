// A live race's words on the wire: one player's commands packed as a link packs them (each a
// number of the ticks since the command before with its kind, a point's place in one byte more),
// in the link's URL-safe alphabet with no check, since the connection already keeps them whole;
// and the hash of a board's state that both ends compare once a second.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct Game;

// The ticks of a race's second: the state hash is sent after each such tick.
constexpr uint32_t WIRE_HASH_TICKS = 25;

// The most commands one batch holds; a client sends a batch at least every few ticks.
constexpr uint32_t WIRE_BATCH_MAX = 256;

// The longest packed text a batch of WIRE_BATCH_MAX commands can take, and so the most read.
constexpr size_t WIRE_TEXT_MAX = 4096;

// One command of a player's stream in a race: applied before the race's tick `tick` runs (the
// first tick of the race is tick 0), after the commands before it in the stream.
struct WireCommand {
    uint32_t tick;  // the race tick it comes before, never less than the command before's
    uint8_t kind;   // CMD_* other than CMD_NEW_GAME, CMD_TICK and CMD_PAUSE
    uint8_t col, row;  // CMD_POINT's place, inside the board
};

// Packs `count` commands, the first `after` ticks or more after `previous` (the tick of the
// command before them in the stream, 0 for the first), into `out` (NUL-ended, at least
// WIRE_TEXT_MAX + 1 bytes); returns its length, or 0 with nothing written for a command of
// another kind, out of order, off the board, or more than WIRE_BATCH_MAX of them. Empty batches
// pack as an empty text.
size_t wire_pack(const WireCommand* commands, uint32_t count, uint32_t previous, char* out);

// Reads a batch packed by wire_pack after a command at tick `previous` into `out` (room for
// WIRE_BATCH_MAX) and its count into `count`; false, with `why` set to words a player can read,
// for text that is not such a batch or holds a command that no race takes. A tick past
// `last_tick` is refused: no command may come after the tick its batch says it has reached.
bool wire_unpack(const char* text, size_t length, uint32_t previous, uint32_t last_tick, WireCommand* out,
                 uint32_t* count, const char** why);

// The board's state as both ends compare it: every cell's colour, fall and burst, the cursor,
// the points, the earthquake and the state, FNV-1a over them; the same on every machine.
uint32_t wire_state_hash(const Game* game);
