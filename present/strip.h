// The race's picture beyond its two boards: the strip between them, with each player's points,
// who leads, the time played and the result, the race's help over each board before the
// first race and its prompt under each game over, a live race's band and countdown; all of it in a small font of its own, its lines read from top to bottom.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string>
#include <vector>

constexpr int32_t STRIP_W = 30;         // the strip's width, between the two 195-pixel boards
constexpr int32_t RACE_W = 195 * 2 + STRIP_W;  // the race's window, 420 x 515
constexpr int32_t RACE_RIGHT_X = 195 + STRIP_W;  // where the right board begins
constexpr int32_t GLYPH_W = 5, GLYPH_H = 7;      // one character of the font, before it is doubled
constexpr int32_t TEXT_SIZE = 2;                 // the strip's characters: each font pixel 2 x 2
constexpr int32_t TEXT_ADVANCE = (GLYPH_W + 1) * TEXT_SIZE;  // along a line of the strip, per character

// What the strip shows.
struct StripState {
    int32_t left_points, right_points;  // each board's score
    int32_t ticks;                      // the race's ticks so far: the time played
    bool over;                          // both games are over: the result instead of the lead
    bool started;                       // a race has been dealt; before it the strip asks for n
};

// The strip's two lines of text: the points, and who leads (or the result) with the time.
std::string strip_points_line(const StripState* state);
std::string strip_lead_line(const StripState* state);

// The result at the end: "Left wins by 45 points", "Right wins by 1 point" or "A draw".
std::string strip_result(int32_t left_points, int32_t right_points);

// The time played, m:ss, from ticks of 40 ms.
std::string strip_time(int32_t ticks);

// The x of each of the strip's two lines, from its left edge (read with the head tilted to the right, the
// first line is the right one), and the y they start at.
constexpr int32_t STRIP_LINE_X[2] = {1 + GLYPH_H * TEXT_SIZE, 1};
constexpr int32_t STRIP_LINE_Y = 8;

// Writes `text` at (x, y) on `surface` in `colour`, turned to read downward (the characters'
// tops toward +x), each font pixel `size` x `size`; characters the font lacks are left blank.
void draw_text_down(SDL_Surface* surface, int32_t x, int32_t y, const std::string& text, Uint32 colour, int32_t size);

// Writes `text` at (x, y) across, as any line of text, each font pixel `size` x `size`.
void draw_text_across(SDL_Surface* surface, int32_t x, int32_t y, const std::string& text, Uint32 colour, int32_t size);

// True when the font pixel (gx, gy) of character `c` is set.
bool glyph_pixel(char c, int32_t gx, int32_t gy);

// Paints the strip at x on `surface` (the race's frame), dark with its two lines of text.
void draw_strip(SDL_Surface* surface, int32_t x, const StripState* state);

// Where the board's own "press S" prompt lies in a game over, which a race covers with its own:
// in a race s moves the left player's cursor, and n starts the race over.
constexpr int32_t RACE_PROMPT_Y = 188, RACE_PROMPT_H = 40;

// What a race's board says under its game over: how to race again, or, watched, `escape`: what
// Escape does where the race is watched.
std::string race_prompt(bool watching, const std::string& escape);

// Paints `text` over the board's prompt of a game over in the board's own frame (from its
// (0, 0), whatever the surface's size), on a dark band.
void draw_race_prompt(SDL_Surface* board, const std::string& text);

// Paints a board's help for the race over the board at x: `lines`, one a row, over a dark panel.
void draw_race_help(SDL_Surface* surface, int32_t x, const std::string* lines, int32_t count);

// What the strip shows in a live race.
struct OnlineStripState {
    std::string names[2];  // the left board's player and the right's
    int32_t points[2];     // each board's score
    int32_t ticks;         // the race's ticks so far: the time played
    int32_t spectators;    // how many watch
    std::string said;      // in place of who leads: the race waiting, counting down, or its result
};

// A live race's strip: "ann 120  bob 95", the names cut to fit.
std::string strip_online_points_line(const OnlineStripState* state);

// Then what the race says, or who leads with the time; and how many watch, when any do.
std::string strip_online_lead_line(const OnlineStripState* state);

// Paints the strip at x on `surface` with a live race's two lines.
void draw_online_strip(SDL_Surface* surface, int32_t x, const OnlineStripState* state);

// Breaks `text` into lines of at most `width` characters, at spaces where it can, and a link
// before its fragment.
std::vector<std::string> strip_wrap(const std::string& text, size_t width);

// Paints `lines` (at most 3) on a dark band across the board's middle in the board's own frame,
// at the strip's size where they all fit the board's width and at half of it where not.
void draw_board_band(SDL_Surface* board, const std::string* lines, int32_t count);

// Paints the countdown's `digit` large over the board's lower middle in its own frame.
void draw_countdown(SDL_Surface* board, int32_t digit);
