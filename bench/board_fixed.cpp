// The network layer's own ceiling: murvo-board's layer with its settings, answering one fixed
// JSON body to every request from its workers, for the benchmark to load beside the board.
//   murvo-board-fixed PORT THREADS
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "board/net.h"

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    NetOptions options;
    options.port = atoi(argv[1]);
    options.workers = atoi(argv[2]);
    const std::string body =
        "{\"date\":\"2027-01-01\",\"games\":[{\"id\":1,\"name\":\"player1\",\"points\":245,\"rank\":1,\"seconds\":192}]}";
    auto handle = [&body](const NetRequest&, NetAnswer* out) {
        out->headers = {{"Access-Control-Allow-Origin", "*"}, {"Content-Type", "application/json"}};
        out->body = body;
    };
    auto refuse = [](int status, const NetRequest&, NetAnswer* out) { out->status = status; };
    std::string why;
    Net* net = net_open(options, handle, nullptr, refuse, &why);
    if (!net) {
        fprintf(stderr, "murvo-board-fixed: %s\n", why.c_str());
        return 1;
    }
    signal(SIGPIPE, SIG_IGN);
    net_run(net);
    net_free(net);
    return 0;
}
