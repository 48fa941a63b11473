// The page's display: the canvas is always the game's own frame, which the page scales as the
// screen allows, and the browser has a full screen of its own.
#include "display.h"

#include "../present/media.h"

static int32_t frame_w = FRAME_W, frame_h = FRAME_H;

void display_set_frame(int32_t w, int32_t h) {
    frame_w = w;
    frame_h = h;
}

void display_open(int32_t, bool) { screen = SDL_SetVideoMode(frame_w, frame_h, 0, 0); }

void display_present() {}

void display_toggle_fullscreen() {}

void display_map_pointer(SDL_Event*) {}
