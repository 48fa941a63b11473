// The race bus: a queue handed to the subscriber by a thread of its own, filled either straight
// by the publishers (one board) or by a PostgreSQL connection listening on one channel, which
// also sends this board's events as notifications, so that every board hears them in the order
// the database commits them.
#include "board/relay.h"

#include <libpq-fe.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <utility>

namespace {

// What the delivery thread hands to the subscriber.
enum Kind : char { EVENT, GAP, LISTENING };

struct Item {
    Kind kind;
    std::string code;   // the race's, for an event
    std::string text;   // the event, or the gap's reason
};

typedef std::chrono::steady_clock Clock;

// The most notifications, and bytes of them, sent in one statement.
constexpr size_t RELAY_BATCH_MAX = 64;
constexpr size_t RELAY_BATCH_BYTES = 64 * 1024;

// True when `s` is whole UTF-8 without NUL, as PostgreSQL's text must be.
bool plain_text(const std::string& s) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
    const unsigned char* end = p + s.size();
    while (p < end) {
        unsigned c = *p++;
        if (c == 0) return false;
        if (c < 0x80) continue;
        int more;
        unsigned least;
        if (c >= 0xC2 && c <= 0xDF) more = 1, least = 0x80;
        else if (c >= 0xE0 && c <= 0xEF) more = 2, least = 0x800;
        else if (c >= 0xF0 && c <= 0xF4) more = 3, least = 0x10000;
        else return false;
        unsigned value = c & (0x3F >> more);
        if (end - p < more) return false;
        for (int i = 0; i < more; i++) {
            if ((p[i] & 0xC0) != 0x80) return false;
            value = value << 6 | (p[i] & 0x3F);
        }
        p += more;
        if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    }
    return true;
}

}  // namespace

struct Relay {
    RelaySubscriber subscriber;
    bool postgres = false;
    std::string url;

    std::mutex lock;                   // guards everything below but the threads
    std::condition_variable arrived;   // an item in `inbox`, or stopping
    std::deque<Item> inbox;            // for the subscriber, in the one order
    size_t held = 0;                   // events in `inbox` and in the subscriber's hands
    size_t held_bytes = 0;
    std::deque<std::string> outbox;    // payloads to notify, PostgreSQL only
    size_t outbox_bytes = 0;
    RelayCounts counts;
    bool stopping = false;
    std::atomic<bool> quiet{false};    // relay_quiet was called: nothing more handed over or taken
    std::mutex calling;                // held by the delivery thread while it calls the subscriber

    int wake = -1;                     // an eventfd that wakes the database's thread
    PGconn* pg = nullptr;              // owned by the database's thread once it runs
    std::thread database;
    std::thread delivery;

    void poke() {
        if (wake < 0) return;
        uint64_t one = 1;
        ssize_t ignored = write(wake, &one, sizeof one);
        (void)ignored;
    }
};

namespace {

// Hands the inbox to the subscriber until the bus stops.
void deliver(Relay* r) {
    std::deque<Item> taken;
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(r->lock);
            r->arrived.wait(hold, [r] { return r->stopping || !r->inbox.empty(); });
            if (r->stopping) return;
            taken.swap(r->inbox);
        }
        uint64_t delivered = 0, gaps = 0;
        size_t bytes = 0;
        std::unique_lock<std::mutex> calls(r->calling);
        for (const Item& item : taken) {
            bytes += item.code.size() + item.text.size();
            if (r->quiet) continue;
            if (item.kind == EVENT) {
                if (r->subscriber.event) r->subscriber.event(item.code, item.text);
                delivered++;
            } else if (item.kind == GAP) {
                if (r->subscriber.gap) r->subscriber.gap(item.text);
                gaps++;
            } else if (r->subscriber.listening) {
                r->subscriber.listening();
            }
        }
        calls.unlock();
        {
            std::lock_guard<std::mutex> hold(r->lock);
            r->counts.delivered += delivered;
            r->counts.gaps += gaps;
            r->held -= taken.size();
            r->held_bytes -= bytes;
        }
        taken.clear();
        // The database's thread may be waiting for this board to catch up.
        r->poke();
    }
}

// Queues an item for the subscriber; the caller holds the lock.
void queue_item(Relay* r, Kind kind, std::string code, std::string text) {
    r->held++;
    r->held_bytes += code.size() + text.size();
    r->inbox.push_back(Item{kind, std::move(code), std::move(text)});
    r->arrived.notify_one();
}

bool inbox_full(const Relay* r) {
    return r->held >= RELAY_QUEUE_MAX || r->held_bytes >= RELAY_QUEUE_BYTES;
}

std::string pg_error(PGconn* pg) {
    std::string why = std::string("PostgreSQL: ") + (pg ? PQerrorMessage(pg) : "out of memory");
    while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
    return why;
}

