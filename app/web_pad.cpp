// The page's first pad: its buttons in the browser's standard mapping, where the d-pad is four
// buttons, and opening it. A browser shows a pad only once it has been touched, so the page's
// wait asks again until one is there.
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

static bool opened;

void pad_open() {
    if (opened) return;
    // The emulation reads the pads only for a game that started SDL with its joysticks, and its
    // own SDL_InitSubSystem does nothing.
    EM_ASM({ SDL.initFlags |= 0x200; });
    opened = SDL_JoystickOpen(0) != nullptr;
}

// The page has no race yet: its first pad is all it opens.
void pad_open_both() { pad_open(); }
