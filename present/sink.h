// The game's event sink: a sound for each happening, and the flying label for each clear.
#pragma once

#include "../rules/game.h"

// Plays the event's sound while audio is on; a clear also launches the score label.
void on_game_event(Game* game, const GameEvent* event);

// The mixer channels the sounds play on: any free one while `sound_first_channel` is -1, as a
// single game plays them; else the first free one from first to last, so that each board of a
// race plays on channels panned to its own side. A sound that finds them all busy is not heard.
extern int32_t sound_first_channel;
extern int32_t sound_last_channel;
