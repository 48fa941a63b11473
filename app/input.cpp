// The key table, the mouse arithmetic and the first pad's directions: SDL events in, plain
// actions out; and the race's: its players' keys, its two pads and the board under the pointer.
#include "input.h"

#include <cstring>

// Rows of both key_table and race_keys. `command` counts only when `action` is ACT_COMMAND; the
// other rows carry 0 there, and it is passed along unread.
struct KeyBinding {
    SDLKey key;
    int32_t action;
    int32_t command;
};

// Only the symbol counts: Shift, Control and Caps Lock make no difference.
static const KeyBinding key_table[] = {
    {SDLK_ESCAPE, ACT_QUIT, 0},
    {SDLK_SPACE, ACT_COMMAND, CMD_SWAP},
    {SDLK_MINUS, ACT_VOLUME_DOWN, 0},
    {SDLK_EQUALS, ACT_VOLUME_UP, 0},
    {SDLK_e, ACT_COMMAND, CMD_QUAKE},
    {SDLK_h, ACT_COMMAND, CMD_LEFT},
    {SDLK_j, ACT_COMMAND, CMD_DOWN},
    {SDLK_k, ACT_COMMAND, CMD_UP},
    {SDLK_l, ACT_COMMAND, CMD_RIGHT},
    {SDLK_m, ACT_MUTE, 0},
    {SDLK_p, ACT_COMMAND, CMD_PAUSE},
    {SDLK_s, ACT_COMMAND, CMD_NEW_GAME},
    {SDLK_UP, ACT_COMMAND, CMD_UP},
    {SDLK_DOWN, ACT_COMMAND, CMD_DOWN},
    {SDLK_RIGHT, ACT_COMMAND, CMD_RIGHT},
    {SDLK_LEFT, ACT_COMMAND, CMD_LEFT},
    {SDLK_F11, ACT_FULLSCREEN, 0},
};

static Action command(int32_t kind) { return Action{ACT_COMMAND, Command{kind, 0, 0}}; }

// Keeps no state: the first row of key_table with the key's symbol decides, and whatever isn't
// listed, key releases included, comes out as ACT_NONE.
Action input_action(const SDL_Event* event) {
    switch (event->type) {
    case SDL_KEYDOWN:
        if (event->key.state != SDL_PRESSED) break;
        for (const KeyBinding& binding : key_table)
            if (binding.key == event->key.keysym.sym)
                return Action{binding.action, Command{binding.command, 0, 0}};
        break;
    case SDL_MOUSEMOTION:
        // The quotient truncates toward zero, so the first 16 pixels still give column 0;
        // the game clamps what lies beyond the board.
        return Action{ACT_COMMAND,
                      Command{CMD_POINT, ((int32_t)event->motion.x - 16) / 32, (int32_t)event->motion.y / 32}};
    // Any button swaps. The click's own position isn't sent, since motion events have already
    // passed the pointer on as CMD_POINT.
    case SDL_MOUSEBUTTONDOWN:
        return command(CMD_SWAP);
    case SDL_QUIT:
        return Action{ACT_QUIT, Command{}};
    case SDL_USEREVENT:
        return Action{ACT_TICK, Command{CMD_TICK, 0, 0}};
    default:
        break;
    }
    return Action{ACT_NONE, Command{}};
}

// Keeps the volume within 0 to 128 by testing before it steps: 10 goes down to 0 and 11 to 1, 117
// goes up to 127 and 118 to 128. Muting keeps no memory of the old volume, so a step up afterwards
// starts from 0 and gives 10.
int32_t music_volume_after(int32_t action, int32_t current) {
    switch (action) {
    case ACT_VOLUME_DOWN: return current < 11 ? 0 : current - 10;
    case ACT_VOLUME_UP: return current >= 118 ? 128 : current + 10;
    case ACT_MUTE: return 0;
    default: return current;
    }
}

// Running and paused both give CMD_PAUSE, the one command serving to pause and to resume; every
// other state gives a new game.
Command start_command(int32_t state) {
    bool playing = state == ST_RUNNING || state == ST_PAUSED;
    return Command{playing ? CMD_PAUSE : CMD_NEW_GAME, 0, 0};
}

// Needs the four directions to be numbered in one unbroken run from CMD_UP to CMD_RIGHT. None of
// them may be 0, which PadState uses for no direction.
static bool is_direction(int32_t command) { return command >= CMD_UP && command <= CMD_RIGHT; }

