// A preloaded library that notes the moment of every frame presented to the window
// (SDL_UpdateRect, SDL_UpdateRects or SDL_Flip of the video surface), one line of nanoseconds of
// CLOCK_REALTIME each, in the file named by MURVO_FRAMES, then passes the call on to SDL. The
// tests count the game's frames with it; the measurements take its first line as the first
// frame. An update of any other surface, such as the frame an enlarged window is made from,
// shows nothing and is not noted. Each video mode asked for, and whether SDL gave it, goes as
// a line "W H FLAGS set|refused" (FLAGS in hex) to the file named by MURVO_MODES; and a hash of
// the pixels of every frame noted, one a line, to the file named by MURVO_FRAME_SUMS, so that
// two runs can be compared frame for frame.
#include <SDL.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

// SDL_UpdateRect itself calls SDL_UpdateRects through the same preloaded name: a frame is
// noted only on the way in, not again for the calls SDL makes inside it.
int depth;

// FNV-1a over the window's rows, the pitch's padding left out.
void note_sum(const SDL_Surface* window) {
    static FILE* f = [] {
        const char* path = getenv("MURVO_FRAME_SUMS");
        return path ? fopen(path, "w") : nullptr;
    }();
    if (!f || !window->pixels) return;
    unsigned long long h = 1469598103934665603ULL;
    int row = window->w * window->format->BytesPerPixel;
    for (int y = 0; y < window->h; y++) {
        const unsigned char* p = (const unsigned char*)window->pixels + (size_t)y * window->pitch;
        for (int i = 0; i < row; i++) h = (h ^ p[i]) * 1099511628211ULL;
    }
    fprintf(f, "%016llx\n", h);
    fflush(f);
}

void note_frame() {
    static FILE* f = [] {
        const char* path = getenv("MURVO_FRAMES");
        return path ? fopen(path, "w") : nullptr;
    }();
    if (!f) return;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    fprintf(f, "%lld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
    fflush(f);
}

template <class F>
F next(const char* name) {
    return (F)dlsym(RTLD_NEXT, name);
}

FILE* modes() {
    static FILE* f = [] {
        const char* path = getenv("MURVO_MODES");
        return path ? fopen(path, "w") : nullptr;
    }();
    return f;
}

bool is_window(SDL_Surface* surface) {
    static auto video_surface = next<SDL_Surface* (*)()>("SDL_GetVideoSurface");
    return video_surface && surface == video_surface();
}

}  // namespace

extern "C" void SDL_UpdateRect(SDL_Surface* screen, Sint32 x, Sint32 y, Uint32 w, Uint32 h) {
    static auto real = next<void (*)(SDL_Surface*, Sint32, Sint32, Uint32, Uint32)>("SDL_UpdateRect");
    if (depth++ == 0 && is_window(screen)) note_frame(), note_sum(screen);
    real(screen, x, y, w, h);
    depth--;
}

extern "C" void SDL_UpdateRects(SDL_Surface* screen, int n, SDL_Rect* rects) {
    static auto real = next<void (*)(SDL_Surface*, int, SDL_Rect*)>("SDL_UpdateRects");
    if (depth++ == 0 && is_window(screen)) note_frame(), note_sum(screen);
    real(screen, n, rects);
    depth--;
}

extern "C" int SDL_Flip(SDL_Surface* screen) {
    static auto real = next<int (*)(SDL_Surface*)>("SDL_Flip");
    if (depth++ == 0 && is_window(screen)) note_frame(), note_sum(screen);
    int result = real(screen);
    depth--;
    return result;
}

extern "C" SDL_Surface* SDL_SetVideoMode(int w, int h, int bits, Uint32 flags) {
    static auto real = next<SDL_Surface* (*)(int, int, int, Uint32)>("SDL_SetVideoMode");
    SDL_Surface* video = real(w, h, bits, flags);
    if (FILE* f = modes()) {
        fprintf(f, "%d %d %x %s\n", w, h, flags, video ? "set" : "refused");
        fflush(f);
    }
    return video;
}
