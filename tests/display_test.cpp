// The shell's window arithmetic: the scale that fits a screen, the pointer read through an
// enlarged or centred frame, and the enlarging copy, pixel for pixel.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/display.h"

namespace {

// The expected scale is the smaller of the two whole quotients, and half of what is left over on
// each axis becomes the offset.
TEST(Display, TheLargestWholeScaleFitsTheScreenCentred) {
    struct Case {
        int32_t w, h;
        View view;
    };
    // For 1920x1080, 1920 / 195 is 9 but 1080 / 515 is 2, so the scale is 2 and the offsets are
    // (1920 - 390) / 2 = 765 and (1080 - 1030) / 2 = 25. Odd leftovers round down: 1280 - 195 =
    // 1085 gives 542. A screen too small on either axis gives all zeros.
    for (Case k : {Case{1920, 1080, {2, 765, 25}}, Case{3840, 2160, {4, 1530, 50}}, Case{195, 515, {1, 0, 0}},
                   Case{390, 1030, {2, 0, 0}}, Case{1280, 1024, {1, 542, 254}}, Case{640, 480, {0, 0, 0}},
                   Case{194, 600, {0, 0, 0}}, Case{0, 0, {0, 0, 0}}}) {
        View v = view_for_screen(k.w, k.h);
        EXPECT_EQ(v.scale, k.view.scale) << k.w << "x" << k.h;
        EXPECT_EQ(v.x, k.view.x) << k.w << "x" << k.h;
        EXPECT_EQ(v.y, k.view.y) << k.w << "x" << k.h;
    }
}

TEST(Display, ThePointerLandsOnTheGamePixelUnderIt) {
    struct Case {
        View view;
        Uint16 x, y, game_x, game_y;
    };
    // Expected values take off the offset, divide by the scale rounding down, then clamp to 0..194
    // and 0..514: at scale 2, 33 gives 16, while 1919 gives (1919 - 765) / 2 = 577, held to 194.
    const Case table[] = {
        {{1, 0, 0}, 194, 514, 194, 514},    // the game's own size: as it comes
        {{2, 0, 0}, 0, 0, 0, 0},            {{2, 0, 0}, 33, 65, 16, 32},
        {{2, 0, 0}, 389, 1029, 194, 514},   {{3, 0, 0}, 98, 200, 32, 66},
        {{2, 765, 25}, 0, 0, 0, 0},         // the black around the picture: its nearest edge
        {{2, 765, 25}, 764, 24, 0, 0},      {{2, 765, 25}, 765, 25, 0, 0},
        {{2, 765, 25}, 765 + 2 * 50 + 1, 25 + 2 * 100 + 1, 50, 100},
        {{2, 765, 25}, 1919, 1079, 194, 514},
    };
    for (const Case& k : table) {
        SDL_Event motion = {};
        motion.type = SDL_MOUSEMOTION;
        motion.motion.x = k.x;
        motion.motion.y = k.y;
        map_pointer(&motion, k.view);
        EXPECT_EQ(motion.motion.x, k.game_x) << k.x << "," << k.y << " at " << k.view.scale;
        EXPECT_EQ(motion.motion.y, k.game_y) << k.x << "," << k.y << " at " << k.view.scale;
        SDL_Event press = {};
        press.type = SDL_MOUSEBUTTONDOWN;
        press.button.x = k.x;
        press.button.y = k.y;
        map_pointer(&press, k.view);
        EXPECT_EQ(press.button.x, k.game_x);
        EXPECT_EQ(press.button.y, k.game_y);
    }
}

SDL_Surface* surface(int w, int h, int bits) {
    // The masks are 8-8-8 for 32 bits and 5-6-5 for 16; with no alpha mask, a pixel's value is its
    // colour alone.
    Uint32 r = bits == 32 ? 0xff0000 : 0xf800, g = bits == 32 ? 0xff00 : 0x7e0, b = bits == 32 ? 0xff : 0x1f;
    return SDL_CreateRGBSurface(SDL_SWSURFACE, w, h, bits, r, g, b, 0);
}

Uint32 pixel(const SDL_Surface* s, int x, int y) {
    // Rows are stepped by pitch, not width, since SDL may pad the end of a row.
    const Uint8* p = (const Uint8*)s->pixels + y * s->pitch + x * s->format->BytesPerPixel;
    return s->format->BytesPerPixel == 4 ? *(const Uint32*)p : *(const Uint16*)p;
}

// Every window pixel inside the block is its frame pixel; every one outside it is untouched.
TEST(Display, EachGamePixelBecomesAWholeBlock) {
    struct Case {
        int bits, window_w, window_h;
        View view;
    };
    // The 600x1600 case has uneven margins: the picture ends at 4 + 585 = 589 and 6 + 1545 = 1551,
    // so a copy that assumes centring fails.
    for (Case k : {Case{32, 390, 1030, {2, 0, 0}}, Case{32, 1920, 1080, {2, 765, 25}}, Case{32, 600, 1600, {3, 4, 6}},
                   Case{16, 390, 1030, {2, 0, 0}}, Case{32, 1170, 3090, {6, 0, 0}}}) {
        SDL_Surface* frame = surface(FRAME_W, FRAME_H, k.bits);
        SDL_Surface* window = surface(k.window_w, k.window_h, k.bits);
        ASSERT_TRUE(frame && window);
        srand(k.bits + k.view.scale);
        for (int y = 0; y < FRAME_H; y++)
            for (int x = 0; x < FRAME_W; x++) {
                // The mask keeps the value within the format's colour bits, so whole pixel values
                // can be compared.
                Uint32 v = (Uint32)rand() & (k.bits == 32 ? 0xffffff : 0xffff);
                Uint8* p = (Uint8*)frame->pixels + y * frame->pitch + x * frame->format->BytesPerPixel;
                if (k.bits == 32) *(Uint32*)p = v; else *(Uint16*)p = (Uint16)v;
            }
        // This fits in 16 bits, so it reads back the same at both depths.
        const Uint32 untouched = 0x5a5a;
        SDL_FillRect(window, nullptr, untouched);
        enlarge(frame, window, k.view);
        int wrong = 0, n = k.view.scale;
        for (int y = 0; y < k.window_h; y++)
            for (int x = 0; x < k.window_w; x++) {
                int fx = x - k.view.x, fy = y - k.view.y;
                // The sign is tested before dividing, because -1 / 2 is 0 and would pass for the
                // first column.
                bool inside = fx >= 0 && fy >= 0 && fx < FRAME_W * n && fy < FRAME_H * n;
                Uint32 want = inside ? pixel(frame, fx / n, fy / n) : untouched;
                // Every mismatch is counted, but only the first five are printed.
                if (pixel(window, x, y) != want && wrong++ < 5)
                    ADD_FAILURE() << k.bits << " bits at " << n << "x: window pixel " << x << "," << y;
            }
        EXPECT_EQ(wrong, 0);
        SDL_FreeSurface(frame);
        SDL_FreeSurface(window);
    }
}

}  // namespace