// A source takes up a direction or lets one go: a new direction moves at once and starts its
// repeat; letting go hands the repeat to a direction another source still holds.
static Action hold(PadState* pad, int32_t source, int32_t direction) {
    // Kept because the release below must know which direction was let go, after the slot has been
    // overwritten.
    int32_t before = pad->held[source];
    pad->held[source] = direction;
    // A trembling stick or a repeated key down reports the same direction many times. Returning
    // here leaves `ticks` alone, so the repeat's delay isn't started afresh each time.
    if (direction == before) return Action{ACT_NONE, Command{}};
    // The latest direction wins, even while another source holds a different one. A source that
    // goes straight from left to up also comes through here, with no release between.
    if (direction != 0) {
        pad->moving = direction;
        pad->ticks = 0;
        return command(direction);
    }
    // Directions are compared, not sources. If the hat and the stick both hold left and the hat
    // lets go, `moving` is cleared, then the loop finds the stick's left and starts its delay
    // again. Letting go of a direction that wasn't the moving one changes nothing.
    if (pad->moving == before) {
        pad->moving = 0;
        // The released slot already holds 0, so it can't be picked again. The loop runs to its
        // end, so with two sources still holding, the later in PAD_* order takes over.
        for (int32_t other : pad->held)
            if (other != 0) pad->moving = other, pad->ticks = 0;
    }
    // A direction that takes over doesn't move at once: its first step comes from pad_repeat, when
    // its delay has run out.
    return Action{ACT_NONE, Command{}};
}

// A diagonal keeps whichever of its two directions was held already, or else goes sideways.
static int32_t hat_direction(Uint8 value, int32_t before) {
    int32_t vertical = value & SDL_HAT_UP ? CMD_UP : value & SDL_HAT_DOWN ? CMD_DOWN : 0;
    int32_t sideways = value & SDL_HAT_LEFT ? CMD_LEFT : value & SDL_HAT_RIGHT ? CMD_RIGHT : 0;
    // Rolling from up to up-left keeps up; going on to plain left then changes it. From rest, or
    // from down, up-left gives left.
    if (vertical && sideways) return before == vertical ? vertical : sideways;
    return vertical ? vertical : sideways;
}

// The axis the stick leans along the more, once past the dead zone; SDL's y grows downward.
static int32_t stick_direction(const PadState* pad) {
    // Widened to 32 bits, so the lowest reading, -32768, can be negated to 32768 without overflow.
    int32_t ax = pad->stick_x < 0 ? -pad->stick_x : pad->stick_x;
    int32_t ay = pad->stick_y < 0 ? -pad->stick_y : pad->stick_y;
    // The limit itself still counts as rest: 16384 gives nothing, 16385 a direction.
    if (ax <= PAD_DEAD_ZONE && ay <= PAD_DEAD_ZONE) return 0;
    // An exact diagonal goes sideways. The larger lean is past the dead zone here, so it can't be
    // 0 and its sign is enough: x 20000 with y -25000 gives up.
    if (ax >= ay) return pad->stick_x > 0 ? CMD_RIGHT : CMD_LEFT;
    return pad->stick_y > 0 ? CMD_DOWN : CMD_UP;
}

Action pad_action(PadState* pad, const SDL_Event* event) { return pad_action_of(pad, 0, event); }

// `pad` must be the state kept for pad `which` alone. Events of other pads return before touching
// it, so a caller may offer one event to several pads in turn, as race_action does.
Action pad_action_of(PadState* pad, int32_t which, const SDL_Event* event) {
    switch (event->type) {
    case SDL_JOYHATMOTION:
        if (event->jhat.which != which || event->jhat.hat != 0) break;
        return hold(pad, PAD_HAT, hat_direction(event->jhat.value, pad->held[PAD_HAT]));
    case SDL_JOYAXISMOTION:
        if (event->jaxis.which != which || event->jaxis.axis > 1) break;
        (event->jaxis.axis == 0 ? pad->stick_x : pad->stick_y) = event->jaxis.value;
        // An axis event tells of one axis only, so both last positions are kept and the direction
        // is judged from the pair.
        return hold(pad, PAD_STICK, stick_direction(pad));
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP: {
        if (event->jbutton.which != which) break;
        bool down = event->type == SDL_JOYBUTTONDOWN;
        for (int32_t i = 0; i < pad_button_count; i++) {
            const PadButton& b = pad_buttons[i];
            if (b.button != event->jbutton.button) continue;
            if (b.action == ACT_COMMAND && is_direction(b.command)) {
                if (down) return hold(pad, PAD_BUTTONS, b.command);
                // All the direction buttons share one slot, which holds the last pressed. Press
                // left, then up, then release left: the slot says up, so the release is ignored
                // and up goes on repeating.
                if (pad->held[PAD_BUTTONS] == b.command) return hold(pad, PAD_BUTTONS, 0);
                break;
            }
            // Other buttons act on the press; their release means nothing.
            if (down) return Action{b.action, Command{b.command, 0, 0}};
            break;
        }
        break;
    }
    default:
        break;
    }
    return Action{ACT_NONE, Command{}};
}

