// The board's live races: the WebSockets of players and spectators and the races they are in,
// the codes and secrets, the names claimed, the bus the races' events travel on, the home
// board's clock and the results kept. Each race plays on a strand of a small pool of its own,
// never on the network thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct Store;
struct RaceResult;

// The letters of a race's code: no vowels, so no words.
constexpr const char LIVE_CODE_LETTERS[] = "BCDFGHJKLMNPQRSTVWXZ";
constexpr size_t LIVE_CODE_LENGTH = 6;
// How long a race stays after its result, for a spectator who comes late to it.
constexpr int64_t LIVE_OVER_KEPT_MS = 60000;
// A race no event was heard of for this long is forgotten: its home board went away.
constexpr int64_t LIVE_SILENT_MS = 30 * 60 * 1000;

// How the live side runs.
struct LiveOptions {
    Store* store = nullptr;       // names' claims and results; null keeps nothing and takes any name
    size_t races_max = 5000;      // live races this board opens and holds at once
    int threads = 2;              // the races' pool
    int clock_ms = 200;           // how often the home board's clock looks at its races
    int64_t tick_ms = 40;         // the races' tick on this board's clock: the rules', but in the board's tests
    int64_t (*now_ms)() = nullptr;  // the wall clock, in milliseconds; null for the system's
    int asks_per_minute = 20;     // races one address may open or join in a minute
};

// What the live side asks of the rest of the board; each may be called from any thread.
struct LiveHooks {
    // Sends a text frame to the live connection `id`, closing it after when `close`.
    std::function<bool(uint64_t id, std::string text, bool close)> send;
    // Publishes a race's event line to every board, this one included, which hears it through
    // live_hear; empty for a board alone, whose events are heard at once in the order given.
    std::function<bool(const std::string& code, const std::string& line, std::string* why)> publish;
    // Told of each result this board kept (the tests wait on it); may be empty.
    std::function<void(const RaceResult& result, int64_t id)> kept;
};

struct Live;

// The live side; `hooks.send` must be set.
Live* live_new(const LiveOptions& options, LiveHooks hooks);

// Stops the clock and the pool and frees everything; no hook is called after it returns.
void live_free(Live* live);

// This board's name among boards on one bus.
std::string live_board(const Live* live);

// A WebSocket came up, from `peer`.
void live_opened(Live* live, uint64_t id, const std::string& peer);

// One text frame from connection `id`; on the network thread, so it never waits.
void live_frame(Live* live, uint64_t id, std::string&& text);

// Connection `id` is gone.
void live_closed(Live* live, uint64_t id);

// One event line heard on the bus for the race `code`, in the bus's one order.
void live_hear(Live* live, const std::string& code, const std::string& line);

// The bus may have lost events (`why` in words): the races it holds may be behind others'.
void live_gap(Live* live, const std::string& why);

// The words sent before the network layer closes a connection by itself (NetLiveWhy).
std::string live_refusal(int why);

// Races held and live connections, for the host and the tests.
size_t live_races(Live* live);
