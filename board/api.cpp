// The board's API: routes, refusals, the per-address limit, and the tables' short-lived cache.
#include "board/api.h"

#include <arpa/inet.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "board/names.h"
#include "board/store.h"
#include "board/verify.h"
#include "keep/replay.h"

using nlohmann::json;

namespace {

// The addresses remembered for the per-minute limit: a bound on its memory. A full table
// forgets its oldest, so that a flood of addresses never keeps a newcomer out.
constexpr size_t ADDRESSES_MAX = 100000;
// The table answers kept, and how long one read of a database shared with other servers stays.
constexpr size_t CACHED_MAX = 4096;
// Counts only where store_shared says the database has other writers; otherwise a kept table stays
// good until store_generation moves.
constexpr int64_t SHARED_KEEP_MS = 1000;

int64_t system_now() { return (int64_t)time(nullptr); }

// Ages of kept tables are measured on the steady clock, so setting the system's time neither
// stretches nor cuts them short. It is apart from options.now, which decides dates and the
// per-minute limit.
int64_t monotonic_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One finished table answer, already serialised. Both `generation` and `at_ms` are taken before
// the database is read, so an entry can look older than its rows but not newer.
struct Cached {
    uint64_t generation;
    int64_t at_ms;
    std::string body;
};

}  // namespace

