// The key table, the mouse arithmetic and the first pad's directions: SDL events in, plain
// actions out.
#include "input.h"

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

int32_t music_volume_after(int32_t action, int32_t current) {
    switch (action) {
    case ACT_VOLUME_DOWN: return current < 11 ? 0 : current - 10;
    case ACT_VOLUME_UP: return current >= 118 ? 128 : current + 10;
    case ACT_MUTE: return 0;
    default: return current;
    }
}

Command start_command(int32_t state) {
    bool playing = state == ST_RUNNING || state == ST_PAUSED;
    return Command{playing ? CMD_PAUSE : CMD_NEW_GAME, 0, 0};
}

static bool is_direction(int32_t command) { return command >= CMD_UP && command <= CMD_RIGHT; }

// A source takes up a direction or lets one go: a new direction moves at once and starts its
// repeat; letting go hands the repeat to a direction another source still holds.
static Action hold(PadState* pad, int32_t source, int32_t direction) {
    int32_t before = pad->held[source];
    pad->held[source] = direction;
    if (direction == before) return Action{ACT_NONE, Command{}};
    if (direction != 0) {
        pad->moving = direction;
        pad->ticks = 0;
        return command(direction);
    }
    if (pad->moving == before) {
        pad->moving = 0;
        for (int32_t other : pad->held)
            if (other != 0) pad->moving = other, pad->ticks = 0;
    }
    return Action{ACT_NONE, Command{}};
}

// A diagonal keeps whichever of its two directions was held already, or else goes sideways.
static int32_t hat_direction(Uint8 value, int32_t before) {
    int32_t vertical = value & SDL_HAT_UP ? CMD_UP : value & SDL_HAT_DOWN ? CMD_DOWN : 0;
    int32_t sideways = value & SDL_HAT_LEFT ? CMD_LEFT : value & SDL_HAT_RIGHT ? CMD_RIGHT : 0;
    if (vertical && sideways) return before == vertical ? vertical : sideways;
    return vertical ? vertical : sideways;
}

// The axis the stick leans along the more, once past the dead zone; SDL's y grows downward.
static int32_t stick_direction(const PadState* pad) {
    int32_t ax = pad->stick_x < 0 ? -pad->stick_x : pad->stick_x;
    int32_t ay = pad->stick_y < 0 ? -pad->stick_y : pad->stick_y;
    if (ax <= PAD_DEAD_ZONE && ay <= PAD_DEAD_ZONE) return 0;
    if (ax >= ay) return pad->stick_x > 0 ? CMD_RIGHT : CMD_LEFT;
    return pad->stick_y > 0 ? CMD_DOWN : CMD_UP;
}

Action pad_action(PadState* pad, const SDL_Event* event) {
    switch (event->type) {
    case SDL_JOYHATMOTION:
        if (event->jhat.which != 0 || event->jhat.hat != 0) break;
        return hold(pad, PAD_HAT, hat_direction(event->jhat.value, pad->held[PAD_HAT]));
    case SDL_JOYAXISMOTION:
        if (event->jaxis.which != 0 || event->jaxis.axis > 1) break;
        (event->jaxis.axis == 0 ? pad->stick_x : pad->stick_y) = event->jaxis.value;
        return hold(pad, PAD_STICK, stick_direction(pad));
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP: {
        if (event->jbutton.which != 0) break;
        bool down = event->type == SDL_JOYBUTTONDOWN;
        for (int32_t i = 0; i < pad_button_count; i++) {
            const PadButton& b = pad_buttons[i];
            if (b.button != event->jbutton.button) continue;
            if (b.action == ACT_COMMAND && is_direction(b.command)) {
                if (down) return hold(pad, PAD_BUTTONS, b.command);
                if (pad->held[PAD_BUTTONS] == b.command) return hold(pad, PAD_BUTTONS, 0);
                break;
            }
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

Action pad_repeat(PadState* pad) {
    if (pad->moving == 0) return Action{ACT_NONE, Command{}};
    if (pad->ticks < PAD_REPEAT_TICKS) pad->ticks++;
    if (pad->ticks < PAD_REPEAT_TICKS) return Action{ACT_NONE, Command{}};
    return command(pad->moving);
}
