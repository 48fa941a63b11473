// The board's API: one request in, one answer out, apart from any HTTP library so that the
// tests and the fuzzer call it directly. Every answer is JSON; every refusal says why in words
// a player understands.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

struct Store;

// The largest body taken: a link of the longest kind with its name around it.
constexpr size_t BODY_MAX = 64 * 1024;

// How a board answers.
struct BoardOptions {
    int per_minute = 10;     // games one address may send in a minute
    std::string origin;      // the one site whose pages may call the board; empty for any
    int64_t (*now)() = nullptr;  // seconds since the epoch; null for the system's clock
    // Runs a game's verification and waits for it, on a pool sized to the machine; empty runs it
    // on the request's own thread.
    std::function<void(const std::function<void()>&)> verify_on;
};

// One request as the HTTP layer read it.
struct Request {
    std::string method;   // "GET", "POST", ...
    std::string path;     // decoded, without the query
    std::vector<std::pair<std::string, std::string>> query;  // decoded
    std::string body;
    bool body_too_big = false;  // the HTTP layer stopped reading a body over BODY_MAX
    std::string content_type;   // the Content-Type header, as sent
    std::string authorization;  // the Authorization header
    std::string origin;         // the Origin header
    std::string address;        // the peer's address
};

// One answer: a status, a JSON body and the headers beyond Content-Type.
struct Response {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// Splits a request's target, "PATH" or "PATH?NAME=VALUE" (one pair, not decoded), into the
// request's path and query: for callers without an HTTP library, the tests and the fuzzer.
void request_target(const std::string& target, Request* request);

struct Board;

// A board over an open store; the store outlives it.
Board* board_new(Store* store, const BoardOptions& options);

// Frees a board.
void board_free(Board* board);

// Answers one request; safe on many threads at once.
void board_handle(Board* board, const Request& request, Response* response);

// Answers a request at once when it needs neither the database nor the rules (a table kept
// from a moment ago), so that the HTTP layer may answer it where it read it; false, having done
// nothing, when it is board_handle's. Safe on many threads at once.
bool board_answer_at_once(Board* board, const Request& request, Response* response);

// The answer for a refusal of the HTTP layer itself (a body over BODY_MAX, a bad request line).
void board_refusal(Board* board, int status, const std::string& origin, Response* response);

// The form an address is counted in by the per-minute limit: an IPv4 address (an IPv4-mapped
// IPv6 one too) in dotted form, an IPv6 address as its /64; anything else as its text, cut short.
std::string address_key(const std::string& address);

// "2027-01-01" for 20270101.
std::string date_text(int32_t date);

// 20270101 for "2027-01-01", or 0 when it is not a real date in that form.
int32_t date_read(const std::string& text);
