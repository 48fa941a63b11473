// The live races' load client: races opened and joined on a board as players do, each player
// sending a batch of real packed commands several times a second, spectators spread over the
// races, and idle WebSockets held beside them; it times every batch from its send to the
// opponent's and the spectators' receipt, and reads the board's CPU and memory from /proc.
//   murvo-race-load --port P [--host 127.0.0.1] [--races N] [--spectators S] [--idle N]
//                   [--seconds T] [--warmup W] [--rate R] [--threads K] [--pid PID] [--origin O]
//                   [--delay-ms D]
// Idle connections watch races of their own that nobody joins, ten connections a race (its
// opener and nine watchers), so that nothing is sent to them. It prints "ready" once every race
// is racing and every idle connection is held, "measuring" when the window opens, and the
// figures at its end. --delay-ms holds every frame D ms before it is written and D ms after it is
// read, a link of D ms each way where the kernel has no netem to make one.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "keep/wire.h"
#include "rules/game.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using json = nlohmann::json;
using error_code = boost::system::error_code;

namespace {

constexpr auto TICK = std::chrono::milliseconds(40);

struct Options {
    std::string host = "127.0.0.1";
    int port = 0;
    int races = 0, spectators = 0, idle = 0;
    double seconds = 20, warmup = 3, rate = 10;
    int threads = 4;
    int pid = 0;
    int in_flight = 64;  // races being set up at once, over all threads
    std::string origin;
    int delay_ms = 0;  // each way, held in the client
};

Options options;
tcp::endpoint board;

// The window the figures count, in steady-clock nanoseconds; a batch counts when sent in it.
std::atomic<int64_t> window_start{INT64_MAX}, window_end{INT64_MAX};
std::atomic<int> races_racing{0}, idle_held{0};
std::atomic<int64_t> last_tick0{0};  // the latest tick 0 of any player: the window opens after it

int64_t nanos(Clock::time_point t) { return t.time_since_epoch().count(); }

bool in_window(Clock::time_point t) {
    int64_t n = nanos(t);
    return n >= window_start.load(std::memory_order_relaxed) && n < window_end.load(std::memory_order_relaxed);
}

// One batch a player sent, for its receipt to be timed against.
struct Sent {
    uint32_t from, tick;
    Clock::time_point at;
    int commands;
    Clock::time_point given[2];  // when each command's tick came on the sender's clock
};

struct Loop;
struct Conn;

enum Role { OPENER, JOINER, WATCHER };

struct Race {
    Loop* loop = nullptr;
    int number = 0;     // its place among all the races, for its players' names
    bool idle = false;  // left waiting: its watchers hear nothing
    std::string code;
    std::shared_ptr<Conn> seat[2];
    std::vector<std::shared_ptr<Conn>> watchers;
    int watchers_wanted = 0, watching = 0;
    bool joined = false, set_up = false, racing = false;
    int started = 0;
    std::deque<Sent> sent[2];
};

// What one loop counts; read by main once every loop has stopped.
struct Figures {
    std::vector<uint32_t> opponent_us, spectator_us, lag_us;  // relay to the opponent, to spectators; command to opponent
    uint64_t batches_sent = 0, moves_received = 0, acks = 0;
    std::map<std::string, uint64_t> types;  // every other frame from the board, by type
    std::map<std::string, uint64_t> errors;
    std::vector<std::string> refusals;
    uint64_t closed = 0;
};

struct Loop {
    asio::io_context io{1};
    // The link's delay: what is due in order, since every frame is held the same time.
    std::deque<std::pair<Clock::time_point, std::function<void()>>> held;
    asio::steady_timer held_timer{io};
    void hold(std::function<void()> then);
    void release();
    std::vector<std::unique_ptr<Race>> races;
    size_t next = 0;
    int in_flight = 0, in_flight_max = 1;
    std::mt19937 random;
    Figures figures;
    void launch();
    void race_set_up(Race* race);
};

struct Conn : std::enable_shared_from_this<Conn> {
    Loop* loop;
    Race* race;
    Role role;
    int seat;  // -1 for a watcher
    websocket::stream<beast::tcp_stream> ws;
    beast::flat_buffer in;
    std::deque<std::string> out;
    bool writing = false, open = false, failed = false;
    asio::steady_timer timer;
    // A player's stream.
    Clock::time_point t0, next_send;
    bool sending = false, over = false;
    uint32_t commands = 0, tick = 0, last_command_tick = 0;

