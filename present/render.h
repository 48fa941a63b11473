// Drawing one frame of the window from the game record, and the little state the picture
// keeps between frames: the cursor's blink and the flying score label.
#pragma once

#include <cstdint>

#include "../rules/game.h"

// The flying score label launched by a clear.
struct Popup {
    int32_t x;       // left edge, window pixels
    int32_t y;       // top edge, window pixels
    int32_t dx;      // added to x after each frame
    int32_t dy;      // added to y after each frame; negative rises
    int32_t points;  // points of the clear that launched it; picks the sprite
    bool active;     // drawn and moved only while set
};

extern Popup popup;         // the one label; a new launch replaces it
extern int32_t blink_phase; // 0..15, one step per frame; the cursor is drawn twice below 10

// Draws one sheet region at (x, y), trembling by a random offset while `shake` is not 0.
void draw_region(int32_t region, int32_t x, int32_t y, int32_t shake);

// Paints and presents one whole frame; reads the game, never changes it.
void render_frame(Game* game);
