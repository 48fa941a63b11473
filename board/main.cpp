// murvo-board: the world's table. Serves the board's API over HTTP, or, on the host's own
// machine, takes a game off the tables or bans a name.
#include <malloc.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board/api.h"
#include "board/live.h"
#include "board/names.h"
#include "board/net.h"
#include "board/store.h"

namespace {

const char usage[] =
    "Usage: murvo-board [OPTION]...\n"
    "Serves the world's table of murvo's daily deals: every game sent is played again\n"
    "through the rules before it is ranked.\n"
    "\n"
    "  --port N          serve on port N (8080; 0 for any free port, which the first line gives)\n"
    "  --address ADDR    listen on ADDR (127.0.0.1; put TLS at a proxy in front)\n"
    "  --database URL    sqlite:PATH or postgresql://... (sqlite:$XDG_DATA_HOME/murvo-board/board.sqlite)\n"
    "  --origin URL      answer only the pages of this site (any site by default)\n"
    "  --per-minute N    games one address may send in a minute (10)\n"
    "  --behind-proxy    count each game to the address a proxy in front names (X-Forwarded-For)\n"
    "  --threads N       requests at work at once, on the database or the rules (64)\n"
    "  --connections N   connections held at once (20000; the open files' limit may lower it)\n"
    "  --deadlines H,B,I seconds for a request's headers, its body, and a connection's idleness (10,10,5)\n"
    "  --races N         live races this board opens and holds at once (5000)\n"
    "  --races-per-minute N  live races one address may open or join in a minute (20, or --per-minute's if more)\n"
    "  --remove ID       take game ID off every table, then exit\n"
    "  --ban NAME        ban NAME and take its games off every table, then exit\n"
    "  --help            print this help and exit\n"
    "  --version         print the version and exit\n";

std::string default_database() {
    const char* data = getenv("XDG_DATA_HOME");
    std::string base;
    if (data && data[0] == '/') base = data;
    else if (const char* home = getenv("HOME"); home && home[0] == '/') base = std::string(home) + "/.local/share";
    else return std::string();
    return "sqlite:" + base + "/murvo-board/board.sqlite";
}

bool whole_number(const char* text, long low, long high, long* out) {
    char* end = nullptr;
    errno = 0;
    long n = strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || n < low || n > high) return false;
    *out = n;
    return true;
}

// Behind a proxy every request comes from the proxy: the address the limit counts is then the
// last one of X-Forwarded-For, the one the proxy itself added.
bool behind_proxy = false;

std::string address_of(const NetRequest& req) {
    std::string chain = net_header(req, "X-Forwarded-For");
    if (!behind_proxy || chain.empty()) return req.peer;
    size_t comma = chain.rfind(',');
    std::string last = comma == std::string::npos ? chain : chain.substr(comma + 1);
    size_t first = last.find_first_not_of(' '), end = last.find_last_not_of(' ');
    if (first == std::string::npos || end - first > 64) return req.peer;
    return last.substr(first, end - first + 1);
}

// Copies a request as the network layer read it into the board's own form.
Request request_of(const NetRequest& req) {
    Request q;
    q.method = req.method;
    net_target(req.target, &q.path, &q.query);
    q.body = req.body;
    q.content_type = net_header(req, "Content-Type");
    q.authorization = net_header(req, "Authorization");
    q.origin = net_header(req, "Origin");
    q.address = address_of(req);
    return q;
}

// Verification's pool: one thread for each core the board may run on, so that the rules use
// the whole machine however many connections wait, and each game is played through without
// sharing its core with many others.
struct VerifyPool {
    struct Job {
        const std::function<void()>* work;
        bool done = false;
        std::condition_variable finished;
    };
    std::mutex lock;
    std::condition_variable waiting;
    std::deque<Job*> jobs;
    bool stopping = false;
    std::vector<std::thread> threads;

    explicit VerifyPool(int size) {
        for (int i = 0; i < size; i++) threads.emplace_back([this] { work(); });
    }

