// The race's strip, help and prompt, and the small font they are written in: the classic 5 x 7 shapes
// of a character display, each row of a character five bits, the leftmost the highest.
#include "strip.h"

#include <algorithm>
#include <cstdio>

// Rows run from the top down. The character is stored beside its shape, so the table below can be
// in any order.
struct Glyph {
    char c;
    uint8_t rows[GLYPH_H];
};

// A character without an entry draws nothing but still takes up its place in a line. Text is read
// byte by byte, so a UTF-8 character of two bytes leaves two blank places.
static const Glyph font[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'A', {0x0E, 0x11, 0x11, 0x11, 0x1F, 0x11, 0x11}}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}}, {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}}, {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}}, {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'a', {0x00, 0x00, 0x0E, 0x01, 0x0F, 0x11, 0x0F}}, {'b', {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x1E}},
    {'c', {0x00, 0x00, 0x0E, 0x10, 0x10, 0x11, 0x0E}}, {'d', {0x01, 0x01, 0x0D, 0x13, 0x11, 0x11, 0x0F}},
    {'e', {0x00, 0x00, 0x0E, 0x11, 0x1F, 0x10, 0x0E}}, {'f', {0x06, 0x09, 0x08, 0x1C, 0x08, 0x08, 0x08}},
    {'g', {0x00, 0x0F, 0x11, 0x11, 0x0F, 0x01, 0x0E}}, {'h', {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x11}},
    {'i', {0x04, 0x00, 0x0C, 0x04, 0x04, 0x04, 0x0E}}, {'j', {0x02, 0x00, 0x06, 0x02, 0x02, 0x12, 0x0C}},
    {'k', {0x10, 0x10, 0x12, 0x14, 0x18, 0x14, 0x12}}, {'l', {0x0C, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'m', {0x00, 0x00, 0x1A, 0x15, 0x15, 0x11, 0x11}}, {'n', {0x00, 0x00, 0x16, 0x19, 0x11, 0x11, 0x11}},
    {'o', {0x00, 0x00, 0x0E, 0x11, 0x11, 0x11, 0x0E}}, {'p', {0x00, 0x00, 0x1E, 0x11, 0x1E, 0x10, 0x10}},
    {'q', {0x00, 0x00, 0x0D, 0x13, 0x0F, 0x01, 0x01}}, {'r', {0x00, 0x00, 0x16, 0x19, 0x10, 0x10, 0x10}},
    {'s', {0x00, 0x00, 0x0E, 0x10, 0x0E, 0x01, 0x1E}}, {'t', {0x08, 0x08, 0x1C, 0x08, 0x08, 0x09, 0x06}},
    {'u', {0x00, 0x00, 0x11, 0x11, 0x11, 0x13, 0x0D}}, {'v', {0x00, 0x00, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'w', {0x00, 0x00, 0x11, 0x11, 0x15, 0x15, 0x0A}}, {'x', {0x00, 0x00, 0x11, 0x0A, 0x04, 0x0A, 0x11}},
    {'y', {0x00, 0x00, 0x11, 0x11, 0x0F, 0x01, 0x0E}}, {'z', {0x00, 0x00, 0x1F, 0x02, 0x04, 0x08, 0x1F}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}}, {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}}, {',', {0x00, 0x00, 0x00, 0x00, 0x0C, 0x04, 0x08}},
    {'/', {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00}}, {'[', {0x0E, 0x08, 0x08, 0x08, 0x08, 0x08, 0x0E}},
    {']', {0x0E, 0x02, 0x02, 0x02, 0x02, 0x02, 0x0E}}, {'=', {0x00, 0x00, 0x1F, 0x00, 0x1F, 0x00, 0x00}},
    {'+', {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00}}, {'\'', {0x0C, 0x04, 0x08, 0x00, 0x00, 0x00, 0x00}},
    {'#', {0x0A, 0x0A, 0x1F, 0x0A, 0x1F, 0x0A, 0x0A}}, {'_', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F}},
    {'?', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04}}, {'!', {0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04}},
};

