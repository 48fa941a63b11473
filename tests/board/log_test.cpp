// The held log that SQLite's writer writes through: a commit's frames in a few writes, in the
// file before any reader sees the commit, and a failed write failing its commit and no other.
// The real file system's writes are watched, and failed, through SQLite's own hook for them.
#include "board/sqlite_log.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace {

typedef ssize_t (*Pwrite)(int, const void*, size_t, off_t);

sqlite3_syscall_ptr real_pwrite;
std::atomic<int> log_writes{0};      // the writes to a -wal file
std::atomic<bool> fail_log{false};  // when set, they fail as on a full disk

bool is_log(int fd) {
    char link[64], target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    return n > 4 && memcmp(target + n - 4, "-wal", 4) == 0;
}

ssize_t watched_pwrite(int fd, const void* bytes, size_t n, off_t at) {
    if (is_log(fd)) {
        log_writes++;
        if (fail_log) {
            errno = ENOSPC;
            return -1;
        }
    }
    return reinterpret_cast<Pwrite>(real_pwrite)(fd, bytes, n, at);
}

sqlite3* open_db(const std::string& path, const char* vfs) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vfs), SQLITE_OK);
    sqlite3_busy_timeout(db, 10000);
    return db;
}

int run(sqlite3* db, const std::string& sql) { return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); }

long long number(sqlite3* db, const char* sql) {
    sqlite3_stmt* st = nullptr;
    long long n = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return n;
}

std::string integrity(sqlite3* db) {
    sqlite3_stmt* st = nullptr;
    std::string said = "no answer";
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
        said = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    return said;
}

// A writer through the held log as the store sets it up, a reader on SQLite's own files, and
// the log's writes watched.
struct HeldLog : ::testing::Test {
    std::string path;
    sqlite3* writer = nullptr;
    sqlite3* reader = nullptr;
    sqlite3_vfs* vfs = nullptr;

    void SetUp() override {
        const char* pg = getenv("MURVO_BOARD_DATABASE");
        if (pg && *pg) GTEST_SKIP() << "SQLite's own";
        char dir[] = "/tmp/murvo-log-test-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        path = std::string(dir) + "/log.sqlite";
        ASSERT_NE(sqlite_held_log(), nullptr);
        vfs = sqlite3_vfs_find(nullptr);
        real_pwrite = vfs->xGetSystemCall(vfs, "pwrite64");
        ASSERT_NE(real_pwrite, nullptr);
        ASSERT_EQ(vfs->xSetSystemCall(vfs, "pwrite64", reinterpret_cast<sqlite3_syscall_ptr>(watched_pwrite)),
                  SQLITE_OK);
        writer = open_db(path, sqlite_held_log());
        ASSERT_EQ(run(writer, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA checkpoint_fullfsync=ON;"
                              "CREATE TABLE rows(k BLOB PRIMARY KEY, v BLOB NOT NULL);"
                              "CREATE TABLE total(n INTEGER NOT NULL); INSERT INTO total VALUES(0)"),
                  SQLITE_OK);
        reader = open_db(path, nullptr);
    }

    void TearDown() override {
        if (!vfs) return;
        fail_log = false;
        sqlite3_close(reader);
        sqlite3_close(writer);
        vfs->xSetSystemCall(vfs, "pwrite64", nullptr);
        std::string dir = path.substr(0, path.rfind('/'));
        for (const char* copy : {"", ".copy"})
            for (const char* end : {"", "-wal", "-shm"}) unlink((path + copy + end).c_str());
        rmdir(dir.c_str());
    }

    // One commit of `rows` rows of random keys, and the count that says how many there are.
    int commit(int rows) {
        std::string sql = "BEGIN; INSERT INTO rows SELECT randomblob(16), randomblob(300) FROM "
                          "(WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                          std::to_string(rows) + ") SELECT i FROM n); UPDATE total SET n = n + " +
                          std::to_string(rows) + "; COMMIT";
        int rc = run(writer, sql);
        if (rc != SQLITE_OK && !sqlite3_get_autocommit(writer)) run(writer, "ROLLBACK");
        return rc;
    }
};

