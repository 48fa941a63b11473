// The desktop's window: the video mode at the player's scale or full screen, the frame apart
// that the renderer draws into when the window is bigger than the game, the enlarging copy, and
// the copy of a race's board into its half.
#include "display.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../present/media.h"

static SDL_Surface* window;       // the video surface
static SDL_Surface* frame;        // the game's own frame, made once the window is bigger
static View view = {1, 0, 0};     // where the frame lands in `window`
static int32_t window_scale = 1;  // the window's scale, kept while full screen
static bool full;                 // full screen now
static int32_t desktop_w, desktop_h;
static int32_t frame_w = FRAME_W, frame_h = FRAME_H;  // the frame the renderer draws: a board, or a race

void display_set_frame(int32_t w, int32_t h) {
    frame_w = w;
    frame_h = h;
}

View view_for_screen(int32_t w, int32_t h) {
    int32_t scale = w / frame_w < h / frame_h ? w / frame_w : h / frame_h;
    if (scale < 1) return View{0, 0, 0};
    return View{scale, (w - frame_w * scale) / 2, (h - frame_h * scale) / 2};
}

int32_t fitting_scale(int32_t scale, int32_t w, int32_t h) {
    // A screen of no size told is taken at its word: the scale asked for.
    if (w <= 0 || h <= 0 || (frame_w * scale <= w && frame_h * scale <= h)) return scale;
    int32_t largest = view_for_screen(w, h).scale;
    return largest < 1 ? 1 : largest;
}

static Uint16 to_frame(Uint16 at, int32_t origin, int32_t scale, int32_t size) {
    int32_t pixel = ((int32_t)at - origin) / scale;
    if ((int32_t)at < origin) pixel = 0;
    return (Uint16)(pixel >= size ? size - 1 : pixel);
}

void map_pointer(SDL_Event* event, View v) {
    // At the game's own size the pointer is read exactly as it comes.
    if (v.scale == 1 && v.x == 0 && v.y == 0) return;
    if (event->type == SDL_MOUSEMOTION) {
        event->motion.x = to_frame(event->motion.x, v.x, v.scale, frame_w);
        event->motion.y = to_frame(event->motion.y, v.y, v.scale, frame_h);
    } else if (event->type == SDL_MOUSEBUTTONDOWN || event->type == SDL_MOUSEBUTTONUP) {
        event->button.x = to_frame(event->button.x, v.x, v.scale, frame_w);
        event->button.y = to_frame(event->button.y, v.y, v.scale, frame_h);
    }
}

// One row of the frame, every pixel written `n` times over.
template <class Pixel>
static void widen(const Uint8* from, Uint8* to, int32_t w, int32_t n) {
    const Pixel* s = (const Pixel*)from;
    Pixel* d = (Pixel*)to;
    for (int32_t x = 0; x < w; x++)
        for (int32_t k = 0; k < n; k++) *d++ = s[x];
}

// The same for pixels of three bytes, or of one.
static void widen_bytes(const Uint8* from, Uint8* to, int32_t w, int32_t n, int32_t bytes) {
    for (int32_t x = 0; x < w; x++)
        for (int32_t k = 0; k < n; k++, to += bytes) memcpy(to, from + x * bytes, bytes);
}

void enlarge(SDL_Surface* from, SDL_Surface* to, View v) {
    int32_t bytes = from->format->BytesPerPixel, n = v.scale;
    if (SDL_MUSTLOCK(to) && SDL_LockSurface(to) != 0) return;
    size_t row_bytes = (size_t)from->w * n * bytes;
    Uint8* top = (Uint8*)to->pixels + (size_t)v.y * to->pitch + (size_t)v.x * bytes;
    for (int32_t y = 0; y < from->h; y++) {
        const Uint8* s = (const Uint8*)from->pixels + (size_t)y * from->pitch;
        Uint8* d = top + (size_t)y * n * to->pitch;
        switch (bytes) {
        case 4: widen<Uint32>(s, d, from->w, n); break;
        case 2: widen<Uint16>(s, d, from->w, n); break;
        default: widen_bytes(s, d, from->w, n, bytes); break;
        }
        // The other rows of the block are the first one again.
        for (int32_t k = 1; k < n; k++) memcpy(d + (size_t)k * to->pitch, d, row_bytes);
    }
    if (SDL_MUSTLOCK(to)) SDL_UnlockSurface(to);
}

// The frame apart, in the window's own pixel format, so that the renderer draws into it
// exactly what it would draw into a window of the game's size.
static SDL_Surface* frame_like(SDL_Surface* video) {
    if (frame) return frame;
    const SDL_PixelFormat* f = video->format;
    frame = SDL_CreateRGBSurface(SDL_SWSURFACE, frame_w, frame_h, f->BitsPerPixel, f->Rmask, f->Gmask, f->Bmask, f->Amask);
    if (frame && f->palette) SDL_SetColors(frame, f->palette->colors, 0, f->palette->ncolors);
    return frame;
}

