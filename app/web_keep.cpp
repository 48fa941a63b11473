// The page's side of keeping files: the data and the config folders are the browser's lasting
// storage (IDBFS), loaded by the page before the game starts; each write is saved to it; the
// page shows the best scores while no game is in play, and may ask the game's state and the
// music's volume; the page's own script posts its daily games.
#include <SDL_mixer.h>
#include <emscripten.h>

#include "keeping.h"

void keeping_stored() {
    EM_ASM({
        if (Module.murvoSave) Module.murvoSave();
    });
}

static const Game* shown;  // the game, once one has begun

// The game's state for the page, which pauses a game in play when it goes out of sight: one of
// ST_*, the help screen's until a game begins.
extern "C" EMSCRIPTEN_KEEPALIVE int murvo_state() { return shown ? shown->state : ST_TITLE; }

void keeping_in_play(const Game* game, bool playing) {
    shown = game;
    EM_ASM({
        if (Module.murvoInPlay) Module.murvoInPlay($0 != 0);
    }, playing);
}

// The music's volume, for the page's Mute.
extern "C" EMSCRIPTEN_KEEPALIVE int murvo_music_volume() { return Mix_VolumeMusic(-1); }

// The page posts its daily games from its own script.
void keeping_daily_over(const Replay*) {}