    ~VerifyPool() {
        {
            std::lock_guard<std::mutex> hold(lock);
            stopping = true;
        }
        waiting.notify_all();
        for (auto& t : threads) t.join();
    }

    void work() {
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            waiting.wait(hold, [this] { return stopping || !jobs.empty(); });
            if (jobs.empty()) return;
            Job* job = jobs.front();
            jobs.pop_front();
            hold.unlock();
            (*job->work)();
            hold.lock();
            job->done = true;
            job->finished.notify_one();
        }
    }

    // Runs `work` on the pool and waits for it.
    void run(const std::function<void()>& work) {
        Job job;
        job.work = &work;
        std::unique_lock<std::mutex> hold(lock);
        jobs.push_back(&job);
        waiting.notify_one();
        job.finished.wait(hold, [&job] { return job.done; });
    }
};

// The cores this process may run on.
int cores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
    unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? (int)n : 1;
}

// What the threads freed goes back to the system once the requests stop: the C library keeps a
// thread's freed memory for its next request, and a burst would otherwise hold the most the
// board ever needed. A second with no request after some is quiet enough.
struct Trimmer {
    std::atomic<uint64_t> requests{0};
    std::mutex lock;
    std::condition_variable stop;
    bool stopping = false;
    std::thread thread;

    Trimmer() {
        thread = std::thread([this] {
            uint64_t seen = 0;
            bool trimmed = true;
            std::unique_lock<std::mutex> hold(lock);
            while (!stop.wait_for(hold, std::chrono::seconds(1), [this] { return stopping; })) {
                uint64_t now = requests.load();
                if (now != seen) {
                    seen = now;
                    trimmed = false;
                } else if (!trimmed) {
                    malloc_trim(0);
                    trimmed = true;
                }
            }
        });
    }
    ~Trimmer() {
        {
            std::lock_guard<std::mutex> hold(lock);
            stopping = true;
        }
        stop.notify_all();
        thread.join();
    }
};

void send(const Response& answer, NetAnswer* out) {
    out->status = answer.status;
    out->headers = answer.headers;
    out->headers.emplace_back("X-Content-Type-Options", "nosniff");
    out->headers.emplace_back("Cache-Control", "no-store");
    if (answer.status != 204) {
        out->headers.emplace_back("Content-Type", "application/json");
        out->body = answer.body;
    }
}

// Whether a live race's WebSocket may open: from the board's own site alone when --origin says
// one, as the API answers only it.
bool origin_taken(const BoardOptions& options, const NetRequest& req, NetAnswer* out) {
    if (options.origin.empty() || net_header(req, "Origin") == options.origin) return true;
    out->status = 403;
    out->headers = {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}};
    out->body = "{\"error\": \"This board takes races only from its own site's pages.\"}";
    return false;
}

