// The race bus alone: in-process, and over the PostgreSQL of MURVO_RELAY_DATABASE with boards
// in processes of their own (this program again, in the roles below), which must all hear one
// order of events, also after one was away. relay_test.sh starts the cluster and restarts it
// under a listening board.
//   relay_test --publish URL TAG N EXPECT   says "ready", waits for a line on its input, publishes
//                                           N events "TAG i", prints the first EXPECT heard
//   relay_test --watch URL                  publishes "before", says each event, gap, loss and
//                                           return, publishes "during" once away and "after"
//                                           once listening again, ends once it heard "after"
//                                           and "last"
//   relay_test --send URL EVENT             publishes one event and ends once it heard it
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board/relay.h"

namespace {

// What a subscriber heard, in order, with a way to wait for it.
struct Heard {
    std::mutex lock;
    std::condition_variable grew;
    std::vector<std::string> events;  // "CODE EVENT"
    std::vector<std::string> gaps;
    std::vector<std::string> aways;
    int listening = 0;

    RelaySubscriber subscriber() {
        RelaySubscriber s;
        s.event = [this](const std::string& code, const std::string& event) {
            std::lock_guard<std::mutex> hold(lock);
            events.push_back(code + " " + event);
            grew.notify_all();
        };
        s.gap = [this](const std::string& why) {
            std::lock_guard<std::mutex> hold(lock);
            gaps.push_back(why);
            grew.notify_all();
        };
        s.away = [this](const std::string& why) {
            std::lock_guard<std::mutex> hold(lock);
            aways.push_back(why);
            grew.notify_all();
        };
        s.listening = [this] {
            std::lock_guard<std::mutex> hold(lock);
            listening++;
            grew.notify_all();
        };
        return s;
    }

    // Waits until `done` holds of what was heard; false after a minute, so that a fault fails
    // the case rather than hang it.
    template <typename F>
    bool wait(F done) {
        std::unique_lock<std::mutex> hold(lock);
        return grew.wait_for(hold, std::chrono::seconds(60), [&] { return done(); });
    }

    size_t count() {
        std::lock_guard<std::mutex> hold(lock);
        return events.size();
    }
};

const char* database() { return getenv("MURVO_RELAY_DATABASE"); }

// A board of its own: this program in another role, its input and output piped.
struct Child {
    pid_t pid = -1;
    FILE* in = nullptr;   // its standard input
    FILE* out = nullptr;  // its standard output

    static Child start(const std::vector<std::string>& args) {
        int to[2], from[2];
        Child c;
        if (pipe(to) != 0 || pipe(from) != 0) return c;
        c.pid = fork();
        if (c.pid == 0) {
            dup2(to[0], 0);
            dup2(from[1], 1);
            close(to[1]);
            close(from[0]);
            std::vector<char*> argv;
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv("/proc/self/exe", argv.data());
            _exit(127);
        }
        close(to[0]);
        close(from[1]);
        c.in = fdopen(to[1], "w");
        c.out = fdopen(from[0], "r");
        return c;
    }

