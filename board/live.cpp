// The board's live races: connections to seats and spectators, codes, secrets and names, each
// race on a strand of its own, the events on the bus, the home board's clock, and the results kept.
#include "board/live.h"

#include <sys/random.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "board/api.h"
#include "board/names.h"
#include "board/net.h"
#include "board/race.h"
#include "board/store.h"
#include "board/verify.h"

namespace asio = boost::asio;
using nlohmann::json;

namespace {

// A connection's first frame must come within this long of its opening.
constexpr int64_t FIRST_FRAME_MS = 10000;
// A race not heard of yet is looked for again this many times, this long apart.
constexpr int UNHEARD_TRIES = 10;
// With ten tries, a race that stays unheard of is given half a second in all (10 x 50 ms) before
// the connection is told there is no such race.
constexpr int UNHEARD_WAIT_MS = 50;
// The addresses counted for the per-minute limit at most: a full count starts again.
constexpr size_t ADDRESSES_MAX = 100000;

int64_t system_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Bytes from the system's random source; false when it gives none.
bool random_bytes(void* out, size_t n) {
    // The source may give fewer bytes than asked for, so the loop goes on from where the last call
    // stopped until all n are filled.
    auto* p = static_cast<unsigned char*>(out);
    while (n > 0) {
        ssize_t got = getrandom(p, n, 0);
        if (got <= 0) return false;
        p += got;
        n -= (size_t)got;
    }
    return true;
}

// A race's code: each letter drawn evenly from the twenty, by rejecting the bytes past 240.
std::string new_code() {
    std::string code;
    // Rejected bytes leave no letter, so another 16 are drawn until the code is full. 240 is 12 x
    // 20, so each letter answers to twelve bytes: 47 gives 47 % 20 = 7, a K, while 250 is skipped.
    // Taking the bytes from 240 up as well would favour the first sixteen letters.
    while (code.size() < LIVE_CODE_LENGTH) {
        unsigned char b[16];
        // An empty code means failure; seat_ask tests for it before it uses the code.
        if (!random_bytes(b, sizeof b)) return std::string();
        for (unsigned char x : b)
            if (x < 240 && code.size() < LIVE_CODE_LENGTH) code += LIVE_CODE_LETTERS[x % 20];
    }
    return code;
}

// A seat's secret: 16 bytes, 32 hex digits.
std::string new_secret() { return random_hex(16); }

// One line of JSON. Bytes that are not valid UTF-8 are replaced, where the library's default would
// throw in the middle of a send.
std::string text_of(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string refusal(const std::string& said) { return text_of(json{{"type", "refused"}, {"said", said}}); }

// A connection of this board and what it is to its race.
struct Conn {
    int64_t opened_ms = 0;
    std::string address;         // as the per-minute limit counts it
    // Set by the first frame even when that frame is refused, so a connection has one chance to
    // say what it is.
    bool asked = false;          // its first frame came
    std::string code;            // its race, once bound
    // Stays RACE_ROLE_NONE until a delivery binds the connection, and goes back to it when the
    // race is forgotten. For a player it is also the index into Box::seats.
    int32_t role = RACE_ROLE_NONE;
    std::string secret, token;   // told to it with its seat, then forgotten
};

}  // namespace

// A race as this board holds it.
struct Box {
    // Owned by the Box. Once built it is read and changed only by work on `strand`, so it needs no
    // lock of its own.
    Race* race;
    asio::strand<asio::thread_pool::executor_type> strand;
    // Guarded by Live::lock.
    uint64_t seats[2] = {0, 0};            // this board's connections holding each seat
    std::unordered_set<uint64_t> watching;  // this board's spectators
    // When the last event was heard, by this board's clock; run_clock forgets the race once this
    // is too old.
    int64_t heard_ms = 0;
    // 0 until the race is over here, then the time that was first noticed; it is set once.
    int64_t over_ms = 0;
    bool home = false;   // this board is its home
    // Set before the result is handed to keep, so later events of a finished race don't store it
    // twice.
    bool kept = false;
    Box(const std::string& code, asio::thread_pool& pool) : race(race_new(code)), strand(asio::make_strand(pool)) {}
    ~Box() { race_free(race); }
};

// The state shared by the network thread, the clock's thread and the pool. The clock takes `lock`
// while it holds `clock_lock`, so nothing may take the two the other way round.
struct Live {
    LiveOptions options;
    LiveHooks hooks;
    std::string board;
    std::mutex lock;  // guards `conns`, `races` and every Box's bindings
    std::unordered_map<uint64_t, Conn> conns;
    // Work posted to a strand holds its own pointer to the Box, so erasing a race here can't free
    // it under work still queued or running.
    std::unordered_map<std::string, std::shared_ptr<Box>> races;
    int64_t minute = -1;                           // the minute `asked` counts
    std::unordered_map<std::string, int> asked;    // opens and joins in it, by address
    asio::thread_pool pool;
    std::mutex clock_lock;
    std::condition_variable clock_stop;
    // Guarded by `clock_lock`, not by `lock`.
    bool stopping = false;
    std::thread clock;
    explicit Live(int threads) : pool((size_t)std::max(1, threads)) {}