int serve(Store* store, BoardOptions options, NetOptions net_options, size_t races, int races_per_minute) {
    VerifyPool pool(cores());
    options.verify_on = [&pool](const std::function<void()>& work) { pool.run(work); };
    Board* board = board_new(store, options);
    Trimmer trimmer;
    net_options.body_max = BODY_MAX;
    auto handle = [board, &trimmer](const NetRequest& req, NetAnswer* out) {
        trimmer.requests++;
        Response answer;
        board_handle(board, request_of(req), &answer);
        send(answer, out);
    };
    // A table kept from a moment ago is answered where it was read, without a turn through
    // the workers.
    auto at_once = [board, &trimmer](const NetRequest& req, NetAnswer* out) {
        trimmer.requests++;
        Response answer;
        if (!board_answer_at_once(board, request_of(req), &answer)) return false;
        send(answer, out);
        return true;
    };
    // What the network layer refuses by itself (a body too big, headers too big, a request it
    // cannot read) is answered in the board's JSON too.
    auto refuse = [board](int status, const NetRequest& req, NetAnswer* out) {
        Response answer;
        board_refusal(board, status, net_header(req, "Origin"), &answer);
        send(answer, out);
    };
    std::string why;
    Net* net = net_open(net_options, handle, at_once, refuse, &why);
    if (!net) {
        fprintf(stderr, "murvo-board: %s\n", why.c_str());
        board_free(board);
        return 1;
    }
    // Live races: a WebSocket at /race on the same loop, each race played on the live side's pool.
    LiveOptions live_options;
    live_options.store = store;
    live_options.races_max = races;
    live_options.asks_per_minute = races_per_minute;
    // The races' rules run on a few threads of their own, beside verification's pool.
    live_options.threads = std::max(2, cores() / 4);
    // The board's own tests race whole games in seconds on a quicker clock; never a host's.
    if (const char* pace = getenv("MURVO_BOARD_TEST_TICK_MS")) live_options.tick_ms = std::max(1, std::min(40, atoi(pace)));
    LiveHooks hooks;
    hooks.send = [net](uint64_t id, std::string text, bool close) { return net_live_send(net, id, std::move(text), close); };
    Live* live = live_new(live_options, hooks);
    NetLive endpoint;
    endpoint.path = "/race";
    endpoint.accept = [&options](const NetRequest& req, NetAnswer* out) { return origin_taken(options, req, out); };
    endpoint.opened = [live](uint64_t id, const NetRequest& req) { live_opened(live, id, address_of(req)); };
    endpoint.frame = [live](uint64_t id, std::string&& text) { live_frame(live, id, std::move(text)); };
    endpoint.closed = [live](uint64_t id) { live_closed(live, id); };
    endpoint.refusal = live_refusal;
    endpoint.handshake_ms = net_options.header_ms;
    net_live(net, endpoint);
    if (net_connections_max(net) < net_options.connections_max)
        fprintf(stderr, "murvo-board: holding at most %zu connections, as the open files' limit allows\n",
                net_connections_max(net));
    signal(SIGPIPE, SIG_IGN);
    printf("murvo-board: serving on http://%s:%d/\n", net_options.address.c_str(), net_port(net));
    fflush(stdout);
    net_run(net);
    live_free(live);
    net_free(net);
    board_free(board);
    return 0;
}

