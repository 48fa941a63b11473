// The page's display: the canvas is always the game's own frame, which the page scales as the
// screen allows, and the browser has a full screen of its own. Every surface is a canvas of the
// emulation's, whose pixels are read back only when locked, or when blitted to.
#include "display.h"

#include <emscripten.h>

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

// A race's board is drawn straight onto the canvas, its origin moved to the board's half and
// everything else clipped away: a blit to any surface but the canvas reads that surface's pixels
// back whole, which made a race's frame take the page's whole thread.
SDL_Surface* display_board_begin(int32_t x) {
    if (!screen) return nullptr;
    EM_ASM({
        var context = SDL.surfaces[$0].ctx;
        context.save();
        context.translate($1, 0);
        context.beginPath();
        context.rect(0, 0, $2, $3);
        context.clip();
    }, screen, x, FRAME_W, FRAME_H);
    return screen;
}

void display_board_done(int32_t) {
    EM_ASM({ SDL.surfaces[$0].ctx.restore(); }, screen);
}

const char* display_escape_says() { return "Escape pauses"; }

const char* display_live_escape_says() { return ""; }
