// A live race's client: what the game says to the board and hears from it, and the race it
// keeps while the connection comes and goes; apart from how the frames travel (a thread of its
// own with a WebSocket on the desktop, the browser's WebSocket on the page). Everything here
// runs on the game's thread; a transport hands frames in and takes frames out.
#pragma once

#include <cstdint>
#include <string>

// What the player asked for.
enum OnlineAsk : int32_t {
    ONLINE_OPEN = 0,   // open a race and wait for someone to join it
    ONLINE_JOIN = 1,   // join the race of `code`
    ONLINE_WATCH = 2,  // watch the race of `code`
};

// How a live race begins.
struct OnlineStart {
    OnlineAsk ask;
    std::string code;   // the race's code, for ONLINE_JOIN and ONLINE_WATCH
    std::string name;   // the player's name on the world's table
    std::string token;  // the name's token, or empty for a new name
};

// Starts a live race's client; frames wait until the transport says it is connected.
void online_begin(const OnlineStart& start);

// The transport's connection is up: the client's first frame (its ask, or its return) goes next.
void online_connected();

// The connection is down: the game goes on, and the client comes back when it is up again.
void online_disconnected();

// One text frame from the board.
void online_frame_in(const std::string& text);

// The next text frame to send, in order; false when none waits.
bool online_frame_out(std::string* text);

// The race's code once the board has given one, else empty.
std::string online_code();

// The race's link for `site` (the page's address): "SITE#race=CODE", once there is a code.
std::string online_link(const std::string& site);

// The token the board gave a new name, once; empty otherwise (the shell keeps it).
std::string online_new_token();

// True once the race is over or the board refused it for good: the transport may close.
bool online_finished();
