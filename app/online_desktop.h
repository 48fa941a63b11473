// The desktop's transport for a live race: a WebSocket to the board's `race` path on a thread
// of its own, and the two queues between it and the game's thread. The game's thread never
// waits for the network: it only swaps a queue under a lock, once a tick.
#pragma once

#include <string>
#include <vector>

// Where a board's races are reached: its WebSocket, read from the board's address.
struct RaceAddress {
    bool tls;          // wss:// (the board's address is https:// or wss://)
    std::string host;  // a name or an address, an IPv6 one without its brackets
    std::string port;  // the port, 80 or 443 when the address names none
    std::string path;  // the board's path with "race" after it: "/race", "/murvo/race"
};

// Reads a board's address (http://, https://, ws:// or wss://, with or without a path under
// which the board is served) into its races' address; false with the reason in `why`.
bool online_address(const std::string& board, RaceAddress* to, std::string* why);

// Starts the connection's thread, which connects to the races of the board at `board` and
// connects again, after a short wait, whenever the connection drops, until the race is over;
// false with the reason in `why` when the address is not one it can reach.
bool online_desktop_start(const std::string& board, std::string* why);

// Runs on the game's thread, once a tick: hands the frames that came to the client
// (online_frame_in) with the connection's ups and downs in their order, takes what the client
// has to send, and closes the connection once the client is finished. What the shell should
// say (the board cannot be reached, said once until it is reached) is added to `said`.
void online_desktop_pump(std::vector<std::string>* said);

// True while the connection is up, as the game's thread last heard.
bool online_desktop_up();

// Closes the connection and waits for its thread to end, for 2 s at most (a name still being
// looked up is not waited for); at the game's exit, and for tests.
void online_desktop_stop();
