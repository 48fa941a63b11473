// The limits under the board's posts, and the databases the benchmark ranks in: the disk's own
// flushes a second; the board's durable work alone, store_post from many threads at once with
// new games of the board's own rows (a link of the posted games' length, a new name each, the
// points of real games), through the same batch, indexes and sync as the server's but with no
// HTTP and no verification; and a day filled with many games, so that the rank's cost can be
// measured as a day fills.
//   murvo-board-commits fsync PATH SECONDS            4 KB written and flushed (fdatasync) at a time
//   murvo-board-commits posts DATABASE SECONDS THREADS GAMES_FILE   the board's durable work
//   murvo-board-commits fill DATABASE GAMES SPREAD     GAMES ranked games of today (see fill)
//   murvo-board-commits rank DATABASE SECONDS GAMES SPREAD   a rank's cost in such a day, now and as before
#include <fcntl.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "board/names.h"
#include "board/store.h"
#include "board/verify.h"

namespace {

double since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int flushes(const char* path, double seconds) {
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return 1;
    char page[4096];
    memset(page, 'f', sizeof page);
    auto start = std::chrono::steady_clock::now();
    long n = 0;
    while (since(start) < seconds) {
        if (write(fd, page, sizeof page) != (ssize_t)sizeof page || fdatasync(fd) != 0) return 1;
        n++;
    }
    double spent = since(start);
    printf("%.0f flushes/s (%ld in %.1f s)\n", n / spent, n, spent);
    close(fd);
    unlink(path);
    return 0;
}

// The posted games' links and the points the rules give them, from a file of post bodies.
bool read_games(const char* path, std::vector<std::string>* links, std::vector<int32_t>* points) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line) && links->size() < 2000) {
        size_t at = line.find("\"replay\":\"");
        if (at == std::string::npos) continue;
        at += 10;
        links->push_back(line.substr(at, line.find('"', at) - at));
    }
    points->resize(links->size());
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 8; t++)
        threads.emplace_back([&, t] {
            for (size_t i = t; i < links->size(); i += 8) {
                int32_t ticks;
                bool over;
                if (!verify_play((*links)[i].data(), (*links)[i].size(), &(*points)[i], &ticks, &over)) (*points)[i] = 0;
            }
        });
    for (auto& t : threads) t.join();
    return !links->empty();
}

int posts(const char* database, double seconds, int threads, const char* games) {
    std::vector<std::string> links;
    std::vector<int32_t> points;
    if (!read_games(games, &links, &points)) return 1;
    std::string why;
    Store* store = store_open(database, std::min(threads, 16), &why);
    if (!store) {
        fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    int32_t today = utc_date((int64_t)time(nullptr));
    std::atomic<long> next{0}, failed{0};
    std::vector<std::vector<double>> waits((size_t)threads);
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++)
        pool.emplace_back([&, t] {
            std::string why;
            while (since(start) < seconds) {
                long n = next++;
                size_t k = (size_t)n % links.size();
                // A link of the same length, made new by its first characters.
                Verified game = {today, 0, points[k], 4800, links[k], std::string()};
                std::string tag = std::to_string(n) + "-";
                game.link.replace(0, std::min(tag.size(), game.link.size()), tag);
                Name name;
                name_read("anchor" + std::to_string(n), &name, &why);
                Standing standing;
                bool claimed;
                auto at = std::chrono::steady_clock::now();
                int r = store_post(store, name, std::string(), token_hash(token_new()), game, token_hash(game.link),
                                   &standing, &claimed, &why);
                waits[(size_t)t].push_back(since(at) * 1000);
                if (r != POST_ADDED && failed++ == 0) fprintf(stderr, "a post failed (%d): %s\n", r, why.c_str());
            }
        });
    for (auto& t : pool) t.join();
    double spent = since(start);
    std::vector<double> all;
    for (auto& w : waits) all.insert(all.end(), w.begin(), w.end());
    std::sort(all.begin(), all.end());
    auto at = [&](double q) { return all.empty() ? 0 : all[std::min(all.size() - 1, (size_t)(q * (double)all.size()))]; };
    printf("%8.0f /s   p50 %.2fms   p99 %.2fms%s\n", (double)all.size() / spent, at(0.5), at(0.99),
           failed ? ("  failed: " + std::to_string(failed.load())).c_str() : "");
    store_close(store);
    return failed ? 1 : 0;
}

