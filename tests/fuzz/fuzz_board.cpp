// libFuzzer target: any bytes as a request to the board. The first byte picks the method (and,
// by its top bit, a body said to be text rather than JSON), the bytes up to the first line feed are the path (and its query), a second line the bearer
// token, the rest the body. Every answer must be JSON (or an empty 204) of a status the API
// gives; nothing may crash, leak or hang. Seeded with real posts of today's deal, so that
// many inputs are near-games that reach the rules and the database.
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "board/api.h"
#include "board/store.h"

namespace {

Store* store;
Board* board;
char dir[] = "/tmp/murvo-board-fuzz-XXXXXX";

// The scratch database goes when the fuzzer ends.
void remove_database() {
    store_close(store);
    for (const char* end : {"", "-wal", "-shm"}) unlink((std::string(dir) + "/board.sqlite" + end).c_str());
    rmdir(dir);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!mkdtemp(dir)) abort();
    std::string why;
    store = store_open(std::string("sqlite:") + dir + "/board.sqlite", 1, &why);
    if (!store) {
        fprintf(stderr, "%s\n", why.c_str());
        abort();
    }
    BoardOptions options;
    options.per_minute = 1000000000;
    board = board_new(store, options);
    atexit(remove_database);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* const methods[] = {"GET", "POST", "OPTIONS", "HEAD", "PUT", "DELETE"};
    if (size == 0) return 0;
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    Request q;
    q.method = methods[data[0] % 6];
    q.content_type = data[0] & 0x80 ? "text/plain" : "application/json";
    size_t line = text.find('\n');
    std::string target = text.substr(0, line);
    text = line == std::string::npos ? std::string() : text.substr(line + 1);
    line = text.find('\n');
    std::string token = text.substr(0, line);
    if (!token.empty()) q.authorization = "Bearer " + token;
    q.body = line == std::string::npos ? std::string() : text.substr(line + 1);
    request_target(target, &q);
    q.address = "127.0.0.1";
    Response r;
    board_handle(board, q, &r);
    static const int statuses[] = {200, 201, 204, 400, 403, 404, 405, 409, 413, 415, 429};
    bool known = false;
    for (int s : statuses) known |= r.status == s;
    if (!known) abort();
    if (r.status == 204 ? !r.body.empty() : !nlohmann::json::accept(r.body)) abort();
    return 0;
}
