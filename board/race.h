// A live race as the board holds it: a plain state machine fed the race's events in one order
// (the seats taken, the start, each seat's batches and hashes, drops and returns, the clock's
// forfeits), playing both streams through the rules and saying what to send to whom. No socket,
// no clock and no database inside: every board that applies the same events in the same order
// reaches the same state, so that boards sharing a bus each tell their own connections.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The rules' tick, in milliseconds: a race's clock counts in these.
constexpr int64_t RACE_TICK_MS = 40;
// From the start's frame to tick 0: the countdown 3, 2, 1.
constexpr int64_t RACE_COUNTDOWN_MS = 3000;
// How far a batch's tick may run ahead of the time since tick 0, in ticks (2 s).
constexpr uint32_t RACE_SLACK_TICKS = 50;
// How long a dropped player has to come back before forfeiting; a connected player whose
// stream falls this far behind the race's clock forfeits too.
constexpr int64_t RACE_AWAY_MS = 20000;
// How long a race waits for its second player.
constexpr int64_t RACE_UNJOINED_MS = 10 * 60 * 1000;
// The longest race: what a link holds, ticks of both boards.
constexpr uint32_t RACE_TICKS_MAX = (1u << 20) - 1;
// The most commands one seat's stream holds, so that the race's link stays within a link's size.
constexpr uint32_t RACE_COMMANDS_MAX = 10000;
// The most spectators of a race, over every board.
constexpr int32_t RACE_SPECTATORS_MAX = 1000;
// The protocol's version, said in every first frame.
constexpr int32_t RACE_VERSION = 1;

// What happened to a race: one line on the bus.
enum RaceEventKind : int32_t {
    RACE_OPEN = 0,     // seat 0 opens the race (`name`, `secret_hash`); its board is the race's home
    RACE_JOIN = 1,     // seat 1 joins (`name`, `secret_hash`)
    RACE_START = 2,    // the home board's clock: both are in, `seed` dealt, the countdown begins at `at_ms`
    RACE_WATCH = 3,    // a spectator comes
    RACE_UNWATCH = 4,  // a spectator leaves
    RACE_MOVES = 5,    // a seat's batch: commands from `from` on, `data` packed, `tick` reached
    RACE_HASH = 6,     // a seat's state hash `hash` after `tick` ticks
    RACE_DROP = 7,     // the connection of `seat` (held by `who`) dropped
    RACE_BACK = 8,     // `seat` comes back on `who`, with the hash of its secret
    RACE_FORFEIT = 9,  // the home board's clock: `seat` was away too long
    RACE_EXPIRE = 10,  // the home board's clock: nobody joined in time (or its opener left first), or the race ran past a link
};

// One event. `who` names the connection it came from ("BOARD/NUMBER"), so that its answer,
// or its refusal, reaches that connection on whichever board holds it. `at_ms` is the wall
// clock of the board that took it (milliseconds since the epoch). No secret travels in it,
// only hashes: a new name's token is added to its answer by the board that holds its player.
struct RaceEvent {
    int32_t kind = RACE_OPEN;
    std::string code;         // the race's
    std::string who;          // the connection it came from; empty for the clock's
    int64_t at_ms = 0;
    int32_t seat = -1;        // RACE_MOVES, RACE_HASH, RACE_DROP, RACE_BACK, RACE_FORFEIT
    std::string name;         // RACE_OPEN, RACE_JOIN: the name as shown
    std::string secret_hash;  // RACE_OPEN, RACE_JOIN, RACE_BACK
    uint32_t seed = 0;        // RACE_START
    int64_t tick_ms = RACE_TICK_MS;  // RACE_START: the race clock's tick, quicker only in the board's tests
    uint32_t from = 0;        // RACE_MOVES
    uint32_t tick = 0;        // RACE_MOVES: the tick reached; RACE_HASH: the tick hashed
    std::string data;         // RACE_MOVES: the batch as packed
    uint32_t hash = 0;        // RACE_HASH
};

// The event as one line of text (JSON, no newline), for the bus.
std::string race_event_text(const RaceEvent& event);