    Conn(Loop* l, Race* r, Role ro, int s) : loop(l), race(r), role(ro), seat(s), ws(l->io), timer(l->io) {}

    // Counts a connection's first failure, not what follows from it, and stops its stream.
    void fail(const char* where, error_code ec) {
        if (!failed) loop->figures.errors[std::string(where) + ": " + ec.message()]++;
        if (open) loop->figures.closed++;
        failed = true;
        open = false;
        sending = false;
        timer.cancel();
    }

    void start() {
        auto self = shared_from_this();
        beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(30));
        beast::get_lowest_layer(ws).async_connect(board, [self](error_code ec) {
            if (ec) return self->fail("connect", ec);
            beast::get_lowest_layer(self->ws).socket().set_option(tcp::no_delay(true));
            beast::get_lowest_layer(self->ws).expires_never();
            self->ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
            if (!options.origin.empty())
                self->ws.set_option(websocket::stream_base::decorator(
                    [](websocket::request_type& req) { req.set(beast::http::field::origin, options.origin); }));
            self->ws.async_handshake(options.host + ":" + std::to_string(options.port), "/race", [self](error_code ec) {
                if (ec) return self->fail("handshake", ec);
                self->open = true;
                self->ws.text(true);
                self->send(self->first_frame());
                self->read();
            });
        });
    }

    std::string first_frame() const {
        // A run's names are its own (its process's number in them), so that runs on one board never meet.
        std::string name = "r" + std::to_string(getpid() % 100000) + "x" + std::to_string(race->number) + (seat == 1 ? "b" : "a");
        if (role == OPENER) return json{{"type", "open"}, {"version", 1}, {"name", name}}.dump();
        if (role == JOINER) return json{{"type", "join"}, {"version", 1}, {"code", race->code}, {"name", name}}.dump();
        return json{{"type", "watch"}, {"version", 1}, {"code", race->code}}.dump();
    }

    void send(std::string text) {
        if (!open) return;
        if (options.delay_ms > 0) {
            auto self = shared_from_this();
            loop->hold([self, text = std::move(text)]() mutable { self->send_now(std::move(text)); });
            return;
        }
        send_now(std::move(text));
    }

    void send_now(std::string text) {
        if (!open) return;
        out.push_back(std::move(text));
        if (!writing) write();
    }

    void write() {
        writing = true;
        auto self = shared_from_this();
        ws.async_write(asio::buffer(out.front()), [self](error_code ec, size_t) {
            self->writing = false;
            if (ec) return self->fail("write", ec);
            self->out.pop_front();
            if (!self->out.empty() && self->open) self->write();
        });
    }

    void read() {
        auto self = shared_from_this();
        ws.async_read(in, [self](error_code ec, size_t) {
            if (ec) return self->fail("read", ec);
            auto data = self->in.data();
            std::string text(static_cast<const char*>(data.data()), data.size());
            self->in.consume(self->in.size());
            if (options.delay_ms > 0) loop_hold_message(self, std::move(text));
            else self->message(text);
            if (self->open) self->read();
        });
    }

    static void loop_hold_message(const std::shared_ptr<Conn>& self, std::string text) {
        self->loop->hold([self, text = std::move(text)] {
            if (self->open) self->message(text);
        });
    }

