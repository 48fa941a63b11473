// The limits under the board's posts, and the databases the benchmark ranks in: the disk's own
// flushes a second; the board's durable work alone, store_post from many threads at once with
// new games of the board's own rows (a link of the posted games' length, a new name each, the
// points of real games), through the same batch, indexes and sync as the server's but with no
// HTTP and no verification; and a day filled with many games, so that the rank's cost can be
// measured as a day fills.
//   murvo-board-commits fsync PATH SECONDS            4 KB written and flushed (fdatasync) at a time
//   murvo-board-commits posts DATABASE SECONDS THREADS GAMES_FILE   the board's durable work
//   murvo-board-commits fill DATABASE GAMES SPREAD     GAMES ranked games of today, points 0 to SPREAD - 1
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
                Verified game = {today, 0, points[k], 4800, links[k]};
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

// Today's day filled with `games` ranked games in one transaction, their points spread evenly
// over 0 to spread - 1, with their counts by points; the links are short, for the rank reads
// only the counts and the indexes.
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
             "SELECT lpad(i::text, 64, '0'), 'f' || i, 'f' || i, " + d + ", (i::bigint * 7919) % " + s +
             ", 4800, 'x', 0 FROM generate_series(1, " + n + ") AS i"
           : "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < " + n +
             ") INSERT INTO games(replay_hash, name_key, name, date, points, ticks, replay, removed) "
             "SELECT printf('%064d', i), 'f' || i, 'f' || i, " + d + ", (i * 7919) % " + s + ", 4800, 'x', 0 FROM k";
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

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "fsync" && argc == 4) return flushes(argv[2], atof(argv[3]));
    if (mode == "posts" && argc == 6) return posts(argv[2], atof(argv[3]), atoi(argv[4]), argv[5]);
    if (mode == "fill" && argc == 5) return fill(argv[2], atol(argv[3]), atol(argv[4]));
    fprintf(stderr, "usage: murvo-board-commits fsync PATH SECONDS | posts DATABASE SECONDS THREADS GAMES_FILE |"
                    " fill DATABASE GAMES SPREAD\n");
    return 2;
}
