// What the game keeps between runs, from the shell's side: the kept settings read at start and
// written when they change, each game's score entered in the table when it ends, the last and
// the best game's replays, and a line for every failure. Nothing here ever stops the game.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../keep/link.h"
#include "../keep/replay.h"
#include "../rules/game.h"

// Reads the kept settings; true with the music's volume in `volume` when there were some.
bool keeping_settings(int32_t* volume);

// Keeps the music's volume, when it changed.
void keeping_volume(int32_t volume);

// A new game is about to be dealt: the game before it, if one was in play, is left.
void keeping_new_game(const Game* game);

// The game ended in game over: its score goes in the table and its replay is kept (a seeded
// game's also as the last seeded one), and a line says how it ranks, or that the score could
// not be kept, or that it waits for the table.
void keeping_game_over(const Game* game);

// A tick of the game: a score waiting for the table's lock is tried again.
void keeping_tick();

// The game is about to end the process: a game in play is left and its replay kept, and the
// scores the run could not keep yet are tried once more, for a few seconds at most, before a
// line says which are lost.
void keeping_quit(const Game* game);

// Prints the line to share the last seeded game that ended, again; the process's exit status.
int keeping_show_last();

// Prints the best scores; the process's exit status.
int keeping_show_scores();

// Platform hook: called after every file the game keeps has been written. The desktop has
// nothing to do; the page copies its files to the browser's lasting storage.
void keeping_stored();

// Platform hook: a game of today's (or another day's) daily deal ended in game over, its
// replay in `replay`. The desktop posts it to the world's table its settings name; the page has
// nothing to do here.
void keeping_daily_over(const Replay* replay);

// Platform hook: a game has begun (true) or ended in game over (false). The desktop has
// nothing to do; the page shows the best scores while no game is in play.
void keeping_in_play(const Game* game, bool playing);

// Platform hook: the address of the page that links to a game open, where the platform knows
// it better than the settings: the page is at its own. Empty on the desktop, whose settings
// name it.
std::string keeping_page_address();

// Platform hook: the line to share a seeded game has been printed. The desktop has nothing
// more to do; the page offers to share it.
void keeping_shared(const std::string& line);

// The race's key lines of the kept settings, read by keeping_settings, in the file's order.
std::vector<std::string> keeping_key_lines();

// A race has ended: its line to share is printed, as a seeded game's is.
void keeping_race_over(const RaceReplay* race);
