// murvo-floor: the least an SDL 1.2 game of this shape can cost. It opens a 195 x 515 window (or
// one SCALE times as wide and as tall: murvo-floor [SCALE]), starts a 40 ms timer, and fills and
// presents the window on every tick, like the game's loop with nothing to draw. Escape or closing
// the window ends it. Built with FLOOR_WITH_LIBRARIES
// (murvo-floor-libs) it also links SDL_image and SDL_mixer and opens the audio device as the
// game does: what those libraries cost before a single picture or sound is loaded.
#include <SDL.h>
#ifdef FLOOR_WITH_LIBRARIES
#include <SDL_image.h>
#include <SDL_mixer.h>
#endif

#include <cstdlib>

static Uint32 tick(Uint32 interval, void*) {
    SDL_Event e = {};
    e.type = SDL_USEREVENT;
    SDL_PushEvent(&e);
    return interval;
}

int main(int argc, char** argv) {
    int scale = argc > 1 ? atoi(argv[1]) : 1;
    if (scale < 1) scale = 1;
#ifdef FLOOR_WITH_LIBRARIES
    const Uint32 subsystems = SDL_INIT_TIMER | SDL_INIT_VIDEO | SDL_INIT_AUDIO;
#else
    const Uint32 subsystems = SDL_INIT_TIMER | SDL_INIT_VIDEO;
#endif
    if (SDL_Init(subsystems) != 0) return 1;
    atexit(SDL_Quit);
    SDL_WM_SetCaption("Floor", "Floor");
    SDL_Surface* screen = SDL_SetVideoMode(195 * scale, 515 * scale, 0, 0);
    if (!screen) return 1;
#ifdef FLOOR_WITH_LIBRARIES
    IMG_Linked_Version();  // keeps SDL_image linked, as in the game
    if (Mix_OpenAudio(22050, AUDIO_S16LSB, 1, 1024) == 0) Mix_AllocateChannels(16);
#endif
    SDL_AddTimer(40, tick, nullptr);
    Uint32 shade = 0;
    SDL_Event e;
    while (SDL_WaitEvent(&e)) {
        if (e.type == SDL_QUIT || (e.type == SDL_KEYDOWN && e.key.keysym.sym == SDLK_ESCAPE)) exit(0);
        if (e.type == SDL_USEREVENT) {
            SDL_FillRect(screen, nullptr, SDL_MapRGB(screen->format, 0, 0, (Uint8)(shade++ & 63)));
            SDL_UpdateRect(screen, 0, 0, 0, 0);
        }
    }
    return 1;
}