// An IPv6 address counts by its /64, the network one household or server is given.
std::string address_key(const std::string& address) {
    std::string text = address;
    // A bracketed "[2001:db8::1]" and a zoned "fe80::1%eth0" are both bared first, because
    // inet_pton takes neither form.
    if (text.size() > 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
    size_t zone = text.find('%');
    if (zone != std::string::npos) text.resize(zone);
    unsigned char bytes[16];
    char shown[INET6_ADDRSTRLEN];
    // Parsing and printing again gives one spelling per address, so two ways of writing it share
    // one count.
    if (text.size() < INET6_ADDRSTRLEN && inet_pton(AF_INET, text.c_str(), bytes) == 1)
        return inet_ntop(AF_INET, bytes, shown, sizeof shown) ? shown : text;
    if (text.size() < INET6_ADDRSTRLEN && inet_pton(AF_INET6, text.c_str(), bytes) == 1) {
        static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        if (memcmp(bytes, mapped, 12) == 0) return inet_ntop(AF_INET, bytes + 12, shown, sizeof shown) ? shown : text;
        // Zeroing the low eight bytes leaves the network: 2001:db8:1:2:3:4:5:6 is counted as
        // "2001:db8:1:2::/64".
        memset(bytes + 8, 0, 8);
        if (inet_ntop(AF_INET6, bytes, shown, sizeof shown)) return std::string(shown) + "/64";
    }
    // The "?" keeps unparsed text from ever equalling a real address's key, and the cut holds a
    // key to 65 characters.
    return "?" + text.substr(0, 64);
}

// One board's state, shared by the threads that answer. `store` and `options` are set in board_new
// and only read afterwards, so they need no lock. The two mutexes guard separate things and are
// never held together, which leaves no lock order to keep.
struct Board {
    Store* store;
    BoardOptions options;
    std::mutex counting;  // guards `minute` and `sent`
    int64_t minute = -1;
    std::unordered_map<std::string, int> sent;  // games sent in `minute`, by address's canonical form
    // Holds exactly the keys of `sent`, in the order of each address's first game this minute; a
    // later game does not move its address back. The two must be filled, trimmed and cleared
    // together.
    std::deque<std::string> arrived;             // `sent`'s addresses, the oldest first
    std::shared_mutex caching;                   // guards `cache`
    // Keyed by date and limit, with date 0 for the all-time table; each limit asked for keeps a
    // body of its own.
    std::map<std::pair<int32_t, int>, Cached> cache;
};

// For 20270101 the divisions give 2027, 1 and 1. The remainders bound each part, so the text fits
// `t` whatever number comes in.
std::string date_text(int32_t date) {
    char t[16];
    snprintf(t, sizeof t, "%04d-%02d-%02d", date / 10000 % 10000, date / 100 % 100, date % 100);
    return t;
}

// The shape and the digits are checked before std::stoi sees them, so it cannot throw. Zero can
// stand for "no date" because callers test for it, and the routes turn it into a 404.
int32_t date_read(const std::string& text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return 0;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (text[i] < '0' || text[i] > '9') return 0;
    int32_t date = std::stoi(text.substr(0, 4)) * 10000 + std::stoi(text.substr(5, 2)) * 100 + std::stoi(text.substr(8, 2));
    return replay_date_valid(date) ? date : 0;
}

// Only the first "=" splits, so "/x?limit=5&name=a" yields the one pair "limit" and "5&name=a". A
// target with no "?" leaves the query empty, and a bare trailing "?" yields one pair of empty
// strings.
void request_target(const std::string& target, Request* q) {
    size_t mark = target.find('?');
    q->path = target.substr(0, mark);
    q->query.clear();
    if (mark == std::string::npos) return;
    std::string query = target.substr(mark + 1);
    size_t eq = query.find('=');
    q->query.emplace_back(query.substr(0, eq), eq == std::string::npos ? "" : query.substr(eq + 1));
}

Board* board_new(Store* store, const BoardOptions& options) {
    Board* b = new Board;
    b->store = store;
    b->options = options;
    // Filling in the clock here lets the rest of the code call options.now without testing it for
    // null.
    if (!b->options.now) b->options.now = system_now;
    return b;
}

void board_free(Board* board) { delete board; }

namespace {

// Adds the headers that let a browser page read the answer. Once one site is configured the answer
// depends on the Origin header, so Vary is sent for other origins too: a shared cache must not
// hand one site's answer to another. Expose-Headers lets the page's script see Retry-After.
void cors(const Board* b, const std::string& origin, Response* r) {
    if (b->options.origin.empty()) {
        r->headers.emplace_back("Access-Control-Allow-Origin", "*");
    } else if (origin == b->options.origin) {
        r->headers.emplace_back("Access-Control-Allow-Origin", b->options.origin);
        r->headers.emplace_back("Vary", "Origin");
    } else {
        r->headers.emplace_back("Vary", "Origin");
        return;
    }
    r->headers.emplace_back("Access-Control-Expose-Headers", "Retry-After");
}

// Compact, on one line. The `replace` handler swaps bytes that are not valid UTF-8 for the
// replacement character, where the default would throw in the middle of an answer.
std::string text_of(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// Leaves the headers alone, so those cors has already added survive whatever answer or refusal
// follows.
void answer(Response* r, int status, const json& body) {
    r->status = status;
    r->body = text_of(body);
}

void refuse(Response* r, int status, const std::string& why) { answer(r, status, json{{"error", why}}); }

void wrong_method(Response* r, const char* allowed) {
    refuse(r, 405, "This address does not take that method.");
    r->headers.emplace_back("Allow", allowed);
}

// Counts a game sent by `address`; false, with the seconds to wait, when it is one too many.
bool within_limit(Board* b, const std::string& address, int64_t* wait) {
    // Minutes are fixed slots of the clock, not a sliding window: at second 125 the slot is 2 and
    // the wait is 60 - 5 = 55 seconds, when slot 3 begins and all counts restart.
    int64_t now = b->options.now();
    std::string key = address_key(address);
    std::lock_guard<std::mutex> hold(b->counting);
    if (now / 60 != b->minute) {
        b->minute = now / 60;
        b->sent.clear();
        b->arrived.clear();
    }
    *wait = 60 - now % 60;
    auto it = b->sent.find(key);
    // Only an address new to this minute can push out another, so one already counted keeps its
    // place even when the table is full.
    if (it == b->sent.end()) {
        while (b->sent.size() >= ADDRESSES_MAX) {
            b->sent.erase(b->arrived.front());
            b->arrived.pop_front();
        }
        it = b->sent.emplace(key, 0).first;
        b->arrived.push_back(key);
    }
    // A refused game is not added to the count. With per_minute at 10, the tenth game raises the
    // count to 10 and the eleventh is turned away.
    if (it->second >= b->options.per_minute) return false;
    it->second++;
    return true;
}

// Whether a Content-Type names JSON: application/json, whatever its parameters and case.
bool json_type(const std::string& type) {
    // "Application/JSON ; charset=utf-8" is cut at the semicolon, trimmed at both ends and lowered
    // to "application/json". The cast to unsigned char matters because tolower is undefined for
    // negative values.
    size_t end = type.find(';');
    std::string t = type.substr(0, end);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
    size_t first = t.find_first_not_of(" \t");
    t = first == std::string::npos ? std::string() : t.substr(first);
    for (char& c : t) c = (char)tolower((unsigned char)c);
    return t == "application/json";
}

// Runs from cheap to costly: the limit, the JSON, the name, the replay's verification, then the
// store. The limit comes first, so a malformed body uses up one of the minute's games as well.
void post_game(Board* b, const Request& q, Response* r) {
    int64_t now = b->options.now();
    int64_t wait = 0;
    if (!within_limit(b, q.address, &wait)) {
        refuse(r, 429, "Too many games from one place: please wait a minute before sending another.");
        r->headers.emplace_back("Retry-After", std::to_string(wait));
        return;
    }
    // With exceptions turned off, a bad body comes back as a discarded value. The Content-Type is
    // looked at only then, to choose between 415 and 400; a body that parses is taken whatever its
    // type says.
    json body = json::parse(q.body, nullptr, false);
    if (body.is_discarded() && !json_type(q.content_type)) {
        refuse(r, 415, "The board takes a game as JSON (Content-Type: application/json) with a \"name\" and a "
                       "\"replay\": this body is not JSON.");
        return;
    }
    // The order of these tests matters: body["name"] may be read only once the body is known to be
    // an object holding that key.
    if (body.is_discarded() || !body.is_object() || !body.contains("name") || !body.contains("replay") ||
        !body["name"].is_string() || !body["replay"].is_string()) {
        refuse(r, 400, "The board takes a game as JSON with a \"name\" and a \"replay\".");
        return;
    }
    std::string why;
    Name name;
    if (!name_read(body["name"].get_ref<const std::string&>(), &name, &why)) {
        refuse(r, 400, why);
        return;
    }
    const std::string& replay = body["replay"].get_ref<const std::string&>();
    Verified game;
    bool verified = false;
    // The lambda writes to this function's locals by reference, so verify_on must not return
    // before it has run. If it were never run, `verified` would stay false and the game would be
    // refused.
    auto verify = [&] { verified = verify_game(replay.data(), replay.size(), utc_date(now), &game, &why, now); };
    if (b->options.verify_on) b->options.verify_on(verify);
    else verify();
    if (!verified) {
        refuse(r, 400, why);
        return;
    }
    std::string token = token_from_header(q.authorization);
    // A new token is drawn before the outcome is known, because its hash has to go into the same
    // store_post call that may claim the name. When nothing is claimed it is simply dropped.
    std::string fresh = token_new();
    if (fresh.empty()) {
        refuse(r, 503, "The board can't take games at the moment; please try again later.");
        return;
    }
    Standing standing;
    bool claimed = false;
    // The store is handed hashes, not tokens; an empty string tells it that the request carried
    // none.
    int result = store_post(b->store, name, token.empty() ? std::string() : token_hash(token), token_hash(fresh),
                            game, game.identity, &standing, &claimed, &why);
    switch (result) {
        case POST_NAME_TAKEN:
            // When the stored name is spelled differently from the one sent, the clash is one of
            // likeness, so the message shows the other spelling. Otherwise the name itself is
            // taken and the player may only lack the token.
            if (!standing.name.empty() && standing.name != name.shown)
                refuse(r, 403, "This name looks too much like \"" + standing.name +
                                   "\", another player's name: choose another name.");
            else
                refuse(r, 403, "This name is another player's. Send the token that came with its first game, or "
                               "choose another name.");
            return;
        case POST_BANNED:
            refuse(r, 403, "This name may not send games to this board.");
            return;
        case POST_REMOVED:
            refuse(r, 403, "This game was taken off the tables by the board's host.");
            return;
        case POST_FAILED:
            fprintf(stderr, "murvo-board: %s\n", why.c_str());
            refuse(r, 503, "The board can't keep games at the moment; please try again later.");
            return;
        default:
            break;
    }
    json out = {{"id", standing.id},
                {"date", date_text(standing.date)},
                {"points", standing.points},
                {"rank", standing.rank},
                {"tied", standing.tied},
                {"of", standing.of}};
    if (result == POST_OTHERS) {
        // Its first sender's: said so, with where it stands, and not called posted for this name.
        out["error"] = "This game is already on the world's table as " + standing.name + "'s.";
        out["name"] = standing.name;
        answer(r, 409, out);
        return;
    }
    // Only the hash went to the store, so this answer is the one chance to give the player the
    // token.
    if (claimed) out["token"] = fresh;
    answer(r, result == POST_ADDED ? 201 : 200, out);
}

// Reads ?limit=K: 10 when absent; false when it is not a whole number from 1 to 100.
bool read_limit(const Request& q, int* limit) {
    *limit = 10;
    // Three digits at most keep std::stoi in range, and "007" reads as 7. When the parameter is
    // repeated the last one counts, though a bad one anywhere refuses the request.
    for (auto& p : q.query) {
        if (p.first != "limit") continue;
        const std::string& v = p.second;
        if (v.empty() || v.size() > 3 || v.find_first_not_of("0123456789") != std::string::npos) return false;
        *limit = std::stoi(v);
        if (*limit < 1 || *limit > 100) return false;
    }
    return true;
}

// The table kept for `key`, into `r`, while it still holds; false when it must be read again.
bool cached_table(Board* b, std::pair<int32_t, int> key, uint64_t generation, int64_t now_ms, Response* r) {
    // A shared lock lets many readers in at once, which holds only while this function leaves the
    // map unchanged: hence find, as operator[] would insert.
    std::shared_lock<std::shared_mutex> hold(b->caching);
    auto it = b->cache.find(key);
    if (it == b->cache.end() || it->second.generation != generation ||
        (store_shared(b->store) && now_ms - it->second.at_ms >= SHARED_KEEP_MS))
        return false;
    r->status = 200;
    r->body = it->second.body;
    return true;
}

void get_table(Board* b, int32_t date, const Request& q, Response* r) {
    int limit;
    if (!read_limit(q, &limit)) {
        refuse(r, 400, "The limit must be a whole number from 1 to 100.");
        return;
    }
    auto key = std::make_pair(date, limit);
    // Read before the rows, on purpose: if a game is posted during the read, the entry is kept
    // under the old generation and the next request reads again. Taken afterwards, stale rows
    // could pass as current.
    uint64_t generation = store_generation(b->store);
    int64_t now_ms = monotonic_ms();
    if (cached_table(b, key, generation, now_ms, r)) return;
    std::vector<GameRow> rows;
    std::string why;
    if (!store_table(b->store, date, limit, &rows, &why)) {
        fprintf(stderr, "murvo-board: %s\n", why.c_str());
        refuse(r, 503, "The board can't read its tables at the moment; please try again later.");
        return;
    }
    // Games of equal points share a rank: one more than the games above them.
    json games = json::array();
    size_t rank = 0;
    for (size_t i = 0; i < rows.size(); i++) {
        // Points of 90, 90 and 70 get ranks 1, 1 and 3.
        if (i == 0 || rows[i].points != rows[i - 1].points) rank = i + 1;
        json g = {{"rank", rank}, {"name", rows[i].name}, {"points", rows[i].points}, {"id", rows[i].id},
                  {"seconds", rows[i].ticks / 25}};
        if (date == 0) g["date"] = date_text(rows[i].date);
        games.push_back(g);
    }
    json out = {{"date", date == 0 ? std::string("all-time") : date_text(date)}, {"games", games}};
    answer(r, 200, out);
    // The lock is taken only now, so a slow database read does not hold up requests for other
    // tables. Two requests that miss together both read, and the later one's entry stays. Failures
    // return earlier and are never kept.
    std::lock_guard<std::shared_mutex> hold(b->caching);
    if (b->cache.size() >= CACHED_MAX) b->cache.clear();
    b->cache[key] = Cached{generation, now_ms, r->body};
}

void get_game(Board* b, const std::string& id_text, Response* r) {
    // Eighteen digits always fit in 64 bits, so std::stoll cannot overflow. Text that is no number
    // gets the same 404 as an unknown id.
    if (id_text.empty() || id_text.size() > 18 || id_text.find_first_not_of("0123456789") != std::string::npos) {
        refuse(r, 404, "There is no such game on this board.");
        return;
    }
    GameRow row;
    std::string why;
    int found = store_game(b->store, std::stoll(id_text), &row, &why);
    if (found < 0) {
        fprintf(stderr, "murvo-board: %s\n", why.c_str());
        refuse(r, 503, "The board can't read its games at the moment; please try again later.");
    } else if (found == 0) {
        refuse(r, 404, "There is no such game on this board.");
    } else if (row.date >= utc_date(b->options.now() - 86400)) {
        // Its day can still be posted to: its replay would be anyone's to post as their own.
        Standing standing;
        // A game dated yesterday or later gets its rank in place of its replay. If today is
        // 20270102, this covers 20270101 onwards; older games take the branch below, which gives
        // the replay and no rank.
        if (!store_rank(b->store, row.id, row.date, row.points, &standing, &why)) {
            fprintf(stderr, "murvo-board: %s\n", why.c_str());
            refuse(r, 503, "The board can't read its games at the moment; please try again later.");
            return;
        }
        answer(r, 200, json{{"id", row.id}, {"name", row.name}, {"date", date_text(row.date)},
                            {"points", row.points}, {"rank", standing.rank}, {"tied", standing.tied},
                            {"of", standing.of}});
    } else {
        answer(r, 200, json{{"id", row.id}, {"name", row.name}, {"date", date_text(row.date)},
                            {"points", row.points}, {"replay", row.link}});
    }
}

bool starts_with(const std::string& s, const char* prefix) { return s.compare(0, strlen(prefix), prefix) == 0; }

// The table of live races by name (?limit=K), or one name's line and its last races (?name=N).
void get_races(Board* b, const Request& q, Response* r) {
    int limit;
    if (!read_limit(q, &limit)) {
        refuse(r, 400, "The limit must be a whole number from 1 to 100.");
        return;
    }
    // Points into the request's own query, which outlives this call. A name given but empty is
    // still "given": it goes to name_read and does not fall back to the table.
    const std::string* wanted = nullptr;
    for (auto& p : q.query)
        if (p.first == "name") wanted = &p.second;
    std::string why;
    if (!wanted) {
        std::vector<RaceLine> lines;
        if (!store_race_table(b->store, limit, &lines, &why)) {
            fprintf(stderr, "murvo-board: %s\n", why.c_str());
            refuse(r, 503, "The board can't read its races at the moment; please try again later.");
            return;
        }
        // Names of equal wins share a rank.
        json names = json::array();
        size_t rank = 0;
        for (size_t i = 0; i < lines.size(); i++) {
            if (i == 0 || lines[i].wins != lines[i - 1].wins) rank = i + 1;
            names.push_back(json{{"rank", rank}, {"name", lines[i].name}, {"wins", lines[i].wins},
                                 {"losses", lines[i].losses}, {"draws", lines[i].draws}});
        }
        answer(r, 200, json{{"names", names}});
        return;
    }
    Name name;
    if (!name_read(*wanted, &name, &why)) {
        refuse(r, 400, why);
        return;
    }
    RaceLine line;
    std::vector<RaceRow> last;
    // Negative means the read failed, zero that the name is unknown; otherwise `line` and `last`
    // are filled, with `limit` passed on for the races.
    int found = store_races_of(b->store, name, limit, &line, &last, &why);
    if (found < 0) {
        fprintf(stderr, "murvo-board: %s\n", why.c_str());
        refuse(r, 503, "The board can't read its races at the moment; please try again later.");
        return;
    }
    if (found == 0) {
        refuse(r, 404, "There is no such name on this board.");
        return;
    }
    json races = json::array();
    for (auto& x : last)
        races.push_back(json{{"id", x.id},
                             {"date", date_text(x.date)},
                             {"names", json::array({x.names[0], x.names[1]})},
                             {"points", json::array({x.points[0], x.points[1]})},
                             {"winner", x.winner},
                             {"link", x.link}});
    answer(r, 200, json{{"name", line.name}, {"wins", line.wins}, {"losses", line.losses}, {"draws", line.draws},
                        {"races", races}});
}

}  // namespace

void board_refusal(Board* b, int status, const std::string& origin, Response* r) {
    // board_handle calls this after adding its own cors headers, so without the clear they would
    // be sent twice.
    r->headers.clear();
    cors(b, origin, r);
    if (status == 413)
        refuse(r, 413, "This game is too big to send: the board takes at most 64 KB.");
    else if (status == 431)
        refuse(r, 431, "This request's headers are too big: the board takes at most 16 KB of them.");
    else if (status == 404)
        refuse(r, 404, "There is nothing at this address.");
    else
        refuse(r, status, "The board could not read this request.");
}

bool board_answer_at_once(Board* b, const Request& q, Response* r) {
    // Whatever is not a plain read of a table goes to board_handle, oversized bodies included, so
    // that refusals are worded in one place.
    if ((q.method != "GET" && q.method != "HEAD") || q.body_too_big || q.body.size() > BODY_MAX) return false;
    int32_t date = 0;
    // Must accept the same table paths as board_handle. The 12 is the length of "/api/boards/",
    // and `date` stays 0 for the all-time table, matching the cache's key.
    if (q.path != "/api/boards/all-time" &&
        !(starts_with(q.path, "/api/boards/") && (date = date_read(q.path.substr(12))) != 0))
        return false;
    int limit;
    if (!read_limit(q, &limit)) return false;
    r->headers.clear();
    cors(b, q.origin, r);
    if (cached_table(b, std::make_pair(date, limit), store_generation(b->store), monotonic_ms(), r)) return true;
    // On a miss cached_table has left `r` untouched, so dropping the cors headers is all the
    // undoing needed.
    r->headers.clear();
    return false;
}

void board_handle(Board* b, const Request& q, Response* r) {
    r->headers.clear();
    cors(b, q.origin, r);
    if (q.body_too_big || q.body.size() > BODY_MAX) {
        board_refusal(b, 413, q.origin, r);
        return;
    }
    // Which resource, and the methods it takes.
    const char* allowed = nullptr;
    enum { POST_GAMES, GAME, TABLE, ALL_TIME, RACES } what = POST_GAMES;
    std::string rest;
    int32_t date = 0;
    if (q.path == "/api/games") {
        allowed = "POST, OPTIONS";
    } else if (starts_with(q.path, "/api/games/")) {
        what = GAME;
        rest = q.path.substr(11);
        allowed = "GET, OPTIONS";
    } else if (q.path == "/api/boards/all-time") {
        what = ALL_TIME;
        allowed = "GET, OPTIONS";
    } else if (starts_with(q.path, "/api/boards/") && (date = date_read(q.path.substr(12))) != 0) {
        what = TABLE;
        allowed = "GET, OPTIONS";
    } else if (q.path == "/races" || q.path == "/api/races") {
        what = RACES;
        allowed = "GET, OPTIONS";
    }
    // A path that matched nothing, or a table whose date does not read, leaves `allowed` null.
    // This test comes before those on the method, so an unknown path is a 404 whatever the method.
    if (!allowed) {
        refuse(r, 404, "There is nothing at this address.");
        return;
    }
    // A browser's preflight: it needs the methods and headers named before it will send a JSON
    // body or a token from another site. The answer may be reused for 86400 seconds, one day.
    if (q.method == "OPTIONS") {
        r->status = 204;
        r->body.clear();
        r->headers.emplace_back("Access-Control-Allow-Methods", allowed);
        r->headers.emplace_back("Access-Control-Allow-Headers", "Content-Type, Authorization");
        r->headers.emplace_back("Access-Control-Max-Age", "86400");
        return;
    }
    bool post = what == POST_GAMES;
    // HEAD is handled just as GET is, with the body filled in; nothing here strips it.
    if (post ? q.method != "POST" : (q.method != "GET" && q.method != "HEAD")) {
        wrong_method(r, allowed);
        return;
    }
    switch (what) {
        case POST_GAMES: post_game(b, q, r); break;
        case GAME: get_game(b, rest, r); break;
        case TABLE: get_table(b, date, q, r); break;
        case ALL_TIME: get_table(b, 0, q, r); break;
        case RACES: get_races(b, q, r); break;
    }
}