    void message(const std::string& text) {
        Clock::time_point now = Clock::now();
        Figures& f = loop->figures;
        json j = json::parse(text, nullptr, false);
        if (j.is_discarded() || !j.is_object() || !j.contains("type") || !j["type"].is_string()) {
            f.types["(not a message)"]++;
            return;
        }
        const std::string type = j["type"].get<std::string>();
        if (type == "moves") {
            f.moves_received++;
            int from_seat = j.value("seat", -1);
            if (from_seat != 0 && from_seat != 1) return;
            uint32_t from = j.value("from", 0u), t = j.value("tick", 0u);
            auto& sent = race->sent[from_seat];
            for (auto it = sent.rbegin(); it != sent.rend(); ++it) {
                if (it->from != from || it->tick != t) continue;
                if (!in_window(it->at)) break;
                uint32_t us = (uint32_t)std::chrono::duration_cast<std::chrono::microseconds>(now - it->at).count();
                if (role == WATCHER) {
                    f.spectator_us.push_back(us);
                } else {
                    f.opponent_us.push_back(us);
                    for (int c = 0; c < it->commands; c++)
                        f.lag_us.push_back(
                            (uint32_t)std::chrono::duration_cast<std::chrono::microseconds>(now - it->given[c]).count());
                }
                break;
            }
            return;
        }
        if (type == "ack") {
            f.acks++;
            return;
        }
        f.types[type]++;
        if (type == "opened") {
            race->code = j.value("code", "");
            for (int w = 0; w < race->watchers_wanted; w++) {
                race->watchers.push_back(std::make_shared<Conn>(loop, race, WATCHER, -1));
                race->watchers.back()->start();
            }
            if (!race->idle) {
                race->seat[1] = std::make_shared<Conn>(loop, race, JOINER, 1);
                race->seat[1]->start();
            }
        } else if (type == "joined") {
            race->joined = true;
        } else if (type == "watching") {
            race->watching++;
        } else if (type == "start" && role != WATCHER) {
            t0 = now + std::chrono::milliseconds(j.value("countdown_ms", 3000));
            for (int64_t seen = last_tick0.load(); seen < nanos(t0) && !last_tick0.compare_exchange_weak(seen, nanos(t0));) {
            }
            // Each player's batches fall at a phase of their own, as real clients' do.
            std::uniform_int_distribution<int> phase(0, (int)(1000 / options.rate) - 1);
            next_send = t0 + std::chrono::milliseconds(phase(loop->random));
            sending = true;
            schedule();
            if (++race->started == 2 && !race->racing) {
                race->racing = true;
                races_racing++;
            }
        } else if (type == "over" && j.value("seat", -1) == seat) {
            over = true;
        } else if (type == "refused") {
            if (f.refusals.size() < 8) f.refusals.push_back(j.value("said", std::string("?")));
        }
        if (!race->set_up && race->code.size() && (race->idle || race->joined) && race->watching == race->watchers_wanted)
            loop->race_set_up(race);
    }

    void schedule() {
        timer.expires_at(next_send);
        auto self = shared_from_this();
        timer.async_wait([self](error_code ec) {
            if (ec || !self->sending) return;
            self->batch();
            auto period = std::chrono::microseconds((int64_t)(1e6 / options.rate));
            self->next_send += period;
            Clock::time_point now = Clock::now();
            if (self->next_send < now) self->next_send = now + period;
            self->schedule();
        });
    }

    // One batch of this player's stream: none, one or two commands since the last batch, at
    // ticks it has passed, and the tick reached.
    void batch() {
        if (over || !open) return;
        Clock::time_point now = Clock::now();
        if (now < t0) return;
        uint32_t reached = (uint32_t)((now - t0) / TICK);
        if (reached <= tick) return;
        std::uniform_int_distribution<int> count_of(0, 9), tick_of(tick, reached - 1), kind_of(0, 11);
        int roll = count_of(loop->random);
        int n = roll < 2 ? 0 : roll < 8 ? 1 : 2;
        WireCommand c[2] = {};
        for (int i = 0; i < n; i++) {
            c[i].tick = (uint32_t)tick_of(loop->random);
            int k = kind_of(loop->random);
            // Moves and swaps mostly, now and then a point on the board.
            static const uint8_t kinds[] = {CMD_UP, CMD_DOWN, CMD_LEFT, CMD_RIGHT, CMD_SWAP, CMD_SWAP,
                                            CMD_LEFT, CMD_RIGHT, CMD_SWAP, CMD_UP, CMD_DOWN, CMD_POINT};
            c[i].kind = kinds[k];
            if (c[i].kind == CMD_POINT) {
                c[i].col = (uint8_t)(loop->random() % BOARD_COLS);
                c[i].row = (uint8_t)(loop->random() % BOARD_ROWS);
            }
        }
        if (n == 2 && c[1].tick < c[0].tick) std::swap(c[0], c[1]);
        char data[WIRE_TEXT_MAX + 1];
        size_t length = wire_pack(c, (uint32_t)n, last_command_tick, data);
        if (n > 0 && length == 0) {
            loop->figures.errors["wire_pack refused a batch"]++;
            return;
        }
        data[length] = 0;
        Sent s{commands, reached, now, n, {}};
        for (int i = 0; i < n; i++) s.given[i] = t0 + c[i].tick * TICK;
        auto& sent = race->sent[seat];
        while (!sent.empty() && now - sent.front().at > std::chrono::seconds(5)) sent.pop_front();
        sent.push_back(s);
        std::string text = "{\"type\":\"moves\",\"from\":" + std::to_string(commands) +
                           ",\"tick\":" + std::to_string(reached) + ",\"data\":\"" + data + "\"}";
        commands += (uint32_t)n;
        tick = reached;
        if (n > 0) last_command_tick = c[n - 1].tick;
        if (in_window(now)) loop->figures.batches_sent++;
        send(std::move(text));
    }
};