// Connects to `url` and listens on the channel, in pipeline mode and without blocking; null
// with `why` on failure.
PGconn* connect_listening(const std::string& url, std::string* why) {
    // The URL's own settings win over these, which only keep a dead link from holding the thread.
    const char* keys[] = {"connect_timeout", "keepalives", "keepalives_idle", "keepalives_interval",
                          "keepalives_count", "dbname", nullptr};
    const char* values[] = {"5", "1", "10", "5", "3", url.c_str(), nullptr};
    PGconn* pg = PQconnectdbParams(keys, values, 1);
    if (!pg || PQstatus(pg) != CONNECTION_OK) {
        *why = pg_error(pg);
        PQfinish(pg);
        return nullptr;
    }
    PQsetNoticeProcessor(pg, [](void*, const char*) {}, nullptr);
    std::string listen = std::string("LISTEN ") + RELAY_CHANNEL;
    PGresult* res = PQexec(pg, listen.c_str());
    bool ok = res && PQresultStatus(res) == PGRES_COMMAND_OK;
    PQclear(res);
    if (!ok || PQsetnonblocking(pg, 1) != 0 || PQenterPipelineMode(pg) != 1) {
        *why = pg_error(pg);
        PQfinish(pg);
        return nullptr;
    }
    return pg;
}

// Waits `ms` or until the bus stops; false when it stops.
bool rest(Relay* r, int ms) {
    auto until = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(r->lock);
            if (r->stopping) return false;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) return true;
        struct pollfd p = {r->wake, POLLIN, 0};
        if (poll(&p, 1, (int)left) > 0) {
            uint64_t n;
            ssize_t ignored = read(r->wake, &n, sizeof n);
            (void)ignored;
        }
    }
}

// The database's thread: listens, hands what it hears to the inbox, sends the outbox, and
// connects again when the connection is lost or was dropped for falling behind.
void run_database(Relay* r) {
    PGconn* pg = r->pg;
    r->pg = nullptr;
    int retry_ms = RELAY_RETRY_FIRST_MS;
    int in_flight = 0;           // syncs sent and not yet answered
    bool behind = false;         // dropped for falling behind: wait until half the inbox is free
    const std::string channel = RELAY_CHANNEL;
    auto lose = [&](const std::string& why) {
        PQfinish(pg);
        pg = nullptr;
        in_flight = 0;
        std::lock_guard<std::mutex> hold(r->lock);
        r->counts.listening = false;
        queue_item(r, GAP, std::string(), why);
    };
    for (;;) {
        if (!pg) {
            if (behind) {
                for (;;) {
                    {
                        std::lock_guard<std::mutex> hold(r->lock);
                        if (r->held <= RELAY_QUEUE_MAX / 2 && r->held_bytes <= RELAY_QUEUE_BYTES / 2) break;
                    }
                    if (!rest(r, 100)) return;
                }
                behind = false;
            }
            if (!rest(r, retry_ms)) return;
            std::string why;
            pg = connect_listening(r->url, &why);
            if (!pg) {
                retry_ms = std::min(retry_ms * 2, RELAY_RETRY_MAX_MS);
                continue;
            }
            retry_ms = RELAY_RETRY_FIRST_MS;
            std::lock_guard<std::mutex> hold(r->lock);
            r->counts.connects++;
            r->counts.listening = true;
            queue_item(r, LISTENING, std::string(), std::string());
        }

        // Send what waits: up to a batch's worth of notifications in one statement and one
        // transaction, a sync after each batch. Two equal payloads in one transaction would be
        // heard once, so a batch ends before a payload it already holds.
        {
            std::lock_guard<std::mutex> hold(r->lock);
            if (r->stopping) break;
            while (!r->outbox.empty() && in_flight < RELAY_IN_FLIGHT_MAX) {
                std::string array = "{";
                std::unordered_set<std::string> batch;
                size_t taken = 0, bytes = 0;
                while (taken < r->outbox.size() && taken < RELAY_BATCH_MAX && bytes < RELAY_BATCH_BYTES) {
                    const std::string& payload = r->outbox[taken];
                    if (!batch.insert(payload).second) break;
                    if (taken) array += ',';
                    array += '"';
                    for (char c : payload) {
                        if (c == '"' || c == '\\') array += '\\';
                        array += c;
                    }
                    array += '"';
                    bytes += payload.size();
                    taken++;
                }
                array += '}';
                const char* values[] = {channel.c_str(), array.c_str()};
                if (!PQsendQueryParams(pg, "SELECT pg_notify($1, p) FROM unnest($2::text[]) AS p", 2, nullptr, values,
                                       nullptr, nullptr, 0) ||
                    !PQpipelineSync(pg))
                    break;
                in_flight++;
                r->counts.published += taken;
                r->outbox_bytes -= bytes;
                r->outbox.erase(r->outbox.begin(), r->outbox.begin() + (ptrdiff_t)taken);
            }
        }
        int unsent = PQflush(pg);
        if (unsent < 0) {
            lose(pg_error(pg));
            continue;
        }

        struct pollfd p[2] = {{PQsocket(pg), (short)(POLLIN | (unsent ? POLLOUT : 0)), 0}, {r->wake, POLLIN, 0}};
        if (poll(p, 2, 1000) < 0) continue;
        if (p[1].revents & POLLIN) {
            uint64_t n;
            ssize_t ignored = read(r->wake, &n, sizeof n);
            (void)ignored;
        }
        if (!PQconsumeInput(pg) || PQstatus(pg) != CONNECTION_OK) {
            lose(pg_error(pg));
            continue;
        }
        // The answers to what was sent: only a sync's answer ends one.
        uint64_t failed = 0;
        while (in_flight > 0 && !PQisBusy(pg)) {
            PGresult* res = PQgetResult(pg);
            if (!res) continue;
            ExecStatusType st = PQresultStatus(res);
            if (st == PGRES_PIPELINE_SYNC) in_flight--;
            else if (st != PGRES_TUPLES_OK) failed++;
            PQclear(res);
        }
        bool fell_behind = false;
        {
            std::lock_guard<std::mutex> hold(r->lock);
            r->counts.refused += failed;
            while (PGnotify* n = PQnotifies(pg)) {
                std::string code, event;
                if (channel == n->relname && relay_split(n->extra, &code, &event) && !fell_behind) {
                    queue_item(r, EVENT, std::move(code), std::move(event));
                    fell_behind = inbox_full(r);
                }
                PQfreemem(n);
            }
        }
        if (fell_behind) {
            behind = true;
            lose("this board fell behind the races' events and stopped listening until it catches up");
        }
    }
    PQfinish(pg);
}

