// The game's event sink: a sound for each happening, and the flying label for each clear.
#pragma once

#include "../rules/game.h"

// Plays the event's sound while audio is on; a clear also launches the score label.
void on_game_event(Game* game, const GameEvent* event);
