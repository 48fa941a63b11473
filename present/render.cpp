// The frame renderer: background, board, cursor, score, the state's banner and the flying
// label, every sheet sprite trembling while an earthquake runs.
#include "render.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "media.h"

Popup popup = {};
int32_t blink_phase = 0;

void draw_region(int32_t region, int32_t x, int32_t y, int32_t shake) {
    if (shake != 0) {
        int32_t j = shake / 2;
        if (j < 1) j = 1;
        int32_t h = j / 2;
        // Two draws even where the offset is bound to be 0, so that a frame always takes the
        // same share of the random sequence for the same shake.
        int32_t dx = rand() % j - h;
        int32_t dy = rand() % j - h;
        x += dx;
        y += dy;
    }
    SDL_Rect dst = {(Sint16)x, (Sint16)y, 0, 0};
    if (sheet_regions[region]) {
        SDL_BlitSurface(sheet_regions[region], nullptr, screen, &dst);
    } else {
        SDL_Rect src = sprite_rects[region];
        SDL_BlitSurface(sheet, &src, screen, &dst);
    }
}

static void draw_board(const Game* game, int32_t shake) {
    bool hidden = game->state == ST_PAUSED;
    for (int32_t r = 0; r < BOARD_ROWS; r++) {
        for (int32_t c = 0; c < BOARD_COLS; c++) {
            const Cell& cell = game->cells[c][r];
            int32_t x = c * CELL_PX, y = r * CELL_PX;
            if (hidden || cell.color < 1 || cell.color > game->palette_size) {
                draw_region(RECT_EMPTY, x, y, shake);
                continue;
            }
            draw_region(RECT_BLOCK + cell.color - 1, x, y, shake);
            if (cell.burst != 0) draw_region(RECT_BURST + cell.burst - 1, x, y, shake);
        }
    }
}

static void draw_score(const Game* game, int32_t shake) {
    char text[7];
    snprintf(text, sizeof text, "%*d", 6, game->shown_score);
    size_t len = strlen(text);
    for (size_t i = 0; i < len; i++) {
        if (text[i] == ' ') continue;
        draw_region(RECT_DIGIT + (text[i] - '0'), (int32_t)i * CELL_PX, 0, shake);
    }
}

static void draw_overlay(const Game* game, int32_t shake) {
    switch (game->state) {
    case ST_TITLE:
        draw_region(RECT_PROMPT, 0, 192, shake);
        SDL_BlitSurface(help_img, nullptr, screen, nullptr);
        break;
    case ST_OVER:
        draw_region(RECT_GAME_OVER, 0, 128, shake);
        draw_region(RECT_PROMPT, 0, 192, shake);
        break;
    case ST_PAUSED:
        draw_region(RECT_PAUSED, 32, 128, shake);
        // Restarted whenever its channel falls idle, so it repeats for the whole pause.
        if (audio_ok && Mix_Playing(PAUSE_CHANNEL) == 0)
            Mix_PlayChannelTimed(PAUSE_CHANNEL, sounds[SND_PAUSE].chunk, 0, -1);
        break;
    default:
        break;
    }
}

static void fly_popup(int32_t shake) {
    if (!popup.active) return;
    int32_t region = popup.points == 5    ? RECT_POP5
                     : popup.points == 10 ? RECT_POP10
                     : popup.points == 15 ? RECT_POP15
                                          : -1;
    if (region >= 0) draw_region(region, popup.x, popup.y, shake);
    popup.x += popup.dx;
    popup.y += popup.dy;
    if (popup.x < 0 || popup.y < 0) popup.active = false;
}

void render_frame(Game* game) {
    int32_t shake = game->shake;
    blink_phase = blink_phase == 15 ? 0 : blink_phase + 1;
    SDL_FillRect(screen, nullptr, 0);
    SDL_BlitSurface(background_img, nullptr, screen, nullptr);
    draw_board(game, shake);
    int32_t cx = game->cursor_col * CELL_PX, cy = game->cursor_row * CELL_PX;
    draw_region(RECT_CURSOR, cx, cy, shake);
    // The second draw blends the cursor's translucent parts again: the blink.
    if (blink_phase < 10) draw_region(RECT_CURSOR, cx, cy, shake);
    draw_score(game, shake);
    draw_overlay(game, shake);
    fly_popup(shake);
    SDL_UpdateRect(screen, 0, 0, 0, 0);
}