// Whatever the writer's cache: a big one writes each page once at the commit; one of a few
// pages spills frames early, writes some of them again and reads them back. Written a frame at
// a time, a commit of 300 rows of random keys takes some 175 writes with the big cache, and
// some 740 with the small one.
TEST_F(HeldLog, ACommitIsWrittenInAFewWritesAndSeenOnlyOnceItIsInTheFile) {
    struct {
        int cache;        // the writer's, in pages
        int most_writes;  // to the log, in 60 commits
    } cases[] = {{2000, 60 * 15}, {8, 60 * 600}};
    for (auto c : cases) {
        ASSERT_EQ(run(writer, "PRAGMA cache_size=" + std::to_string(c.cache)), SQLITE_OK);
        // A reader that reads all the time checks that every commit it sees is whole; a read
        // that fails is not whole either.
        std::atomic<bool> stop{false};
        std::atomic<int> torn{0}, seen{0};
        std::thread reading([&] {
            sqlite3* r = open_db(path, nullptr);
            while (!stop) {
                run(r, "BEGIN");
                long long rows = number(r, "SELECT count(*) FROM rows");
                long long total = number(r, "SELECT n FROM total");
                run(r, "COMMIT");
                if (rows < 0 || rows != total) torn++;
                seen++;
            }
            sqlite3_close(r);
        });
        int writes = log_writes;
        for (int i = 0; i < 60; i++) {
            EXPECT_EQ(commit(300), SQLITE_OK) << sqlite3_errmsg(writer);
            // A reader on SQLite's own files sees the commit whole as soon as it is made.
            EXPECT_EQ(number(reader, "SELECT count(*) FROM rows"), number(reader, "SELECT n FROM total"));
        }
        while (seen == 0) std::this_thread::yield();
        stop = true;
        reading.join();
        EXPECT_EQ(torn, 0) << "of " << seen << " reads, with a cache of " << c.cache << " pages";
        EXPECT_LT(log_writes - writes, c.most_writes) << "with a cache of " << c.cache << " pages";
    }
    EXPECT_EQ(number(reader, "SELECT count(*) FROM rows"), 2 * 60 * 300);
    EXPECT_EQ(integrity(reader), "ok");
}

// A write to the log that fails fails the commit that made it: the readers and the writer
// still see the commits before it, the next one, once the disk takes writes, is whole, and so
// is the database that SQLite finds in the file and its log when it opens them again.
TEST_F(HeldLog, AFailedWriteFailsItsCommitAndNoOther) {
    const char* count = "SELECT count(*) FROM rows";
    for (int rows : {20, 2000}) {  // held to the commit's flush, and written on the way as well
        ASSERT_EQ(commit(300), SQLITE_OK);
        fail_log = true;
        EXPECT_NE(commit(rows), SQLITE_OK) << rows;
        fail_log = false;
        EXPECT_EQ(number(reader, count), number(writer, count));
        EXPECT_EQ(number(writer, count), number(writer, "SELECT n FROM total"));
        ASSERT_EQ(commit(300), SQLITE_OK) << sqlite3_errmsg(writer);
    }
    EXPECT_EQ(number(reader, count), 4 * 300);
    EXPECT_EQ(integrity(reader), "ok");
    // The file and its log as a crash would leave them, copied and opened afresh.
    for (const char* end : {"", "-wal"}) {
        std::ifstream from(path + end, std::ios::binary);
        std::ofstream to(path + ".copy" + end, std::ios::binary);
        to << from.rdbuf();
        ASSERT_TRUE(from && to) << path << end;
    }
    sqlite3* again = open_db(path + ".copy", nullptr);
    EXPECT_EQ(number(again, count), 4 * 300);
    EXPECT_EQ(integrity(again), "ok");
    sqlite3_close(again);
}

}  // namespace
