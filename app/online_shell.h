// The desktop shell's side of a live race: the board and the name to race under, from the
// command line or the settings, with the name's kept token; the race's link printed once the
// board gives it; a new token kept; what the board refuses, and a board that can't be reached,
// said once on standard error (the window says them in its own words).
#pragma once

#include <string>

#include "online.h"
#include "options.h"

// Reads where and as whom to race: the board from --board or the settings' board line, the
// name from --name or the settings' player line, with its token kept from a game or a race on
// that board. False, with what is missing said on standard error, when there is no board, or no
// name to open or join a race under.
bool online_shell_prepare(const Options* options, OnlineStart* start, std::string* board);

// Starts the client and the connection's thread; false, said, when the board's address is not
// one the desktop reaches.
bool online_shell_begin(const OnlineStart* start, const std::string& board);

// Once a tick, on the game's thread: the connection's frames to and from the client, the link
// said once it is known, a new token kept, the board's refusals and absence said.
void online_shell_tick();

// The page's address the race's link is made from: the settings' site line, or empty.
std::string online_shell_site();