// Reads "H,B,I", three whole numbers of seconds from 1 to 3600.
bool deadlines_read(const char* text, NetOptions* o) {
    int h, b, i, n = 0;
    if (sscanf(text, "%d,%d,%d%n", &h, &b, &i, &n) != 3 || text[n] != '\0') return false;
    for (int v : {h, b, i})
        if (v < 1 || v > 3600) return false;
    o->header_ms = h * 1000;
    o->body_ms = b * 1000;
    o->idle_ms = i * 1000;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // A few heaps shared by every thread rather than one each: what one thread frees another
    // reuses, so the board's memory follows its load rather than its count of threads.
    mallopt(M_ARENA_MAX, 8);
    std::string database = default_database(), address = "127.0.0.1", remove, ban;
    BoardOptions options;
    long port = 8080, threads = 64, races = 5000, races_per_minute = 0;
    NetOptions net_options;
    bool do_remove = false, do_ban = false;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        long n;
        if (a == "--help") {
            fputs(usage, stdout);
            return 0;
        } else if (a == "--behind-proxy") {
            behind_proxy = true;
            continue;
        } else if (a == "--version") {
            printf("murvo-board %s\n", MURVO_VERSION);
            return 0;
        } else if (!value && (a == "--port" || a == "--address" || a == "--database" || a == "--origin" ||
                              a == "--per-minute" || a == "--threads" || a == "--remove" || a == "--ban" ||
                              a == "--connections" || a == "--deadlines" || a == "--races" ||
                              a == "--races-per-minute")) {
            fprintf(stderr, "murvo-board: %s needs a value\n", a.c_str());
            return 2;
        } else if (a == "--port") {
            if (!whole_number(value, 0, 65535, &port)) {
                fprintf(stderr, "murvo-board: --port takes a number from 0 (any free port) to 65535, not '%s'\n", value);
                return 2;
            }
        } else if (a == "--per-minute") {
            if (!whole_number(value, 1, 1000000000, &n)) {
                fprintf(stderr, "murvo-board: --per-minute takes a number from 1 up, not '%s'\n", value);
                return 2;
            }
            options.per_minute = (int)n;
        } else if (a == "--threads") {
            if (!whole_number(value, 1, 1024, &threads)) {
                fprintf(stderr, "murvo-board: --threads takes a number from 1 to 1024, not '%s'\n", value);
                return 2;
            }
        } else if (a == "--connections") {
            if (!whole_number(value, 1, 1000000, &n)) {
                fprintf(stderr, "murvo-board: --connections takes a number from 1 to 1000000, not '%s'\n", value);
                return 2;
            }
            net_options.connections_max = (size_t)n;
        } else if (a == "--deadlines") {
            if (!deadlines_read(value, &net_options)) {
                fprintf(stderr, "murvo-board: --deadlines takes three numbers of seconds from 1 to 3600, "
                                "as 10,10,5, not '%s'\n", value);
                return 2;
            }
        } else if (a == "--races") {
            if (!whole_number(value, 1, 1000000, &races)) {
                fprintf(stderr, "murvo-board: --races takes a number from 1 to 1000000, not '%s'\n", value);
                return 2;
            }
        } else if (a == "--races-per-minute") {
            if (!whole_number(value, 1, 1000000000, &races_per_minute)) {
                fprintf(stderr, "murvo-board: --races-per-minute takes a number from 1 up, not '%s'\n", value);
                return 2;
            }
        } else if (a == "--address") {
            address = value;
        } else if (a == "--database") {
            database = value;
        } else if (a == "--origin") {
            options.origin = value;
        } else if (a == "--remove") {
            if (!whole_number(value, 1, 2147483647, &n)) {
                fprintf(stderr, "murvo-board: --remove takes a game's id, not '%s'\n", value);
                return 2;
            }
            do_remove = true;
            remove = value;
        } else if (a == "--ban") {
            do_ban = true;
            ban = value;
        } else {
            fprintf(stderr, "murvo-board: unknown option '%s' (see --help)\n", a.c_str());
            return 2;
        }
        i++;
    }
    if (database.empty()) {
        fprintf(stderr, "murvo-board: no HOME nor XDG_DATA_HOME to keep the database in: give --database\n");
        return 1;
    }
    std::string why;
    Name banned;
    if (do_ban && !name_read(ban, &banned, &why)) {
        fprintf(stderr, "murvo-board: can't ban '%s': %s\n", ban.c_str(), why.c_str());
        return 2;
    }
    // A request at work holds a worker; the database's connections are fewer, one for each
    // request at work on the database at once.
    int connections = do_remove || do_ban ? 1 : (int)std::min<long>(threads, 16);
    Store* store = store_open(database, connections, &why);
    if (!store) {
        fprintf(stderr, "murvo-board: %s\n", why.c_str());
        return 1;
    }
    int status = 0;
    if (do_remove) {
        int done = store_remove(store, std::stoll(remove), &why);
        if (done < 0) fprintf(stderr, "murvo-board: %s\n", why.c_str());
        else if (done == 0) fprintf(stderr, "murvo-board: there is no game %s\n", remove.c_str());
        else printf("murvo-board: game %s is off every table\n", remove.c_str());
        status = done == 1 ? 0 : 1;
    }
    if (do_ban && status == 0) {
        int64_t games = 0;
        if (!store_ban(store, banned, &games, &why)) {
            fprintf(stderr, "murvo-board: %s\n", why.c_str());
            status = 1;
        } else {
            printf("murvo-board: '%s' is banned; %lld of its games are off every table\n", banned.shown.c_str(),
                   (long long)games);
        }
    }
    if (!do_remove && !do_ban) {
        net_options.address = address;
        net_options.port = (int)port;
        net_options.workers = (int)threads;
        // A host that lets an address send more games lets it race as much, unless it says otherwise.
        if (races_per_minute == 0) races_per_minute = std::max(20, options.per_minute);
        status = serve(store, options, net_options, (size_t)races, (int)races_per_minute);
    }
    store_close(store);
    return status;
}
