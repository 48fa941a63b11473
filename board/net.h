// The board's network layer: an event loop on each network thread, owning the connections given
// to it, reading HTTP/1.1 requests under deadlines and size caps and handing each to a pool of
// workers, so that no stranger's slowness holds anything but the connection it came on.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// The largest header section taken, request line and every field together; more gets 431.
constexpr size_t NET_HEADERS_MAX = 16 * 1024;

// How the layer listens, and what each connection may hold and for how long.
struct NetOptions {
    std::string address = "127.0.0.1";  // the address to listen on
    int port = 8080;                    // 0 for any free port
    int workers = 64;                   // the pool's threads, each running one request's work at a time
    int network_threads = 0;            // the threads that run the event loop; 0 for half the cores, at most 8
    size_t connections_max = 20000;     // connections held at once; more wait in the listen queue
    size_t body_max = 64 * 1024;        // the largest body taken; more gets 413
    int header_ms = 10000;              // from a request's first byte to the end of its headers
    int body_ms = 10000;                // from the end of the headers to the end of the body
    int idle_ms = 5000;                 // from accepting, or the end of an answer, to a request's first byte
    int write_ms = 10000;               // to hand one answer to the peer
};

// One request as read off a connection.
struct NetRequest {
    std::string method;  // as sent: "GET", "POST", ...
    std::string target;  // the request target, "/path?query", not decoded
    std::vector<std::pair<std::string, std::string>> headers;  // every field in the order sent
    std::string body;    // at most body_max bytes
    std::string peer;    // the peer's address, without its port
};

// One answer; the layer adds Content-Length and Connection.
struct NetAnswer {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // not sent for HEAD, 204 and 304, nor counted for 204 and 304
};

// Answers one request on a worker thread; may block (the database, the rules).
using NetHandler = std::function<void(const NetRequest&, NetAnswer*)>;

// Answers a request at once on the network thread when that needs no waiting, or returns
// false, having done nothing, to hand it to a worker.
using NetAtOnce = std::function<bool(const NetRequest&, NetAnswer*)>;

// Answers what the layer refuses by itself (400, 413, 431) from what was read of the request;
// runs on the network thread, so it must not block.
using NetRefusal = std::function<void(int status, const NetRequest&, NetAnswer*)>;

// The largest text frame taken from a live connection, and how many a second.
constexpr size_t NET_FRAME_MAX = 4096;
constexpr int NET_FRAMES_PER_SECOND = 30;
// What a live connection may have waiting to be written before it is closed as too slow.
constexpr size_t NET_LIVE_QUEUE_MAX = 1024 * 1024;

// Why the layer closes a live connection by itself, for the words sent before it closes.
enum NetLiveWhy : int {
    NET_LIVE_FLOOD = 0,   // more than NET_FRAMES_PER_SECOND frames in a second
    NET_LIVE_BINARY = 1,  // a binary frame, where only text is taken
};

// A live endpoint: an Upgrade request to `path` becomes a WebSocket on the same loop, counted
// among the connections. Every callback but `accept` runs on the connection's network thread
// and must not block; a connection's callbacks come one at a time, `opened` first and `closed`
// last, once.
struct NetLive {
    std::string path;  // "/race"
    // Whether the request may become a WebSocket (its Origin, say); false with the answer to
    // send instead. Runs on the network thread.
    std::function<bool(const NetRequest&, NetAnswer*)> accept;
    std::function<void(uint64_t id, const NetRequest&)> opened;  // the WebSocket is up
    std::function<void(uint64_t id, std::string&& text)> frame;  // one text frame
    std::function<void(uint64_t id)> closed;                     // it is gone, for whatever reason
    std::function<std::string(int why)> refusal;                 // the frame sent before a NetLiveWhy close
    int handshake_ms = 10000;  // to finish the WebSocket's handshake
    int idle_ms = 30000;       // with nothing heard (pings go out at half of it)
};

struct Net;

// Listens as `options` say; null with the reason in `why` when it can't.
// `at_once` may be empty.
Net* net_open(const NetOptions& options, NetHandler handler, NetAtOnce at_once, NetRefusal refusal,
              std::string* why);

// Serves a live endpoint beside the requests; called before net_run, at most once.
void net_live(Net* net, NetLive live);

// Sends one text frame to live connection `id`, from any thread, after those sent before it;
// with `close`, closes the connection once it is written. False when it is gone.
bool net_live_send(Net* net, uint64_t id, std::string text, bool close = false);

// The port listened on (the one chosen when the options asked for any).
int net_port(const Net* net);

// The connections the layer holds at most, after the open files' limit.
size_t net_connections_max(const Net* net);

// Serves until SIGINT or SIGTERM; every request handed to a worker is finished first.
void net_run(Net* net);

// Closes every connection and frees the layer.
void net_free(Net* net);

// The value of the last field named `name` (case aside), or empty.
std::string net_header(const NetRequest& request, const char* name);

// Splits a target into its path, decoded, and its query's pairs, decoded ('+' a space).
void net_target(const std::string& target, std::string* path,
                std::vector<std::pair<std::string, std::string>>* query);
