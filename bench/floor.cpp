// murvo-floor: the least an SDL 1.2 game of this shape can cost. It opens a 195 x 515 window,
// starts a 40 ms timer, and fills and presents the window on every tick, like the game's loop
// with nothing to draw. Escape or closing the window ends it.
#include <SDL.h>

#include <cstdlib>

static Uint32 tick(Uint32 interval, void*) {
    SDL_Event e = {};
    e.type = SDL_USEREVENT;
    SDL_PushEvent(&e);
    return interval;
}

int main(int, char**) {
    if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_VIDEO) != 0) return 1;
    atexit(SDL_Quit);
    SDL_WM_SetCaption("Floor", "Floor");
    SDL_Surface* screen = SDL_SetVideoMode(195, 515, 0, 0);
    if (!screen) return 1;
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
