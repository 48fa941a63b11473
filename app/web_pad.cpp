// The page's pads: their buttons in the browser's standard mapping, where the d-pad is four
// buttons, and opening the first, or in a race the first two. A browser shows a pad only once it
// has been touched, so the page's wait asks again until each is there.
#include <emscripten.h>

#include "input.h"

const PadButton pad_buttons[] = {
    {0, ACT_COMMAND, CMD_SWAP},      // A, the south button
    {3, ACT_COMMAND, CMD_QUAKE},     // Y, the north button
    {4, ACT_VOLUME_DOWN, 0},         // the left shoulder
    {5, ACT_VOLUME_UP, 0},           // the right shoulder
    {8, ACT_COMMAND, CMD_NEW_GAME},  // Back, or Select
    {9, ACT_START, 0},               // Start
    {12, ACT_COMMAND, CMD_UP},       // the d-pad
    {13, ACT_COMMAND, CMD_DOWN},
    {14, ACT_COMMAND, CMD_LEFT},
    {15, ACT_COMMAND, CMD_RIGHT},
};
const int32_t pad_button_count = sizeof pad_buttons / sizeof pad_buttons[0];

static bool opened[2];
static int32_t wanted = 1;  // the pads to open: the first, or in a race the first two

void pad_open() {
    // The emulation reads the pads only for a game that started SDL with its joysticks, and its
    // own SDL_InitSubSystem does nothing.
    EM_ASM({ SDL.initFlags |= 0x200; });
    for (int32_t i = 0; i < wanted; i++)
        if (!opened[i]) opened[i] = SDL_JoystickOpen(i) != nullptr;
}

void pad_open_both() {
    wanted = 2;
    pad_open();
}