void Loop::hold(std::function<void()> then) {
    held.emplace_back(Clock::now() + std::chrono::milliseconds(options.delay_ms), std::move(then));
    if (held.size() == 1) release();
}

void Loop::release() {
    Clock::time_point now = Clock::now();
    while (!held.empty() && held.front().first <= now) {
        auto then = std::move(held.front().second);
        held.pop_front();
        then();
    }
    if (held.empty()) return;
    held_timer.expires_at(held.front().first);
    held_timer.async_wait([this](error_code ec) {
        if (!ec) release();
    });
}

void Loop::launch() {
    while (in_flight < in_flight_max && next < races.size()) {
        Race* race = races[next++].get();
        in_flight++;
        race->seat[0] = std::make_shared<Conn>(this, race, OPENER, 0);
        race->seat[0]->start();
    }
}

void Loop::race_set_up(Race* race) {
    race->set_up = true;
    if (race->idle) idle_held += 1 + race->watchers_wanted;
    in_flight--;
    launch();
}

// The user and system time of process `pid` so far, in seconds; negative when it can't be read.
double cpu_seconds(const std::string& pid) {
    std::ifstream f("/proc/" + pid + "/stat");
    std::string line;
    if (!std::getline(f, line)) return -1;
    size_t paren = line.rfind(')');
    if (paren == std::string::npos) return -1;
    std::istringstream rest(line.substr(paren + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; i++) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return (double)(utime + stime) / (double)sysconf(_SC_CLK_TCK);
}

// A field of /proc/PID/status in kB (VmRSS, VmHWM), or -1.
long status_kb(const std::string& pid, const char* field) {
    std::ifstream f("/proc/" + pid + "/status");
    std::string line;
    size_t n = strlen(field);
    while (std::getline(f, line))
        if (line.compare(0, n, field) == 0 && line[n] == ':') return std::atol(line.c_str() + n + 1);
    return -1;
}

struct Percentiles {
    size_t count;
    double p50, p99, p999, max;
};

Percentiles percentiles(std::vector<uint32_t> v) {
    if (v.empty()) return {0, 0, 0, 0, 0};
    std::sort(v.begin(), v.end());
    auto at = [&](double q) { return v[std::min(v.size() - 1, (size_t)(q * (double)v.size()))] / 1000.0; };
    return {v.size(), at(0.5), at(0.99), at(0.999), v.back() / 1000.0};
}

void print_latency(const char* what, const std::vector<uint32_t>& v) {
    Percentiles p = percentiles(v);
    printf("%-44s %9zu   p50 %8.2f ms   p99 %8.2f ms   p99.9 %8.2f ms   max %8.2f ms\n", what, p.count, p.p50, p.p99,
           p.p999, p.max);
}

bool parse(int argc, char** argv) {
    for (int i = 1; i < argc; i += 2) {
        std::string a = argv[i];
        if (i + 1 >= argc) return false;
        std::string v = argv[i + 1];
        if (a == "--host") options.host = v;
        else if (a == "--port") options.port = std::atoi(v.c_str());
        else if (a == "--races") options.races = std::atoi(v.c_str());
        else if (a == "--spectators") options.spectators = std::atoi(v.c_str());
        else if (a == "--idle") options.idle = std::atoi(v.c_str());
        else if (a == "--seconds") options.seconds = std::atof(v.c_str());
        else if (a == "--warmup") options.warmup = std::atof(v.c_str());
        else if (a == "--rate") options.rate = std::atof(v.c_str());
        else if (a == "--threads") options.threads = std::max(1, std::atoi(v.c_str()));
        else if (a == "--pid") options.pid = std::atoi(v.c_str());
        else if (a == "--in-flight") options.in_flight = std::max(1, std::atoi(v.c_str()));
        else if (a == "--origin") options.origin = v;
        else if (a == "--delay-ms") options.delay_ms = std::atoi(v.c_str());
        else return false;
    }
    return options.port > 0 && options.delay_ms >= 0 && options.delay_ms <= 10000 && options.rate > 0 && options.rate <= 25 && options.seconds > 0 &&
           options.seconds <= 3600 && options.races >= 0 && options.races <= 100000 && options.spectators >= 0 &&
           options.spectators <= 100000 && options.idle >= 0 && options.idle <= 100000;
}

}  // namespace

