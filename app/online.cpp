// A live race's client: the frames it sends the board and reads from it, the player's own stream
// with what the board has acknowledged, the other streams as they come, the race's words, and
// the log a page keeps to come back after a reload. No SDL: the desktop, the page and the tests
// build it alike.
#include "online.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <deque>
#include <vector>

#include "../keep/wire.h"
#include "../rules/deal.h"
#include "../rules/game.h"

using nlohmann::json;

// The board sends a batch of a few commands; a resend after a drop goes in batches of this many,
// well inside a frame's 4 096 bytes.
constexpr uint32_t RESEND_BATCH = 128;
// A frame the client reads at most: the race so far of a long race, with room to spare.
constexpr size_t FRAME_MOST = 4u << 20;
// The most commands the client keeps of a stream: far more than a race's link holds.
constexpr size_t STREAM_MOST = 1u << 20;
// Hashes kept to send while the connection is down: the last few seconds', so that a return's
// resend stays far inside the board's 30 frames a second.
constexpr size_t HASHES_KEPT = 8;
// The race's tick, and the time a dropped player has, in ticks, when the board does not say.
constexpr int32_t TICK_MS = 40;
constexpr int32_t AWAY_TICKS = 20000 / TICK_MS;
constexpr int32_t TICKS_PER_BATCH = 3;
// Batches refused in a row that go again; past them the board will not take the stream as it is.
constexpr int32_t RETRIES_MOST = 5;
constexpr int32_t LOG_VERSION = 1;

struct Stream {
    std::vector<WireCommand> commands;
    uint32_t reached = 0;  // ticks run: every command before this tick is in `commands`
};

struct OnlineClient {
    OnlineStart start = {ONLINE_OPEN, "", "", ""};
    OnlinePhase phase = ONLINE_ASKING;
    std::string code, secret, new_token, names[2];
    int32_t seat = -1;
    uint32_t seed = 0;
    bool connected = false;
    bool linked = false;    // the first frame on this connection has been answered
    bool shut = false;      // the board refused the client's return: it does not come back
    Stream streams[2];
    uint32_t acked = 0;       // the own commands the board holds
    uint32_t board_tick = 0;  // the own ticks the board holds
    uint32_t sent = 0;        // the own commands sent on this connection
    uint32_t batch_tick = 0;  // the tick the last batch sent said
    int32_t resend_in = -1;   // ticks until the own stream goes again from the last acknowledged; -1 none
    int32_t retries = 0;      // batches refused since the last acknowledged
    bool own_done = false;    // the own game is over and its last batch gone
    std::vector<std::pair<uint32_t, uint32_t>> hashes;  // (tick, hash) not yet sent
    int32_t countdown_ticks = 0;
    int32_t spectators = 0;
    int32_t away_ticks[2] = {0, 0};
    bool left[2] = {false, false};
    bool over[2] = {false, false};
    int32_t over_points[2] = {0, 0};
    int32_t strayed = -1;
    std::string result, result_link, refusal;
    std::deque<std::string> out;
    bool rebuild = false;
    uint32_t log_version = 0;
};

static OnlineClient game_client;
static OnlineClient* client = &game_client;

void (*online_pump)();

OnlineClient* online_client_create() { return new OnlineClient(); }

void online_client_free(OnlineClient* c) { delete c; }

OnlineClient* online_client_select(OnlineClient* c) {
    OnlineClient* before = client == &game_client ? nullptr : client;
    client = c ? c : &game_client;
    return before;
}

// ---- the fields of a frame, read with every type checked: a frame is a stranger's text

static bool int_field(const json& j, const char* key, int64_t lo, int64_t hi, int64_t* out) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_number_integer()) return false;
    int64_t v = it->is_number_unsigned() && it->get<uint64_t>() > (uint64_t)INT64_MAX ? -1 : it->get<int64_t>();
    if (v < lo || v > hi) return false;
    *out = v;
    return true;
}

static bool text_field(const json& j, const char* key, size_t most, std::string* out) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return false;
    const std::string& s = it->get_ref<const std::string&>();
    if (s.size() > most) return false;
    *out = s;
    return true;
}

static int32_t seat_field(const json& j) {
    int64_t s;
    return int_field(j, "seat", 0, 1, &s) ? (int32_t)s : -1;
}