bool glyph_pixel(char c, int32_t gx, int32_t gy) {
    // Checked before the row is indexed and shifted, so a caller may ask about a pixel outside the
    // glyph, such as the gap between characters, and gets false.
    if (gx < 0 || gx >= GLYPH_W || gy < 0 || gy >= GLYPH_H) return false;
    // The table is searched from the start for every pixel asked about, and the first match
    // decides. Column 0 is read from the highest of the GLYPH_W bits, hence the shift by GLYPH_W -
    // 1 - gx.
    for (const Glyph& g : font)
        if (g.c == c) return (g.rows[gy] >> (GLYPH_W - 1 - gx)) & 1;
    return false;
}

// SDL clips the rectangle to the surface, so text that runs over an edge is cut there. The width
// and height must not be negative, since the unsigned casts would turn them into very large sizes.
static void fill(SDL_Surface* surface, int32_t x, int32_t y, int32_t w, int32_t h, Uint32 colour) {
    SDL_Rect r = {(Sint16)x, (Sint16)y, (Uint16)w, (Uint16)h};
    SDL_FillRect(surface, &r, colour);
}

// Each glyph is turned a quarter clockwise: its top row becomes the rightmost column, and its
// columns run downwards. With a 5 x 7 glyph at size 2, the top left dot of the second character
// lands at x + 12, y + 12. `x` is therefore the edge at the feet of the letters, not at their
// heads.
void draw_text_down(SDL_Surface* surface, int32_t x, int32_t y, const std::string& text, Uint32 colour, int32_t size) {
    for (size_t i = 0; i < text.size(); i++)
        for (int32_t gy = 0; gy < GLYPH_H; gy++)
            for (int32_t gx = 0; gx < GLYPH_W; gx++)
                if (glyph_pixel(text[i], gx, gy))
                    fill(surface, x + (GLYPH_H - 1 - gy) * size, y + ((int32_t)i * (GLYPH_W + 1) + gx) * size, size,
                         size, colour);
}

// Every character takes GLYPH_W + 1 columns, the last one blank, so a text's visible width is one
// `size` less than its characters' full advance. Callers that centre text subtract that gap. Only
// set pixels are painted, so the background has to be filled first.
void draw_text_across(SDL_Surface* surface, int32_t x, int32_t y, const std::string& text, Uint32 colour, int32_t size) {
    for (size_t i = 0; i < text.size(); i++)
        for (int32_t gy = 0; gy < GLYPH_H; gy++)
            for (int32_t gx = 0; gx < GLYPH_W; gx++)
                if (glyph_pixel(text[i], gx, gy))
                    fill(surface, x + ((int32_t)i * (GLYPH_W + 1) + gx) * size, y + gy * size, size, size, colour);
}

std::string strip_time(int32_t ticks) {
    // There are 25 ticks to a second, and a part of a second is dropped: 1900 ticks are 76
    // seconds, shown as "1:16". Minutes simply go on past 59, as there is no hour field.
    int32_t seconds = ticks / 25;
    char text[32];
    snprintf(text, sizeof text, "%d:%02d", (int)(seconds / 60), (int)(seconds % 60));
    return text;
}

std::string strip_result(int32_t left, int32_t right) {
    if (left == right) return "A draw";
    // The larger is always the one subtracted from, so the margin is positive; 120 against 85
    // gives "Left wins by 35 points".
    int32_t by = left > right ? left - right : right - left;
    return std::string(left > right ? "Left" : "Right") + " wins by " + std::to_string(by) + (by == 1 ? " point" : " points");
}

std::string strip_points_line(const StripState* s) {
    return "Left " + std::to_string(s->left_points) + "  Right " + std::to_string(s->right_points);
}

std::string strip_lead_line(const StripState* s) {
    // The order of the tests matters: before the start neither points nor clock are shown, and
    // once the race is over the result replaces the lead.
    if (!s->started) return "n starts the race";
    if (s->over) return strip_result(s->left_points, s->right_points) + "  " + strip_time(s->ticks);
    const char* lead = s->left_points > s->right_points   ? "Left leads"
                       : s->right_points > s->left_points ? "Right leads"
                                                          : "Even";
    return std::string(lead) + "  " + strip_time(s->ticks);
}