    std::string line() {
        char buf[8192];
        if (!fgets(buf, sizeof buf, out)) return std::string();
        std::string s = buf;
        if (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }

    int finish() {
        if (in) fclose(in);
        if (out) fclose(out);
        int status = 0;
        if (pid > 0) waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    }
};

TEST(RelayLocal, HandsEveryEventOverInTheOrderPublishedFromManyThreads) {
    Heard heard;
    Relay* relay = relay_local(heard.subscriber());
    const int threads = 4, each = 2000;
    std::vector<std::thread> publishers;
    for (int t = 0; t < threads; t++) {
        publishers.emplace_back([relay, t] {
            std::string why;
            for (int i = 0; i < each; i++)
                ASSERT_TRUE(relay_publish(relay, "RACE" + std::to_string(t), std::to_string(i), &why)) << why;
        });
    }
    for (auto& p : publishers) p.join();
    ASSERT_TRUE(heard.wait([&] { return heard.events.size() == (size_t)threads * each; }));
    std::vector<int> next(threads, 0);
    for (const std::string& e : heard.events) {
        std::string code, event;
        ASSERT_TRUE(relay_split(e, &code, &event));
        int t = code[4] - '0';
        ASSERT_EQ(std::to_string(next[t]), event) << "thread " << t << " out of its order";
        next[t]++;
    }
    relay_close(relay);
}

TEST(RelayLocal, RefusesWhatTheDatabaseWouldNotCarry) {
    Heard heard;
    Relay* relay = relay_local(heard.subscriber());
    const std::string code = "BCDFGH";
    const std::string longest(RELAY_PAYLOAD_MAX - code.size() - 1, 'x');
    struct Case {
        const char* what;
        std::string code, event;
        bool taken;
    } cases[] = {
        {"the longest payload", code, longest, true},
        {"a byte more", code, longest + "x", false},
        {"no code", "", "{}", false},
        {"a code with a space", "BC DF", "{}", false},
        {"a NUL", code, std::string("a\0b", 3), false},
        {"UTF-8 of two, three and four bytes", code, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB2", true},
        {"a lone continuation byte", code, "\x80", false},
        {"an overlong slash", code, "\xC0\xAF", false},
        {"a surrogate", code, "\xED\xA0\x80", false},
        {"a cut sequence", code, "\xE2\x82", false},
        {"past U+10FFFF", code, "\xF4\x90\x80\x80", false},
        {"an event with spaces", code, "moves 0 3 ab", true},
    };
    size_t taken = 0;
    for (const Case& c : cases) {
        std::string why;
        EXPECT_EQ(c.taken, relay_publish(relay, c.code, c.event, &why)) << c.what;
        if (!c.taken) {
            EXPECT_FALSE(why.empty()) << c.what;
        }
        taken += c.taken;
    }
    ASSERT_TRUE(heard.wait([&] { return heard.events.size() == taken; }));
    EXPECT_EQ(code + " " + longest, heard.events[0]);
    EXPECT_EQ(code + " moves 0 3 ab", heard.events.back());
    EXPECT_EQ(sizeof cases / sizeof cases[0] - taken, relay_counts(relay).refused);
    relay_close(relay);
}

TEST(RelayLocal, ABoardBehindRefusesRatherThanGrowsAndCatchesUp) {
    Heard heard;
    std::mutex gate;
    gate.lock();
    RelaySubscriber s = heard.subscriber();
    auto record = s.event;
    s.event = [&](const std::string& code, const std::string& event) {
        if (event == "0") {  // the subscriber is stuck on the first event until the gate opens
            gate.lock();
            gate.unlock();
        }
        record(code, event);
    };
    Relay* relay = relay_local(s);
    std::string why;
    size_t taken = 0;
    while (relay_publish(relay, "RACE", std::to_string(taken), &why)) {
        taken++;
        ASSERT_LE(taken, RELAY_QUEUE_MAX) << "the queue grows past its bound";
    }
    EXPECT_EQ(RELAY_QUEUE_MAX, taken);
    EXPECT_NE(std::string::npos, why.find("behind")) << why;
    gate.unlock();
    ASSERT_TRUE(heard.wait([&] { return heard.events.size() == taken; }));
    ASSERT_TRUE(relay_publish(relay, "RACE", "again", &why)) << why;
    ASSERT_TRUE(heard.wait([&] { return heard.events.size() == taken + 1; }));
    relay_close(relay);
}

TEST(RelayLocal, TheSubscriberMayPublishAndIsNotCalledOnceQuiet) {
    // The home board answers a race's event with its own (the clock's), from the subscriber.
    Heard heard;
    Relay* relay = nullptr;
    std::atomic<int> calls{0};
    std::atomic<bool> closed{false};
    RelaySubscriber s = heard.subscriber();
    auto record = s.event;
    s.event = [&](const std::string& code, const std::string& event) {
        EXPECT_FALSE(closed.load()) << "called after relay_quiet";
        calls++;
        record(code, event);
        int n = atoi(event.c_str());
        std::string why;
        if (n < 100) relay_publish(relay, code, std::to_string(n + 1), &why);
    };
    relay = relay_local(s);
    std::string why;
    ASSERT_TRUE(relay_publish(relay, "RACE", "0", &why));
    ASSERT_TRUE(heard.wait([&] { return heard.events.size() == 101; }));
    EXPECT_EQ("RACE 100", heard.events.back());
    // Quietened while the subscriber keeps publishing: nothing comes after, nothing is taken,
    // and what the subscriber fed may go before the bus is closed.
    ASSERT_TRUE(relay_publish(relay, "LOOP", "0", &why));
    relay_quiet(relay);
    closed = true;
    int seen = calls;
    EXPECT_FALSE(relay_publish(relay, "LOOP", "x", &why));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(seen, calls.load());
    relay_close(relay);
}

// The PostgreSQL cases need the cluster relay_test.sh starts.
class RelayPostgres : public ::testing::Test {
protected:
    void SetUp() override {
        if (!database()) GTEST_SKIP() << "no MURVO_RELAY_DATABASE";
    }
};

TEST_F(RelayPostgres, TwoBoardsPublishingAtOnceHearOneOrderTheirOwnIncluded) {
    const int each = 3000;
    std::vector<Child> boards;
    for (const char* tag : {"A", "B"})
        boards.push_back(Child::start({"relay_test", "--publish", database(), tag, std::to_string(each),
                                       std::to_string(2 * each)}));
    for (Child& b : boards) ASSERT_EQ("ready", b.line());
    for (Child& b : boards) {
        fputs("go\n", b.in);
        fflush(b.in);
    }
    std::vector<std::vector<std::string>> heard(boards.size());
    for (size_t i = 0; i < boards.size(); i++) {
        for (int n = 0; n < 2 * each; n++) {
            std::string line = boards[i].line();
            ASSERT_FALSE(line.empty()) << "board " << i << " ended after " << n << " events";
            heard[i].push_back(line);
        }
        EXPECT_EQ(0, boards[i].finish());
    }
    EXPECT_EQ(heard[0], heard[1]) << "the two boards heard different orders";
    // Each board's own events in the order it published them, and the two interleaved.
    int next[2] = {0, 0}, switches = 0;
    char last = 0;
    for (const std::string& e : heard[0]) {
        ASSERT_EQ(0u, e.find("RACE ")) << e;
        char tag = e[5];
        int n = atoi(e.c_str() + 7);
        ASSERT_EQ(next[tag - 'A'], n) << e;
        next[tag - 'A']++;
        switches += last && tag != last;
        last = tag;
    }
    EXPECT_EQ(each, next[0]);
    EXPECT_EQ(each, next[1]);
    EXPECT_GT(switches, 1) << "the boards published one after the other: nothing was interleaved";
}

TEST_F(RelayPostgres, CarriesEveryPayloadAsPublishedAndRefusesWhatItCannot) {
    Heard heard;
    std::string why;
    Relay* relay = relay_postgres(database(), heard.subscriber(), &why);
    ASSERT_TRUE(relay) << why;
    const std::string longest(RELAY_PAYLOAD_MAX - 7, 'x');
    EXPECT_FALSE(relay_publish(relay, "BCDFGH", longest + "x", &why));
    // Sent together, several go in one statement: what an array's text treats apart must come
    // through as it was, and equal events, which one transaction would merge, each once.
    const std::vector<std::string> events = {
        longest, "\xC3\xA9t\xC3\xA9", "{\"type\":\"moves\",\"data\":\"a,b\"}", "back\\slash \\\"", "NULL", "",
        "{}", "{}", "{}", " spaced ", "same", "same",
    };
    for (const std::string& e : events) ASSERT_TRUE(relay_publish(relay, "BCDFGH", e, &why)) << why;
    ASSERT_TRUE(heard.wait([&] { return heard.events.size() == events.size(); }));
    for (size_t i = 0; i < events.size(); i++) EXPECT_EQ("BCDFGH " + events[i], heard.events[i]) << i;
    RelayCounts counts = relay_counts(relay);
    EXPECT_EQ(events.size(), counts.published);
    EXPECT_EQ(1u, counts.refused);
    relay_close(relay);
    Relay* nowhere = relay_postgres("postgresql://murvo@/board?host=/nonexistent&port=1", heard.subscriber(), &why);
    EXPECT_FALSE(nowhere);
    EXPECT_NE(std::string::npos, why.find("PostgreSQL")) << why;
}

// A board whose subscriber is stuck on the event "0" until the gate opens, and another that
// publishes more events than the stuck one may hold.
struct Behind {
    Heard slow_heard, fast_heard;
    std::mutex gate;
    Relay* slow = nullptr;
    Relay* fast = nullptr;
    size_t total = RELAY_QUEUE_MAX + RELAY_QUEUE_MAX / 4;

    // Opens both boards and publishes; a failure is the case's.
    void start() {
        gate.lock();
        RelaySubscriber s = slow_heard.subscriber();
        auto record = s.event;
        s.event = [this, record](const std::string& code, const std::string& event) {
            if (event == "0") {
                gate.lock();
                gate.unlock();
            }
            record(code, event);
        };
        std::string why;
        slow = relay_postgres(database(), s, &why);
        ASSERT_TRUE(slow) << why;
        fast = relay_postgres(database(), fast_heard.subscriber(), &why);
        ASSERT_TRUE(fast) << why;
        for (size_t i = 0; i < total;) {
            if (relay_publish(fast, "RACE", std::to_string(i), &why)) i++;
            else std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(fast_heard.wait([&] { return fast_heard.events.size() == total; }));
        // The slow board stops listening rather than hold more (its subscriber is told so in
        // turn, after the events before).
        for (int i = 0; i < 6000 && relay_counts(slow).aways == 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(1u, relay_counts(slow).aways);
        ASSERT_FALSE(relay_counts(slow).listening);
    }

    ~Behind() {
        if (slow) relay_close(slow);
        if (fast) relay_close(fast);
    }
};

TEST_F(RelayPostgres, ABoardThatFallsBehindStopsListeningAndHearsWhatItMissedFromTheLog) {
    Behind b;
    b.start();
    if (HasFatalFailure()) return;
    EXPECT_TRUE(b.fast_heard.gaps.empty());
    b.gate.unlock();
    ASSERT_TRUE(b.slow_heard.wait([&] { return b.slow_heard.listening == 1 && b.slow_heard.events.size() == b.total; }));
    std::string why;
    ASSERT_TRUE(relay_publish(b.fast, "RACE", "next", &why));
    ASSERT_TRUE(b.fast_heard.wait([&] { return b.fast_heard.events.size() == b.total + 1; }));
    ASSERT_TRUE(b.slow_heard.wait([&] { return b.slow_heard.events.size() == b.total + 1; }));
    std::lock_guard<std::mutex> hold(b.slow_heard.lock);
    ASSERT_EQ(1u, b.slow_heard.aways.size());
    EXPECT_NE(std::string::npos, b.slow_heard.aways[0].find("fell behind")) << b.slow_heard.aways[0];
    EXPECT_TRUE(b.slow_heard.gaps.empty()) << b.slow_heard.gaps[0];
    EXPECT_EQ(b.fast_heard.events, b.slow_heard.events) << "the board that was away heard another order";
    RelayCounts counts = relay_counts(b.slow);
    EXPECT_EQ(2u, counts.connects);
    EXPECT_GT(counts.replayed, 0u);
}

TEST_F(RelayPostgres, ABoardAwayLongerThanTheLogKeepsIsToldOfTheGap) {
    Behind b;
    b.start();
    if (HasFatalFailure()) return;
    // The log trimmed to its last event, as it is once more than it keeps came since.
    PGconn* pg = PQconnectdb(database());
    PGresult* res = PQexec(pg, "DELETE FROM race_log WHERE seq < (SELECT max(seq) FROM race_log)");
    ASSERT_EQ(PGRES_COMMAND_OK, PQresultStatus(res)) << PQerrorMessage(pg);
    PQclear(res);
    PQfinish(pg);
    b.gate.unlock();
    ASSERT_TRUE(b.slow_heard.wait([&] { return b.slow_heard.listening == 1; }));
    std::string why;
    ASSERT_TRUE(relay_publish(b.fast, "RACE", "next", &why));
    ASSERT_TRUE(b.slow_heard.wait([&] { return !b.slow_heard.events.empty() && b.slow_heard.events.back() == "RACE next"; }));
    std::lock_guard<std::mutex> hold(b.slow_heard.lock);
    ASSERT_EQ(1u, b.slow_heard.gaps.size());
    EXPECT_NE(std::string::npos, b.slow_heard.gaps[0].find("more than the database keeps")) << b.slow_heard.gaps[0];
    // What it heard is what the other heard, with the missed ones left out: the log's last
    // event, then the next.
    size_t n = b.slow_heard.events.size();
    ASSERT_GE(n, 3u);
    EXPECT_EQ("RACE " + std::to_string(b.total - 1), b.slow_heard.events[n - 2]);
    for (size_t i = 0; i + 2 < n; i++) ASSERT_EQ(b.fast_heard.events[i], b.slow_heard.events[i]) << i;
}

// The roles, for the cases above and relay_test.sh.
int publish_role(const char* url, const std::string& tag, int n, size_t expect) {
    Heard heard;
    std::string why;
    Relay* relay = relay_postgres(url, heard.subscriber(), &why);
    if (!relay) {
        fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    printf("ready\n");
    fflush(stdout);
    char go[16];
    if (!fgets(go, sizeof go, stdin)) return 1;
    for (int i = 0; i < n;) {
        if (relay_publish(relay, "RACE", tag + " " + std::to_string(i), &why)) i++;
        else std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Now and then a short rest, so that the other board's events come between.
        if (i % 100 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!heard.wait([&] { return heard.events.size() >= expect || !heard.gaps.empty(); })) return 1;
    std::lock_guard<std::mutex> hold(heard.lock);
    if (!heard.gaps.empty()) {
        fprintf(stderr, "gap: %s\n", heard.gaps[0].c_str());
        return 1;
    }
    for (size_t i = 0; i < expect; i++) printf("%s\n", heard.events[i].c_str());
    fflush(stdout);
    relay_close(relay);
    return 0;
}

int watch_role(const char* url) {
    std::mutex lock;
    std::condition_variable done;
    bool after = false, last = false;
    Relay* relay = nullptr;
    RelaySubscriber s;
    s.event = [&](const std::string& code, const std::string& event) {
        printf("heard %s %s\n", code.c_str(), event.c_str());
        fflush(stdout);
        std::lock_guard<std::mutex> hold(lock);
        after = after || event == "after";
        last = last || event == "last";
        done.notify_all();
    };
    s.gap = [&](const std::string& why) {
        printf("gap %s\n", why.c_str());
        fflush(stdout);
    };
    s.away = [&](const std::string& why) {
        printf("away %s\n", why.c_str());
        fflush(stdout);
        // Published while the database is away: sent once it is back.
        std::string refused;
        if (!relay_publish(relay, "RACE", "during", &refused)) printf("refused %s\n", refused.c_str());
    };
    s.listening = [&] {
        printf("listening\n");
        fflush(stdout);
        std::string why;
        if (!relay_publish(relay, "RACE", "after", &why)) printf("refused %s\n", why.c_str());
    };
    std::string why;
    std::unique_lock<std::mutex> hold(lock);
    relay = relay_postgres(url, s, &why);
    if (!relay) {
        fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    relay_publish(relay, "RACE", "before", &why);
    bool ok = done.wait_for(hold, std::chrono::seconds(120), [&] { return after && last; });
    hold.unlock();
    relay_close(relay);
    return ok ? 0 : 1;
}

int send_role(const char* url, const std::string& event) {
    Heard heard;
    std::string why;
    Relay* relay = relay_postgres(url, heard.subscriber(), &why);
    if (!relay || !relay_publish(relay, "RACE", event, &why)) {
        fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    bool ok = heard.wait([&] {
        for (const std::string& e : heard.events)
            if (e == "RACE " + event) return true;
        return false;
    });
    relay_close(relay);
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    std::string role = argc > 1 ? argv[1] : "";
    if (role == "--publish" && argc == 6) return publish_role(argv[2], argv[3], atoi(argv[4]), (size_t)atol(argv[5]));
    if (role == "--watch" && argc == 3) return watch_role(argv[2]);
    if (role == "--send" && argc == 4) return send_role(argv[2], argv[3]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
