// The reference rules: the rules as they were before the fast tick, kept for the benchmark to
// measure today's against, side by side in one run.
#pragma once

#include <cstdint>

#include "rules/game.h"

namespace reference {

// Sets the reference's own deal, as deal_set does the rules'.
void deal_set(bool seeded, uint32_t seed);

// Applies one command by the reference rules, on their own counters and deal.
int32_t game_command(Game* game, const Command* command);

}  // namespace reference
