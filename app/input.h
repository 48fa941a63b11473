// Turning SDL events into what the shell does with them: a command for the game, a tick, a
// change of music volume, or the way out.
#pragma once

#include <SDL.h>

#include <cstdint>

#include "../rules/game.h"

// What the event loop does for one event.
enum : int32_t {
    ACT_NONE = 0,         // nothing
    ACT_COMMAND = 1,      // hand `command` to the game
    ACT_TICK = 2,         // hand `command` (a CMD_TICK) to the game, then draw a frame
    ACT_QUIT = 3,         // leave with status 0
    ACT_VOLUME_DOWN = 4,  // music 10 steps quieter
    ACT_VOLUME_UP = 5,    // music 10 steps louder
    ACT_MUTE = 6,         // music silent
};

// One event's meaning to the shell.
struct Action {
    int32_t kind;     // one of ACT_*
    Command command;  // filled for ACT_COMMAND and ACT_TICK
};

// Says what an SDL event means; needs no window.
Action input_action(const SDL_Event* event);

// The music volume after a volume action, from the volume before it.
int32_t music_volume_after(int32_t action, int32_t current);
