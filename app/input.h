// Turning SDL events into what the shell does with them: a command for the game, a tick, a
// change of music volume, full screen, or the way out; the keys' table and the first pad's
// reading, whose button table each platform's shell file holds.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string>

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

// The same for the pad that SDL numbers `which`.
Action pad_action_of(PadState* pad, int32_t which, const SDL_Event* event);

// Called once a tick: the held direction's repeat when it is due, or nothing.
Action pad_repeat(PadState* pad);

// Opens the first pad if there is one; silent, and changing nothing, when there is none.
void pad_open();

// Opens the first two pads, for a race's two players; silent when there are none.
void pad_open_both();

// The players of a race: the left board and the right, and what each player's keys do.
enum : int32_t {
    PLAYER_LEFT = 0,
    PLAYER_RIGHT = 1,
    PLAYERS = 2,
};
constexpr int32_t PLAYER_ACTIONS = 6;  // up, down, left, right, swap, quake

// A race's keys: each player's key for each of their actions, SDLK_UNKNOWN for none.
struct KeyTable {
    SDLKey keys[PLAYERS][PLAYER_ACTIONS];
};

extern const char* const player_names[PLAYERS];         // "left", "right", as the settings name them
extern const char* const action_names[PLAYER_ACTIONS];  // "up" ... "quake", likewise
extern const int32_t action_commands[PLAYER_ACTIONS];   // the command each action gives

// The keys a race starts with: the left player on w a s d with f and q, the right on the arrows
// with return and right shift (not right ctrl: in a browser, ctrl with the other player's w
// closes the tab).
KeyTable keys_default();

// The key a name in the settings means ("w", "up", "right ctrl", "keypad 0"), or SDLK_UNKNOWN.
SDLKey key_named(const std::string& name);

// The name the settings give a key; "none" for SDLK_UNKNOWN.
std::string key_name(SDLKey key);

// Applies one key setting, "PLAYER ACTION KEY NAME" (the value of a `key` line): false, with the
// reason in `why` and the table as it was, for a player, action or key name it does not know.
// A key another action held goes to this one, and `why` says which action is left without one.
bool keys_apply(KeyTable* table, const std::string& setting, std::string* why);

// The table as the lines of the settings file that would set it, one a key.
std::string keys_text(const KeyTable* table);

// What an event means in a race, and to which board.
struct RaceAction {
    int32_t board;  // PLAYER_LEFT or PLAYER_RIGHT for a player's command; -1 for the race as a whole
    Action action;  // as input_action says; ACT_COMMAND with CMD_NEW_GAME starts the race over
};

// What the race's input holds between events: each pad's state, each player's held direction
// key, and the board the pointer is over.
struct RaceInput {
    PadState pads[PLAYERS];
    int32_t pointer_board;  // -1 while the pointer is over the strip, or before it has moved
    PadState keys[PLAYERS];  // each player's held direction key, repeated as a pad's is
};

// Says what an SDL event of the race's window (coordinates in the race's frame) means: the
// players' keys first (a held direction repeats for its player alone, as a pad's does: SDL
// repeats only the last key pressed, which would stop the other player's), then n (start the race over), p (pause both), the volume keys, F11 and
// Escape; the first pad drives the left board and the second the right; the mouse drives the
// board it is over. Needs no window.
RaceAction race_action(const KeyTable* table, RaceInput* input, const SDL_Event* event);

// Called once a tick: the held direction key's or pad's repeat when it is due, for its board.
RaceAction race_pad_repeat(RaceInput* input, int32_t board);