bool take(Relay* r, const std::string& code, const std::string& event, std::string* why) {
    size_t size = code.size() + 1 + event.size();
    const char* refusal = nullptr;
    if (code.empty() || code.find(' ') != std::string::npos) refusal = "a race's code has no spaces and is not empty";
    else if (size > RELAY_PAYLOAD_MAX) refusal = "an event is at most 7 999 bytes with its code";
    else if (!plain_text(code) || !plain_text(event)) refusal = "an event is UTF-8 text without NUL";
    std::lock_guard<std::mutex> hold(r->lock);
    if (!refusal && (r->stopping || r->quiet)) refusal = "the relay is closed";
    if (!refusal && r->postgres && (r->outbox.size() >= RELAY_OUTBOX_MAX || r->outbox_bytes + size > RELAY_OUTBOX_BYTES))
        refusal = "the relay's outbox is full: the database is not taking events";
    if (!refusal && !r->postgres && inbox_full(r)) refusal = "the relay's queue is full: this board is behind";
    if (refusal) {
        r->counts.refused++;
        *why = refusal;
        return false;
    }
    if (r->postgres) {
        bool was_empty = r->outbox.empty();
        r->outbox.push_back(code + ' ' + event);
        r->outbox_bytes += size;
        if (was_empty) r->poke();
    } else {
        r->counts.published++;
        queue_item(r, EVENT, code, event);
    }
    return true;
}

}  // namespace

Relay* relay_local(RelaySubscriber subscriber) {
    Relay* r = new Relay;
    r->subscriber = std::move(subscriber);
    r->counts.listening = true;
    r->delivery = std::thread(deliver, r);
    return r;
}

Relay* relay_postgres(const std::string& url, RelaySubscriber subscriber, std::string* why) {
    PGconn* pg = connect_listening(url, why);
    if (!pg) return nullptr;
    int wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake < 0) {
        PQfinish(pg);
        *why = "can't make an eventfd for the relay";
        return nullptr;
    }
    Relay* r = new Relay;
    r->subscriber = std::move(subscriber);
    r->postgres = true;
    r->url = url;
    r->wake = wake;
    r->pg = pg;
    r->counts.connects = 1;
    r->counts.listening = true;
    r->delivery = std::thread(deliver, r);
    r->database = std::thread(run_database, r);
    return r;
}

bool relay_publish(Relay* relay, const std::string& code, const std::string& event, std::string* why) {
    return take(relay, code, event, why);
}

RelayCounts relay_counts(Relay* relay) {
    std::lock_guard<std::mutex> hold(relay->lock);
    return relay->counts;
}

void relay_quiet(Relay* relay) {
    relay->quiet = true;
    // A call in progress ends before this returns; the rest of its batch is skipped.
    std::lock_guard<std::mutex> wait(relay->calling);
}

void relay_close(Relay* relay) {
    {
        std::lock_guard<std::mutex> hold(relay->lock);
        relay->stopping = true;
    }
    relay->arrived.notify_all();
    relay->poke();
    if (relay->database.joinable()) relay->database.join();
    if (relay->delivery.joinable()) relay->delivery.join();
    if (relay->wake >= 0) close(relay->wake);
    delete relay;
}

bool relay_split(const std::string& payload, std::string* code, std::string* event) {
    size_t space = payload.find(' ');
    if (space == 0 || space == std::string::npos) return false;
    *code = payload.substr(0, space);
    *event = payload.substr(space + 1);
    return true;
}
