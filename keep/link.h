// A seeded game as a link: the replay packed into the text that follows "#r=" in the page's
// address, short enough to send in a chat, and read back whole or not at all. Plain C++ with no
// standard library beyond the C one, like the replay it packs.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "replay.h"

// The longest link text that is read at all.
constexpr size_t LINK_MAX = 64 * 1024;

// The text that follows "#r=" for a version-2 replay, in `out` (malloc'd, NUL-ended), its length
// in `length`; false when the replay is not a seeded one or memory runs out.
bool link_encode(const Replay* replay, char** out, size_t* length);

// Reads a link: a whole address with "#r=", the fragment "#r=…" or "r=…", or the packed text
// alone. False, with the reason in `why`, for anything that is not a whole seeded game, changing
// nothing in `replay`.
bool link_decode(const char* text, size_t length, Replay* replay, char* why, size_t why_size);
