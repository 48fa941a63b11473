// A preloaded library for the measurements: notes the moment of the first frame presented
// (SDL_UpdateRect, SDL_UpdateRects or SDL_Flip) in the file named by MURVO_FIRST_FRAME, as
// nanoseconds of CLOCK_REALTIME, then passes every call on to SDL.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

void note_first_frame() {
    static bool noted;
    if (noted) return;
    noted = true;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const char* path = getenv("MURVO_FIRST_FRAME");
    FILE* f = path ? fopen(path, "w") : nullptr;
    if (f) {
        fprintf(f, "%lld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
        fclose(f);
    }
}

template <class F>
F next(const char* name) {
    return (F)dlsym(RTLD_NEXT, name);
}

}  // namespace

extern "C" void SDL_UpdateRect(void* screen, int x, int y, unsigned w, unsigned h) {
    static auto real = next<void (*)(void*, int, int, unsigned, unsigned)>("SDL_UpdateRect");
    note_first_frame();
    real(screen, x, y, w, h);
}

extern "C" void SDL_UpdateRects(void* screen, int n, void* rects) {
    static auto real = next<void (*)(void*, int, void*)>("SDL_UpdateRects");
    note_first_frame();
    real(screen, n, rects);
}

extern "C" int SDL_Flip(void* screen) {
    static auto real = next<int (*)(void*)>("SDL_Flip");
    note_first_frame();
    return real(screen);
}
