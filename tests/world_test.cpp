// The desktop's side of the world's table: the kept world file, the games waiting in it while
// the board cannot be reached or libcurl cannot be opened, and their posting, with the name's
// token kept, once it can, to a real murvo-board on 127.0.0.1; games waiting for a board the
// settings no longer name; a busy board tried again once its wait has passed; and --world's
// columns.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "app/share.h"
#include "app/world.h"
#include "keep/files.h"
#include "keep/world.h"
#include "rules/deal.h"
#include "tests/board/games.h"
#include "tests/said.h"

// libcurl made unreachable when `no_curl` is set, as on a system without it.
static bool no_curl;
extern "C" void* __real_dlopen(const char* name, int flags);
extern "C" void* __wrap_dlopen(const char* name, int flags) {
    if (no_curl && name && std::string(name).find("libcurl") != std::string::npos) return nullptr;
    return __real_dlopen(name, flags);
}

namespace {

std::string read_all(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A scratch home for the game's kept files.
struct Home {
    std::string dir;
    Home() {
        char d[] = "/tmp/murvo-world-test-XXXXXX";
        dir = mkdtemp(d);
        setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    }
    ~Home() { std::system(("rm -rf '" + dir + "'").c_str()); }
};

int32_t today() {
    time_t now = time(nullptr);
    struct tm tm;
    gmtime_r(&now, &tm);
    return (tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
}

std::string daily_link(int n) {
    return play_random(deal_daily_seed(today()), today(), (uint64_t)n * 31 + 7, 1000000).link;
}

void add_post(WorldKept* kept, void* post) { kept->posts.push_back(*static_cast<WorldPost*>(post)); }

WorldKept queue(const std::string& path, const WorldPost& post) {
    WorldKept kept;
    std::string trouble;
    WorldPost p = post;
    EXPECT_TRUE(world_update(path, add_post, &p, &kept, &trouble)) << trouble;
    return kept;
}

WorldKept kept_now(const std::string& path) {
    WorldKept kept;
    std::string trouble;
    world_update(path, nullptr, nullptr, &kept, &trouble);
    return kept;
}

// murvo-board on a free port of 127.0.0.1 with a scratch database, stopped at the end.
struct LiveBoard {
    pid_t pid = -1;
    std::string url;
    explicit LiveBoard(const std::string& dir, const char* per_minute = "10") {
        int out[2];
        if (pipe(out) != 0) return;
        pid_t parent = getpid();
        pid = fork();
        if (pid == 0) {
            // The board ends with the test, also when the test is killed at its timeout.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(127);
            dup2(out[1], 1);
            close(out[0]);
            std::string db = "sqlite:" + dir + "/board.sqlite";
            execl(MURVO_BOARD, MURVO_BOARD, "--port", "0", "--database", db.c_str(), "--per-minute", per_minute,
                  (char*)nullptr);
            _exit(127);
        }
        close(out[1]);
        FILE* f = fdopen(out[0], "r");
        char line[256] = "";
        if (fgets(line, sizeof line, f)) {
            std::string l = line;
            size_t at = l.find("http://");
            if (at != std::string::npos) url = l.substr(at, l.find('/', at + 7) - at);
        }
        fclose(f);
    }
    ~LiveBoard() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

TEST(WorldFile, RoundTripsAndRefusesWhatIsNotItsOwn) {
    WorldKept k;
    k.tokens.push_back(WorldToken{"https://board.invalid", "ann", "abc123"});
    k.posts.push_back(WorldPost{"https://board.invalid", "ann", "AAAB"});
    WorldKept back;
    std::string why;
    ASSERT_TRUE(world_read(world_write(k), &back, &why)) << why;
    EXPECT_EQ(world_write(back), world_write(k));
    EXPECT_EQ(world_token(back, "https://board.invalid", "ann"), "abc123");
    EXPECT_EQ(world_token(back, "https://board.invalid", "bob"), "");
    for (const char* bad : {"murvo-world 3\n", "murvo-world 2\npost a b%2 c\n", "murvo-world 2\npost a b%zz c\n", "murvo-world 1\ntoken a b\n", "murvo-world 1\npost a b c d\n",
                            "murvo-world 1\nplay a b c\n", "murvo-world 1\ntoken a b c", ""}) {
        EXPECT_FALSE(world_read(bad, &back, &why)) << bad;
    }
    // A name is any text: it is written as one word and read back as it was; the first
    // version's files are still read.
    WorldKept named;
    named.posts.push_back(WorldPost{"https://board.invalid", "Zo\xc3\xab 100% L\xc3\xa9" "e", "AAAB"});
    std::string text = world_write(named);
    EXPECT_NE(text.find("post https://board.invalid Zo\xc3\xab%20100%25%20L\xc3\xa9" "e AAAB\n"), std::string::npos) << text;
    ASSERT_TRUE(world_read(text, &back, &why)) << why;
    EXPECT_EQ(back.posts.at(0).name, named.posts[0].name);
    ASSERT_TRUE(world_read("murvo-world 1\ntoken b ann%41 t\npost b ann L\n", &back, &why)) << why;
    EXPECT_EQ(world_token(back, "b", "ann%41"), "t");
    EXPECT_EQ(back.posts.at(0).link, "L");
}

TEST(WorldFile, KeepsAtMostItsGamesAndSetsABadFileAside) {
    Home home;
    std::string path = world_file();
    for (size_t i = 0; i < WORLD_POSTS_MAX + 5; i++) queue(path, WorldPost{"b", "n", "L" + std::to_string(i)});
    WorldKept kept = kept_now(path);
    ASSERT_EQ(kept.posts.size(), WORLD_POSTS_MAX);
    EXPECT_EQ(kept.posts.front().link, "L5");
    std::string why;
    ASSERT_TRUE(keep_write(path, "not a world file\n", &why)) << why;
    EXPECT_TRUE(kept_now(path).posts.empty());
    EXPECT_EQ(read_all(path + ".bad"), "not a world file\n");
}

TEST(WorldPosting, GamesWaitWhileTheBoardIsDownAndGoOnceItIsUp) {
    Home home;
    std::string path = world_file();
    // Nothing listens on the discard port of 127.0.0.1: the game waits, and is told once.
    std::string down = "http://127.0.0.1:9";
    queue(path, WorldPost{down, "ann", daily_link(1)});
    EXPECT_FALSE(world_send(down, "ann", path));
    EXPECT_EQ(kept_now(path).posts.size(), 1u);

    LiveBoard board(home.dir);
    ASSERT_FALSE(board.url.empty());
    queue(path, WorldPost{board.url, "ann", daily_link(2)});
    // The settings now name the live board: the down board's game goes there too, first.
    Said said = saying([&] { EXPECT_TRUE(world_send(board.url, "ann", path)); });
    EXPECT_NE(said.err.find("1 game waiting for a world's table that the settings no longer name goes to " + board.url),
              std::string::npos) << said.err;
    EXPECT_NE(said.out.find(" of 1 today."), std::string::npos) << said.out;
    EXPECT_NE(said.out.find(" of 2 today."), std::string::npos) << said.out;
    WorldKept after = kept_now(path);
    // Both went, the second with the token the first claimed the name with.
    EXPECT_TRUE(after.posts.empty());
    std::string token = world_token(after, board.url, "ann");
    EXPECT_EQ(token.size(), 64u);
    // A game the board refuses is not kept waiting forever, and the board's reason is said.
    queue(path, WorldPost{board.url, "ann", "not-a-game"});
    said = saying([&] { EXPECT_TRUE(world_send(board.url, "ann", path)); });
    EXPECT_NE(said.err.find("murvo: the world's table refused the game: "), std::string::npos) << said.err;
    EXPECT_TRUE(kept_now(path).posts.empty());
    EXPECT_EQ(world_token(kept_now(path), board.url, "ann"), token);
}

// Names as the page and the board take them: accents, emoji, CJK, spaces; --world lines them
// up by the columns a terminal gives them.
TEST(WorldPosting, NamesOfAnyTextArePostedAndTheTableLinesUp) {
    Home home;
    LiveBoard board(home.dir);
    ASSERT_FALSE(board.url.empty());
    std::string path = world_file();
    const char* names[] = {"Zo\xc3\xab", "\xf0\x9f\xa6\x8a" "fox", "\xe5\xb1\xb1\xe7\x94\xb0", "Ann Lee"};
    int n = 10;
    for (const char* name : names) queue(path, WorldPost{board.url, name, daily_link(n++)});
    Said said = saying([&] { EXPECT_TRUE(world_send(board.url, "ann", path)); });
    EXPECT_TRUE(kept_now(path).posts.empty()) << said.err;
    std::string why;
    ASSERT_TRUE(keep_write(home.dir + "/config/murvo/settings", "murvo-settings 1\nboard " + board.url + "\n", &why));
    said = saying([] { EXPECT_EQ(world_show(), 0); });
    // Every points column ends at the same terminal column: count columns, not bytes.
    std::vector<size_t> ends;
    std::stringstream lines(said.out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find(" points") == std::string::npos || line.find("The world") == 0) continue;
        size_t columns = 0;
        for (size_t i = 0; i < line.size(); i++) {
            unsigned char c = (unsigned char)line[i];
            if ((c & 0xc0) == 0x80) continue;
            columns += c >= 0xe0 ? 2 : 1;  // here: the CJK and the emoji are wide, the accent is not
        }
        ends.push_back(columns);
    }
    ASSERT_EQ(ends.size(), 4u) << said.out;
    for (size_t e : ends) EXPECT_EQ(e, ends[0]) << said.out;
}

// With libcurl not there: one line, the games kept for later, and nothing else stops.
TEST(WorldPosting, WithoutLibcurlTheGamesWaitAndOneLineSaysWhy) {
    Home home;
    std::string path = world_file();
    queue(path, WorldPost{"http://127.0.0.1:9", "ann", daily_link(4)});
    // In a process of its own, started afresh: libcurl is opened once a process.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
            no_curl = true;
            bool sent = world_send("http://127.0.0.1:9", "ann", path);
            sent = world_send("http://127.0.0.1:9", "ann", path) || sent;
            exit(!sent && kept_now(path).posts.size() == 1 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "^murvo: can't reach the world's table: libcurl.so.4 is not installed\n$");
}

// The settings name no board now: what waited is dropped, with a line that says why. With a
// board and no player (or one the settings could not take) the games wait, said in a line, and
// a daily game's end says it is not posted.
TEST(WorldPosting, GamesForABoardNoLongerNamedAreDroppedWithTheReason) {
    Home home;
    std::string path = world_file(), settings = home.dir + "/config/murvo/settings";
    queue(path, WorldPost{"http://127.0.0.1:9", "ann", daily_link(5)});
    queue(path, WorldPost{"http://127.0.0.1:9", "ann", daily_link(6)});
    std::string why;
    ASSERT_TRUE(keep_write(settings, "murvo-settings 1\nboard http://127.0.0.1:9\nplayer abcdefghijklmnopqrstu\n", &why));
    // In a process of its own, started afresh: world_start is the game's, once a process.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
            world_start();
            Replay r = {};
            char reason[160];
            std::string link = daily_link(7);
            if (!link_decode(link.data(), link.size(), &r, reason, sizeof reason)) exit(2);
            world_post(&r);
            exit(kept_now(path).posts.size() == 2 ? 0 : 1);
        },
        testing::ExitedWithCode(0),
        "^murvo: 2 games wait for the world's table until the settings name a player\n"
        "murvo: the game is not posted to the world's table: the settings name no player; add the line 'player NAME' "
        "to .*/config/murvo/settings\n$");
    ASSERT_TRUE(keep_write(settings, "murvo-settings 1\nplayer ann\n", &why));
    Said said = saying([] { world_start(); });
    EXPECT_EQ(said.err, "murvo: 2 games waiting for the world's table are dropped: the settings name no board now\n");
    EXPECT_TRUE(kept_now(path).posts.empty());
}

TEST(WorldPosting, TheGameHandsADailyGameToItsThreadAndGoesOn) {
    Home home;
    std::string why;
    ASSERT_TRUE(keep_write(home.dir + "/config/murvo/settings",
                           "murvo-settings 1\nboard http://127.0.0.1:9\nplayer ann\n", &why)) << why;
    world_start();
    Replay r = {};
    char reason[160];
    std::string link = daily_link(3);
    ASSERT_TRUE(link_decode(link.data(), link.size(), &r, reason, sizeof reason)) << reason;
    world_post(&r);
    replay_free(&r);
    // The board is down: the game lands in the waiting file, in its own time.
    std::string path = world_file();
    for (int i = 0; i < 600 && kept_now(path).posts.empty(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    WorldKept kept = kept_now(path);
    ASSERT_EQ(kept.posts.size(), 1u);
    EXPECT_EQ(kept.posts[0].name, "ann");
    EXPECT_EQ(kept.posts[0].link, link);
}

// The desktop's clock in these tests, seconds since the epoch, as a case sets it.
int64_t test_clock = 0;
int64_t clock_now() { return test_clock; }

int64_t noon_of(int32_t date) {
    struct tm tm = {};
    tm.tm_year = date / 10000 - 1900;
    tm.tm_mon = date / 100 % 100 - 1;
    tm.tm_mday = date % 100;
    tm.tm_hour = 12;
    return (int64_t)timegm(&tm);
}

// What `run` prints on standard output.
std::string printed(int (*run)()) {
    fflush(stdout);
    testing::internal::CaptureStdout();
    run();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

TEST(Share, TheLinkIsThePageOfTheSiteWithoutItsOwnFragment) {
    Replay r = {};
    replay_begin_seeded(&r, 42, 0);
    replay_add(&r, ReplayRecord{REC_COMMAND, CMD_NEW_GAME, 0, 0});
    replay_add(&r, ReplayRecord{REC_TICK, 0, 0, 0});
    r.points = 7;
    std::string packed = share_link(&r, "");
    ASSERT_EQ(packed.rfind("#r=", 0), 0u) << packed;
    struct Case {
        const char* site;
        std::string link;
    } cases[] = {
        {"https://murvo.example/play/", "https://murvo.example/play/" + packed},
        {"https://murvo.example/play/#help", "https://murvo.example/play/" + packed},
        {"https://murvo.example/play/?v=2#a#b", "https://murvo.example/play/?v=2" + packed},
        {"#only", packed},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(share_link(&r, c.site), c.link) << c.site;
        EXPECT_EQ(share_line(&r, c.site), "murvo, deal 42: 7 points. Watch it: " + c.link) << c.site;
    }
    replay_free(&r);
}

// Today, for --daily and for the world's table the desktop asks for, is the date of the clock
// it is given, on the dates a calendar's faults show on.
TEST(WorldPosting, TodayIsTheDateOfTheClock) {
    Home home;
    LiveBoard board(home.dir);
    ASSERT_FALSE(board.url.empty());
    std::string why;
    ASSERT_TRUE(keep_write(home.dir + "/config/murvo/settings", "murvo-settings 1\nboard " + board.url + "\n", &why)) << why;
    // A game of the board's own today, ranked, to tell a table of that date from any other.
    int32_t date = today();
    std::string path = world_file();
    queue(path, WorldPost{board.url, "ann", daily_link(5)});
    ASSERT_TRUE(world_send(board.url, "ann", path));
    share_set_clock(clock_now);
    struct Case {
        int64_t now;
        int32_t date;
    } cases[] = {
        {noon_of(20270131), 20270131}, {noon_of(21000228), 21000228}, {noon_of(21000301), 21000301},
        {noon_of(20240229), 20240229}, {noon_of(20261231) + 43199, 20261231}, {noon_of(20270101) - 43200, 20270101},
    };
    for (const Case& c : cases) {
        test_clock = c.now;
        EXPECT_EQ(share_today(), c.date);
        char day[16];
        snprintf(day, sizeof day, "%04d-%02d-%02d", c.date / 10000, c.date / 100 % 100, c.date % 100);
        std::string shown = printed(world_show), head = "The world's table, today's deal, " + std::string(day) + ":\n";
        if (c.date == date) {
            EXPECT_EQ(shown.rfind(head + "   1. ann ", 0), 0u) << shown;
        } else {
            EXPECT_EQ(shown, head + "  no game yet: be the first\n");
        }
    }
    test_clock = noon_of(date);
    EXPECT_NE(printed(world_show).find("ann"), std::string::npos);
    share_set_clock(nullptr);
}

// A board that answers 429 keeps the games waiting, each of them, rather than dropping any.
TEST(WorldPosting, ABoardThatAsksToWaitKeepsTheGamesWaiting) {
    Home home;
    LiveBoard board(home.dir, "1");
    ASSERT_FALSE(board.url.empty());
    std::string path = world_file();
    for (int n = 20; n < 23; n++) queue(path, WorldPost{board.url, "ann", daily_link(n)});
    // One a minute: three cannot all go in the one or two minutes this takes.
    EXPECT_FALSE(world_send(board.url, "ann", path));
    WorldKept kept = kept_now(path);
    EXPECT_GE(kept.posts.size(), 1u);
    EXPECT_LE(kept.posts.size(), 2u);
    EXPECT_EQ(world_token(kept, board.url, "ann").size(), 64u);
}

// A token the board gives for a name the desktop already holds one for takes the old one's place.
TEST(WorldPosting, ANewTokenForAKnownNameReplacesTheOld) {
    Home home;
    LiveBoard board(home.dir);
    ASSERT_FALSE(board.url.empty());
    std::string path = world_file();
    std::string why;
    WorldKept old;
    old.tokens.push_back(WorldToken{board.url, "ann", "0123456789abcdef"});
    old.tokens.push_back(WorldToken{board.url, "bob", "fedcba9876543210"});
    ASSERT_TRUE(keep_write(path, world_write(old), &why)) << why;
    // The board has never seen ann: her game claims the name afresh, and the board's token
    // is kept in place of the one the desktop held.
    queue(path, WorldPost{board.url, "ann", daily_link(30)});
    ASSERT_TRUE(world_send(board.url, "ann", path));
    WorldKept kept = kept_now(path);
    ASSERT_EQ(kept.tokens.size(), 2u);
    std::string token = world_token(kept, board.url, "ann");
    EXPECT_EQ(token.size(), 64u);
    EXPECT_NE(token, "0123456789abcdef");
    EXPECT_EQ(world_token(kept, board.url, "bob"), "fedcba9876543210");
}

}  // namespace

namespace {

// A board on a free port of 127.0.0.1 that gives its scripted answers in turn, the last one for
// every request after, keeping each request it read whole.
struct ScriptedBoard {
    std::vector<std::string> answers;
    std::string url;
    std::mutex lock;  // guards `requests`
    std::vector<std::string> requests;
    int listener = -1;
    std::thread serving;

    explicit ScriptedBoard(std::vector<std::string> script) : answers(std::move(script)) {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in at = {};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof at;
        if (listener < 0 || bind(listener, (sockaddr*)&at, sizeof at) != 0 || listen(listener, 8) != 0 ||
            getsockname(listener, (sockaddr*)&at, &size) != 0)
            return;
        url = "http://127.0.0.1:" + std::to_string(ntohs(at.sin_port));
        serving = std::thread([this] {
            for (int c; (c = accept(listener, nullptr, nullptr)) >= 0; close(c)) serve(c);
        });
    }
    ~ScriptedBoard() {
        shutdown(listener, SHUT_RDWR);
        if (serving.joinable()) serving.join();
        close(listener);
    }
    size_t served() {
        std::lock_guard<std::mutex> hold(lock);
        return requests.size();
    }
    std::string request(size_t i) {
        std::lock_guard<std::mutex> hold(lock);
        return i < requests.size() ? requests[i] : std::string();
    }
    void serve(int c) {
        timeval limit = {5, 0};
        setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        std::string got;
        char chunk[4096];
        auto more = [&] {
            ssize_t n = recv(c, chunk, sizeof chunk, 0);
            if (n > 0) got.append(chunk, (size_t)n);
            return n > 0 && got.size() < 1 << 20;
        };
        while (got.find("\r\n\r\n") == std::string::npos)
            if (!more()) return;
        size_t body = got.find("\r\n\r\n") + 4, length = 0;
        std::string head = got.substr(0, body);
        for (char& ch : head) ch = (char)tolower((unsigned char)ch);
        size_t named = head.find("\r\ncontent-length:");
        if (named != std::string::npos) length = strtoul(head.c_str() + named + 17, nullptr, 10);
        if (head.find("\r\nexpect: 100-continue") != std::string::npos) send(c, "HTTP/1.1 100 Continue\r\n\r\n", 25, 0);
        while (got.size() < body + length)
            if (!more()) return;
        size_t n;
        {
            std::lock_guard<std::mutex> hold(lock);
            n = requests.size();
            requests.push_back(got);
        }
        const std::string& answer = answers[n < answers.size() ? n : answers.size() - 1];
        send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
    }
};

// An HTTP answer of the board's kind: a status, headers, a JSON body.
std::string answer(const std::string& status, const std::string& headers, const std::string& body) {
    return "HTTP/1.1 " + status + "\r\n" + headers + "Content-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

const std::string BUSY_BODY = R"({"error":"Too many games from one place: please wait a minute."})";
const std::string TOKEN(64, 'a');

// The poster's waits as a busy board asked for them, none of them waited in these tests.
std::vector<int> busy_waits;
size_t (*on_busy_wait)();  // what a case does in the poster's wait, its games on the disk then
std::vector<size_t> kept_in_waits;
int record_wait(int seconds) {
    busy_waits.push_back(seconds);
    kept_in_waits.push_back(on_busy_wait ? on_busy_wait() : 0);
    return 0;
}

// A daily game ends, as the game hands it to the poster.
void end_daily(int n) {
    Replay r = {};
    char reason[160];
    std::string link = daily_link(n);
    if (!link_decode(link.data(), link.size(), &r, reason, sizeof reason)) exit(2);
    world_post(&r);
    replay_free(&r);
}

// Starts the game's poster, in this process, for `board` under ann, its busy waits recorded.
void start_poster(const std::string& board, const std::string& home) {
    std::string why;
    if (!keep_write(home + "/config/murvo/settings", "murvo-settings 1\nboard " + board + "\nplayer ann\n", &why))
        exit(3);
    world_set_busy_wait(record_wait);
    world_start();
}

// Waits (boundedly) for `state`.
template <class State>
bool comes(State state) {
    for (int i = 0; i < 600; i++) {
        if (state()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// A board answering 429 or 503 with Retry-After gets the games again within the run once the wait
// has passed (the wait bounded, said in a line), with a game ended during the wait kept on the
// disk at once and sent with them.
TEST(WorldPosting, ABusyBoardGetsTheGamesAgainOnceItsWaitHasPassed) {
    Home home;
    // In a process of its own, started afresh: world_start is the game's, once a process.
    auto poster_run = [&] {
        // The name's token comes with its first game and goes with the second.
        std::string first = R"({"id":1,"date":"2026-12-31","points":90,"rank":1,"of":1,"token":")" + TOKEN + "\"}";
        ScriptedBoard board({answer("429 Too Many Requests", "retry-after:  7200 \r\n", BUSY_BODY),
                             answer("503 Service Unavailable", "Retry-After: 0\r\n", R"({"error":"busy"})"),
                             answer("201 Created", "", first),
                             answer("201 Created", "", R"({"id":2,"date":"2026-12-31","points":80,"rank":2,"of":2})")});
        std::string path = world_file();
        queue(path, WorldPost{board.url, "ann", daily_link(40)});
        on_busy_wait = [] {
            if (busy_waits.size() == 1) end_daily(41);
            return kept_now(world_file()).posts.size();
        };
        start_poster(board.url, home.dir);
        bool sent = comes([&] { return board.served() == 4 && kept_now(path).posts.empty(); });
        bool waited = busy_waits == std::vector<int>{3600, 1} && kept_in_waits == std::vector<size_t>{1, 2};
        bool token = world_token(kept_now(path), board.url, "ann") == TOKEN &&
                     board.request(3).find("Authorization: Bearer " + TOKEN) != std::string::npos;
        exit(sent && waited && token ? 0 : 1);
    };
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(poster_run(), testing::ExitedWithCode(0),
        "^murvo: the world's table is busy; trying again in 3600 s\n"
        "murvo: the world's table is busy; trying again in 1 s\n$");
}

// A board that stays busy is tried a bounded number of times a run, and then the games wait for
// the next start, as they do for a Retry-After that is a date and not a count of seconds.
TEST(WorldPosting, ABoardThatStaysBusyIsTriedABoundedNumberOfTimes) {
    Home home;
    std::string said = home.dir + "/said";
    auto poster_run = [&] {
        // A date is not a count of seconds; a count past any sane wait is taken as the longest.
        ScriptedBoard board({answer("429 Too Many Requests", "Retry-After: Wed, 21 Oct 2026 07:28:00 GMT\r\n", BUSY_BODY),
                             answer("429 Too Many Requests", "Retry-After: 99999999999999999999\r\n", BUSY_BODY)});
        std::string path = world_file();
        queue(path, WorldPost{board.url, "ann", daily_link(42)});
        if (!freopen(said.c_str(), "w", stderr)) exit(4);
        setvbuf(stderr, nullptr, _IONBF, 0);
        auto lines = [&](const std::string& line) {
            std::string text = read_all(said);
            size_t n = 0;
            for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) n++;
            return n;
        };
        start_poster(board.url, home.dir);
        bool dated = comes([&] { return lines("for the next start\n") == 1; }) && board.served() == 1;
        end_daily(43);
        bool bounded = comes([&] { return lines("for the next start\n") == 2; }) && board.served() == 12 &&
                       lines("murvo: the world's table is busy; trying again in 3600 s\n") == 10 &&
                       busy_waits == std::vector<int>(10, 3600) && kept_now(path).posts.size() == 2;
        exit(dated && bounded ? 0 : 1);
    };
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(poster_run(), testing::ExitedWithCode(0), "");
}

}  // namespace
