// A preloaded library that makes SDL, or the libraries the game opens, fail where the test asks,
// through MURVO_FAULT:
//   wait         every SDL_WaitEvent fails, as a queue that stopped running does
//   fullscreen   every full-screen video mode is refused; windows are set as SDL sets them
//   onepad       one pad is plugged in: the count says 1, and opening it says so on standard
//                error ("the test's pad N opened") and gives a handle of the test's own
//   nocurl       libcurl cannot be opened, as on a system without it
// Anything else passes every call on to SDL.
#include <SDL.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

static bool fault(const char* name) {
    const char* asked = getenv("MURVO_FAULT");
    return asked && strcmp(asked, name) == 0;
}

extern "C" int SDL_WaitEvent(SDL_Event* event) {
    static auto real = (int (*)(SDL_Event*))dlsym(RTLD_NEXT, "SDL_WaitEvent");
    if (!fault("wait")) return real(event);
    SDL_SetError("the test stopped the event queue");
    return 0;
}

extern "C" SDL_Surface* SDL_SetVideoMode(int w, int h, int bits, Uint32 flags) {
    static auto real = (SDL_Surface * (*)(int, int, int, Uint32)) dlsym(RTLD_NEXT, "SDL_SetVideoMode");
    if (!(flags & SDL_FULLSCREEN) || !fault("fullscreen")) return real(w, h, bits, flags);
    SDL_SetError("the test refuses full screen");
    return nullptr;
}

extern "C" int SDL_NumJoysticks(void) {
    static auto real = (int (*)(void))dlsym(RTLD_NEXT, "SDL_NumJoysticks");
    return fault("onepad") ? 1 : real();
}

extern "C" SDL_Joystick* SDL_JoystickOpen(int index) {
    static auto real = (SDL_Joystick * (*)(int)) dlsym(RTLD_NEXT, "SDL_JoystickOpen");
    if (!fault("onepad")) return real(index);
    // The game only checks that it opened; SDL never sees this handle.
    static char pad;
    fprintf(stderr, "the test's pad %d opened\n", index);
    return index == 0 ? (SDL_Joystick*)&pad : nullptr;
}

extern "C" void* dlopen(const char* name, int flags) {
    static auto real = (void* (*)(const char*, int))dlsym(RTLD_NEXT, "dlopen");
    if (fault("nocurl") && name && strstr(name, "libcurl")) return nullptr;
    return real(name, flags);
}
