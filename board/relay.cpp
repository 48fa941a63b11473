// The race bus: a queue handed to the subscriber by a thread of its own, filled either straight
// by the publishers (one board) or by a PostgreSQL connection listening on one channel, which
// also sends this board's events as notifications, so that every board hears them in the order
// the database commits them.
#include "board/relay.h"

#include <libpq-fe.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

// What the delivery thread hands to the subscriber.
enum Kind : char { EVENT, GAP, AWAY, LISTENING };

struct Item {
    Kind kind;
    std::string code;   // the race's, for an event
    std::string text;   // the event, or the gap's reason
};

typedef std::chrono::steady_clock Clock;

// The most notifications, and bytes of them, sent in one statement.
constexpr size_t RELAY_BATCH_MAX = 512;
constexpr size_t RELAY_BATCH_BYTES = 256 * 1024;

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
    std::string origin;                // this board's name in the log
    int64_t first_seq = 0;             // the log's last event when the bus opened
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
            } else if (item.kind == AWAY) {
                if (r->subscriber.away) r->subscriber.away(item.text);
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

// libpq's message for the connection, on one line.
std::string pg_error(PGconn* pg) {
    std::string said = pg ? PQerrorMessage(pg) : "out of memory", why = "PostgreSQL: ";
    for (char c : said) {
        if (c == '\n' || c == '\t' || c == '\r') c = ' ';
        if (c != ' ' || (why.back() != ' ')) why += c;
    }
    while (why.back() == ' ') why.pop_back();
    return why;
}

// Runs one statement while the connection blocks; its rows into `rows` when given.
bool exec(PGconn* pg, const char* sql, std::vector<std::string> params, std::vector<std::vector<std::string>>* rows,
          std::string* why) {
    std::vector<const char*> values;
    for (const std::string& p : params) values.push_back(p.c_str());
    PGresult* res = PQexecParams(pg, sql, (int)values.size(), nullptr, values.data(), nullptr, nullptr, 0);
    ExecStatusType st = PQresultStatus(res);
    bool ok = st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
    if (!ok) *why = pg_error(pg);
    if (ok && rows) {
        rows->clear();
        for (int i = 0; i < PQntuples(res); i++) {
            rows->emplace_back();
            for (int c = 0; c < PQnfields(res); c++) rows->back().emplace_back(PQgetvalue(res, i, c), (size_t)PQgetlength(res, i, c));
        }
    }
    PQclear(res);
    return ok;
}

// Connects to `url` with the log made, blocking; null with `why` on failure.
PGconn* connect_to(const std::string& url, std::string* why) {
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
    // The log is not kept through a crash (it is unlogged) nor flushed at each commit: a race's
    // events outlive neither anyway. Boards starting at once make it in turn.
    bool ok = exec(pg, "SET synchronous_commit = off", {}, nullptr, why) &&
              exec(pg, "BEGIN", {}, nullptr, why) &&
              exec(pg, "SELECT pg_advisory_xact_lock(7417033)", {}, nullptr, why) &&
              exec(pg, "CREATE UNLOGGED TABLE IF NOT EXISTS race_log (seq bigint PRIMARY KEY, origin text NOT NULL, "
                       "n bigint NOT NULL, payload text NOT NULL)", {}, nullptr, why) &&
              exec(pg, "COMMIT", {}, nullptr, why);
    if (!ok) {
        PQfinish(pg);
        return nullptr;
    }
    return pg;
}

bool listen_on(PGconn* pg, std::string* why) {
    return exec(pg, (std::string("LISTEN ") + RELAY_CHANNEL).c_str(), {}, nullptr, why);
}

// Runs the connection without blocking, in pipeline mode, from now on.
bool go_async(PGconn* pg, std::string* why) {
    if (PQsetnonblocking(pg, 1) == 0 && PQenterPipelineMode(pg) == 1) return true;
    *why = pg_error(pg);
    return false;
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

// A batch sent and not yet answered: one transaction, ended by a sync.
struct Flight {
    std::vector<std::string> payloads;  // empty for the log's trimming
    int64_t last_n = -1;                // the number of its last event among this board's
    bool failed = false;
};

// The database's side of the bus: its connection and what it knows of the log.
struct Link {
    Relay* r;
    PGconn* pg = nullptr;
    std::string origin;            // this board's name in the log
    int64_t next_n = 0;            // the number of this board's next event
    int64_t last_seq = 0;          // the last event of the log handed to the inbox
    std::deque<Flight> flights;
    std::deque<Flight> unsure;     // in flight when the connection was lost
    Clock::time_point trimmed = Clock::now();
};

// Hands the log's events after `last_seq` to the inbox, as room allows; false when the bus
// stops or the database fails (`why`). Tells a gap when the log no longer reaches back.
bool catch_up(Link* k, std::string* why) {
    Relay* r = k->r;
    std::vector<std::vector<std::string>> rows;
    if (!exec(k->pg, "SELECT coalesce(min(seq), 0), coalesce(max(seq), 0) FROM race_log", {}, &rows, why)) return false;
    int64_t first = atoll(rows[0][0].c_str()), last = atoll(rows[0][1].c_str());
    if (last < k->last_seq) {
        // The log began again (a crash empties it): every event in it is new to this board.
        std::lock_guard<std::mutex> hold(r->lock);
        queue_item(r, GAP, std::string(), "the database lost its log of the races' events");
        k->last_seq = 0;
    }
    if (last > k->last_seq && first > k->last_seq + 1) {
        std::lock_guard<std::mutex> hold(r->lock);
        queue_item(r, GAP, std::string(),
                   "this board was away for " + std::to_string(first - k->last_seq - 1) +
                   " races' events more than the database keeps");
        k->last_seq = first - 1;
    }
    const size_t step = 1024;
    for (;;) {
        for (;;) {
            {
                std::lock_guard<std::mutex> hold(r->lock);
                if (r->held + step <= RELAY_QUEUE_MAX && r->held_bytes + step * RELAY_PAYLOAD_MAX <= RELAY_QUEUE_BYTES) break;
            }
            if (!rest(r, 50)) return false;
        }
        if (!exec(k->pg, "SELECT seq, payload FROM race_log WHERE seq > $1 ORDER BY seq LIMIT 1024",
                  {std::to_string(k->last_seq)}, &rows, why))
            return false;
        std::lock_guard<std::mutex> hold(r->lock);
        for (auto& row : rows) {
            std::string code, event;
            k->last_seq = atoll(row[0].c_str());
            if (relay_split(row[1], &code, &event)) queue_item(r, EVENT, std::move(code), std::move(event));
            r->counts.replayed++;
        }
        if (rows.size() < step) return true;
    }
}

// Connects again after a loss: the log's events since the last heard, listening, the events
// that came meanwhile, and this board's batches that never reached the log sent again.
bool reconnect(Link* k, std::string* why) {
    k->pg = connect_to(k->r->url, why);
    if (!k->pg) return false;
    std::vector<std::vector<std::string>> rows;
    bool ok = catch_up(k, why) && listen_on(k->pg, why) && catch_up(k, why) &&
              exec(k->pg, "SELECT coalesce(max(n), -1) FROM race_log WHERE origin = $1", {k->origin}, &rows, why) &&
              go_async(k->pg, why);
    if (!ok) {
        PQfinish(k->pg);
        k->pg = nullptr;
        return false;
    }
    int64_t confirmed = atoll(rows[0][0].c_str());
    std::lock_guard<std::mutex> hold(k->r->lock);
    for (auto f = k->unsure.rbegin(); f != k->unsure.rend(); ++f) {
        if (f->last_n <= confirmed) continue;
        for (auto p = f->payloads.rbegin(); p != f->payloads.rend(); ++p) {
            k->r->outbox_bytes += p->size();
            k->r->outbox.push_front(std::move(*p));
        }
    }
    k->unsure.clear();
    k->r->counts.connects++;
    k->r->counts.listening = true;
    queue_item(k->r, LISTENING, std::string(), std::string());
    return true;
}

// Sends up to a batch's worth of the outbox as one transaction: the log's lock, its rows and
// their notifications, each carrying its place in the log. The caller holds the lock.
bool send_batch(Link* k) {
    Relay* r = k->r;
    Flight f;
    std::string array = "{";
    size_t bytes = 0;
    while (f.payloads.size() < r->outbox.size() && f.payloads.size() < RELAY_BATCH_MAX && bytes < RELAY_BATCH_BYTES) {
        const std::string& payload = r->outbox[f.payloads.size()];
        if (!f.payloads.empty()) array += ',';
        array += '"';
        for (char c : payload) {
            if (c == '"' || c == '\\') array += '\\';
            array += c;
        }
        array += '"';
        bytes += payload.size();
        f.payloads.push_back(payload);
    }
    array += '}';
    std::string first_n = std::to_string(k->next_n);
    const char* values[] = {RELAY_CHANNEL, array.c_str(), k->origin.c_str(), first_n.c_str()};
    static const char* insert =
        "WITH m AS (SELECT coalesce(max(seq), 0) AS last FROM race_log), "
        "t AS (SELECT m.last + u.i AS seq, $4::bigint + u.i - 1 AS n, u.p FROM m, "
        "unnest($2::text[]) WITH ORDINALITY AS u(p, i)), "
        "ins AS (INSERT INTO race_log (seq, origin, n, payload) SELECT seq, $3, n, p FROM t) "
        "SELECT pg_notify($1, seq::text || ' ' || p) FROM t ORDER BY seq";
    if (!PQsendQueryParams(k->pg, "SELECT pg_advisory_xact_lock(7417034)", 0, nullptr, nullptr, nullptr, nullptr, 0) ||
        !PQsendQueryParams(k->pg, insert, 4, nullptr, values, nullptr, nullptr, 0) || !PQpipelineSync(k->pg))
        return false;
    k->next_n += (int64_t)f.payloads.size();
    f.last_n = k->next_n - 1;
    r->counts.published += f.payloads.size();
    r->outbox_bytes -= bytes;
    r->outbox.erase(r->outbox.begin(), r->outbox.begin() + (ptrdiff_t)f.payloads.size());
    k->flights.push_back(std::move(f));
    return true;
}

// Trims the log to the events it keeps, now and then, as one more transaction in the pipeline.
void trim(Link* k) {
    if (Clock::now() - k->trimmed < std::chrono::seconds(10)) return;
    k->trimmed = Clock::now();
    std::string kept = std::to_string(RELAY_LOG_KEPT);
    const char* values[] = {kept.c_str()};
    if (PQsendQueryParams(k->pg, "DELETE FROM race_log WHERE seq <= (SELECT max(seq) FROM race_log) - $1::bigint", 1,
                          nullptr, values, nullptr, nullptr, 0) &&
        PQpipelineSync(k->pg))
        k->flights.push_back(Flight());
}

// The database's thread: listens, hands what it hears to the inbox, sends the outbox, and
// connects again when the connection is lost or was dropped for falling behind, hearing from
// the log what it missed meanwhile.
void run_database(Relay* r) {
    Link link;
    Link* k = &link;
    k->r = r;
    k->pg = r->pg;
    k->origin = r->origin;
    k->last_seq = r->first_seq;
    r->pg = nullptr;
    int retry_ms = RELAY_RETRY_FIRST_MS;
    bool behind = false;         // dropped for falling behind: wait until half the inbox is free
    const std::string channel = RELAY_CHANNEL;
    auto lose = [&](const std::string& why) {
        PQfinish(k->pg);
        k->pg = nullptr;
        for (Flight& f : k->flights)
            if (!f.payloads.empty() && !f.failed) k->unsure.push_back(std::move(f));
        k->flights.clear();
        std::lock_guard<std::mutex> hold(r->lock);
        r->counts.listening = false;
        r->counts.aways++;
        queue_item(r, AWAY, std::string(), why);
    };
    for (;;) {
        if (!k->pg) {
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
            if (!reconnect(k, &why)) {
                retry_ms = std::min(retry_ms * 2, RELAY_RETRY_MAX_MS);
                continue;
            }
            retry_ms = RELAY_RETRY_FIRST_MS;
        }

        {
            std::lock_guard<std::mutex> hold(r->lock);
            if (r->stopping) break;
            while (!r->outbox.empty() && k->flights.size() < (size_t)RELAY_IN_FLIGHT_MAX)
                if (!send_batch(k)) break;
        }
        trim(k);
        int unsent = PQflush(k->pg);
        if (unsent < 0) {
            lose(pg_error(k->pg));
            continue;
        }

        struct pollfd p[2] = {{PQsocket(k->pg), (short)(POLLIN | (unsent ? POLLOUT : 0)), 0}, {r->wake, POLLIN, 0}};
        if (poll(p, 2, 1000) < 0) continue;
        if (p[1].revents & POLLIN) {
            uint64_t n;
            ssize_t ignored = read(r->wake, &n, sizeof n);
            (void)ignored;
        }
        if (!PQconsumeInput(k->pg) || PQstatus(k->pg) != CONNECTION_OK) {
            lose(pg_error(k->pg));
            continue;
        }
        // The answers to what was sent: only a sync's answer ends a transaction.
        uint64_t failed = 0;
        while (!k->flights.empty() && !PQisBusy(k->pg)) {
            PGresult* res = PQgetResult(k->pg);
            if (!res) continue;
            ExecStatusType st = PQresultStatus(res);
            PQclear(res);
            if (st == PGRES_PIPELINE_SYNC) {
                if (k->flights.front().failed) failed += k->flights.front().payloads.size();
                k->flights.pop_front();
            } else if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) {
                k->flights.front().failed = true;
            }
        }
        bool fell_behind = false, jumped = false;
        {
            std::lock_guard<std::mutex> hold(r->lock);
            r->counts.refused += failed;
            while (PGnotify* n = PQnotifies(k->pg)) {
                std::string place, payload, code, event;
                if (channel == n->relname && !fell_behind && !jumped && relay_split(n->extra, &place, &payload)) {
                    int64_t seq = atoll(place.c_str());
                    if (seq == k->last_seq + 1 && relay_split(payload, &code, &event)) {
                        k->last_seq = seq;
                        queue_item(r, EVENT, std::move(code), std::move(event));
                        fell_behind = inbox_full(r);
                    } else if (seq > k->last_seq + 1) {
                        jumped = true;  // heard after events not heard: read them from the log
                    }
                }
                PQfreemem(n);
            }
        }
        if (fell_behind) {
            behind = true;
            lose("this board fell behind the races' events and stopped listening until it catches up");
        } else if (jumped) {
            lose("events came out of their order");
        }
    }
    PQfinish(k->pg);
}

bool take(Relay* r, const std::string& code, const std::string& event, std::string* why) {
    size_t size = code.size() + 1 + event.size();
    const char* refusal = nullptr;
    if (code.empty() || code.find(' ') != std::string::npos) refusal = "a race's code has no spaces and is not empty";
    else if (size > RELAY_PAYLOAD_MAX) refusal = "an event is at most 7 950 bytes with its code";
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
    unsigned char name[6];
    if (getrandom(name, sizeof name, 0) != (ssize_t)sizeof name) {
        *why = "no random bytes to name this board in the races' log";
        return nullptr;
    }
    PGconn* pg = connect_to(url, why);
    if (!pg) return nullptr;
    // From the log's last event on: what came before this board started is not its to hear.
    std::vector<std::vector<std::string>> rows;
    if (!listen_on(pg, why) || !exec(pg, "SELECT coalesce(max(seq), 0) FROM race_log", {}, &rows, why) ||
        !go_async(pg, why)) {
        PQfinish(pg);
        return nullptr;
    }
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
    r->first_seq = atoll(rows[0][0].c_str());
    static const char digits[] = "0123456789abcdef";
    for (unsigned char c : name) {
        r->origin += digits[c >> 4];
        r->origin += digits[c & 15];
    }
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
