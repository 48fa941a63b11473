// What the board keeps its games in: a database file deleted, moved or replaced under it, a
// damaged or foreign one at its start, an older form of its tables, SQLite's log copied and
// started again under a stream of posts, and the host's removals seen at once by every board on
// the same database. On SQLite in a scratch file, or the PostgreSQL of
// MURVO_BOARD_DATABASE where the case is not SQLite's own.
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/board/board_fixture.h"

using nlohmann::json;

namespace {

// The board's tests of this file.
struct Files : BoardTest {
    // Verified game `n` of today, as a post hands it to the store.
    Verified verified(int n) {
        PlayedGame g = daily(n);
        Verified v;
        std::string why;
        EXPECT_TRUE(verify_game(g.link.data(), g.link.size(), today(), &v, &why)) << why;
        return v;
    }

    // Waits, a little at a time and at most 30 s, until today's table holds `games` games.
    bool table_holds(size_t games) {
        for (int i = 0; i < 1500; i++) {
            json t = body(call("GET", "/api/boards/" + date_text(today())));
            if (t["games"].size() == games) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
};

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

TEST_F(Files, ADatabaseDeletedMovedOrReplacedUnderTheBoardTakesNoMoreGames) {
    if (file.empty()) GTEST_SKIP() << "SQLite's files only";
    enum { DELETED, MOVED, REPLACED, LOG_DELETED } cases[] = {DELETED, MOVED, REPLACED, LOG_DELETED};
    int n = 500;
    for (auto c : cases) {
        close_all();
        for (const char* end : {"", "-wal", "-shm"}) unlink((file + end).c_str());
        open(1000, "");
        ASSERT_EQ(post("p" + std::to_string(n), daily(n).link).status, 201);
        n++;
        std::string aside = file + ".aside";
        switch (c) {
            case DELETED:
                for (const char* end : {"", "-wal", "-shm"}) unlink((file + end).c_str());
                break;
            case MOVED: rename(file.c_str(), aside.c_str()); break;
            case REPLACED:
                write_file(aside, contents(file));
                rename(aside.c_str(), file.c_str());
                break;
            case LOG_DELETED: unlink((file + "-wal").c_str()); break;
        }
        Response r = post("p" + std::to_string(n), daily(n).link);
        n++;
        EXPECT_EQ(r.status, 503) << c << ": " << r.body;
        // And the host is told which file.
        Standing standing;
        bool claimed;
        std::string why;
        Name name;
        ASSERT_TRUE(name_read("someone", &name, &why));
        EXPECT_EQ(store_post(store, name, "", "x", verified(n), "an identity", &standing, &claimed, &why),
                  POST_FAILED);
        n++;
        EXPECT_NE(why.find(file), std::string::npos) << c << ": " << why;
        close_all();
        unlink(aside.c_str());
    }
}

TEST_F(Files, ADamagedEmptyOrForeignFileIsRefusedAtStartAndLeftAsItWas) {
    if (file.empty()) GTEST_SKIP() << "SQLite's files only";
    for (int i = 0; i < 20; i++) ASSERT_EQ(post("p" + std::to_string(i), daily(600 + i).link).status, 201);
    close_all();
    std::string good = contents(file);
    ASSERT_GT(good.size(), 8192u);
    unlink((file + "-wal").c_str());
    unlink((file + "-shm").c_str());
    std::string flipped = good;
    uint64_t pick = 5;
    // 200 bytes of the pages' headers and cell pointers, after the file's own header.
    for (int i = 0; i < 200; i++) {
        size_t page = 1 + choice(&pick) % (flipped.size() / 4096 - 1);
        flipped[page * 4096 + choice(&pick) % 24] ^= (char)(1 + choice(&pick) % 255);
    }
    std::string header = good;
    header.replace(0, 16, "not a database!!");
    sqlite3* foreign = nullptr;
    std::string other = file + ".other";
    sqlite3_open(other.c_str(), &foreign);
    sqlite3_exec(foreign, "CREATE TABLE photos(id INTEGER PRIMARY KEY, path TEXT)", nullptr, nullptr, nullptr);
    sqlite3_close(foreign);
    struct Case {
        const char* what;
        std::string bytes;
        const char* said;
    } cases[] = {
        {"zero length", "", "is empty"},
        {"bytes flipped", flipped, ""},
        {"a bad header", header, "can't be read as the board's database"},
        {"another program's database", contents(other), "another program's tables"},
        {"a text file", "murvo-settings 1\nmusic_volume 64\n", "can't be read as the board's database"},
    };
    unlink(other.c_str());
    for (const Case& c : cases) {
        write_file(file, c.bytes);
        std::string why;
        Store* s = store_open(url, 2, &why);
        EXPECT_EQ(s, nullptr) << c.what;
        if (s) store_close(s);
        EXPECT_EQ(why.find(file), 0u) << c.what << ": " << why;
        // Flipped bytes are found damaged by the quick check, or unreadable before it.
        if (*c.said) {
            EXPECT_NE(why.find(c.said), std::string::npos) << c.what << ": " << why;
        } else {
            EXPECT_TRUE(why.find("damaged") != std::string::npos || why.find("can't be read") != std::string::npos)
                << c.what << ": " << why;
        }
        EXPECT_EQ(why.find('\n'), std::string::npos) << why;
        EXPECT_EQ(contents(file), c.bytes) << c.what << ": written over";
        for (const char* end : {"-wal", "-shm"}) unlink((file + end).c_str());
    }
    // The good file back, the board starts on it with every game.
    write_file(file, good);
    open(1000, "");
    EXPECT_EQ(body(call("GET", "/api/boards/" + date_text(today()) + "?limit=100"))["games"].size(), 20u);
}

// SQLite's log is copied into the database once it is long, and started again from its
// beginning, while posts stream in: it stays near its length, no post fails or waits for ever,
// and every game is in the database once the board has closed. A log of 100 pages here, reached
// about every 30 posts.
TEST_F(Files, TheLogIsCopiedAndStartedAgainWhilePostsStreamIn) {
    if (file.empty()) GTEST_SKIP() << "SQLite's files only";
    store_log_length(store, 100);
    const int threads = 8, each = 400;
    std::atomic<int> failed{0};
    std::atomic<off_t> longest{0};
    std::vector<std::thread> posting;
    for (int t = 0; t < threads; t++)
        posting.emplace_back([&, t] {
            std::string why;
            for (int i = 0; i < each; i++) {
                int n = t * each + i;
                // The store checks nothing of a game: any link of today's will do.
                Verified game = {today(), 0, n % 97, 4800, "stream-" + std::to_string(n) + std::string(300, 'x'), ""};
                Name name;
                name_read("streamer " + std::to_string(n), &name, &why);
                Standing standing;
                bool claimed = false;
                if (store_post(store, name, "", "hash " + std::to_string(n), game, "identity " + std::to_string(n),
                               &standing, &claimed, &why) != POST_ADDED && failed++ == 0)
                    ADD_FAILURE() << why;
                struct stat st;
                if (t == 0 && stat((file + "-wal").c_str(), &st) == 0 && st.st_size > longest) longest = st.st_size;
            }
        });
    for (auto& t : posting) t.join();
    EXPECT_EQ(failed, 0);
    // Started again, it stays near 200 pages; not started again, it reaches some 80 MB here.
    EXPECT_GT(longest, 0);
    EXPECT_LT(longest, 1500 * 4120) << "the log is not started again";
    close_all();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* count = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT COUNT(*), COUNT(DISTINCT replay) FROM games", -1, &count, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(count, 0), threads * each);
    EXPECT_EQ(sqlite3_column_int(count, 1), threads * each);
    sqlite3_finalize(count);
    sqlite3_close(db);
}

TEST_F(Files, TheHostsRemovalsReachEveryBoardOnTheDatabaseAtOnce) {
    PlayedGame eve = daily(700), bob = daily(701), carol = daily(702);
    Response e = post("eve", eve.link);
    ASSERT_EQ(e.status, 201);
    ASSERT_EQ(post("bob", bob.link).status, 201);
    ASSERT_EQ(post("carol", carol.link).status, 201);
    // Read, so that the table is the cached one.
    ASSERT_TRUE(table_holds(3));
    ASSERT_TRUE(table_holds(3));
    // The host's command is another process with a database connection of its own.
    std::string why;
    Store* host = store_open(url, 1, &why);
    ASSERT_NE(host, nullptr) << why;
    EXPECT_EQ(store_remove(host, body(e)["id"], &why), 1) << why;
    EXPECT_TRUE(table_holds(2));
    Name b;
    ASSERT_TRUE(name_read("Bob", &b, &why));
    int64_t off = 0;
    EXPECT_TRUE(store_ban(host, b, &off, &why)) << why;
    EXPECT_EQ(off, 1);
    EXPECT_TRUE(table_holds(1));
    store_close(host);
}

TEST_F(Files, AnOlderDatabaseIsReadAndItsOpenDaysGuarded) {
    // Games of three days ago and of today, kept as version 1 kept them: a link's hash for a
    // game, a lower-case name for a key.
    int64_t real = clock_now();
    test_clock = real - 3 * 86400;
    PlayedGame old = daily(800);
    Response o = post("Ann", old.link);
    ASSERT_EQ(o.status, 201) << o.body;
    std::string token = body(o)["token"];
    test_clock = real;
    PlayedGame fresh = daily(801);
    Response f = post("Ann", fresh.link, token);
    ASSERT_EQ(f.status, 201) << f.body;
    close_all();
    sql("UPDATE meta SET value = '1' WHERE key = 'version'; UPDATE games SET replay_hash = 'link' || id; "
        "UPDATE names SET key = lower(shown); UPDATE games SET name_key = lower(name)");
    open(1000, "");
    // Every game is there, an old one's replay given.
    EXPECT_EQ(body(call("GET", "/api/boards/all-time"))["games"].size(), 2u);
    EXPECT_TRUE(body(call("GET", "/api/games/" + std::to_string(body(o)["id"].get<int64_t>()))).contains("replay"));
    // Today's game is known by its identity: sent again with a tick after its game over, it is
    // Ann's, to anyone; and Ann's name still needs Ann's token.
    std::string dressed = fresh.link;
    {
        Replay r = {};
        char w[160];
        ASSERT_TRUE(link_decode(fresh.link.data(), fresh.link.size(), &r, w, sizeof w));
        replay_add(&r, ReplayRecord{REC_TICK, 0, 0, 0});
        char* text = nullptr;
        size_t length = 0;
        ASSERT_TRUE(link_encode(&r, &text, &length));
        dressed.assign(text, length);
        free(text);
        replay_free(&r);
    }
    Response copy = post("mallory", dressed);
    EXPECT_EQ(copy.status, 409) << copy.body;
    EXPECT_EQ(body(copy)["name"], "Ann");
    EXPECT_EQ(post("ANN", daily(802).link).status, 403);
    EXPECT_EQ(post("ANN", daily(803).link, token).status, 201);
}

}  // namespace