    int64_t now() const { return options.now_ms(); }
    std::string who(uint64_t id) const { return race_who(board, id); }
};

namespace {

// Some callers hold Live::lock here, route among them, so the send hook must not call back into a
// function that takes that lock: the mutex is not recursive.
void send(Live* l, uint64_t id, const std::string& text, bool close = false) { l->hooks.send(id, text, close); }

void refuse(Live* l, uint64_t id, const std::string& said, bool close = false) { send(l, id, refusal(said), close); }

// Puts an event on the bus, or applies it at once on a board alone.
bool publish(Live* l, const RaceEvent& e, std::string* why) {
    std::string line = race_event_text(e);
    // With a bus the event is not applied here: it takes effect when it comes back through
    // live_hear, as on the other boards. Without one, live_hear is called directly and takes
    // Live::lock, so publish must be called with that lock free.
    if (l->hooks.publish) return l->hooks.publish(e.code, line, why);
    live_hear(l, e.code, line);
    return true;
}

void publish_for(Live* l, uint64_t id, const RaceEvent& e) {
    std::string why;
    if (!publish(l, e, &why)) {
        fprintf(stderr, "murvo-board: a race's event was not sent on: %s\n", why.c_str());
        refuse(l, id, "The board is too busy to take this now; please try again.");
    }
}

// The shared pointer keeps the race alive for the caller even if the clock forgets it meanwhile;
// null when this board holds no such race.
std::shared_ptr<Box> box_of(Live* l, const std::string& code) {
    std::lock_guard<std::mutex> hold(l->lock);
    auto it = l->races.find(code);
    return it == l->races.end() ? nullptr : it->second;
}

// Forgets a connection's place in its race's bindings; under the lock.
void unbind(Live* l, uint64_t id, Conn* c) {
    if (c->role == RACE_ROLE_NONE) return;
    auto it = l->races.find(c->code);
    if (it != l->races.end()) {
        Box& b = *it->second;
        // A seat is emptied only if this connection still holds it: a player who came back on a
        // new connection may have taken it over, and the old one's closing must not clear the new
        // one's place.
        if (c->role == RACE_ROLE_SPECTATOR) b.watching.erase(id);
        else if (b.seats[c->role] == id) b.seats[c->role] = 0;
    }
    c->role = RACE_ROLE_NONE;
}

// A delivery to one connection of this board, binding it first when it says so.
void deliver_to(Live* l, Box& b, const std::string& code, uint64_t id, const RaceDelivery& d) {
    // Runs under Live::lock, which route holds. The connection may have closed while the event was
    // on its way, and then the delivery is dropped.
    auto it = l->conns.find(id);
    if (it == l->conns.end()) return;
    Conn& c = it->second;
    std::string frame = d.frame;
    if (d.bind != RACE_ROLE_NONE) {
        // Any earlier place is given up first, so that one connection is never bound in two
        // places.
        unbind(l, id, &c);
        c.code = code;
        c.role = d.bind;
        if (d.bind == RACE_ROLE_SPECTATOR) {
            b.watching.insert(id);
        } else {
            b.seats[d.bind] = id;
            // A seat's secret and a new name's token are told only here, once.
            if (!c.secret.empty() || !c.token.empty()) {
                json j = json::parse(frame, nullptr, false);
                // Only the answer to an open or a join carries them; the frame is parsed again and
                // written out with the fields added. Both are cleared below whatever the frame
                // was.
                if (j.is_object() && (j["type"] == "opened" || j["type"] == "joined")) {
                    j["secret"] = c.secret;
                    if (!c.token.empty()) j["token"] = c.token;
                    frame = text_of(j);
                }
                c.secret.clear();
                c.token.clear();
            }
        }
    }
    // Unbound before the close, so that live_closed finds no role and publishes no drop for a
    // connection the race itself let go.
    if (d.close) unbind(l, id, &c);
    send(l, id, frame, d.close);
}

// Sends what the race says to this board's connections of it.
void route(Live* l, Box& b, const std::string& code, const std::vector<RaceDelivery>& out) {
    // Held over the whole list, so a binding made by one delivery is in place for the next, and no
    // connection closes or is swept between them.
    std::lock_guard<std::mutex> hold(l->lock);
    for (const RaceDelivery& d : out) {
        std::vector<uint64_t> to;
        switch (d.to) {
            case RACE_TO_WHO: {
                // Each board hears the same events and works out the same deliveries; one meant
                // for another board's connection is left to that board. The break leaves `to`
                // empty.
                if (race_board_of(d.who) != l->board) break;
                // `who` is the board's name, one separating character and the id in decimal: after
                // a name of 12 characters the id starts at index 13.
                uint64_t id = strtoull(d.who.c_str() + l->board.size() + 1, nullptr, 10);
                deliver_to(l, b, code, id, d);
                continue;
            }
            case RACE_TO_SEAT0: to = {b.seats[0]}; break;
            case RACE_TO_SEAT1: to = {b.seats[1]}; break;
            case RACE_TO_PLAYERS: to = {b.seats[0], b.seats[1]}; break;
            // Copied out of the set, because a closing delivery unbinds each spectator in the loop
            // below and so erases from `watching` while the ids are being walked.
            case RACE_TO_SPECTATORS: to.assign(b.watching.begin(), b.watching.end()); break;
            case RACE_TO_ALL:
                to = {b.seats[0], b.seats[1]};
                to.insert(to.end(), b.watching.begin(), b.watching.end());
                break;
            default: break;
        }
        for (uint64_t id : to) {
            // 0 stands for an empty seat, so it can't serve as a connection's id.
            if (id == 0) continue;
            if (d.close) {
                auto it = l->conns.find(id);
                if (it != l->conns.end()) unbind(l, id, &it->second);
            }
            send(l, id, d.frame, d.close);
        }
    }
}

// Keeps a race's result, on the pool: the home board alone keeps it.
void keep(Live* l, const RaceResult& x) {
    // Stays 0 when there is no store; the hook is then told of the result all the same.
    int64_t id = 0;
    if (l->options.store) {
        RaceRow row;
        row.id = 0;
        row.at = x.at_ms;
        row.date = utc_date(x.at_ms / 1000);
        row.seed = x.seed;
        for (int b = 0; b < 2; b++) {
            Name n;
            std::string why;
            // If the name can't be read by the rules for names, the name itself serves as the key,
            // so the result is still stored.
            row.keys[b] = name_read(x.names[b], &n, &why) ? n.key : x.names[b];
            row.names[b] = x.names[b];
            row.points[b] = x.points[b];
        }
        row.winner = x.winner;
        row.link = x.link;
        std::string why;
        if (!store_race_add(l->options.store, row, &id, &why)) {
            fprintf(stderr, "murvo-board: a race's result was not kept: %s\n", why.c_str());
            return;
        }
    }
    if (l->hooks.kept) l->hooks.kept(x, id);
}

// The name of a first frame as the world's table takes it: claimed, or held with its token;
// false with the connection refused and closed.
bool take_name(Live* l, uint64_t id, const json& j, std::string* shown) {
    if (!j.contains("name") || !j["name"].is_string() || (j.contains("token") && !j["token"].is_string())) {
        refuse(l, id, "A race's first frame needs a \"name\".", true);
        return false;
    }
    Name name;
    std::string why;
    if (!name_read(j["name"].get<std::string>(), &name, &why)) {
        refuse(l, id, why, true);
        return false;
    }
    *shown = name.shown;
    // Without a store there are no claims to check: any readable name is taken and no token is
    // given.
    if (!l->options.store) return true;
    std::string token = j.contains("token") ? j["token"].get<std::string>() : std::string();
    // Made before the claim because the store is given its hash along with the name. The token
    // itself is not passed to the store, and it is of use only if the name turns out to be new.
    std::string fresh = token_new(), held;
    if (fresh.empty()) {
        refuse(l, id, "The board can't take races at the moment; please try again later.", true);
        return false;
    }
    int got = store_claim(l->options.store, name, token.empty() ? std::string() : token_hash(token), token_hash(fresh),
                          &held, &why);
    switch (got) {
        case CLAIM_NEW: {
            // The token waits in the connection until deliver_to adds it to the answer. If the
            // connection has gone meanwhile, seat_ask finds that out and publishes nothing.
            std::lock_guard<std::mutex> hold(l->lock);
            auto it = l->conns.find(id);
            if (it != l->conns.end()) it->second.token = fresh;
            return true;
        }
        case CLAIM_HELD:
            *shown = held;
            return true;
        case CLAIM_TAKEN:
            // On a refusal `held` is the name already in the table. If it differs from the one
            // asked for, the two merely look alike, and the player is shown which name is in the
            // way.
            if (!held.empty() && held != name.shown)
                refuse(l, id, "This name looks too much like \"" + held + "\", another player's name: choose another name.",
                       true);
            else
                refuse(l, id, "This name is another player's. Send the token that came with its first game or race, "
                              "or choose another name.", true);
            return false;
        case CLAIM_BANNED:
            refuse(l, id, "This name may not race on this board.", true);
            return false;
        default:
            fprintf(stderr, "murvo-board: %s\n", why.c_str());
            refuse(l, id, "The board can't take races at the moment; please try again later.", true);
            return false;
    }
}

// open and join, on the pool: the name, then the seat's secret, then the event.
void seat_ask(Live* l, uint64_t id, json j, bool open) {
    // The claim may wait on the database, which is why callers post this to the pool and don't run
    // it on the network thread.
    std::string shown;
    if (!take_name(l, id, j, &shown)) return;
    std::string secret = new_secret();
    RaceEvent e;
    e.kind = open ? RACE_OPEN : RACE_JOIN;
    e.who = l->who(id);
    e.at_ms = l->now();
    e.name = shown;
    e.secret_hash = token_hash(secret);
    {
        // One hold covers the check of the connection, the count of races and the choice of a
        // code, so all three see the same state.
        std::lock_guard<std::mutex> hold(l->lock);
        auto it = l->conns.find(id);
        if (it == l->conns.end() || secret.empty()) return;
        // Stored before the event is published: on a board alone the answer may be delivered from
        // another thread straight after, and deliver_to must find the secret here.
        it->second.secret = secret;
        if (open) {
            size_t mine = 0;
            // Only races whose home is this board and that are not over count towards races_max;
            // those opened on other boards, or waiting out their last minute, don't.
            for (auto& r : l->races) mine += r.second->home && r.second->over_ms == 0;
            std::string code;
            // Draws again while the code is one this board already holds, eight times at most.
            // There are 20^6, or 64 million, codes, so with 5000 races held a draw clashes about
            // once in 12800.
            for (int i = 0; i < 8 && (code.empty() || l->races.count(code)); i++) code = new_code();
            if (mine >= l->options.races_max || code.empty() || l->races.count(code)) {
                send(l, id, refusal("The board holds as many races as it can; please try again later."), true);
                return;
            }
            e.code = code;
        } else {
            // race_ask has already checked this code and put it in capitals.
            e.code = j["code"].get<std::string>();
        }
    }
    // Called once the lock is released, since publish may go straight into live_hear, which takes
    // it.
    publish_for(l, id, e);
}

bool whole_number(const json& j, const char* key, uint32_t* out) {
    // Only JSON integers pass: 3.0 and "3" are refused.
    if (!j.contains(key) || !j[key].is_number_integer()) return false;
    // An unsigned number too large for 64 signed bits comes out negative here and is refused with
    // the negatives. 4294967295 passes and 4294967296 does not.
    int64_t n = j[key].get<int64_t>();
    if (n < 0 || n > (int64_t)UINT32_MAX) return false;
    *out = (uint32_t)n;
    return true;
}

// A code as sent: its letters, capitals or not.
bool code_of(const json& j, std::string* code) {
    if (!j.contains("code") || !j["code"].is_string()) return false;
    std::string c = j["code"].get<std::string>();
    if (c.size() != LIVE_CODE_LENGTH) return false;
    for (char& ch : c) {
        if (ch >= 'a' && ch <= 'z') ch = (char)(ch - 'a' + 'A');
        // strchr also finds the string's closing zero, so a zero byte needs a test of its own.
        // "bcdfgh" becomes "BCDFGH" and passes; "BCDFGA" fails on its A.
        if (!strchr(LIVE_CODE_LETTERS, ch) || ch == '\0') return false;
    }
    *code = c;
    return true;
}

// Counts an open or a join from the connection's address: false when it is one too many.
bool within_limit(Live* l, uint64_t id) {
    std::lock_guard<std::mutex> hold(l->lock);
    auto it = l->conns.find(id);
    if (it == l->conns.end()) return false;
    // The minutes are fixed, not sliding: asks at 59999 ms and 60000 ms fall in minutes 0 and 1,
    // and the second starts a new count.
    int64_t minute = l->now() / 60000;
    if (minute != l->minute || l->asked.size() >= ADDRESSES_MAX) {
        l->minute = minute;
        l->asked.clear();
    }
    // The ask is counted even when it is refused. With a limit of 20, the twentieth in a minute
    // passes and the twenty-first doesn't.
    return ++l->asked[it->second.address] <= l->options.asks_per_minute;
}

void race_ask(Live* l, uint64_t id, const json& j, const std::string& type, int tries);

void first_frame(Live* l, uint64_t id, const json& j, const std::string& type) {
    // Counted before the version is looked at, so opens and joins with a wrong version use up the
    // limit too.
    if ((type == "open" || type == "join") && !within_limit(l, id)) {
        refuse(l, id, "Too many races from one place: please wait a minute before opening or joining another.", true);
        return;
    }
    if (!j.contains("version") || !j["version"].is_number_integer() || j["version"].get<int64_t>() != RACE_VERSION) {
        refuse(l, id, "This board speaks version 1 of live races: update the game.", true);
        return;
    }
    if (type == "open") {
        asio::post(l->pool, [l, id, j] { seat_ask(l, id, j, true); });
        return;
    }
    race_ask(l, id, j, type, 0);
}

// A join, a watch or a back, for a race this board has heard of. One it has not may have just
// been opened on another board, whose event is on its way: it is looked for again for a moment.
void race_ask(Live* l, uint64_t id, const json& j, const std::string& type, int tries) {
    std::string code;
    if (!code_of(j, &code)) {
        refuse(l, id, "There is no such race.", true);
        return;
    }
    // Tested before a join claims its name, so a mistyped code takes no name in the store.
    if (!box_of(l, code)) {
        if (tries >= UNHEARD_TRIES) {
            refuse(l, id, "There is no such race.", true);
            return;
        }
        // The handler holds the timer: if it were destroyed on return, its wait would be cancelled
        // at once. No thread is kept waiting meanwhile, and each retry is a fresh call from the
        // pool, so the stack doesn't grow.
        auto wait = std::make_shared<asio::steady_timer>(l->pool, std::chrono::milliseconds(UNHEARD_WAIT_MS));
        wait->async_wait([l, id, j, type, tries, wait](const boost::system::error_code&) {
            race_ask(l, id, j, type, tries + 1);
        });
        return;
    }
    if (type == "join") {
        // The seat's work gets a copy with the code as code_of wrote it, since seat_ask uses that
        // field unchecked.
        json asked = j;
        asked["code"] = code;
        asio::post(l->pool, [l, id, asked] { seat_ask(l, id, asked, false); });
        return;
    }
    RaceEvent e;
    e.code = code;
    e.who = l->who(id);
    e.at_ms = l->now();
    if (type == "watch") {
        e.kind = RACE_WATCH;
    } else {
        uint32_t seat = 0;
        if (!whole_number(j, "seat", &seat) || seat > 1 || !j.contains("secret") || !j["secret"].is_string()) {
            refuse(l, id, "A return needs the race's \"code\", its \"seat\" and its \"secret\".", true);
            return;
        }
        e.kind = RACE_BACK;
        e.seat = (int32_t)seat;
        // The secret is hashed here, so only its hash goes out with the event.
        e.secret_hash = token_hash(j["secret"].get<std::string>());
    }
    publish_for(l, id, e);
}

// A seat's batch or hash: checked against this board's clock on the race's strand, then published.
void seat_frame(Live* l, uint64_t id, const json& j, const std::string& type, const std::string& code,
                int32_t seat) {
    RaceEvent e;
    e.code = code;
    // The seat and the code come from the connection's binding, not from the frame, so a player
    // can't speak for the other seat.
    e.who = l->who(id);
    e.at_ms = l->now();
    e.seat = seat;
    if (type == "moves") {
        e.kind = RACE_MOVES;
        if (!whole_number(j, "from", &e.from) || !whole_number(j, "tick", &e.tick) || !j.contains("data") ||
            !j["data"].is_string()) {
            refuse(l, id, "A batch needs its \"from\", its \"tick\" and its \"data\".");
            return;
        }
        e.data = j["data"].get<std::string>();
    } else if (type == "hash") {
        e.kind = RACE_HASH;
        std::string h = j.contains("hash") && j["hash"].is_string() ? j["hash"].get<std::string>() : std::string();
        // The digits are checked one by one because strtoul alone would also take spaces, a sign
        // or "0x". Eight hex digits fill 32 bits exactly: "0000ffff" is 65535.
        if (!whole_number(j, "tick", &e.tick) || h.size() != 8 || h.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
            refuse(l, id, "A hash needs its \"tick\" and its \"hash\" as 8 hex digits.");
            return;
        }
        e.hash = (uint32_t)strtoul(h.c_str(), nullptr, 16);
    } else {
        refuse(l, id, "A player's frames are moves and hashes.");
        return;
    }
    std::shared_ptr<Box> box = box_of(l, code);
    if (!box) return;
    // race_admit reads the state that race_apply changes, so both run on the race's strand. The
    // frame's time was taken on arrival, while the time passed beside it is that of the check.
    asio::post(box->strand, [l, id, box, e] {
        std::string said;
        if (!race_admit(box->race, e, l->now(), &said)) {
            refuse(l, id, said);
            return;
        }
        publish_for(l, id, e);
    });
}

// The home board's clock, and the forgetting of races done with.
void run_clock(Live* l) {
    // Released only while waiting, so live_free can set `stopping` between passes but not during
    // one.
    std::unique_lock<std::mutex> hold(l->clock_lock);
    int64_t last_sweep = 0;
    // A wait that runs out gives false and makes a pass; one that ends because of `stopping` gives
    // true and ends the loop.
    while (!l->clock_stop.wait_for(hold, std::chrono::milliseconds(l->options.clock_ms), [l] { return l->stopping; })) {
        int64_t now = l->now();
        std::vector<std::shared_ptr<Box>> home;
        std::vector<uint64_t> silent;
        {
            std::lock_guard<std::mutex> races(l->lock);
            for (auto it = l->races.begin(); it != l->races.end();) {
                Box& b = *it->second;
                // Goes a minute after its end or half an hour after its last event, whichever is
                // first: a race over at 100000 ms is dropped by the first pass at 160000 or later.
                if ((b.over_ms != 0 && now - b.over_ms >= LIVE_OVER_KEPT_MS) || now - b.heard_ms >= LIVE_SILENT_MS) {
                    std::vector<uint64_t> held(b.watching.begin(), b.watching.end());
                    held.push_back(b.seats[0]);
                    held.push_back(b.seats[1]);
                    for (uint64_t id : held) {
                        auto c = l->conns.find(id);
                        // The connection stays open but belongs to no race: its later frames are
                        // refused, and its closing publishes nothing.
                        if (c != l->conns.end()) c->second.role = RACE_ROLE_NONE;
                    }
                    it = l->races.erase(it);
                    continue;
                }
                if (b.home && b.over_ms == 0) home.push_back(it->second);
                ++it;
            }
            // The walk over all connections is made about once a second, not on every pass, so a
            // silent one may last about a second beyond its limit.
            if (now - last_sweep >= 1000) {
                last_sweep = now;
                for (auto& c : l->conns)
                    if (!c.second.asked && now - c.second.opened_ms >= FIRST_FRAME_MS) silent.push_back(c.first);
            }
        }
        // Refused after Live::lock is released, from the ids gathered under it.
        for (uint64_t id : silent) refuse(l, id, "A race's first frame did not come in time.", true);
        for (auto& box : home) {
            asio::post(box->strand, [l, box, now] {
                uint32_t seed = 0;
                random_bytes(&seed, sizeof seed);
                std::vector<RaceEvent> due;
                race_due(box->race, now, seed, &due);
                for (auto& e : due) {
                    // The length of a tick travels in the start event, so every board that hears
                    // it is given the home board's value, not its own option.
                    if (e.kind == RACE_START) e.tick_ms = l->options.tick_ms;
                    std::string why;
                    if (!publish(l, e, &why)) fprintf(stderr, "murvo-board: a race's clock was not sent on: %s\n", why.c_str());
                }
            });
        }
    }
}

}  // namespace

Live* live_new(const LiveOptions& options, LiveHooks hooks) {
    Live* l = new Live(options.threads);
    l->options = options;
    // Filled in before the clock's thread starts, because that thread reads the options, the hooks
    // and the board's name without a lock.
    if (!l->options.now_ms) l->options.now_ms = system_ms;
    l->hooks = std::move(hooks);
    l->board = random_hex(6);
    if (l->board.empty()) l->board = std::string(12, '0');
    l->clock = std::thread(run_clock, l);
    return l;
}

void live_free(Live* l) {
    {
        std::lock_guard<std::mutex> hold(l->clock_lock);
        l->stopping = true;
    }
    l->clock_stop.notify_all();
    // The clock goes first so that it posts no more work; joining the pool then waits for what is
    // queued, pending retry timers included. The caller must have stopped passing in connections
    // and events by now.
    l->clock.join();
    l->pool.join();
    // The races' strands go before the pool they run on.
    l->races.clear();
    delete l;
}

std::string live_board(const Live* l) { return l->board; }

void live_opened(Live* l, uint64_t id, const std::string& peer) {
    std::string key = address_key(peer);
    std::lock_guard<std::mutex> hold(l->lock);
    Conn& c = l->conns[id];
    c.opened_ms = l->now();
    c.address = key;
}

void live_frame(Live* l, uint64_t id, std::string&& text) {
    // Text that isn't JSON gives a discarded value instead of an exception; it is no object, so
    // its type is left empty and it is refused below.
    json j = json::parse(text, nullptr, false);
    std::string type = j.is_object() && j.contains("type") && j["type"].is_string() ? j["type"].get<std::string>() : "";
    bool asked;
    std::string code;
    int32_t role;
    {
        std::lock_guard<std::mutex> hold(l->lock);
        auto it = l->conns.find(id);
        if (it == l->conns.end()) return;
        asked = it->second.asked;
        // Read and set under one hold of the lock, so exactly one frame of a connection is treated
        // as its first.
        it->second.asked = true;
        code = it->second.code;
        role = it->second.role;
    }
    if (!asked) {
        if (type != "open" && type != "join" && type != "watch" && type != "back") {
            refuse(l, id, "A race's first frame is an open, a join, a watch or a back.", true);
            return;
        }
        first_frame(l, id, j, type);
        return;
    }
    if (type.empty()) {
        refuse(l, id, "The board could not read this frame.");
        return;
    }
    if (role != RACE_ROLE_SEAT0 && role != RACE_ROLE_SEAT1) {
        refuse(l, id, role == RACE_ROLE_SPECTATOR ? "A spectator sends nothing to the board."
                                                  : "The board has not answered this connection's first frame yet.");
        return;
    }
    seat_frame(l, id, j, type, code, role);
}

void live_closed(Live* l, uint64_t id) {
    RaceEvent e;
    {
        std::lock_guard<std::mutex> hold(l->lock);
        auto it = l->conns.find(id);
        if (it == l->conns.end()) return;
        // Copied because unbind clears the role, which is still needed to tell a spectator's
        // leaving from a player's drop.
        Conn c = it->second;
        unbind(l, id, &it->second);
        l->conns.erase(it);
        // A connection that was never bound, or whose race is already forgotten, has nobody to
        // tell.
        if (c.role == RACE_ROLE_NONE || !l->races.count(c.code)) return;
        e.code = c.code;
        e.kind = c.role == RACE_ROLE_SPECTATOR ? RACE_UNWATCH : RACE_DROP;
        if (c.role != RACE_ROLE_SPECTATOR) e.seat = c.role;
    }
    e.who = l->who(id);
    e.at_ms = l->now();
    std::string why;
    if (!publish(l, e, &why)) fprintf(stderr, "murvo-board: a race's drop was not sent on: %s\n", why.c_str());
}

void live_hear(Live* l, const std::string& code, const std::string& line) {
    RaceEvent e;
    if (!race_event_read(line, &e) || e.code != code) return;
    std::shared_ptr<Box> box;
    {
        std::lock_guard<std::mutex> hold(l->lock);
        auto it = l->races.find(code);
        if (it == l->races.end()) {
            // Only an open creates a race. Other events for a code not held here, such as one
            // already forgotten, are dropped.
            if (e.kind != RACE_OPEN) return;
            it = l->races.emplace(code, std::make_shared<Box>(code, l->pool)).first;
        }
        box = it->second;
        box->heard_ms = l->now();
    }
    // The strand runs work in the order it was posted, so each race applies its events in the
    // order they were heard, while different races run side by side on the pool.
    asio::post(box->strand, [l, box, e, code] {
        std::vector<RaceDelivery> out;
        race_apply(box->race, e, &out);
        bool home = race_home(box->race) == l->board;
        bool over = race_phase(box->race) == RACE_OVER;
        const RaceResult* result = race_result(box->race);
        bool keep_now = false;
        {
            std::lock_guard<std::mutex> hold(l->lock);
            box->home = home;
            if (over && box->over_ms == 0) box->over_ms = l->now();
            // Every board reaches the same result, but only the home board stores it, and `kept`
            // lets that happen once.
            if (result && home && !box->kept) keep_now = box->kept = true;
        }
        // Called after the block above because route takes the same lock.
        route(l, *box, code, out);
        if (keep_now) {
            // The result belongs to the race, so it is copied for work that runs off the strand.
            // Storing it on the pool keeps a slow database from holding up the race's later
            // events.
            RaceResult x = *result;
            asio::post(l->pool, [l, x] { keep(l, x); });
        }
    });
}

void live_gap(Live*, const std::string& why) {
    fprintf(stderr, "murvo-board: races' events may have been missed: %s\n", why.c_str());
}

std::string live_refusal(int why) {
    return refusal(why == NET_LIVE_FLOOD ? "Too many frames: the board takes at most 30 a second."
                                         : "The board takes text frames only.");
}

size_t live_races(Live* l) {
    std::lock_guard<std::mutex> hold(l->lock);
    return l->races.size();
}