// With a direction just taken up, the first two calls count to 1 and 2 and give nothing, the third
// reaches 3 and moves, and each later call moves again. The count stops at PAD_REPEAT_TICKS, so it
// can't grow however long the hold.
Action pad_repeat(PadState* pad) {
    if (pad->moving == 0) return Action{ACT_NONE, Command{}};
    if (pad->ticks < PAD_REPEAT_TICKS) pad->ticks++;
    if (pad->ticks < PAD_REPEAT_TICKS) return Action{ACT_NONE, Command{}};
    return command(pad->moving);
}

const char* const player_names[PLAYERS] = {"left", "right"};
// The order here is the second index of KeyTable and of action_commands. Moving an entry means
// moving it in both, and in the rows of keys_default.
const char* const action_names[PLAYER_ACTIONS] = {"up", "down", "left", "right", "swap", "quake"};
const int32_t action_commands[PLAYER_ACTIONS] = {CMD_UP, CMD_DOWN, CMD_LEFT, CMD_RIGHT, CMD_SWAP, CMD_QUAKE};

KeyTable keys_default() {
    return KeyTable{{{SDLK_w, SDLK_s, SDLK_a, SDLK_d, SDLK_f, SDLK_q},
                     {SDLK_UP, SDLK_DOWN, SDLK_LEFT, SDLK_RIGHT, SDLK_RETURN, SDLK_RSHIFT}}};
}

struct KeyName {
    const char* name;
    SDLKey key;
};

// The keys a player may take, by the names the settings give them; letters and digits are
// their own names, found apart.
static const KeyName key_names[] = {
    {"space", SDLK_SPACE},          {"return", SDLK_RETURN},         {"tab", SDLK_TAB},
    {"backspace", SDLK_BACKSPACE},  {"up", SDLK_UP},                 {"down", SDLK_DOWN},
    {"left", SDLK_LEFT},            {"right", SDLK_RIGHT},           {"insert", SDLK_INSERT},
    {"delete", SDLK_DELETE},        {"home", SDLK_HOME},             {"end", SDLK_END},
    {"page up", SDLK_PAGEUP},       {"page down", SDLK_PAGEDOWN},    {"left shift", SDLK_LSHIFT},
    {"right shift", SDLK_RSHIFT},   {"left ctrl", SDLK_LCTRL},       {"right ctrl", SDLK_RCTRL},
    {"left alt", SDLK_LALT},        {"right alt", SDLK_RALT},        {"comma", SDLK_COMMA},
    {"period", SDLK_PERIOD},        {"slash", SDLK_SLASH},           {"semicolon", SDLK_SEMICOLON},
    {"quote", SDLK_QUOTE},          {"left bracket", SDLK_LEFTBRACKET}, {"right bracket", SDLK_RIGHTBRACKET},
    {"backslash", SDLK_BACKSLASH},  {"backquote", SDLK_BACKQUOTE},   {"keypad 0", SDLK_KP0},
    {"keypad 1", SDLK_KP1},         {"keypad 2", SDLK_KP2},          {"keypad 3", SDLK_KP3},
    {"keypad 4", SDLK_KP4},         {"keypad 5", SDLK_KP5},          {"keypad 6", SDLK_KP6},
    {"keypad 7", SDLK_KP7},         {"keypad 8", SDLK_KP8},          {"keypad 9", SDLK_KP9},
    {"keypad period", SDLK_KP_PERIOD}, {"keypad divide", SDLK_KP_DIVIDE}, {"keypad multiply", SDLK_KP_MULTIPLY},
    {"keypad minus", SDLK_KP_MINUS}, {"keypad plus", SDLK_KP_PLUS},  {"keypad enter", SDLK_KP_ENTER},
};

