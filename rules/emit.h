// What the rule files share among themselves and nobody else needs: reporting an event, the
// walk of one line of the match scan, and the ticks behind CMD_TICK.
#pragma once

#include "game.h"

// Hands an event of the given kind, with nothing else filled, to the game's sink if it has one.
void game_emit(Game* game, int32_t kind);

// Walks one line of `len` cells, cell i at (c0 + i*dc, r0 + i*dr), clearing each run of three
// or more as soon as the cell after it, or the end of the line, closes it.
void scan_line(Game* game, int32_t c0, int32_t r0, int32_t dc, int32_t dr, int32_t len);

// Advances a running game by one step of time, looking again only at what may have changed.
void game_tick(Game* game);

// Advances a running game by one step of time, every step walking the whole board.
void game_tick_plain(Game* game);
