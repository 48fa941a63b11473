// What the shell says of a seeded game: the name of its deal, today's date, and the line that
// shares a finished game as a link to the page.
#pragma once

#include <cstdint>
#include <string>

#include "../keep/link.h"
#include "../keep/replay.h"

// Today's UTC date as YYYYMMDD, whose daily deal --daily plays.
int32_t share_today();

// Sets the clock share_today reads, seconds since the epoch; null for the system's. For tests.
void share_set_clock(int64_t (*now)());

// The deal's name, "today's deal, 2027-01-01" for a daily deal or "deal 42" for a seed.
std::string share_deal_name(uint32_t seed, int32_t date);

// The link to a seeded game: the page's address `site` (its own fragment dropped) followed by
// "#r=" and the packed game, or the fragment alone when there is no site; empty when the game
// cannot be packed.
std::string share_link(const Replay* replay, const std::string& site);

// The line to post: "murvo, today's deal 2027-01-01: 245 points. Watch it: LINK".
std::string share_line(const Replay* replay, const std::string& site);

// The link to a race, as share_link makes a game's; empty when the race cannot be packed.
std::string share_race_link(const RaceReplay* race, const std::string& site);

// The line to post a race: "murvo race, deal 42: left 245, right 200. Watch it: LINK".
std::string share_race_line(const RaceReplay* race, const std::string& site);