SDLKey key_named(const std::string& name) {
    // SDL numbers these keys by their ASCII codes, so the character is the key. Capitals aren't
    // accepted: "W" gives SDLK_UNKNOWN.
    if (name.size() == 1 && ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= '0' && name[0] <= '9')))
        return (SDLKey)name[0];
    for (const KeyName& k : key_names)
        if (name == k.name) return k.key;
    return SDLK_UNKNOWN;
}

std::string key_name(SDLKey key) {
    if ((key >= SDLK_a && key <= SDLK_z) || (key >= SDLK_0 && key <= SDLK_9)) return std::string(1, (char)key);
    for (const KeyName& k : key_names)
        if (key == k.key) return k.name;
    return "none";
}

static int32_t index_of(const char* const* names, int32_t count, const std::string& name) {
    for (int32_t i = 0; i < count; i++)
        if (name == names[i]) return i;
    return -1;
}

// Everything is checked before the first write, which is how a refusal leaves the table as it was.
// `why` must not be null; after a success it is empty, or tells of the action that lost its key.
bool keys_apply(KeyTable* table, const std::string& setting, std::string* why) {
    size_t first = setting.find(' ');
    // With no first space `second` is npos as well, so the one test below catches either space
    // missing.
    size_t second = first == std::string::npos ? first : setting.find(' ', first + 1);
    if (second == std::string::npos) {
        *why = "a key is set as 'key PLAYER ACTION KEY', not 'key " + setting + "'";
        return false;
    }
    std::string player = setting.substr(0, first), action = setting.substr(first + 1, second - first - 1);
    // The key's name is all that follows the second space, as names may hold spaces themselves:
    // "left up page up" splits at 4 and 7 into "left", "up" and "page up".
    std::string name = setting.substr(second + 1);
    int32_t p = index_of(player_names, PLAYERS, player), a = index_of(action_names, PLAYER_ACTIONS, action);
    SDLKey key = key_named(name);
    if (p < 0) {
        *why = "'" + player + "' is no player: the players are left and right";
        return false;
    }
    if (a < 0) {
        *why = "'" + action + "' is no player's action: they are up, down, left, right, swap and quake";
        return false;
    }
    // Tested last because the message looks up the present key, which needs `p` and `a` to be
    // valid indexes.
    if (key == SDLK_UNKNOWN) {
        *why = "'" + name + "' is not a key it knows; the " + player + " player's " + action + " stays " +
               key_name(table->keys[p][a]);
        return false;
    }
    why->clear();
    // Keeps a key on one action at most, so race_action's search order can't matter. The action's
    // own place is skipped, so setting the key it already has takes nothing away. From the
    // defaults, "left swap up" clears the right player's up.
    for (int32_t op = 0; op < PLAYERS; op++)
        for (int32_t oa = 0; oa < PLAYER_ACTIONS; oa++)
            if (table->keys[op][oa] == key && (op != p || oa != a)) {
                table->keys[op][oa] = SDLK_UNKNOWN;
                *why = name + " was the " + player_names[op] + " player's " + action_names[oa] + ", which now has no key";
            }
    table->keys[p][a] = key;
    return true;
}

std::string keys_text(const KeyTable* table) {
    std::string text;
    for (int32_t p = 0; p < PLAYERS; p++)
        for (int32_t a = 0; a < PLAYER_ACTIONS; a++)
            text += std::string("key ") + player_names[p] + " " + action_names[a] + " " + key_name(table->keys[p][a]) + "\n";
    return text;
}

// The keys of the race as a whole, after the players' own.
static const KeyBinding race_keys[] = {
    {SDLK_ESCAPE, ACT_QUIT, 0},      {SDLK_MINUS, ACT_VOLUME_DOWN, 0}, {SDLK_EQUALS, ACT_VOLUME_UP, 0},
    {SDLK_m, ACT_MUTE, 0},           {SDLK_p, ACT_COMMAND, CMD_PAUSE}, {SDLK_n, ACT_COMMAND, CMD_NEW_GAME},
    {SDLK_F11, ACT_FULLSCREEN, 0},
};

static const RaceAction NOTHING = {-1, Action{ACT_NONE, Command{}}};

// The board under a pointer at x of the race's frame, and x within it; -1 over the strip.
static int32_t board_at(int32_t x, int32_t* inside) {
    *inside = x;
    // The left board covers x 0 to 194, the strip 195 to 224, and the right board starts at 225.
    // So 210 leaves -15 and gives -1, while 305 is 80 within the right board.
    if (x < 195) return PLAYER_LEFT;
    *inside = x - (195 + 30);
    return *inside >= 0 ? PLAYER_RIGHT : -1;
}