int main(int argc, char** argv) {
    if (!parse(argc, argv)) {
        fprintf(stderr,
                "usage: murvo-race-load --port P [--host H] [--races N] [--spectators S] [--idle N] [--seconds T]\n"
                "       [--warmup W] [--rate R] [--threads K] [--pid PID] [--in-flight N] [--origin O]\n"
                "       [--delay-ms D]\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    error_code ec;
    board = tcp::endpoint(asio::ip::make_address(options.host, ec), (unsigned short)options.port);
    if (ec) {
        fprintf(stderr, "murvo-race-load: %s is not an address\n", options.host.c_str());
        return 2;
    }
    std::string pid = std::to_string(options.pid);
    double rest_kb = options.pid ? (double)status_kb(pid, "VmRSS") : -1;

    // The races go to the loops in turn, each with its spectators; idle races first.
    std::vector<std::unique_ptr<Loop>> loops;
    for (int i = 0; i < options.threads; i++) {
        loops.push_back(std::make_unique<Loop>());
        loops.back()->random.seed(1234567u + (unsigned)i);
        loops.back()->in_flight_max = std::max(1, options.in_flight / options.threads);
    }
    int idle_races = (options.idle + 9) / 10;
    for (int r = 0; r < idle_races; r++) {
        auto race = std::make_unique<Race>();
        race->idle = true;
        race->number = r;
        race->watchers_wanted = std::min(9, options.idle - r * 10 - 1);
        race->loop = loops[(size_t)r % loops.size()].get();
        race->loop->races.push_back(std::move(race));
    }
    for (int r = 0; r < options.races; r++) {
        auto race = std::make_unique<Race>();
        race->number = idle_races + r;
        race->watchers_wanted = options.spectators / options.races + (r < options.spectators % options.races ? 1 : 0);
        race->loop = loops[(size_t)r % loops.size()].get();
        race->loop->races.push_back(std::move(race));
    }
    std::vector<std::thread> threads;
    Clock::time_point began = Clock::now();
    for (auto& loop : loops) {
        Loop* l = loop.get();
        asio::post(l->io, [l] { l->launch(); });
        threads.emplace_back([l] {
            auto work = asio::make_work_guard(l->io);
            l->io.run();
        });
    }

    // Every race racing and every idle connection held, or a minute, whichever comes first.
    int want_idle = idle_races ? options.idle : 0;
    while (Clock::now() - began < std::chrono::seconds(60) &&
           (races_racing.load() < options.races || idle_held.load() < want_idle))
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    double setup_s = std::chrono::duration<double>(Clock::now() - began).count();
    printf("ready: %d of %d races racing, %d of %d idle connections held, in %.1f s\n", races_racing.load(),
           options.races, idle_held.load(), want_idle, setup_s);
    double held_kb = options.pid ? (double)status_kb(pid, "VmRSS") : -1;
    fflush(stdout);
    // Every player past its countdown, then the warm-up.
    while (nanos(Clock::now()) < last_tick0.load()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::duration<double>(options.warmup));

    Clock::time_point start = Clock::now();
    double board_cpu0 = options.pid ? cpu_seconds(pid) : -1, own_cpu0 = cpu_seconds("self");
    window_start = nanos(start);
    window_end = nanos(start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.seconds)));
    printf("measuring for %.0f s\n", options.seconds);
    fflush(stdout);
    long rss_max = 0;
    while (Clock::now() < start + std::chrono::duration<double>(options.seconds)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        if (options.pid) rss_max = std::max(rss_max, status_kb(pid, "VmRSS"));
    }
    double wall = std::chrono::duration<double>(Clock::now() - start).count();
    double board_cpu1 = options.pid ? cpu_seconds(pid) : -1, own_cpu1 = cpu_seconds("self");
    long rss_end = options.pid ? status_kb(pid, "VmRSS") : -1, hwm = options.pid ? status_kb(pid, "VmHWM") : -1;
    // The batches sent at the window's end get a moment to arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (auto& loop : loops) loop->io.stop();
    for (auto& t : threads) t.join();

    Figures all;
    for (auto& loop : loops) {
        Figures& f = loop->figures;
        all.opponent_us.insert(all.opponent_us.end(), f.opponent_us.begin(), f.opponent_us.end());
        all.spectator_us.insert(all.spectator_us.end(), f.spectator_us.begin(), f.spectator_us.end());
        all.lag_us.insert(all.lag_us.end(), f.lag_us.begin(), f.lag_us.end());
        all.batches_sent += f.batches_sent;
        all.moves_received += f.moves_received;
        all.acks += f.acks;
        all.closed += f.closed;
        for (auto& [k, v] : f.types) all.types[k] += v;
        for (auto& [k, v] : f.errors) all.errors[k] += v;
        for (auto& r : f.refusals)
            if (all.refusals.size() < 8) all.refusals.push_back(r);
    }
    printf("races %d, spectators %d, idle %d; %d client threads; %.1f batches a second a player; %.1f s measured",
           options.races, options.spectators, options.idle, options.threads, options.rate, wall);
    if (options.delay_ms > 0) printf("; every frame held %d ms each way", options.delay_ms);
    printf("\n");
    printf("batches sent in the window: %llu (%.0f a second)\n", (unsigned long long)all.batches_sent,
           (double)all.batches_sent / wall);
    print_latency("relay, send to the opponent's receipt:", all.opponent_us);
    print_latency("relay, send to a spectator's receipt:", all.spectator_us);
    print_latency("a command's tick to the opponent's receipt:", all.lag_us);
    printf("frames received from the board: moves %llu, ack %llu", (unsigned long long)all.moves_received,
           (unsigned long long)all.acks);
    for (auto& [k, v] : all.types) printf(", %s %llu", k.c_str(), (unsigned long long)v);
    printf("\nconnections closed under the load: %llu\n", (unsigned long long)all.closed);
    for (auto& [k, v] : all.errors) printf("error: %s (%llu)\n", k.c_str(), (unsigned long long)v);
    for (auto& r : all.refusals) printf("refused: %s\n", r.c_str());
    if (options.pid) {
        printf("board: CPU %.1f %% of one core; memory at rest %.1f MB, once held %.1f MB, peak in the window %.1f MB, "
               "at its end %.1f MB, VmHWM %.1f MB\n",
               100 * (board_cpu1 - board_cpu0) / wall, rest_kb / 1024, held_kb / 1024, (double)rss_max / 1024,
               (double)rss_end / 1024, (double)hwm / 1024);
        int held = options.races * 2 + options.spectators + options.idle;
        if (held > 0 && rest_kb > 0)
            printf("board: %.1f kB a connection held (memory once held less at rest, over %d)\n",
                   (held_kb - rest_kb) / held, held);
    }
    printf("load client: CPU %.1f %% of one core\n", 100 * (own_cpu1 - own_cpu0) / wall);
    fflush(stdout);
    // The loops' connections are left to the exit: the board sees them all drop at once.
    _exit(0);
}