static void draw_strip_lines(SDL_Surface* surface, int32_t x, const std::string& first, const std::string& second) {
    // The strip is cleared over the surface's whole height first, so nothing of a longer earlier
    // line stays behind. Colours are mapped for this surface's own pixel format.
    fill(surface, x, 0, STRIP_W, surface->h, SDL_MapRGB(surface->format, 24, 24, 40));
    Uint32 light = SDL_MapRGB(surface->format, 235, 235, 235);
    Uint32 gold = SDL_MapRGB(surface->format, 255, 208, 64);
    draw_text_down(surface, x + STRIP_LINE_X[0], STRIP_LINE_Y, first, light, TEXT_SIZE);
    draw_text_down(surface, x + STRIP_LINE_X[1], STRIP_LINE_Y, second, gold, TEXT_SIZE);
}

void draw_strip(SDL_Surface* surface, int32_t x, const StripState* state) {
    draw_strip_lines(surface, x, strip_points_line(state), strip_lead_line(state));
}

// The names the strip has room for beside both players' points.
constexpr size_t STRIP_NAME_MOST = 12;

// The limit counts bytes, and the cut is made without a mark. An empty name gives `none` instead,
// so the points beside it still have something to belong to.
static std::string strip_name(const std::string& name, const char* none) {
    if (name.empty()) return none;
    return name.size() > STRIP_NAME_MOST ? name.substr(0, STRIP_NAME_MOST) : name;
}

std::string strip_online_points_line(const OnlineStripState* s) {
    return strip_name(s->names[0], "?") + " " + std::to_string(s->points[0]) + "  " + strip_name(s->names[1], "?") + " " +
           std::to_string(s->points[1]);
}

std::string strip_online_lead_line(const OnlineStripState* s) {
    // Words in `said` take the place of both the lead and the clock; the count of watchers is
    // added after either.
    std::string line = s->said;
    if (line.empty()) {
        // Equal points leave the pointer null, which is what selects "Even" below. With 45 points
        // to 30, 1900 ticks and two spectators, a first player called RED gives "RED leads  1:16
        // 2 watching".
        const std::string* leader = s->points[0] > s->points[1] ? &s->names[0] : s->points[1] > s->points[0] ? &s->names[1] : nullptr;
        line = (leader ? strip_name(*leader, "?") + " leads" : std::string("Even")) + "  " + strip_time(s->ticks);
    }
    if (s->spectators > 0) line += "  " + std::to_string(s->spectators) + " watching";
    return line;
}

void draw_online_strip(SDL_Surface* surface, int32_t x, const OnlineStripState* state) {
    draw_strip_lines(surface, x, strip_online_points_line(state), strip_online_lead_line(state));
}

std::vector<std::string> strip_wrap(const std::string& text, size_t width) {
    std::vector<std::string> lines;
    size_t at = 0;
    // A width of 0 gives no lines at all; without that test the position would never move on.
    while (at < text.size() && width > 0) {
        size_t end = at + width;
        if (end >= text.size()) {
            lines.push_back(text.substr(at));
            break;
        }
        // A link breaks before its fragment, words at a space.
        size_t space = text.rfind(' ', end);
        // The search includes the character at `end` itself, so a word that exactly fills the
        // width stays whole: "hello world" at width 5 gives "hello" and "world".
        size_t hash = text.rfind('#', end);
        // A break must lie beyond the line's start, or an empty line would be added without
        // progress. A space is preferred even to a later '#', and with neither the text is cut at
        // the full width.
        if (space != std::string::npos && space > at)
            end = space;
        else if (hash != std::string::npos && hash > at)
            end = hash;
        // The line stops short of the break character. A '#' then opens the next line, while
        // spaces are skipped, so no line after the first starts with one.
        lines.push_back(text.substr(at, end - at));
        at = end;
        while (at < text.size() && text[at] == ' ') at++;
    }
    return lines;
}

// The board's width, not the surface's: the page draws a board straight onto the race's canvas.
constexpr int32_t BAND_BOARD_W = RACE_RIGHT_X - STRIP_W;

