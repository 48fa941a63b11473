// A replay played back instead of a game: the replay, read by the shell from its command line
// or handed over by the page, its pause and its end, and the player's commands kept from it.
#pragma once

#include "../keep/replay.h"
#include "../rules/game.h"
#include "input.h"

extern Replay watched;  // the replay played back
extern bool watching;   // a replay plays instead of a game

// What the platform does once the replay has ended: nothing on the desktop (null); the page
// offers to watch it again or to play its deal.
extern void (*watch_ended)();

// Plays `watched` on `game` from its start, unpaused.
void watch_begin(Game* game);

// While a replay plays, the player's commands do not reach it: p pauses it, and only what
// leaves, the window and the music's volume still work.
Action watched_action(Action action);

// Pauses the replay, or resumes it.
void watch_pause();

// The replay's next tick and its frame, drawn by `draw`; at its end the last frame stays and a
// line says how it ended.
void watch_tick(Game* game, void (*draw)(Game*));

// Leaves the replay for good: the player's commands reach the game again.
void watch_leave();
