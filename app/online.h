// A live race's client: what the game says to the board and hears from it, and the race it
// keeps while the connection comes and goes; apart from how the frames travel (a thread of its
// own with a WebSocket on the desktop, the browser's WebSocket on the page). Everything here
// runs on the game's thread; a transport hands frames in and takes frames out.
//
// A transport's whole part: set `online_pump` before the race shell runs (race_run_online in
// race.h). The shell calls it once every 40 ms tick on the game's thread, after the tick's own
// frames are queued. In it the transport says when its connection came up or went down
// (online_connected, online_disconnected), hands in every text frame that came
// (online_frame_in) and sends every frame online_frame_out gives, then returns at once: it never
// waits for the network. Once online_finished() is true it may close.
#pragma once

#include <cstdint>
#include <string>

struct Game;
struct Command;
struct RulesState;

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

// The transport's hook, called by the race shell once a tick on the game's thread (see above);
// null when there is none.
extern void (*online_pump)();

// Where the race stands, as the client knows it.
enum OnlinePhase : int32_t {
    ONLINE_ASKING = 0,    // the first frame is not answered yet
    ONLINE_WAITING = 1,   // the race is open, waiting for someone to join it
    ONLINE_COUNTING = 2,  // both are in: 3, 2, 1
    ONLINE_RACING = 3,    // the race runs
    ONLINE_ENDED = 4,     // the result has come
    ONLINE_REFUSED = 5,   // the board refused the ask: there is no race
};

// The race's phase.
OnlinePhase online_phase();

// The player's seat, 0 (who opened the race) or 1 (who joined it); -1 for a spectator.
int32_t online_seat();

// The race's deal, once the race has started.
uint32_t online_seed();

// The name of the player in `seat`, once known; the player's own before the start.
std::string online_name(int32_t seat);

// While counting down: 3, 2 or 1; else 0.
int32_t online_countdown();

// How many watch the race.
int32_t online_spectators();

// Whether the transport's connection is up.
bool online_is_connected();

// While the player in `seat` is away: the seconds left to come back, at least 1; else 0.
int32_t online_away_seconds(int32_t seat);

// Whether the player in `seat` stayed away too long and left the race.
bool online_left(int32_t seat);

// Whether the board's play of `seat`'s game reached its game over, with its points there.
bool online_over(int32_t seat, int32_t* points);

// The seat whose board strayed from the board's own play, or -1.
int32_t online_strayed();

// The result in the board's words ("ann won by 45 points.", "A draw."), empty before it.
std::string online_result();

// The race's link text (version 3) the result came with, empty before it.
std::string online_result_link();

// The board's last refusal, in its words, empty when none.
std::string online_refusal();

// Called by the shell once each 40 ms tick: counts the countdown and the time away down; true
// when the player's own board runs its next race tick now.
bool online_clock();

// Whether the player's own board takes `command` now: while the race runs and its game is in
// play, and of a kind a live race takes (not the new game, the tick or the pause).
bool online_takes(const Command& command);

// Keeps `command`, just given to the own board, in the stream before the tick the board runs
// next; a command online_takes refuses is passed over.
void online_command(const Command& command);

// The own board has run its race tick: the tick reached goes up by one, a batch goes every 3
// ticks, the hash of `own` every 25, and the last batch at once when its game is over.
void online_ticked(const Game* own);

// The ticks `seat`'s stream has reached: the own board's as it runs, the other's as its
// batches say.
uint32_t online_reached(int32_t seat);

// The commands of `seat`'s stream the client holds.
uint32_t online_commands(int32_t seat);

// Where a board played from a stream stands.
struct OnlinePlayhead {
    bool dealt;       // the race's new game has been dealt
    uint32_t ticks;   // race ticks run
    uint32_t next;    // the stream's next command
};

// Plays `seat`'s stream through the rules onto `game`, on its own `rules`: deals the race's
// game first, then every command before each tick and the tick, up to the tick the stream has
// reached and at most `most` ticks; returns the ticks run.
uint32_t online_play(int32_t seat, Game* game, RulesState* rules, OnlinePlayhead* at, uint32_t most);

// Deals the race's game onto `game` on its own `rules`, as every board of the race begins.
void online_deal(Game* game, RulesState* rules);

// True once after the own board must be built again from its stream (after online_resume, or
// when the board held commands of the stream the client had lost).
bool online_rebuild();

// The race kept as text, for a page to store and give back after a reload: its code, seat,
// secret, names, deal and the own stream; empty when there is nothing to come back to.
std::string online_log();

// A number that changes with each command kept and each batch: when a page stores the log again.
uint32_t online_log_version();

// Takes the race back from a kept log and comes back to it once connected; false, changing
// nothing, for text that is not such a log.
bool online_resume(const std::string& log);

// One race's client; the functions here act on the one selected, and the game has one.
struct OnlineClient;

// A client of its own, for a test that runs several; freed with online_client_free.
OnlineClient* online_client_create();

// Frees a client made by online_client_create, which must not be selected.
void online_client_free(OnlineClient* client);

// Selects the client the functions act on (null: the game's own) and returns the one before.
OnlineClient* online_client_select(OnlineClient* client);
