// The page's display: the canvas is always the game's own frame, which the page scales as the
// screen allows, and the browser has a full screen of its own.
#include "display.h"

#include "../present/media.h"

void display_open(int32_t, bool) { screen = SDL_SetVideoMode(FRAME_W, FRAME_H, 0, 0); }

void display_present() {}

void display_toggle_fullscreen() {}

void display_map_pointer(SDL_Event*) {}
