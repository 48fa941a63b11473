// The page's side of keeping files: the data and the config folders are the browser's lasting
// storage (IDBFS), loaded by the page before the game starts; each write is saved to it, and the
// page shows the best scores while no game is in play.
#include <emscripten.h>

#include "keeping.h"

void keeping_stored() {
    EM_ASM({
        if (Module.murvoSave) Module.murvoSave();
    });
}

void keeping_in_play(bool playing) {
    EM_ASM({
        if (Module.murvoInPlay) Module.murvoInPlay($0 != 0);
    }, playing);
}