// Today's day filled with `games` ranked games in one transaction, with their counts by points.
// Their points are spread as random play spreads them, most in the middle: five times the sum
// of two numbers from 0 to spread - 1 (41 gives 0 to 400, as the benchmark's games score; 1
// gives every game the same points). The links are short: a rank reads only the counts and the
// indexes.
int fill(const char* database, long games, long spread) {
    std::string why;
    Store* store = store_open(database, 1, &why);
    if (!store) {
        fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    store_close(store);
    int32_t today = utc_date((int64_t)time(nullptr));
    std::string n = std::to_string(games), s = std::to_string(spread), d = std::to_string(today);
    bool pg = strncmp(database, "postgres", 8) == 0;
    std::string games_sql =
        pg ? "INSERT INTO games(replay_hash, name_key, name, date, points, ticks, replay, removed) "
             "SELECT lpad(i::text, 64, '0'), 'f' || i, 'f' || i, " + d + ", 5 * ((i::bigint * 7919) % " + s + " + (i::bigint * 104729) % " + s +
             "), 4800, 'x', 0 FROM generate_series(1, " + n + ") AS i"
           : "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < " + n +
             ") INSERT INTO games(replay_hash, name_key, name, date, points, ticks, replay, removed) "
             "SELECT printf('%064d', i), 'f' || i, 'f' || i, " + d + ", 5 * ((i * 7919) % " + s + " + (i * 104729) % " + s +
             "), 4800, 'x', 0 FROM k";
    std::string counts_sql = "INSERT INTO day_points(date, points, games) SELECT date, points, COUNT(*) FROM games "
                             "WHERE date = " + d + " GROUP BY date, points ON CONFLICT(date, points) DO UPDATE SET "
                             "games = excluded.games";
    const char* steps[] = {"BEGIN", games_sql.c_str(), counts_sql.c_str(), "COMMIT"};
    if (pg) {
        PGconn* c = PQconnectdb(database);
        for (const char* sql : steps) {
            PGresult* r = PQexec(c, sql);
            if (PQresultStatus(r) != PGRES_COMMAND_OK) {
                fprintf(stderr, "%s\n", PQerrorMessage(c));
                return 1;
            }
            PQclear(r);
        }
        PQfinish(c);
    } else {
        sqlite3* db;
        if (sqlite3_open(database + 7, &db) != SQLITE_OK) return 1;
        for (const char* sql : steps)
            if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
                fprintf(stderr, "%s\n", sqlite3_errmsg(db));
                return 1;
            }
        sqlite3_close(db);
    }
    return 0;
}

// One statement, run again and again for SECONDS with today's date, a random game of a day
// filled by fill() and its points: its microseconds a run, on SQLite or PostgreSQL.
double statement_cost(const char* database, const char* sql, double seconds, long games, long spread) {
    bool pg = strncmp(database, "postgres", 8) == 0;
    std::string d = std::to_string(utc_date((int64_t)time(nullptr)));
    uint64_t pick = 12345;
    long n = 0;
    auto start = std::chrono::steady_clock::now();
    PGconn* c = nullptr;
    sqlite3* db = nullptr;
    sqlite3_stmt* stmt = nullptr;
    if (pg) {
        c = PQconnectdb(database);
    } else {
        sqlite3_open(database + 7, &db);
        std::string text(sql);
        for (char& ch : text)
            if (ch == '$') ch = '?';
        if (sqlite3_prepare_v2(db, text.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return -1;
    }
    while (since(start) < seconds) {
        pick = pick * 6364136223846793005ull + 1442695040888963407ull;
        uint64_t k = (pick >> 20) % (uint64_t)games + 1;
        std::string points = std::to_string(5 * ((k * 7919) % (uint64_t)spread + (k * 104729) % (uint64_t)spread));
        std::string id = std::to_string(k);
        if (pg) {
            const char* values[] = {d.c_str(), points.c_str(), id.c_str()};
            int count = strstr(sql, "$3") ? 3 : 2;
            PGresult* r = PQexecParams(c, sql, count, nullptr, values, nullptr, nullptr, 0);
            if (PQresultStatus(r) != PGRES_TUPLES_OK) return -1;
            PQclear(r);
        } else {
            sqlite3_bind_int64(stmt, 1, atoll(d.c_str()));
            sqlite3_bind_int64(stmt, 2, atoll(points.c_str()));
            if (sqlite3_bind_parameter_count(stmt) > 2) sqlite3_bind_int64(stmt, 3, atoll(id.c_str()));
            while (sqlite3_step(stmt) == SQLITE_ROW) {
            }
            sqlite3_reset(stmt);
        }
        n++;
    }
    double spent = since(start);
    if (pg) PQfinish(c);
    else {
        sqlite3_finalize(stmt);
        sqlite3_close(db);
    }
    return spent * 1e6 / (double)n;
}

// The rank of a game read as store_post reads it, from the day's counts by points, beside the
// rank as the board read it before: the counts for the games with more points, and a count of
// the day's games of equal points sent before it.
int ranks(const char* database, double seconds, long games, long spread) {
    const char* now =
        "SELECT COALESCE(SUM(games), 0), COALESCE(SUM(CASE WHEN points > $2 THEN games ELSE 0 END), 0), "
        "COALESCE(SUM(CASE WHEN points = $2 THEN games ELSE 0 END), 0) FROM day_points WHERE date = $1";
    const char* before =
        "SELECT (SELECT COALESCE(SUM(games), 0) FROM day_points WHERE date = $1), "
        "(SELECT COALESCE(SUM(games), 0) FROM day_points WHERE date = $1 AND points > $2), "
        "(SELECT COUNT(*) FROM games WHERE date = $1 AND removed = 0 AND points = $2 AND id < $3)";
    double a = statement_cost(database, now, seconds / 2, games, spread);
    double b = statement_cost(database, before, seconds / 2, games, spread);
    if (a < 0 || b < 0) return 1;
    printf("rank from the counts %8.1f us   as before (equal points counted) %8.1f us\n", a, b);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "fsync" && argc == 4) return flushes(argv[2], atof(argv[3]));
    if (mode == "posts" && argc == 6) return posts(argv[2], atof(argv[3]), atoi(argv[4]), argv[5]);
    if (mode == "fill" && argc == 5) return fill(argv[2], atol(argv[3]), atol(argv[4]));
    if (mode == "rank" && argc == 6) return ranks(argv[2], atof(argv[3]), atol(argv[4]), atol(argv[5]));
    fprintf(stderr, "usage: murvo-board-commits fsync PATH SECONDS | posts DATABASE SECONDS THREADS GAMES_FILE |"
                    " fill DATABASE GAMES SPREAD | rank DATABASE SECONDS GAMES SPREAD\n");
    return 2;
}
