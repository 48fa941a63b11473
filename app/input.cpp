// The key table and the mouse arithmetic: SDL events in, plain actions out.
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