// The window at its scale; at 1 the window is the frame, as it always was.
static bool set_window() {
    full = false;
    if (window_scale == 1) {
        view = View{1, 0, 0};
        window = screen = SDL_SetVideoMode(frame_w, frame_h, 0, 0);
        return screen != nullptr;
    }
    view = View{window_scale, 0, 0};
    window = SDL_SetVideoMode(frame_w * window_scale, frame_h * window_scale, 0, 0);
    screen = window ? frame_like(window) : nullptr;
    return screen != nullptr;
}

// The whole screen at the largest scale that fits it, or a line saying why not.
static bool set_full_screen() {
    View v = view_for_screen(desktop_w, desktop_h);
    if (v.scale == 0) {
        printf("Can't go full screen: the screen is smaller than the game\n");
        return false;
    }
    SDL_Surface* video = SDL_SetVideoMode(desktop_w, desktop_h, 0, SDL_FULLSCREEN);
    if (!video) {
        printf("Can't go full screen: %s\n", SDL_GetError());
        return false;
    }
    SDL_Surface* apart = frame_like(video);
    if (!apart) {
        printf("Can't go full screen: %s\n", SDL_GetError());
        return false;
    }
    window = video;
    screen = apart;
    view = v;
    full = true;
    SDL_FillRect(window, nullptr, SDL_MapRGB(window->format, 0, 0, 0));
    SDL_UpdateRect(window, 0, 0, 0, 0);
    return true;
}

void display_open(int32_t scale, bool fullscreen) {
    window_scale = scale;
    // Only before the first video mode does SDL tell the desktop's own size.
    const SDL_VideoInfo* info = SDL_GetVideoInfo();
    if (info) desktop_w = info->current_w, desktop_h = info->current_h;
    int32_t fits = fitting_scale(scale, desktop_w, desktop_h);
    if (fits != scale) {
        printf("--scale %d makes a %dx%d window, more than the %dx%d screen shows: --scale %d instead\n", scale,
               frame_w * scale, frame_h * scale, desktop_w, desktop_h, fits);
        window_scale = fits;
    }
    if (fullscreen && set_full_screen()) return;
    set_window();
}

void display_present() {
    if (screen == window) return;
    enlarge(screen, window, view);
    SDL_UpdateRect(window, view.x, view.y, frame_w * view.scale, frame_h * view.scale);
}

void display_toggle_fullscreen() {
    if (!full && set_full_screen()) return;
    // Back to the window, from full screen or from a full screen refused.
    if (!set_window()) {
        fprintf(stderr, "Can't set the video mode: %s\n", SDL_GetError());
        exit(1);
    }
}

void display_map_pointer(SDL_Event* event) { map_pointer(event, view); }

// A race's boards are drawn in turn into a board's own frame, in the race's frame's pixel format,
// remade when that is (full screen and back). Its sprites keep blitting to this one surface: a
// sprite readied for a surface is readied again whenever it is blitted to another.
static SDL_Surface* board_frame;
static SDL_Surface* board_frame_of;  // the race's frame it was made like

SDL_Surface* display_board_begin(int32_t) {
    if (board_frame && board_frame_of == screen) return board_frame;
    if (board_frame) SDL_FreeSurface(board_frame);
    board_frame = nullptr;
    board_frame_of = screen;
    if (!screen) return nullptr;
    const SDL_PixelFormat* f = screen->format;
    board_frame = SDL_CreateRGBSurface(SDL_SWSURFACE, FRAME_W, FRAME_H, f->BitsPerPixel, f->Rmask, f->Gmask, f->Bmask, f->Amask);
    if (board_frame && f->palette) SDL_SetColors(board_frame, f->palette->colors, 0, f->palette->ncolors);
    return board_frame;
}

// Copied row by row: SDL's own copying blit moves the bytes four times slower than the C
// library, and was a third of a race's time.
void display_board_done(int32_t x) {
    if (!board_frame || (SDL_MUSTLOCK(screen) && SDL_LockSurface(screen) != 0)) return;
    int32_t bytes = screen->format->BytesPerPixel;
    for (int32_t y = 0; y < FRAME_H; y++)
        memcpy((Uint8*)screen->pixels + (size_t)y * screen->pitch + (size_t)x * bytes,
               (const Uint8*)board_frame->pixels + (size_t)y * board_frame->pitch, (size_t)FRAME_W * bytes);
    if (SDL_MUSTLOCK(screen)) SDL_UnlockSurface(screen);
}

const char* display_escape_says() { return "Escape quits"; }

const char* display_live_escape_says() { return "Escape quits"; }
