// The media tables and the loaded media, set once by the shell at start-up, and how the
// pictures and the sheet's regions are readied for blitting.
#include "media.h"

const SpriteRect sprite_rects[RECT_COUNT] = {
    {0, 0, 64, 32},     // RECT_CURSOR
    {64, 0, 192, 32},   // RECT_PROMPT
    {0, 32, 32, 32},    // RECT_BLOCK, colour 1
    {32, 32, 32, 32},   // colour 2
    {64, 32, 32, 32},   // colour 3
    {96, 32, 32, 32},   // colour 4
    {128, 32, 32, 32},  // colour 5
    {160, 32, 32, 32},  // colour 6
    {0, 64, 32, 32},    // RECT_BURST, frame 1
    {32, 64, 32, 32},   // frame 2
    {64, 64, 32, 32},   // frame 3
    {96, 64, 32, 32},   // frame 4
    {128, 64, 32, 32},  // frame 5
    {160, 64, 32, 32},  // RECT_POP5
    {192, 64, 32, 32},  // RECT_POP10
    {224, 64, 32, 32},  // RECT_POP15
    {0, 96, 32, 32},    // RECT_EMPTY
    {32, 96, 128, 32},  // RECT_PAUSED
    {0, 128, 32, 32},   // RECT_DIGIT 0
    {32, 128, 32, 32},  // 1
    {64, 128, 32, 32},  // 2
    {96, 128, 32, 32},  // 3
    {128, 128, 32, 32}, // 4
    {0, 160, 32, 32},   // 5
    {32, 160, 32, 32},  // 6
    {64, 160, 32, 32},  // 7
    {96, 160, 32, 32},  // 8
    {128, 160, 32, 32}, // 9
    {0, 192, 192, 64},  // RECT_GAME_OVER
};

SoundEntry sounds[SND_COUNT] = {
    {MURVO_DATADIR "wav/start.wav", nullptr},
    {MURVO_DATADIR "wav/explode.wav", nullptr},
    {MURVO_DATADIR "wav/new_block.wav", nullptr},
    {MURVO_DATADIR "wav/fall.wav", nullptr},
    {MURVO_DATADIR "wav/score.wav", nullptr},
    {MURVO_DATADIR "wav/bonus.wav", nullptr},
    {MURVO_DATADIR "wav/bonus2.wav", nullptr},
    {MURVO_DATADIR "wav/hurry.wav", nullptr},
    {MURVO_DATADIR "wav/pause.wav", nullptr},
    {MURVO_DATADIR "wav/game_over.wav", nullptr},
    {MURVO_DATADIR "wav/earthquake.wav", nullptr},
};

SDL_Surface* screen = nullptr;
SDL_Surface* sheet = nullptr;
SDL_Surface* background_img = nullptr;
SDL_Surface* help_img = nullptr;
bool audio_ok = false;

// Run-length encoded, a picture's opaque stretches are copied row by row and only its
// translucent pixels blended, where a plain blit weighs the alpha of every pixel; for the
// background that was a third of a frame's time. The blend is SDL's same formula either way.
void prepare_whole_picture(SDL_Surface* picture) {
    SDL_SetAlpha(picture, SDL_SRCALPHA | SDL_RLEACCEL, SDL_ALPHA_OPAQUE);
}

SDL_Surface* sheet_regions[RECT_COUNT] = {};

// The sheet itself cannot be encoded to the same gain: to reach a sprite inside an encoded
// picture SDL walks every row above it, and the empty cell lies 96 rows down. Each region is
// therefore a picture of its own, a view of the sheet's pixels that SDL encodes on its first
// draw; the views borrow the pixels, so SDL keeps them. Only 32-bit windows, where the blends
// have been compared pixel for pixel, use them.
void prepare_sheet_regions() {
    if (!sheet || !screen || screen->format->BytesPerPixel != 4) return;
    const SDL_PixelFormat* f = sheet->format;
    for (int32_t i = 0; i < RECT_COUNT; i++) {
        const SpriteRect& r = sprite_rects[i];
        Uint8* at = (Uint8*)sheet->pixels + r.y * sheet->pitch + r.x * f->BytesPerPixel;
        sheet_regions[i] = SDL_CreateRGBSurfaceFrom(at, r.w, r.h, f->BitsPerPixel, sheet->pitch, f->Rmask,
                                                    f->Gmask, f->Bmask, f->Amask);
        // A region without a view of its own is drawn from the sheet, which looks the same.
        if (sheet_regions[i]) SDL_SetAlpha(sheet_regions[i], SDL_SRCALPHA | SDL_RLEACCEL, SDL_ALPHA_OPAQUE);
    }
}

void free_sheet_regions() {
    for (SDL_Surface*& region : sheet_regions) {
        SDL_FreeSurface(region);
        region = nullptr;
    }
}
