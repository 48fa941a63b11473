// The desktop's side of the world's table: the kept world file, the games waiting in it while
// the board cannot be reached, and their posting, with the name's token kept, once it can, to
// a real murvo-board on 127.0.0.1.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "app/world.h"
#include "keep/files.h"
#include "keep/world.h"
#include "tests/board/games.h"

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
    explicit LiveBoard(const std::string& dir) {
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
            execl(MURVO_BOARD, MURVO_BOARD, "--port", "0", "--database", db.c_str(), (char*)nullptr);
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
    for (const char* bad : {"murvo-world 2\n", "murvo-world 1\ntoken a b\n", "murvo-world 1\npost a b c d\n",
                            "murvo-world 1\nplay a b c\n", "murvo-world 1\ntoken a b c", ""}) {
        EXPECT_FALSE(world_read(bad, &back, &why)) << bad;
    }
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
    EXPECT_FALSE(world_send(down, path));
    EXPECT_EQ(kept_now(path).posts.size(), 1u);

    LiveBoard board(home.dir);
    ASSERT_FALSE(board.url.empty());
    WorldKept moved = kept_now(path);
    std::string link = moved.posts[0].link;
    queue(path, WorldPost{board.url, "ann", link});
    queue(path, WorldPost{board.url, "ann", daily_link(2)});
    ASSERT_TRUE(world_send(board.url, path));
    WorldKept after = kept_now(path);
    // Both went, the second with the token the first claimed the name with; the down board's
    // game still waits for its own board.
    ASSERT_EQ(after.posts.size(), 1u);
    EXPECT_EQ(after.posts[0].board, down);
    std::string token = world_token(after, board.url, "ann");
    EXPECT_EQ(token.size(), 64u);
    // A game the board refuses is not kept waiting forever.
    queue(path, WorldPost{board.url, "ann", "not-a-game"});
    EXPECT_TRUE(world_send(board.url, path));
    EXPECT_EQ(kept_now(path).posts.size(), 1u);
    EXPECT_EQ(world_token(kept_now(path), board.url, "ann"), token);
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

}  // namespace
