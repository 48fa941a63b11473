// The window the game is seen in: its own 195 x 515 size, enlarged by a whole number, or the
// whole screen with the picture centred on black. The renderer always draws the game's own
// frame into `screen`; where the window is bigger, that frame is a picture apart, enlarged here.
#pragma once

#include <SDL.h>

#include <cstdint>

constexpr int32_t FRAME_W = 195;  // the game's frame, in game pixels
constexpr int32_t FRAME_H = 515;

// Where the game's frame lands in the window: each game pixel a scale x scale block, the
// frame's top-left corner at (x, y).
struct View {
    int32_t scale;
    int32_t x;
    int32_t y;
};

// The largest whole scale at which the frame fits a w x h screen, 1 at the least, centred.
View view_for_screen(int32_t w, int32_t h);

// The scale to open the window at: `scale` when the window fits the w x h screen or the screen's
// size is unknown (0), else the largest that fits, 1 at the least.
int32_t fitting_scale(int32_t scale, int32_t w, int32_t h);

// Moves a mouse event's window coordinates to the game pixel under them, clamped to the frame.
void map_pointer(SDL_Event* event, View view);

// Copies `frame` into `window` with each pixel as a view.scale square block, from (view.x, view.y);
// both surfaces of one pixel format, and the block wholly inside `window`.
void enlarge(SDL_Surface* frame, SDL_Surface* window, View view);

// Makes the frame w x h game pixels (the race's two boards and their strip) rather than the one
// board's; called before display_open.
void display_set_frame(int32_t w, int32_t h);

// Opens the window at `scale`, or full screen when asked and allowed, and sets `screen`; leaves
// `screen` empty when no video mode can be set.
void display_open(int32_t scale, bool fullscreen);

// Shows the frame just drawn into `screen`, enlarged where the window is bigger.
void display_present();

// Full screen to the window at its scale, or the window to full screen.
void display_toggle_fullscreen();

// A mouse event's coordinates as the game pixel under the pointer.
void display_map_pointer(SDL_Event* event);

// Begins drawing a race's board whose frame lands at (x, 0) of `screen`, the race's frame: gives
// the surface to draw that board's own frame into, from (0, 0), or null when there is none.
SDL_Surface* display_board_begin(int32_t x);

// Puts the board just drawn in its place at (x, 0) of `screen`, the race's frame again.
void display_board_done(int32_t x);

// What Escape does here, as a race's help and its watched end say it: the desktop quits, the
// page (which has nothing to quit to) pauses.
const char* display_escape_says();

// What Escape does in a live race, which has no pause: the desktop quits; on the page it does
// nothing, so the help says nothing of it (empty).
const char* display_live_escape_says();
