// The board's tests' shared steps: a board over a scratch SQLite file or the PostgreSQL of
// MURVO_BOARD_DATABASE, its clock that a test may set, and daily games to post to it.
#pragma once

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <unistd.h>

#include <ctime>
#include <string>

#include "board/api.h"
#include "board/names.h"
#include "board/store.h"
#include "board/verify.h"
#include "tests/board/games.h"

using nlohmann::json;


// The board's clock in these tests: the seconds since the epoch that a case sets, never the
// wall clock, so that a fault of some dates shows on those dates whenever the tests run. Noon of
// 2027-01-01 unless a case says otherwise.
inline int64_t test_clock = 1798804800;

inline int64_t clock_now() { return test_clock; }

// The seconds since the epoch of a UTC time of day on a YYYYMMDD date.
inline int64_t at(int32_t date, int hour = 12, int minute = 0, int second = 0) {
    struct tm tm = {};
    tm.tm_year = date / 10000 - 1900;
    tm.tm_mon = date / 100 % 100 - 1;
    tm.tm_mday = date % 100;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return (int64_t)timegm(&tm);
}

inline int32_t today() { return utc_date(test_clock); }

inline int32_t days_ago(int n) { return utc_date(test_clock - 86400 * n); }

// Seconds since the epoch at the start of the test's today (UTC).
inline int64_t today_began() { return test_clock / 86400 * 86400; }

// A daily game of `date` that ends in game over; `n` tells one from another.
inline PlayedGame daily(int n, int32_t date = today()) {
    return play_random(deal_daily_seed(date), date, (uint64_t)n * 104729 + 17, 1000000);
}

// A link with one thing about it changed, re-encoded whole.
inline std::string changed(const std::string& link, void (*change)(Replay*)) {
    Replay r = {};
    char why[160];
    EXPECT_TRUE(link_decode(link.data(), link.size(), &r, why, sizeof why)) << why;
    change(&r);
    char* text = nullptr;
    size_t length = 0;
    EXPECT_TRUE(link_encode(&r, &text, &length));
    std::string out(text, length);
    free(text);
    replay_free(&r);
    return out;
}

struct BoardTest : ::testing::Test {
    std::string url;
    std::string file;
    Store* store = nullptr;
    Board* board = nullptr;

    void SetUp() override {
        const char* pg = getenv("MURVO_BOARD_DATABASE");
        if (pg && *pg) {
            url = pg;
            // Each test starts from empty tables.
            PGconn* c = PQconnectdb(pg);
            ASSERT_EQ(PQstatus(c), CONNECTION_OK) << PQerrorMessage(c);
            PQclear(PQexec(c, "DROP TABLE IF EXISTS games, names, meta, day_points, races"));
            PQfinish(c);
        } else {
            char dir[] = "/tmp/murvo-board-test-XXXXXX";
            ASSERT_NE(mkdtemp(dir), nullptr);
            file = std::string(dir) + "/board.sqlite";
            url = "sqlite:" + file;
        }
        test_clock = at(20270101);
        open(1000, "");
    }

    void open(int per_minute, const std::string& origin) {
        if (board) board_free(board);
        if (store) store_close(store);
        std::string why;
        store = store_open(url, 4, &why);
        ASSERT_NE(store, nullptr) << why;
        BoardOptions o;
        o.per_minute = per_minute;
        o.origin = origin;
        o.now = clock_now;
        board = board_new(store, o);
    }

    void TearDown() override {
        if (board) board_free(board);
        if (store) store_close(store);
        if (!file.empty()) {
            for (const char* end : {"", "-wal", "-shm"}) unlink((file + end).c_str());
            rmdir(file.substr(0, file.rfind('/')).c_str());
        }
    }

    Response call(const std::string& method, const std::string& path, const std::string& body = "",
                  const std::string& token = "", const std::string& address = "127.0.0.1",
                  const std::string& content_type = "application/json") {
        Request q;
        q.method = method;
        request_target(path, &q);
        q.body = body;
        q.content_type = content_type;
        if (!token.empty()) q.authorization = "Bearer " + token;
        q.address = address;
        Response r;
        board_handle(board, q, &r);
        EXPECT_TRUE(r.status == 204 || json::accept(r.body)) << r.body;
        return r;
    }

    // Posts a game; a name that is not UTF-8 goes as its bytes.
    Response post(const std::string& name, const std::string& replay, const std::string& token = "",
                  const std::string& address = "127.0.0.1") {
        json quoted = json::parse("\"" + name + "\"", nullptr, false);
        std::string body = quoted.is_discarded() ? "{\"name\": \"" + name + "\", \"replay\": " + json(replay).dump() + "}"
                                                 : json{{"name", name}, {"replay", replay}}.dump();
        return call("POST", "/api/games", body, token, address);
    }

    static json body(const Response& r) { return json::parse(r.body); }

    // Runs SQL on the database behind the board's back, as another program would.
    void sql(const std::string& statements) {
        if (file.empty()) {
            PGconn* c = PQconnectdb(url.c_str());
            PGresult* r = PQexec(c, statements.c_str());
            EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << PQerrorMessage(c);
            PQclear(r);
            PQfinish(c);
        } else {
            sqlite3* db = nullptr;
            char* error = nullptr;
            EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
            EXPECT_EQ(sqlite3_exec(db, statements.c_str(), nullptr, nullptr, &error), SQLITE_OK) << error;
            sqlite3_free(error);
            sqlite3_close(db);
        }
    }

    // Closes the board and its database, as a server that stops.
    void close_all() {
        if (board) board_free(board);
        if (store) store_close(store);
        board = nullptr;
        store = nullptr;
    }
};

inline std::string header(const Response& r, const std::string& name) {
    for (auto& h : r.headers)
        if (h.first == name) return h.second;
    return "";
}
