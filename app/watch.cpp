// Watching a replay: the shell's state while one plays instead of a game, shared by the
// desktop's command line and the page's links.
#include "watch.h"

#include <cstdio>

#include "record.h"

Replay watched;
bool watching;
void (*watch_ended)();

static bool watch_paused, watch_over;

void watch_begin(Game* game) {
    watch_paused = false;
    watch_over = false;
    // Playback keeps a pointer to `watched`, not a copy, so the replay must not be changed while
    // it plays.
    playback_begin(game, &watched);
}

Action watched_action(Action action) {
    // Pause is itself a command, so it is picked out before the next line drops the rest.
    if (action.kind == ACT_COMMAND && action.command.kind == CMD_PAUSE) return Action{ACT_WATCH_PAUSE, Command{}};
    if (action.kind == ACT_COMMAND || action.kind == ACT_START) return Action{ACT_NONE, Command{}};
    return action;
}

void watch_pause() { watch_paused = !watch_paused; }

void watch_tick(Game* game, void (*draw)(Game*)) {
    if (watch_paused || watch_over) return;
    int32_t step = playback_step(game);
    // A tick that strays gives PLAYBACK_ASTRAY instead, so its frame is not drawn.
    if (step == PLAYBACK_TICKED) draw(game);
    if (playback_astray()) {
        printf("The replay went another way than it was recorded, at tick %d; it stops there.\n", playback_ticks());
        watch_over = true;
    } else if (step == PLAYBACK_ENDED) {
        printf("The replay has ended: %d points.\n", game->score);
        watch_over = true;
    }
    // Called once for each ending, since watch_over makes later ticks return at the top.
    if (watch_over && watch_ended) watch_ended();
}

void watch_leave() {
    watching = false;
    watch_over = false;
    playback_end();
}
