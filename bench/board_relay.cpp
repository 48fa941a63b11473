// The race bus between two boards on one PostgreSQL: one board publishes events at a steady
// rate, stamped with the machine's monotonic clock, and both it (its own, heard back) and a
// second board in another process say how long each took to be heard, at the 50th and 99th
// percentile.
//   murvo-board-relay URL [EVENTS_A_SECOND] [SECONDS]
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board/relay.h"

namespace {

int64_t now_ns() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

// Hears the run's events, keeping each one's time since its stamp.
struct Listener {
    std::mutex lock;
    std::condition_variable grew;
    std::vector<int64_t> took_ns;
    int gaps = 0;

    RelaySubscriber subscriber() {
        RelaySubscriber s;
        s.event = [this](const std::string&, const std::string& event) {
            int64_t at = now_ns();
            // An event pads its stamp to the size of a race's batch of moves.
            int64_t sent = atoll(event.c_str());
            std::lock_guard<std::mutex> hold(lock);
            if (sent > 0) took_ns.push_back(at - sent);
            grew.notify_all();
        };
        s.gap = [this](const std::string& why) {
            fprintf(stderr, "gap: %s\n", why.c_str());
            std::lock_guard<std::mutex> hold(lock);
            gaps++;
        };
        return s;
    }

    bool wait_for(size_t n) {
        std::unique_lock<std::mutex> hold(lock);
        return grew.wait_for(hold, std::chrono::seconds(30), [&] { return took_ns.size() >= n; });
    }
};

void report(const char* who, std::vector<int64_t> took) {
    std::sort(took.begin(), took.end());
    auto at = [&](double q) { return took.empty() ? 0.0 : took[(size_t)(q * (took.size() - 1))] / 1e6; };
    printf("%-34s %7zu events  p50 %.3f ms  p99 %.3f ms  max %.3f ms\n", who, took.size(), at(0.5), at(0.99),
           at(1.0));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: murvo-board-relay URL [EVENTS_A_SECOND] [SECONDS]\n");
        return 2;
    }
    const std::string url = argv[1];
    const int rate = argc > 2 ? atoi(argv[2]) : 2000;
    const int seconds = argc > 3 ? atoi(argv[3]) : 5;
    const size_t total = (size_t)rate * seconds;
    int ready[2], done[2];
    if (pipe(ready) != 0 || pipe(done) != 0) return 1;
    pid_t other = fork();
    if (other == 0) {
        // The second board: listens, says it is ready, and reports what it heard.
        Listener heard;
        std::string why;
        Relay* relay = relay_postgres(url, heard.subscriber(), &why);
        if (!relay) {
            fprintf(stderr, "%s\n", why.c_str());
            _exit(1);
        }
        char c = 'r';
        if (write(ready[1], &c, 1) != 1) _exit(1);
        bool all = heard.wait_for(total);
        relay_close(relay);
        report("another board", heard.took_ns);
        fflush(stdout);
        _exit(all && heard.gaps == 0 ? 0 : 1);
    }
    char c;
    if (read(ready[0], &c, 1) != 1) return 1;
    Listener heard;
    std::string why;
    Relay* relay = relay_postgres(url, heard.subscriber(), &why);
    if (!relay) {
        fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    // A batch of moves on the bus is about 150 bytes: the stamp is padded to that.
    const std::string pad(120, 'm');
    int64_t start = now_ns(), step = 1000000000LL / rate;
    size_t refused = 0;
    for (size_t i = 0; i < total; i++) {
        int64_t due = start + (int64_t)i * step;
        while (now_ns() < due) std::this_thread::sleep_for(std::chrono::microseconds(50));
        if (!relay_publish(relay, "BCDFGH", std::to_string(now_ns()) + " " + pad, &why)) refused++;
    }
    bool all = heard.wait_for(total - refused);
    relay_close(relay);
    int status = 0;
    waitpid(other, &status, 0);
    printf("%d events a second for %d s, %zu refused\n", rate, seconds, refused);
    report("the publishing board, its own", heard.took_ns);
    return all && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