// A pad's action is its board's when it moves, swaps or quakes; the race's otherwise.
static RaceAction from_pad(int32_t board, Action action) {
    if (action.kind == ACT_NONE) return NOTHING;
    // New game and pause concern both boards, so they go out with board -1 though they are
    // commands.
    bool own = action.kind == ACT_COMMAND && action.command.kind != CMD_NEW_GAME && action.command.kind != CMD_PAUSE;
    return RaceAction{own ? board : -1, action};
}

RaceAction race_action(const KeyTable* table, RaceInput* input, const SDL_Event* event) {
    switch (event->type) {
    case SDL_KEYDOWN:
        if (event->key.state != SDL_PRESSED) break;
        // Searched before race_keys, so a player who takes p or m has it as their own key and it
        // no longer pauses or mutes.
        for (int32_t p = 0; p < PLAYERS; p++)
            for (int32_t a = 0; a < PLAYER_ACTIONS; a++)
                if (table->keys[p][a] != SDLK_UNKNOWN && table->keys[p][a] == event->key.keysym.sym) {
                    if (!is_direction(action_commands[a])) return RaceAction{p, command(action_commands[a])};
                    // SDL's own repeat of a held key is the same direction again: nothing.
                    Action moved = hold(&input->keys[p], 0, action_commands[a]);
                    // Returns even when nothing moved, so that a player's held key never falls
                    // through to race_keys.
                    return moved.kind == ACT_NONE ? NOTHING : RaceAction{p, moved};
                }
        for (const KeyBinding& binding : race_keys)
            if (binding.key == event->key.keysym.sym)
                return RaceAction{-1, Action{binding.action, Command{binding.command, 0, 0}}};
        break;
    case SDL_KEYUP:
        // Each player's keys use slot 0 alone, which holds the latest direction. Only that
        // direction's key clears it: with w then d pressed, releasing w leaves d repeating.
        for (int32_t p = 0; p < PLAYERS; p++)
            for (int32_t a = 0; a < PLAYER_ACTIONS; a++)
                if (table->keys[p][a] == event->key.keysym.sym && input->keys[p].held[0] == action_commands[a])
                    hold(&input->keys[p], 0, 0);
        break;
    case SDL_MOUSEMOTION: {
        int32_t x;
        input->pointer_board = board_at(event->motion.x, &x);
        if (input->pointer_board < 0) break;
        return RaceAction{input->pointer_board,
                          Action{ACT_COMMAND, Command{CMD_POINT, (x - 16) / 32, (int32_t)event->motion.y / 32}}};
    }
    case SDL_MOUSEBUTTONDOWN: {
        int32_t x;
        // The click is placed by its own coordinates, not by `pointer_board`; one on the strip
        // does nothing and leaves `pointer_board` as it was.
        int32_t board = board_at(event->button.x, &x);
        if (board < 0) break;
        input->pointer_board = board;
        return RaceAction{board, command(CMD_SWAP)};
    }
    case SDL_JOYHATMOTION:
    case SDL_JOYAXISMOTION:
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP:
        // The player's number is also SDL's number for their pad, so pad 0 is the left board's and
        // pad 1 the right's.
        for (int32_t p = 0; p < PLAYERS; p++) {
            RaceAction a = from_pad(p, pad_action_of(&input->pads[p], p, event));
            if (a.action.kind != ACT_NONE) return a;
        }
        break;
    case SDL_QUIT:
        return RaceAction{-1, Action{ACT_QUIT, Command{}}};
    case SDL_USEREVENT:
        return RaceAction{-1, Action{ACT_TICK, Command{CMD_TICK, 0, 0}}};
    default:
        break;
    }
    return NOTHING;
}

RaceAction race_pad_repeat(RaceInput* input, int32_t board) {
    // Both are called every tick, so that each counts its own ticks; the key's goes first.
    Action key = pad_repeat(&input->keys[board]);
    Action pad = pad_repeat(&input->pads[board]);
    // When both are due the pad's step is dropped, so key and pad held together move the cursor
    // once a tick, not twice.
    Action a = key.kind != ACT_NONE ? key : pad;
    return a.kind == ACT_NONE ? NOTHING : RaceAction{board, a};
}
