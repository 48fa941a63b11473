// The desktop's first pad: its buttons as SDL's Linux driver numbers those of the common pads
// (the Xbox-style layout that the kernel's drivers give most of them), and opening it.
#include "input.h"

const PadButton pad_buttons[] = {
    {0, ACT_COMMAND, CMD_SWAP},      // A, the south button
    {3, ACT_COMMAND, CMD_QUAKE},     // Y, the north button
    {4, ACT_VOLUME_DOWN, 0},         // the left shoulder
    {5, ACT_VOLUME_UP, 0},           // the right shoulder
    {6, ACT_COMMAND, CMD_NEW_GAME},  // Back, or Select
    {7, ACT_START, 0},               // Start
};
const int32_t pad_button_count = sizeof pad_buttons / sizeof pad_buttons[0];

void pad_open() {
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) return;
    // With no pad, or one that will not open, the subsystem goes again: nothing is left running.
    if (SDL_NumJoysticks() < 1 || !SDL_JoystickOpen(0)) {
        SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
        return;
    }
    SDL_JoystickEventState(SDL_ENABLE);
}

void pad_open_both() {
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) return;
    int32_t opened = 0;
    for (int32_t i = 0; i < 2 && i < SDL_NumJoysticks(); i++) opened += SDL_JoystickOpen(i) != nullptr;
    if (opened == 0) {
        SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
        return;
    }
    SDL_JoystickEventState(SDL_ENABLE);
}