void draw_board_band(SDL_Surface* board, const std::string* lines, int32_t count) {
    if (count <= 0) return;
    // Lines past the third are left out. With none, the function has already returned and the
    // board is untouched.
    if (count > 3) count = 3;
    constexpr int32_t LINE_H = GLYPH_H * TEXT_SIZE + 4;
    // Never less than the prompt's band: it covers the board's own "press S" in a game over.
    int32_t h = std::max(RACE_PROMPT_H, 8 + count * LINE_H);
    fill(board, 0, RACE_PROMPT_Y, BAND_BOARD_W, h, SDL_MapRGB(board->format, 16, 16, 28));
    Uint32 gold = SDL_MapRGB(board->format, 255, 208, 64);
    // Adding 4 discounts the gap below the last line, so the visible text is what sits centred in
    // the band.
    int32_t top = RACE_PROMPT_Y + (h - count * LINE_H + 4) / 2;
    // One size for all the lines: the smaller one when any line needs it.
    int32_t size = TEXT_SIZE;
    for (int32_t i = 0; i < count; i++)
        if ((int32_t)lines[i].size() * TEXT_ADVANCE - TEXT_SIZE > BAND_BOARD_W - 4) size = 1;
    for (int32_t i = 0; i < count; i++) {
        int32_t width = (int32_t)lines[i].size() * (GLYPH_W + 1) * size - size;
        // Lines keep the larger size's spacing even when drawn small, so small ones are lowered by
        // half a glyph to sit near the middle of their slot.
        int32_t y = top + i * LINE_H + (size == TEXT_SIZE ? 0 : GLYPH_H / 2);
        draw_text_across(board, (BAND_BOARD_W - width) / 2, y, lines[i], gold, size);
    }
}

void draw_countdown(SDL_Surface* board, int32_t digit) {
    constexpr int32_t SIZE = 10;
    std::string text = std::to_string(digit);
    // A single digit of five columns is 50 pixels wide at this size, and the box around it, with
    // 12 pixels on every side, is 74 by 94.
    int32_t width = (int32_t)text.size() * (GLYPH_W + 1) * SIZE - SIZE;
    int32_t x = (BAND_BOARD_W - width) / 2, y = 280;
    fill(board, x - 12, y - 12, width + 24, GLYPH_H * SIZE + 24, SDL_MapRGB(board->format, 16, 16, 28));
    draw_text_across(board, x, y, text, SDL_MapRGB(board->format, 255, 208, 64), SIZE);
}

void draw_race_help(SDL_Surface* surface, int32_t x, const std::string* lines, int32_t count) {
    // The panel is 195 pixels wide, and nothing here wraps or cuts the text to it. From the margin
    // of 8 there is room for 31 characters at size 1 and 15 at size 2, so longer lines have to be
    // split beforehand, as strip_wrap() can do.
    fill(surface, x, 0, 195, surface->h, SDL_MapRGB(surface->format, 16, 16, 28));
    Uint32 light = SDL_MapRGB(surface->format, 235, 235, 235);
    Uint32 gold = SDL_MapRGB(surface->format, 255, 208, 64);
    // The first line, the player's name, twice the size of the keys under it.
    if (count > 0) draw_text_across(surface, x + 8, 24, lines[0], gold, 2);
    // The first of these lines is at 58, clear of the heading, which ends at 38; each further one
    // is 14 pixels lower.
    for (int32_t i = 1; i < count; i++) draw_text_across(surface, x + 8, 44 + i * 14, lines[i], light, 1);
}

// `escape` is used only for someone watching, who is not offered another race; a player's prompt
// ignores it.
std::string race_prompt(bool watching, const std::string& escape) { return watching ? escape : "n: race again"; }

void draw_race_prompt(SDL_Surface* board, const std::string& text) {
    // The board's width, not the surface's: the page draws a board straight onto the race's canvas.
    constexpr int32_t BOARD_W = RACE_RIGHT_X - STRIP_W;
    // This covers the same place as draw_board_band(), which starts at the same height and is
    // never lower than this band, so whichever is drawn later is the one seen.
    fill(board, 0, RACE_PROMPT_Y, BOARD_W, RACE_PROMPT_H, SDL_MapRGB(board->format, 16, 16, 28));
    // The gap after the last character is taken off before centring. Unlike draw_board_band(),
    // this never falls back to the small size, so the text has to fit the board at TEXT_SIZE.
    int32_t width = (int32_t)text.size() * TEXT_ADVANCE - TEXT_SIZE;
    draw_text_across(board, (BOARD_W - width) / 2, RACE_PROMPT_Y + (RACE_PROMPT_H - GLYPH_H * TEXT_SIZE) / 2, text,
                     SDL_MapRGB(board->format, 255, 208, 64), TEXT_SIZE);
}
