// A preloaded library that notes the moment of every frame presented to the window
// (SDL_UpdateRect, SDL_UpdateRects or SDL_Flip of the video surface), one line of nanoseconds of
// CLOCK_REALTIME each, in the file named by MURVO_FRAMES, then passes the call on to SDL. The
// tests count the game's frames with it; the measurements take its first line as the first
// frame. An update of any other surface, such as the frame an enlarged window is made from,
// shows nothing and is not noted. Each video mode asked for, and whether SDL gave it, goes as
// a line "W H FLAGS set|refused" (FLAGS in hex) to the file named by MURVO_MODES.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

// SDL_UpdateRect itself calls SDL_UpdateRects through the same preloaded name: a frame is
// noted only on the way in, not again for the calls SDL makes inside it.
int depth;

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

bool is_window(void* surface) {
    static auto video_surface = next<void* (*)()>("SDL_GetVideoSurface");
    return video_surface && surface == video_surface();
}

}  // namespace

extern "C" void SDL_UpdateRect(void* screen, int x, int y, unsigned w, unsigned h) {
    static auto real = next<void (*)(void*, int, int, unsigned, unsigned)>("SDL_UpdateRect");
    if (depth++ == 0 && is_window(screen)) note_frame();
    real(screen, x, y, w, h);
    depth--;
}

extern "C" void SDL_UpdateRects(void* screen, int n, void* rects) {
    static auto real = next<void (*)(void*, int, void*)>("SDL_UpdateRects");
    if (depth++ == 0 && is_window(screen)) note_frame();
    real(screen, n, rects);
    depth--;
}

extern "C" int SDL_Flip(void* screen) {
    static auto real = next<int (*)(void*)>("SDL_Flip");
    if (depth++ == 0 && is_window(screen)) note_frame();
    int result = real(screen);
    depth--;
    return result;
}

extern "C" void* SDL_SetVideoMode(int w, int h, int bits, unsigned flags) {
    static auto real = next<void* (*)(int, int, int, unsigned)>("SDL_SetVideoMode");
    void* video = real(w, h, bits, flags);
    if (FILE* f = modes()) {
        fprintf(f, "%d %d %x %s\n", w, h, flags, video ? "set" : "refused");
        fflush(f);
    }
    return video;
}