// Reads a line of race_event_text; false for anything else, changing nothing.
bool race_event_read(const std::string& text, RaceEvent* event);

// Whom a delivery goes to, on every board: each board sends it to its own connections of that
// kind, so that each reaches its connection once.
enum RaceTo : int32_t {
    RACE_TO_WHO = 0,         // the connection `who` names, wherever it is
    RACE_TO_SEAT0 = 1,       // seat 0's connection
    RACE_TO_SEAT1 = 2,       // seat 1's connection
    RACE_TO_PLAYERS = 3,     // both seats
    RACE_TO_SPECTATORS = 4,  // every spectator
    RACE_TO_ALL = 5,         // both seats and every spectator
};

// What a connection is to the race, once a delivery binds it.
enum RaceRole : int32_t {
    RACE_ROLE_NONE = -1,      // the delivery binds nothing
    RACE_ROLE_SEAT0 = 0,      // seat 0
    RACE_ROLE_SEAT1 = 1,      // seat 1
    RACE_ROLE_SPECTATOR = 2,  // a spectator
};

// One frame to send.
struct RaceDelivery {
    int32_t to = RACE_TO_ALL;
    std::string who;              // RACE_TO_WHO's connection
    std::string frame;            // one JSON text frame
    int32_t bind = RACE_ROLE_NONE;  // RACE_TO_WHO: what the connection now is to the race
    bool close = false;           // close the connection once it is sent
};

// A race's end, for the home board to keep.
struct RaceResult {
    int64_t at_ms;         // when it ended
    uint32_t seed;
    std::string names[2];
    int32_t points[2];
    int32_t winner;        // the winning seat, -1 for a draw
    std::string said;      // the result in words
    std::string link;      // the race's link text (version 3), empty when it could not be made
};

// Where a race is.
enum RacePhase : int32_t {
    RACE_NEW = 0,       // no open event yet
    RACE_WAITING = 1,   // opened, waiting for seat 1
    RACE_JOINED = 2,    // both in, waiting for the home board's start
    RACE_COUNTING = 3,  // started, before tick 0 (as the clock says)
    RACE_RACING = 4,    // started (the phase kept; counting is told from the clock)
    RACE_OVER = 5,      // ended: the result was sent, or it expired
};

struct Race;

// A race of `code`, with nothing in it until its open event.
Race* race_new(const std::string& code);

// Frees a race.
void race_free(Race* race);

// Applies one event heard on the bus, in the bus's order, appending what to send to `out`.
// An event that does not fit the race's state (a second join, a batch out of order, a command
// after its seat's game over) changes nothing but may send its refusal to its `who`.
void race_apply(Race* race, const RaceEvent& event, std::vector<RaceDelivery>* out);

// Checks what a connection of this board sends, against this board's clock `now_ms`, before
// it is published: false, with the words to refuse it in `said`, for a batch ahead of its time
// or a hash of a tick to come. The order of a batch is checked where it is applied.
bool race_admit(const Race* race, const RaceEvent& event, int64_t now_ms, std::string* said);

// The home board's clock: the events due at `now_ms` (the start once both are in, a forfeit,
// the expiry), appended to `out`; `fresh_seed` is the deal of a start. Publishing one twice
// does no harm: what it finds done it skips.
void race_due(const Race* race, int64_t now_ms, uint32_t fresh_seed, std::vector<RaceEvent>* out);

// The race's phase.
int32_t race_phase(const Race* race);

// The `who` of the open event's connection's board: the race's home ("BOARD" of "BOARD/NUMBER").
std::string race_home(const Race* race);

// The spectators watching, on every board.
int32_t race_spectators(const Race* race);

// The seat whose secret hashes to `secret_hash`, or -1.
int32_t race_seat_of(const Race* race, const std::string& secret_hash);

// The race's end once it is over with a result; null before, and for a race that expired.
const RaceResult* race_result(const Race* race);

// The `who` of a connection: its board and its number there.
std::string race_who(const std::string& board, uint64_t number);

// The board of a `who`.
std::string race_board_of(const std::string& who);
