// The bus a race's events travel on between boards: in-process for one board, or PostgreSQL's
// LISTEN/NOTIFY for several boards on one database. Every board hears every event, its own
// included, in one order, the same for all: each board applies what it hears, not what it sent.
// On PostgreSQL the events are numbered in a log of the last ones, so that a board that was
// away (the database restarted, or the board fell behind) hears from it what it missed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// The longest "CODE EVENT" carried, in bytes: PostgreSQL refuses a payload of 8 000 or more,
// and the event's number in the log goes in front of it.
constexpr size_t RELAY_PAYLOAD_MAX = 7950;

// The events the log keeps for a board that was away: about ten seconds of a thousand races.
constexpr int64_t RELAY_LOG_KEPT = 200000;

// The events (and their bytes) waiting to be handed to the subscriber at most; a board further
// behind drops its listening connection (and says so) rather than hold more, and listens again
// once it has caught up to half of that.
constexpr size_t RELAY_QUEUE_MAX = 65536;
constexpr size_t RELAY_QUEUE_BYTES = 32 << 20;

// The events (and their bytes) waiting to be sent at most; publishing more fails until some are sent.
constexpr size_t RELAY_OUTBOX_MAX = 16384;
constexpr size_t RELAY_OUTBOX_BYTES = 16 << 20;

// The transactions sent to the database and not yet answered, at most: one at a time, each
// with all that waits (up to 512 events), keeps the log's lock short and the batches full.
constexpr int RELAY_IN_FLIGHT_MAX = 1;

// The wait before an attempt to reach the database again: the first after a loss, doubled at
// each failure up to the second, and the first again once connected.
constexpr int RELAY_RETRY_FIRST_MS = 100;
constexpr int RELAY_RETRY_MAX_MS = 5000;

// The name of the PostgreSQL channel every board listens on.
constexpr const char* RELAY_CHANNEL = "murvo_race";

// What the bus tells its subscriber, on a thread of the bus's own, one call at a time and never
// after relay_quiet or relay_close has returned.
struct RelaySubscriber {
    // One event, in the one order: `code` the race's, `event` what was published with it.
    std::function<void(const std::string& code, const std::string& event)> event;
    // Events were missed since the last one handed over (this board was away for longer than
    // the log keeps, or the database lost it in a crash): `why` in words. Comes before any event
    // heard after the gap. May be empty.
    std::function<void(const std::string& why)> gap;
    // The bus stopped listening for a while (the database went away, or this board fell behind):
    // `why` in words. What it misses meanwhile comes from the log once it is back. May be empty.
    std::function<void(const std::string& why)> away;
    // The bus listens again after being away, having handed over what the log held. May be empty.
    std::function<void()> listening;
};

// What the bus did so far, for the host and the tests.
struct RelayCounts {
    uint64_t published = 0;    // events handed to the database (or the in-process queue)
    uint64_t delivered = 0;    // events handed to the subscriber
    uint64_t refused = 0;      // publishes refused: too long, not text, the outbox full
    uint64_t gaps = 0;         // gaps told to the subscriber
    uint64_t aways = 0;        // times the bus stopped listening
    uint64_t replayed = 0;     // events heard from the log after being away
    uint64_t connects = 0;     // connections made to the database (the first included)
    bool listening = false;    // listening now (always, in-process)
};

struct Relay;

// The in-process bus, for SQLite and a single board: events are handed over in the order
// published.
Relay* relay_local(RelaySubscriber subscriber);

// The bus over the PostgreSQL database at `url`, on one connection and a thread of its own,
// with its log in the table race_log (made when missing); null with `why` when the first
// connection fails. It reconnects by itself when the database restarts.
Relay* relay_postgres(const std::string& url, RelaySubscriber subscriber, std::string* why);

// Publishes `event` for the race `code` to every board, this one included; false with `why`
// when it is not taken (too long, a NUL or not UTF-8, the outbox full). Any thread.
bool relay_publish(Relay* relay, const std::string& code, const std::string& event, std::string* why);

// The counts so far. Any thread.
RelayCounts relay_counts(Relay* relay);

// Hands nothing more to the subscriber and takes nothing more to publish, once a call in
// progress has ended: so that what the subscriber feeds may be freed before the bus. Not from
// the subscriber's own calls.
void relay_quiet(Relay* relay);

// Stops listening, sends nothing more and frees the bus; the subscriber is not called once
// this returns. Not from the subscriber's own calls.
void relay_close(Relay* relay);

// Splits a payload "CODE EVENT" at its first space; false when there is none or the code is empty.
bool relay_split(const std::string& payload, std::string* code, std::string* event);
