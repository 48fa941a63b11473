// A race: two players on one deal at once, each on a board of their own, side by side in one
// window with the strip between them; played from the keys, the pads and the mouse, or watched
// from a race's link.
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

// Runs a race of the deal `seed` (`date` for a daily deal, else 0) in the open window, or plays
// `watched` back when it is not null, until the player quits; never returns.
[[noreturn]] void race_run(uint32_t seed, int32_t date, const KeyTable* keys, RaceReplay* watched);
