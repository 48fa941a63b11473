// The disk's ceiling for the board: single-row commits a second into SQLite in write-ahead-log
// mode with a full sync, rows of the board's own shape (a game's link of LINK_BYTES), one
// transaction each, for SECONDS.
//   murvo-board-commits PATH SECONDS LINK_BYTES
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    sqlite3* db;
    if (sqlite3_open(argv[1], &db) != SQLITE_OK) return 1;
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                     "CREATE TABLE IF NOT EXISTS games(id INTEGER PRIMARY KEY AUTOINCREMENT, replay_hash TEXT UNIQUE,"
                     " name TEXT, date INTEGER, points INTEGER, ticks INTEGER, replay TEXT)",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert;
    sqlite3_prepare_v2(db, "INSERT INTO games(replay_hash, name, date, points, ticks, replay) VALUES(?1, ?2, 20270101, ?3, 4000, ?4)",
                       -1, &insert, nullptr);
    std::string link((size_t)atoi(argv[3]), 'A');
    auto start = std::chrono::steady_clock::now();
    double seconds = atof(argv[2]), spent = 0;
    long n = 0;
    while (spent < seconds) {
        std::string hash = std::to_string(n) + std::string(56, 'f');
        std::string name = "player" + std::to_string(n);
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        sqlite3_bind_text(insert, 1, hash.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(insert, 3, (int)(n % 500));
        sqlite3_bind_text(insert, 4, link.c_str(), -1, SQLITE_STATIC);
        if (sqlite3_step(insert) != SQLITE_DONE) return 1;
        sqlite3_reset(insert);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        n++;
        spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    printf("%.0f commits/s (%ld in %.1f s)\n", n / spent, n, spent);
    sqlite3_finalize(insert);
    sqlite3_close(db);
    return 0;
}
