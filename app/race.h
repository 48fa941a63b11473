// A race: two players on one deal at once, each on a board of their own, side by side in one
// window with the strip between them; played from the keys, the pads and the mouse, or watched
// from a race's link, or raced live through the board against a player elsewhere.
#pragma once

#include <cstdint>
#include <string>

#include "../keep/link.h"
#include "input.h"

// The race's keys: the defaults with the settings' key lines applied in order; a line the game
// cannot take is told on `err`, naming it, and changes nothing.
KeyTable race_keys_in_force(FILE* err);

// The title of the race's window: "Game: race, deal 42".
std::string race_caption(uint32_t seed, int32_t date);

// Board `b`'s game in the race in the window, or null before one runs: for the shell's own views.
const Game* race_game(int32_t b);

// Whether the race in the window is a link played back, not a race played.
bool race_watched();

// Called, when set, as a race begins (true) and as it ends (false), played or watched.
extern void (*race_in_play)(bool playing);

// What the window's own keys do, alike in the game for one and in either race: full screen, the
// music's volume and mute, and the way out; any other action does nothing.
void window_key(int32_t kind);

// Runs the live race the client has begun (online_begin or online_resume in online.h) in the
// open window until the player quits: the player's own board on the left, played at once from
// both players' keys, the first pad and the mouse over it; the other on the right, played from
// its stream as it comes; a spectator's two boards from theirs. `site` is the page's address
// the race's link is made from. It calls online_pump once a tick; there is no pause. Never
// returns.
[[noreturn]] void race_run_online(const KeyTable* keys, const std::string& site);

// Runs a race of the deal `seed` (`date` for a daily deal, else 0) in the open window, or plays
// `watched` back when it is not null, until the player quits; never returns.
[[noreturn]] void race_run(uint32_t seed, int32_t date, const KeyTable* keys, RaceReplay* watched);
