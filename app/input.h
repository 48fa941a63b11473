// Turning SDL events into what the shell does with them: a command for the game, a tick, a
// change of music volume, full screen, or the way out; the keys' table and the first pad's
// reading, whose button table each platform's shell file holds.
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
    ACT_FULLSCREEN = 7,   // full screen on or off
    ACT_START = 8,        // pause or resume a game in play, or start one: see start_command
    ACT_WATCH_PAUSE = 9,  // pause or resume the replay being watched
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

// The command for the pad's Start in a game state: pause or resume in play, else a new game.
Command start_command(int32_t state);

// A button of the first pad and what it does. The desktop's driver and the browser's standard
// mapping number the buttons differently, so each platform's shell file holds its own table.
struct PadButton {
    int32_t button;   // the button's number as SDL reports it
    int32_t action;   // one of ACT_*
    int32_t command;  // for ACT_COMMAND, one of CMD_*; CMD_UP to CMD_RIGHT repeat while held
};

extern const PadButton pad_buttons[];  // this platform's buttons of the first pad
extern const int32_t pad_button_count; // how many rows `pad_buttons` has

// What moves the cursor on a pad, each holding a direction of its own.
enum : int32_t {
    PAD_HAT = 0,      // the d-pad, as SDL's first hat
    PAD_STICK = 1,    // the left stick, SDL's axes 0 and 1
    PAD_BUTTONS = 2,  // the d-pad, as buttons of the table
    PAD_SOURCES = 3,
};

// The stick moves the cursor only once it leans past half way.
constexpr int32_t PAD_DEAD_ZONE = 16384;
// A held direction repeats after 3 ticks (80 to 120 ms after the press), then every tick: about
// the keys' 100 ms and 40 ms.
constexpr int32_t PAD_REPEAT_TICKS = 3;

// What the first pad holds, for its repeat. All zero is a pad at rest.
struct PadState {
    int32_t held[PAD_SOURCES];  // the direction (CMD_UP to CMD_RIGHT) each source holds; 0 for none
    int32_t stick_x, stick_y;   // the left stick's last position, -32768 to 32767
    int32_t moving;             // the direction that repeats, 0 for none
    int32_t ticks;              // ticks since it began to be held, up to PAD_REPEAT_TICKS
};

// Says what a joystick event of the first pad means, and notes what it holds; other pads and
// other events mean nothing.
Action pad_action(PadState* pad, const SDL_Event* event);

// Called once a tick: the held direction's repeat when it is due, or nothing.
Action pad_repeat(PadState* pad);

// Opens the first pad if there is one; silent, and changing nothing, when there is none.
void pad_open();