static std::string dumped(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// ---- packing and reading streams

// `count` commands from `from` of `commands`, packed after the command before them.
static std::string packed(const std::vector<WireCommand>& commands, size_t from, size_t count) {
    char text[WIRE_TEXT_MAX + 1];
    uint32_t previous = from == 0 ? 0 : commands[from - 1].tick;
    size_t n = wire_pack(commands.data() + from, (uint32_t)count, previous, text);
    return std::string(text, n);
}

// A stream's commands from `from` as one text, or as an array of texts of at most
// WIRE_BATCH_MAX commands each, each packed after the one before, when there are more.
static json packed_stream(const std::vector<WireCommand>& commands, size_t from) {
    if (commands.size() - from <= WIRE_BATCH_MAX) return packed(commands, from, commands.size() - from);
    json parts = json::array();
    for (size_t at = from; at < commands.size(); at += WIRE_BATCH_MAX)
        parts.push_back(packed(commands, at, std::min<size_t>(WIRE_BATCH_MAX, commands.size() - at)));
    return parts;
}

// Reads `data`, one packed text or an array of them, after a command at tick `previous`, no
// command past `last_tick`, onto `out`; false for anything that is not such a stream.
static bool unpacked(const json& data, uint32_t previous, uint32_t last_tick, std::vector<WireCommand>* out) {
    auto one = [&](const json& part) {
        if (!part.is_string()) return false;
        const std::string& text = part.get_ref<const std::string&>();
        WireCommand batch[WIRE_BATCH_MAX];
        uint32_t count = 0;
        const char* why = nullptr;
        if (!wire_unpack(text.data(), text.size(), previous, last_tick, batch, &count, &why)) return false;
        if (out->size() + count > STREAM_MOST) return false;
        out->insert(out->end(), batch, batch + count);
        if (count) previous = batch[count - 1].tick;
        return true;
    };
    if (!data.is_array()) return one(data);
    if (data.size() > STREAM_MOST / WIRE_BATCH_MAX) return false;
    for (const json& part : data)
        if (!one(part)) return false;
    return true;
}

// Takes a batch of `stream` from its `from`-th command, the tick reached `tick`: what the
// client lacks is added, what it holds passed over; a batch past a gap, or going back, is not.
static bool take_batch(Stream* stream, int64_t from, int64_t tick, const json& data) {
    std::vector<WireCommand>& have = stream->commands;
    if (from < 0 || (size_t)from > have.size() || tick < stream->reached) return false;
    std::vector<WireCommand> got;
    uint32_t previous = from == 0 ? 0 : have[(size_t)from - 1].tick;
    if (!unpacked(data, previous, (uint32_t)tick, &got)) return false;
    size_t held = have.size() - (size_t)from;
    if (got.size() > held) {
        // A command before the tick already reached would have to go back in time.
        if (got[held].tick < stream->reached) return false;
        have.insert(have.end(), got.begin() + (std::ptrdiff_t)held, got.end());
    }
    stream->reached = (uint32_t)tick;
    return true;
}

// ---- what the client sends

static void send(const json& j) {
    if (client->connected) client->out.push_back(dumped(j));
}

// The own commands not yet sent on this connection, and the tick reached, in batches; then the
// hashes of the ticks they cover.
static void send_batch() {
    OnlineClient& c = *client;
    if (!c.connected || !c.linked || c.seat < 0 || c.shut || c.phase < ONLINE_RACING) return;
    const Stream& own = c.streams[c.seat];
    if (c.resend_in >= 0) {
        // From what the board holds: after a return, or a batch it refused.
        c.sent = std::min(c.acked, (uint32_t)own.commands.size());
        c.batch_tick = c.board_tick;
        c.resend_in = -1;
    }
    do {
        size_t count = std::min<size_t>(own.commands.size() - c.sent, RESEND_BATCH);
        bool last = c.sent + count == own.commands.size();
        uint32_t tick = last ? own.reached : own.commands[c.sent + count - 1].tick;
        tick = std::max({tick, c.board_tick, c.batch_tick});
        send(json{{"type", "moves"}, {"from", c.sent}, {"tick", tick}, {"data", packed(own.commands, c.sent, count)}});
        c.sent += (uint32_t)count;
        c.batch_tick = tick;
    } while (c.sent < own.commands.size());
    std::vector<std::pair<uint32_t, uint32_t>> later;
    for (auto [tick, hash] : c.hashes) {
        if (tick > c.batch_tick) {
            later.push_back({tick, hash});
            continue;
        }
        char hex[9];
        snprintf(hex, sizeof hex, "%08x", hash);
        send(json{{"type", "hash"}, {"tick", tick}, {"hash", hex}});
    }
    c.hashes = later;
}

// The first frame on a connection: the return of a player who has a seat, else the ask.
static void send_first() {
    OnlineClient& c = *client;
    if (c.shut || c.phase == ONLINE_REFUSED || c.phase == ONLINE_ENDED) return;
    if (c.seat >= 0 && !c.secret.empty()) {
        send(json{{"type", "back"}, {"version", 1}, {"code", c.code}, {"seat", c.seat}, {"secret", c.secret}});
        return;
    }
    static const char* const asks[] = {"open", "join", "watch"};
    json j = {{"type", asks[c.start.ask]}, {"version", 1}};
    if (c.start.ask != ONLINE_OPEN) j["code"] = c.start.code;
    if (c.start.ask != ONLINE_WATCH) {
        j["name"] = c.start.name;
        if (!c.start.token.empty()) j["token"] = c.start.token;
    }
    send(j);
}

// ---- what the board says

static void to_counting(int64_t ms) {
    client->phase = ONLINE_COUNTING;
    client->countdown_ticks = (int32_t)((ms + TICK_MS - 1) / TICK_MS);
    if (client->countdown_ticks <= 0) client->phase = ONLINE_RACING;
}

static void take_names(const json& j) {
    auto it = j.find("names");
    if (it == j.end() || !it->is_array() || it->size() != 2) return;
    for (int32_t s = 0; s < 2; s++)
        if ((*it)[s].is_string() && (*it)[s].get_ref<const std::string&>().size() <= 256)
            client->names[s] = (*it)[s].get<std::string>();
}

static void take_seed(const json& j) {
    int64_t seed;
    if (int_field(j, "seed", 0, UINT32_MAX, &seed)) client->seed = (uint32_t)seed;
}

static void on_seated(const json& j, OnlinePhase phase) {
    OnlineClient& c = *client;
    std::string code, secret, token;
    int32_t seat = seat_field(j);
    if (!text_field(j, "code", 16, &code) || !text_field(j, "secret", 64, &secret) || seat < 0) return;
    c.code = code;
    c.secret = secret;
    c.seat = seat;
    if (text_field(j, "token", 256, &token)) c.new_token = token;
    c.names[seat] = c.start.name;
    if (c.phase == ONLINE_ASKING) c.phase = phase;
    c.linked = true;
    c.log_version++;
}

static void on_opened(const json& j) { on_seated(j, ONLINE_WAITING); }

static void on_joined(const json& j) { on_seated(j, ONLINE_WAITING); }

// The race so far, to a spectator or a player come back: every stream as the board holds it.
static void on_race_so_far(const json& j) {
    OnlineClient& c = *client;
    std::string code, state;
    if (text_field(j, "code", 16, &code) && c.code.empty()) c.code = code;
    take_seed(j);
    take_names(j);
    int64_t spectators;
    if (int_field(j, "spectators", 0, INT32_MAX, &spectators)) c.spectators = (int32_t)spectators;
    auto streams = j.find("streams");
    if (streams != j.end() && streams->is_array() && streams->size() == 2)
        for (int32_t s = 0; s < 2; s++) {
            const json& part = (*streams)[s];
            int64_t commands, tick;
            auto data = part.is_object() ? part.find("data") : part.end();
            if (!part.is_object() || data == part.end() || !int_field(part, "tick", 0, UINT32_MAX, &tick) ||
                !int_field(part, "commands", 0, STREAM_MOST, &commands))
                continue;
            std::vector<WireCommand> got;
            if (!unpacked(*data, 0, (uint32_t)tick, &got) || got.size() != (size_t)commands) continue;
            Stream& have = c.streams[s];
            bool own = s == c.seat;
            if (got.size() > have.commands.size() || (own && tick > have.reached)) {
                // The board holds more of the own stream than the client kept: the board is right.
                if (own) c.rebuild = true;
                have.commands.insert(have.commands.end(), got.begin() + (std::ptrdiff_t)std::min(have.commands.size(), got.size()),
                                     got.end());
            }
            have.reached = std::max(have.reached, (uint32_t)tick);
            if (own) {
                c.acked = std::max(c.acked, (uint32_t)commands);
                c.board_tick = std::max(c.board_tick, (uint32_t)tick);
            }
        }
    if (text_field(j, "state", 16, &state)) {
        if (state == "waiting" && c.phase == ONLINE_ASKING) c.phase = ONLINE_WAITING;
        if (state == "counting" && c.phase < ONLINE_COUNTING) {
            int64_t ms = 3000, tick;
            if (!int_field(j, "countdown_ms", 0, 10000, &ms) && int_field(j, "tick", -250, -1, &tick)) ms = -tick * TICK_MS;
            to_counting(ms);
        }
        if ((state == "racing" || state == "over") && c.phase < ONLINE_RACING) c.phase = ONLINE_RACING;
    }
    if (c.seat >= 0) c.away_ticks[c.seat] = 0;
    c.linked = true;
    c.log_version++;
    // The rest of a long stream follows in moves at once: the resend waits for the next tick,
    // when the client knows all the board holds, so that no batch says a tick the board passed.
    if (c.seat >= 0) c.resend_in = 0;
}

static void on_start(const json& j) {
    OnlineClient& c = *client;
    if (c.phase >= ONLINE_COUNTING) return;
    take_seed(j);
    take_names(j);
    int64_t ms = 3000;
    int_field(j, "countdown_ms", 0, 10000, &ms);
    to_counting(ms);
    c.log_version++;
}

// The own stream as the board holds it, after a return: what it holds is acknowledged, and what
// the client had lost (in a reload) is taken back, its board then built again.
static void take_own(int64_t from, int64_t tick, const json& data) {
    OnlineClient& c = *client;
    Stream& own = c.streams[c.seat];
    if ((size_t)from > own.commands.size()) return;
    std::vector<WireCommand> got;
    if (!unpacked(data, from == 0 ? 0 : own.commands[(size_t)from - 1].tick, (uint32_t)tick, &got)) return;
    size_t held = own.commands.size() - (size_t)from;
    if (got.size() > held) {
        own.commands.insert(own.commands.end(), got.begin() + (std::ptrdiff_t)held, got.end());
        c.rebuild = true;
    }
    if (tick > own.reached) {
        own.reached = (uint32_t)tick;
        c.rebuild = true;
    }
    c.acked = std::max(c.acked, (uint32_t)(from + (int64_t)got.size()));
    c.board_tick = std::max(c.board_tick, (uint32_t)tick);
    c.log_version++;
}

static void on_moves(const json& j) {
    OnlineClient& c = *client;
    int32_t seat = seat_field(j);
    int64_t from, tick;
    auto data = j.find("data");
    if (seat < 0 || data == j.end() || !int_field(j, "from", 0, STREAM_MOST, &from) ||
        !int_field(j, "tick", 0, UINT32_MAX, &tick))
        return;
    if (seat == c.seat)
        take_own(from, tick, *data);
    else
        take_batch(&c.streams[seat], from, tick, *data);
}

static void on_ack(const json& j) {
    OnlineClient& c = *client;
    int64_t commands, tick;
    if (c.seat < 0 || !int_field(j, "commands", 0, STREAM_MOST, &commands) || !int_field(j, "tick", 0, UINT32_MAX, &tick))
        return;
    c.acked = std::max(c.acked, std::min((uint32_t)commands, (uint32_t)c.streams[c.seat].commands.size()));
    c.board_tick = std::max(c.board_tick, (uint32_t)tick);
    c.retries = 0;
}

static void on_spectators(const json& j) {
    int64_t count;
    if (int_field(j, "count", 0, INT32_MAX, &count)) client->spectators = (int32_t)count;
}

static void on_dropped(const json& j) {
    int32_t seat = seat_field(j);
    int64_t ms = 20000;
    if (seat < 0) return;
    int_field(j, "ms", 0, 600000, &ms);
    client->away_ticks[seat] = std::max<int32_t>(1, (int32_t)(ms / TICK_MS));
}

static void on_returned(const json& j) {
    int32_t seat = seat_field(j);
    if (seat < 0) return;
    client->away_ticks[seat] = 0;
    client->left[seat] = false;
}

static void on_forfeit(const json& j) {
    int32_t seat = seat_field(j);
    if (seat < 0) return;
    client->away_ticks[seat] = 0;
    client->left[seat] = true;
}

static void on_over(const json& j) {
    int32_t seat = seat_field(j);
    int64_t points = 0;
    if (seat < 0) return;
    int_field(j, "points", 0, INT32_MAX, &points);
    client->over[seat] = true;
    client->over_points[seat] = (int32_t)points;
}

static void on_strayed(const json& j) {
    int32_t seat = seat_field(j);
    if (seat >= 0) client->strayed = seat;
}

static void on_result(const json& j) {
    OnlineClient& c = *client;
    std::string said, link;
    if (!text_field(j, "said", 512, &said)) said = "The race is over.";
    if (text_field(j, "link", 1u << 20, &link)) c.result_link = link;
    auto points = j.find("points");
    if (points != j.end() && points->is_array() && points->size() == 2)
        for (int32_t s = 0; s < 2; s++)
            if ((*points)[s].is_number_integer()) {
                c.over_points[s] = (*points)[s].get<int32_t>();
                c.over[s] = true;
            }
    c.result = said;
    c.phase = ONLINE_ENDED;
    c.away_ticks[0] = c.away_ticks[1] = 0;
    c.log_version++;
}

static void on_refused(const json& j) {
    OnlineClient& c = *client;
    std::string said;
    if (!text_field(j, "said", 512, &said)) said = "The board refused.";
    c.refusal = said;
    // A refused first frame is the end of it: an ask with no race, or a return the board will
    // not take. A batch refused is sent again from what the board holds, a batch later.
    if (!c.linked) {
        if (c.phase == ONLINE_ASKING)
            c.phase = ONLINE_REFUSED;
        else
            c.shut = true;
        c.log_version++;
    } else if (c.seat >= 0 && c.phase == ONLINE_RACING && c.resend_in < 0 && c.retries < RETRIES_MOST) {
        c.retries++;
        c.resend_in = TICKS_PER_BATCH;
    }
}

struct Handler {
    const char* type;
    void (*take)(const json& j);
};

static const Handler handlers[] = {
    {"opened", on_opened},   {"joined", on_joined},     {"watching", on_race_so_far},
    {"back", on_race_so_far}, {"start", on_start},      {"moves", on_moves},
    {"ack", on_ack},         {"spectators", on_spectators}, {"dropped", on_dropped},
    {"returned", on_returned}, {"forfeit", on_forfeit}, {"over", on_over},
    {"strayed", on_strayed}, {"result", on_result},     {"refused", on_refused},
};

void online_frame_in(const std::string& text) {
    if (text.size() > FRAME_MOST) return;
    json j = json::parse(text, nullptr, false);
    std::string type;
    if (j.is_discarded() || !j.is_object() || !text_field(j, "type", 32, &type)) return;
    for (const Handler& h : handlers)
        if (type == h.type) {
            h.take(j);
            return;
        }
}

// ---- the client's life

void online_begin(const OnlineStart& start) {
    bool connected = client->connected;
    *client = OnlineClient();
    client->start = start;
    client->names[0] = start.name;
    client->connected = connected;
    if (start.ask != ONLINE_OPEN) client->code = start.code;
    if (connected) send_first();
}

void online_connected() {
    OnlineClient& c = *client;
    c.connected = true;
    c.linked = false;
    c.out.clear();
    send_first();
}

void online_disconnected() {
    OnlineClient& c = *client;
    c.connected = false;
    c.linked = false;
    c.out.clear();
    if (c.seat >= 0 && (c.phase == ONLINE_COUNTING || c.phase == ONLINE_RACING) && !c.shut)
        c.away_ticks[c.seat] = AWAY_TICKS;
}

bool online_frame_out(std::string* text) {
    if (!client->connected || client->out.empty()) return false;
    *text = std::move(client->out.front());
    client->out.pop_front();
    return true;
}

std::string online_code() { return client->code; }

std::string online_link(const std::string& site) {
    if (client->code.empty()) return "";
    return site.substr(0, site.find('#')) + "#race=" + client->code;
}

std::string online_new_token() {
    std::string token;
    token.swap(client->new_token);
    return token;
}

bool online_finished() {
    return client->phase == ONLINE_ENDED || client->phase == ONLINE_REFUSED || client->shut;
}

OnlinePhase online_phase() { return client->phase; }

int32_t online_seat() { return client->seat; }

uint32_t online_seed() { return client->seed; }

std::string online_name(int32_t seat) { return seat == 0 || seat == 1 ? client->names[seat] : ""; }

int32_t online_countdown() {
    return client->phase == ONLINE_COUNTING ? (client->countdown_ticks + 24) / 25 : 0;
}

int32_t online_spectators() { return client->spectators; }

bool online_is_connected() { return client->connected; }

int32_t online_away_seconds(int32_t seat) {
    if ((seat != 0 && seat != 1) || client->away_ticks[seat] <= 0) return 0;
    return (client->away_ticks[seat] * TICK_MS + 999) / 1000;
}

bool online_left(int32_t seat) { return (seat == 0 || seat == 1) && client->left[seat]; }

bool online_over(int32_t seat, int32_t* points) {
    if ((seat != 0 && seat != 1) || !client->over[seat]) return false;
    if (points) *points = client->over_points[seat];
    return true;
}

int32_t online_strayed() { return client->strayed; }

std::string online_result() { return client->result; }

std::string online_result_link() { return client->result_link; }

std::string online_refusal() { return client->refusal; }

bool online_clock() {
    OnlineClient& c = *client;
    if (c.phase == ONLINE_COUNTING && --c.countdown_ticks <= 0) c.phase = ONLINE_RACING;
    for (int32_t s = 0; s < 2; s++)
        if (c.away_ticks[s] > 0 && --c.away_ticks[s] == 0 && s != c.seat) c.left[s] = true;
    if (c.resend_in > 0) c.resend_in--;
    if (c.resend_in == 0) send_batch();
    return c.phase == ONLINE_RACING && c.seat >= 0 && !c.own_done && !c.shut;
}

// The kinds a player's stream holds: the new game is the race's, the tick the clock's, and a
// live race has no pause.
static bool streamed(int32_t kind) {
    static const bool kinds[] = {false, false, true, true, true, true, true, false, true, true};
    return kind >= 0 && kind < (int32_t)(sizeof kinds / sizeof kinds[0]) && kinds[kind];
}

bool online_takes(const Command& command) {
    const OnlineClient& c = *client;
    return c.phase == ONLINE_RACING && c.seat >= 0 && !c.own_done && !c.shut && streamed(command.kind) &&
           c.streams[c.seat].commands.size() < STREAM_MOST;
}

void online_command(const Command& command) {
    if (!online_takes(command)) return;
    Stream& own = client->streams[client->seat];
    WireCommand w = {own.reached, (uint8_t)command.kind, 0, 0};
    if (command.kind == CMD_POINT) {
        // Where the rules put the cursor: the same on every board that plays the stream.
        w.col = (uint8_t)std::clamp(command.col, 0, BOARD_COLS - 2);
        w.row = (uint8_t)std::clamp(command.row, 0, BOARD_ROWS - 1);
    }
    own.commands.push_back(w);
    client->log_version++;
}

void online_ticked(const Game* own) {
    OnlineClient& c = *client;
    if (c.phase != ONLINE_RACING || c.seat < 0 || c.own_done || c.shut) return;
    Stream& stream = c.streams[c.seat];
    stream.reached++;
    if (stream.reached % WIRE_HASH_TICKS == 0) {
        if (c.hashes.size() == HASHES_KEPT) c.hashes.erase(c.hashes.begin());
        c.hashes.push_back({stream.reached, wire_state_hash(own)});
    }
    // The log changes with each command and each batch: a reload loses no more than the
    // board holds.
    if (own->state == ST_OVER) {
        c.own_done = true;
        c.log_version++;
        send_batch();
    } else if (stream.reached % TICKS_PER_BATCH == 0) {
        c.log_version++;
        send_batch();
    }
}

uint32_t online_reached(int32_t seat) { return seat == 0 || seat == 1 ? client->streams[seat].reached : 0; }

uint32_t online_commands(int32_t seat) {
    return seat == 0 || seat == 1 ? (uint32_t)client->streams[seat].commands.size() : 0;
}

void online_deal(Game* game, RulesState* rules) {
    *rules = rules_seeded(client->seed);
    Command deal = {CMD_NEW_GAME, 0, 0};
    rules_command(rules, game, &deal);
}

uint32_t online_play(int32_t seat, Game* game, RulesState* rules, OnlinePlayhead* at, uint32_t most) {
    if (seat != 0 && seat != 1) return 0;
    const Stream& stream = client->streams[seat];
    if (!at->dealt) {
        online_deal(game, rules);
        at->dealt = true;
    }
    uint32_t run = 0;
    while (at->ticks < stream.reached && run < most) {
        for (; at->next < stream.commands.size() && stream.commands[at->next].tick <= at->ticks; at->next++) {
            const WireCommand& w = stream.commands[at->next];
            Command command = {w.kind, w.col, w.row};
            rules_command(rules, game, &command);
        }
        Command tick = {CMD_TICK, 0, 0};
        rules_command(rules, game, &tick);
        at->ticks++;
        run++;
    }
    return run;
}

bool online_rebuild() {
    bool rebuild = client->rebuild;
    client->rebuild = false;
    return rebuild;
}

// ---- the kept log

std::string online_log() {
    const OnlineClient& c = *client;
    if (c.seat < 0 || c.secret.empty() || c.shut || c.phase == ONLINE_ENDED || c.phase == ONLINE_REFUSED) return "";
    const Stream& own = c.streams[c.seat];
    json j = {{"murvo", "race log"}, {"version", LOG_VERSION}, {"ask", (int32_t)c.start.ask},
              {"code", c.code},      {"seat", c.seat},         {"secret", c.secret},
              {"name", c.start.name}, {"names", {c.names[0], c.names[1]}}, {"seed", c.seed},
              {"started", c.phase >= ONLINE_RACING},           {"tick", own.reached},
              {"commands", own.commands.size()},               {"data", packed_stream(own.commands, 0)}};
    return dumped(j);
}

uint32_t online_log_version() { return client->log_version; }

bool online_resume(const std::string& log) {
    if (log.size() > FRAME_MOST) return false;
    json j = json::parse(log, nullptr, false);
    std::string kind, code, secret, name;
    int64_t version, ask, seed, tick, commands;
    int32_t seat = j.is_object() ? seat_field(j) : -1;
    if (seat < 0 || !text_field(j, "murvo", 16, &kind) || kind != "race log" ||
        !int_field(j, "version", 1, LOG_VERSION, &version) || !int_field(j, "ask", 0, 1, &ask) ||
        !text_field(j, "code", 16, &code) || !text_field(j, "secret", 64, &secret) ||
        !text_field(j, "name", 256, &name) || !int_field(j, "seed", 0, UINT32_MAX, &seed) ||
        !int_field(j, "tick", 0, UINT32_MAX, &tick) || !int_field(j, "commands", 0, STREAM_MOST, &commands) ||
        !j.contains("data") || !j["started"].is_boolean())
        return false;
    std::vector<WireCommand> stream;
    if (!unpacked(j["data"], 0, (uint32_t)tick, &stream) || stream.size() != (size_t)commands) return false;
    bool connected = client->connected;
    *client = OnlineClient();
    OnlineClient& c = *client;
    c.start = OnlineStart{(OnlineAsk)ask, code, name, ""};
    c.code = code;
    c.secret = secret;
    c.seat = seat;
    c.seed = (uint32_t)seed;
    c.names[seat] = name;
    take_names(j);
    c.streams[seat].commands = stream;
    c.streams[seat].reached = (uint32_t)tick;
    c.phase = j["started"].get<bool>() ? ONLINE_RACING : ONLINE_WAITING;
    c.rebuild = c.phase == ONLINE_RACING;
    c.connected = connected;
    if (connected) send_first();
    return true;
}
