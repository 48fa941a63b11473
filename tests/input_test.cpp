// The shell's reading of SDL events: the key table, the mouse arithmetic and the volume keys.
#include <gtest/gtest.h>

#include "app/input.h"

namespace {

SDL_Event key(SDLKey sym, Uint8 state = SDL_PRESSED, SDLMod mod = KMOD_NONE, Uint8 type = SDL_KEYDOWN) {
    SDL_Event e = {};
    e.type = type;
    e.key.type = type;
    e.key.state = state;
    e.key.keysym.sym = sym;
    e.key.keysym.mod = mod;
    return e;
}

struct KeyCase {
    SDLKey sym;
    int32_t action, command;
};

TEST(Input, EveryKeyOfTheTableWithAndWithoutModifiers) {
    const KeyCase table[] = {
        {SDLK_ESCAPE, ACT_QUIT, -1},       {SDLK_SPACE, ACT_COMMAND, CMD_SWAP},
        {SDLK_MINUS, ACT_VOLUME_DOWN, -1}, {SDLK_EQUALS, ACT_VOLUME_UP, -1},
        {SDLK_e, ACT_COMMAND, CMD_QUAKE},  {SDLK_h, ACT_COMMAND, CMD_LEFT},
        {SDLK_j, ACT_COMMAND, CMD_DOWN},   {SDLK_k, ACT_COMMAND, CMD_UP},
        {SDLK_l, ACT_COMMAND, CMD_RIGHT},  {SDLK_m, ACT_MUTE, -1},
        {SDLK_p, ACT_COMMAND, CMD_PAUSE},  {SDLK_s, ACT_COMMAND, CMD_NEW_GAME},
        {SDLK_UP, ACT_COMMAND, CMD_UP},    {SDLK_DOWN, ACT_COMMAND, CMD_DOWN},
        {SDLK_RIGHT, ACT_COMMAND, CMD_RIGHT}, {SDLK_LEFT, ACT_COMMAND, CMD_LEFT},
        {SDLK_a, ACT_NONE, -1},            {SDLK_RETURN, ACT_NONE, -1},
        {SDLK_LSHIFT, ACT_NONE, -1},       {SDLK_F1, ACT_NONE, -1},
    };
    for (const KeyCase& k : table)
        for (SDLMod mod : {KMOD_NONE, KMOD_LSHIFT, SDLMod(KMOD_CTRL), KMOD_CAPS}) {
            SDL_Event e = key(k.sym, SDL_PRESSED, mod);
            Action a = input_action(&e);
            EXPECT_EQ(a.kind, k.action) << "key " << k.sym << " mod " << mod;
            if (k.command >= 0) {
                EXPECT_EQ(a.command.kind, k.command) << "key " << k.sym;
            }
        }
}

TEST(Input, KeyUpsAndReleasedKeyDownsAreIgnored) {
    SDL_Event up = key(SDLK_s, SDL_RELEASED, KMOD_NONE, SDL_KEYUP);
    SDL_Event odd = key(SDLK_s, SDL_RELEASED);
    EXPECT_EQ(input_action(&up).kind, ACT_NONE);
    EXPECT_EQ(input_action(&odd).kind, ACT_NONE);
}

TEST(Input, ThePointerGivesAColumnAndARowForTheGameToClamp) {
    struct Case {
        Uint16 x, y;
        int32_t col, row;
    };
    for (Case k : {Case{0, 0, 0, 0}, Case{15, 31, 0, 0}, Case{16, 32, 0, 1}, Case{47, 63, 0, 1}, Case{48, 64, 1, 2},
                   Case{175, 511, 4, 15}, Case{176, 512, 5, 16}, Case{194, 514, 5, 16}}) {
        SDL_Event e = {};
        e.type = SDL_MOUSEMOTION;
        e.motion.x = k.x;
        e.motion.y = k.y;
        Action a = input_action(&e);
        EXPECT_EQ(a.kind, ACT_COMMAND);
        EXPECT_EQ(a.command.kind, CMD_POINT);
        EXPECT_EQ(a.command.col, k.col) << "x " << k.x;
        EXPECT_EQ(a.command.row, k.row) << "y " << k.y;
    }
}

TEST(Input, AnyButtonSwapsAndReleasingDoesNothing) {
    for (Uint8 button : {SDL_BUTTON_LEFT, SDL_BUTTON_MIDDLE, SDL_BUTTON_RIGHT, SDL_BUTTON_WHEELUP, SDL_BUTTON_WHEELDOWN}) {
        SDL_Event e = {};
        e.type = SDL_MOUSEBUTTONDOWN;
        e.button.button = button;
        EXPECT_EQ(input_action(&e).command.kind, CMD_SWAP);
        e.type = SDL_MOUSEBUTTONUP;
        EXPECT_EQ(input_action(&e).kind, ACT_NONE);
    }
}

TEST(Input, TimerQuitAndOtherEvents) {
    SDL_Event e = {};
    e.type = SDL_USEREVENT;
    e.user.code = 7;
    Action tick = input_action(&e);
    EXPECT_EQ(tick.kind, ACT_TICK);
    EXPECT_EQ(tick.command.kind, CMD_TICK);
    e.type = SDL_QUIT;
    EXPECT_EQ(input_action(&e).kind, ACT_QUIT);
    for (Uint8 type : {Uint8(SDL_ACTIVEEVENT), Uint8(SDL_VIDEOEXPOSE), Uint8(SDL_JOYBUTTONDOWN), Uint8(SDL_USEREVENT + 1)}) {
        e.type = type;
        EXPECT_EQ(input_action(&e).kind, ACT_NONE) << "type " << (int)type;
    }
}

TEST(Input, MusicVolumeStepsByTenBetweenZeroAndFullScale) {
    struct Case {
        int32_t action, before, after;
    };
    for (Case k : {Case{ACT_VOLUME_DOWN, 64, 54}, Case{ACT_VOLUME_DOWN, 11, 1}, Case{ACT_VOLUME_DOWN, 10, 0},
                   Case{ACT_VOLUME_DOWN, 5, 0}, Case{ACT_VOLUME_DOWN, 0, 0}, Case{ACT_VOLUME_UP, 64, 74},
                   Case{ACT_VOLUME_UP, 117, 127}, Case{ACT_VOLUME_UP, 118, 128}, Case{ACT_VOLUME_UP, 128, 128},
                   Case{ACT_VOLUME_UP, 0, 10}, Case{ACT_MUTE, 90, 0}})
        EXPECT_EQ(music_volume_after(k.action, k.before), k.after) << k.action << " from " << k.before;
}

}  // namespace
