// The desktop and the world's table: daily games posted to the board that the settings name,
// under the settings' player name, on a thread of their own so that no frame waits for the
// network, and today's table printed for --world.
#pragma once

#include <string>

#include "../keep/replay.h"

// Reads the settings; when they name a board and a player, starts the thread that posts, which
// first sends the games left waiting by an earlier run. A board that answers busy (429 or 503)
// with the seconds to wait in Retry-After gets the games again once they have passed, said in a
// line, up to ten times a run. When they name no board, the games left
// waiting are dropped with a line that says why; when they name a board but no player, the
// games wait, said in a line.
void world_start();

// A daily game ended in game over: it is kept waiting on the disk and posted, by the thread.
// Nothing happens unless world_start started it; with a board named and no player, a line says
// that the game is not posted.
void world_post(const Replay* replay);

// For tests, before world_start: `waited` is given the seconds a busy board asks the poster to
// wait before it sends again and returns the seconds it really waits; null waits them all.
void world_set_busy_wait(int (*waited)(int seconds));

// Prints today's world table of the board the settings name; the process's exit status.
int world_show();

// The kept world file, in the game's data folder; empty when there is no home to keep it in.
std::string world_file();

// Sends every game waiting in the world file at `path` to `board`, oldest first, keeping the
// token that comes with a name's first game; true when none is left waiting. A game waiting for
// another board, one the settings no longer name, goes to `board` under `player`, said in a
// line. A board that cannot be reached, or libcurl missing, leaves them waiting, told in one
// line; one that refuses a game drops it with the board's reason.
bool world_send(const std::string& board, const std::string& player, const std::string& path);

// The settings' lines a live race reads: the board's address, the player's name and the page's
// address, each empty when the settings name none.
struct WorldNames {
    std::string board, player, site;
};

// Reads the settings' board, player and site lines.
WorldNames world_names();

// The token kept for `name` on `board` (from a first game posted there, or a race), or empty.
std::string world_kept_token(const std::string& board, const std::string& name);

// Keeps `token` as the one of `name` on `board`, in the world file, as a first game's is.
void world_keep_token(const std::string& board, const std::string& name, const std::string& token);
