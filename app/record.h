// The replay of the game in play, recorded as it is played, and a replay played back: the
// commands and ticks that reach the game, and every number drawn from rand on the way, which
// the tap on rand notes while recording and hands back while playing.
#pragma once

#include <cstdint>

#include "../keep/replay.h"
#include "../rules/game.h"

// Names the date of the daily deal in play, which a seeded recording carries (0: none).
void record_daily(int32_t date);

// Begins a new recording from the state the game and the picture are in now, just before a
// new game is dealt: of version 2 when the deal is seeded.
void record_begin(const Game* game);

// Notes a command (or a tick) about to reach the game, while a recording runs.
void record_command(const Command* command);

// Ends the recording with the game's score; gives back the replay, or null when none ran or it
// grew too long to keep.
const Replay* record_end(const Game* game);

// Marks the draws from rand made until show_end as the picture's and its sounds', not the rules'.
void show_begin();
void show_end();

// Puts the game and the picture in the state `replay` starts from, and hands its numbers to
// rand from now on, or for a seeded replay sets its deal; the replay must stay alive while it
// plays.
void playback_begin(Game* game, Replay* replay);

// What playback_step did.
enum : int32_t {
    PLAYBACK_TICKED = 0,    // the next tick ran: draw its frame
    PLAYBACK_ENDED = 1,     // the replay has played to its end
    PLAYBACK_ASTRAY = 2,    // the game drew from rand other than the replay recorded
};

// Hands the game the replay's commands up to and with its next tick.
int32_t playback_step(Game* game);

// The ticks played back so far.
int32_t playback_ticks();

// True once a draw from rand found the replay holding something else, or a seeded replay ended
// on other points than it holds.
bool playback_astray();
