// What the rule files share among themselves and nobody else needs: reporting an event and
// the tick behind CMD_TICK.
#pragma once

#include "game.h"

// Hands an event of the given kind, with nothing else filled, to the game's sink if it has one.
void game_emit(Game* game, int32_t kind);

// Advances a running game by one step of time.
void game_tick(Game* game);
