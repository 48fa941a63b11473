// murvo-board: the world's table. Serves the board's API over HTTP, or, on the host's own
// machine, takes a game off the tables or bans a name.
#include <httplib.h>
#include <malloc.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "board/api.h"
#include "board/names.h"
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
    "  --threads N       connections served at once (64)\n"
    "  --remove ID       take game ID off every table, then exit\n"
    "  --ban NAME        ban NAME and take its games off every table, then exit\n"
    "  --help            print this help and exit\n"
    "  --version         print the version and exit\n";

httplib::Server* serving = nullptr;

void on_stop(int) {
    if (serving) serving->stop();
}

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

std::string address_of(const httplib::Request& req) {
    if (!behind_proxy || !req.has_header("X-Forwarded-For")) return req.remote_addr;
    std::string chain = req.get_header_value("X-Forwarded-For");
    size_t comma = chain.rfind(',');
    std::string last = comma == std::string::npos ? chain : chain.substr(comma + 1);
    size_t first = last.find_first_not_of(' '), end = last.find_last_not_of(' ');
    if (first == std::string::npos || end - first > 64) return req.remote_addr;
    return last.substr(first, end - first + 1);
}

// Copies a request of the HTTP library into the board's own form.
Request request_of(const httplib::Request& req) {
    Request q;
    q.method = req.method;
    q.path = req.path;
    for (auto& p : req.params) q.query.emplace_back(p.first, p.second);
    q.body = req.body;
    q.authorization = req.get_header_value("Authorization");
    q.origin = req.get_header_value("Origin");
    q.address = address_of(req);
    return q;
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

void send(const Response& answer, httplib::Response* res) {
    res->status = answer.status;
    for (auto& h : answer.headers) res->set_header(h.first, h.second);
    res->set_header("X-Content-Type-Options", "nosniff");
    res->set_header("Cache-Control", "no-store");
    if (answer.status != 204) res->set_content(answer.body, "application/json");
}

int serve(Store* store, const BoardOptions& options, const std::string& address, int port, int threads) {
    Board* board = board_new(store, options);
    Trimmer trimmer;
    httplib::Server server;
    server.set_tcp_nodelay(true);
    server.new_task_queue = [threads] { return new httplib::ThreadPool((size_t)threads); };
    // No client holds a thread or memory for long while it sends nothing. A connection kept
    // alive is closed only after many requests: each reconnection under load can wait a whole
    // SYN retry in the library's short listen queue.
    server.set_payload_max_length(BODY_MAX);
    server.set_read_timeout(5, 0);
    server.set_write_timeout(5, 0);
    server.set_keep_alive_timeout(5);
    server.set_keep_alive_max_count(1000000);
    auto handle = [board, &trimmer](const httplib::Request& req, httplib::Response& res) {
        trimmer.requests++;
        Response answer;
        board_handle(board, request_of(req), &answer);
        send(answer, &res);
    };
    for (const char* pattern : {".*"}) {
        server.Get(pattern, handle);
        server.Post(pattern, handle);
        server.Put(pattern, handle);
        server.Patch(pattern, handle);
        server.Delete(pattern, handle);
        server.Options(pattern, handle);
    }
    // What the library refuses by itself (a body too big, a request it cannot read) is
    // answered in the board's JSON too.
    server.set_error_handler(httplib::Server::HandlerWithResponse(
        [board](const httplib::Request& req, httplib::Response& res) {
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        Response answer;
        board_refusal(board, res.status, req.get_header_value("Origin"), &answer);
        send(answer, &res);
        return httplib::Server::HandlerResponse::Handled;
    }));
    server.set_exception_handler([board](const httplib::Request& req, httplib::Response& res, std::exception_ptr) {
        Response answer;
        board_refusal(board, 500, req.get_header_value("Origin"), &answer);
        send(answer, &res);
    });
    // The library listens with a queue of 5 connections; under load a burst of new ones
    // overflows it and each one dropped waits a second for its SYN to be sent again. Listening
    // again on the same socket makes the queue longer.
    int listening = -1;
    server.set_socket_options([&listening](int fd) {
        httplib::default_socket_options(fd);
        listening = fd;
    });
    if (port == 0) port = server.bind_to_any_port(address.c_str());
    else if (!server.bind_to_port(address.c_str(), port)) port = -1;
    if (port > 0 && listening >= 0) listen(listening, 1024);
    if (port <= 0) {
        fprintf(stderr, "murvo-board: can't listen on %s\n", address.c_str());
        board_free(board);
        return 1;
    }
    serving = &server;
    struct sigaction stop = {};
    stop.sa_handler = on_stop;
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);
    signal(SIGPIPE, SIG_IGN);
    printf("murvo-board: serving on http://%s:%d/\n", address.c_str(), port);
    fflush(stdout);
    bool ok = server.listen_after_bind();
    serving = nullptr;
    board_free(board);
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // A few heaps shared by every thread rather than one each: what one thread frees another
    // reuses, so the board's memory follows its load rather than its count of threads.
    mallopt(M_ARENA_MAX, 8);
    std::string database = default_database(), address = "127.0.0.1", remove, ban;
    BoardOptions options;
    long port = 8080, threads = 64;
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
                              a == "--per-minute" || a == "--threads" || a == "--remove" || a == "--ban")) {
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
    // A connection kept alive holds a thread; the database's connections are fewer, one for
    // each request at work on the database at once.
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
    if (!do_remove && !do_ban) status = serve(store, options, address, (int)port, (int)threads);
    store_close(store);
    return status;
}
