// The board's database: one connection type for SQLite and one for PostgreSQL, a pool of
// them, and the board's statements, written once for both.
#include "board/store.h"

#include "board/sqlite_log.h"

#include <fcntl.h>
#include <libpq-fe.h>
#include <poll.h>
#include <pthread.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// A value bound to a statement's $N.
struct Param {
    bool is_text;
    int64_t number;
    std::string text;
    Param(int64_t n) : is_text(false), number(n) {}  // NOLINT: a number binds as itself
    Param(const std::string& s) : is_text(true), number(0), text(s) {}  // NOLINT: so does a text
};

typedef std::vector<std::vector<std::string>> Rows;

// A post's writes as each database spells them. SQLite's are plain inserts that skip a row
// whose key is taken (OR IGNORE) and are told what they added by the connection: an insert
// that may stop halfway, as one with an upsert's NOT NULL checks, keeps a journal of the pages
// it changes, and RETURNING keeps its rows in a table of its own, each a cost a post paid.
struct PostWrites {
    const char* claim;  // a name nobody holds: $1 key, $2 shown, $3 token's hash; adds one row or nothing
    const char* game;   // a game: $1 its identity ... $7 its link; adds one row or nothing
    const char* count;  // one more game of $1's date with $2 points
    const char* count_more;  // when not null, run after `count`: it adds the row that `count` counts in
    // A post in two statements, each its own transaction, where a database makes one statement
    // of several writes (null where it does not): each round trip to a server costs both sides.
    const char* look;         // $1 a replay's hash, $2 a name's key: one row, the game and the name held
    const char* add_held;     // `game`'s row and its count, under a name held; fails if the replay came meanwhile
    const char* add_claimed;  // the same and the name's claim, $8 its token's hash; fails if either came meanwhile
};
const PostWrites sqlite_writes = {
    "INSERT OR IGNORE INTO names(key, shown, token_hash, banned) VALUES($1, $2, $3, 0)",
    "INSERT OR IGNORE INTO games(replay_hash, name_key, name, date, points, ticks, replay, removed) "
    "VALUES($1, $2, $3, $4, $5, $6, $7, 0)",
    "INSERT OR IGNORE INTO day_points(date, points, games) VALUES($1, $2, 0)",
    "UPDATE day_points SET games = games + 1 WHERE date = $1 AND points = $2",
    nullptr,
    nullptr,
    nullptr,
};
const PostWrites pg_writes = {
    "INSERT INTO names(key, shown, token_hash, banned) VALUES($1, $2, $3, 0) ON CONFLICT(key) DO NOTHING "
    "RETURNING 1",
    "INSERT INTO games(replay_hash, name_key, name, date, points, ticks, replay, removed) "
    "VALUES($1, $2, $3, $4, $5, $6, $7, 0) ON CONFLICT(replay_hash) DO NOTHING RETURNING id",
    "INSERT INTO day_points(date, points, games) VALUES($1, $2, 1) "
    "ON CONFLICT(date, points) DO UPDATE SET games = day_points.games + 1",
    nullptr,
    "SELECT COALESCE(g.id, 0), g.date, g.points, g.removed, g.name_key, g.name, (n.key IS NOT NULL)::int, "
    "n.token_hash, n.banned, n.shown FROM (SELECT 1) AS one LEFT JOIN games g ON g.replay_hash = $1 "
    "LEFT JOIN names n ON n.key = $2",
    // Every part of a statement runs, and a unique key met undoes them all.
    "WITH g AS (INSERT INTO games(replay_hash, name_key, name, date, points, ticks, replay, removed) "
    "VALUES($1, $2, $3, $4, $5, $6, $7, 0) RETURNING id), "
    "c AS (INSERT INTO day_points(date, points, games) VALUES($4, $5, 1) "
    "ON CONFLICT(date, points) DO UPDATE SET games = day_points.games + 1) SELECT id FROM g",
    "WITH n AS (INSERT INTO names(key, shown, token_hash, banned) VALUES($2, $3, $8, 0)), "
    "g AS (INSERT INTO games(replay_hash, name_key, name, date, points, ticks, replay, removed) "
    "VALUES($1, $2, $3, $4, $5, $6, $7, 0) RETURNING id), "
    "c AS (INSERT INTO day_points(date, points, games) VALUES($4, $5, 1) "
    "ON CONFLICT(date, points) DO UPDATE SET games = day_points.games + 1) SELECT id FROM g",
};

// One connection to the database, used by one thread at a time.
struct Conn {
    const PostWrites* writes;  // a post's writes, as this database spells them
    explicit Conn(const PostWrites* w) : writes(w) {}
    virtual ~Conn() {}
    // Runs one statement with its parameters, its rows (as text) into `rows` when given.
    virtual bool run(const char* sql, const std::vector<Param>& params, Rows* rows, std::string* why) = 0;
    // Runs one of `writes`' inserts: `*id` the row it added (1 for a row without an id), 0 for none.
    virtual bool add(const char* sql, const std::vector<Param>& params, int64_t* id, std::string* why) = 0;
    // Starts a transaction that writes.
    virtual bool begin(std::string* why) = 0;
};

struct SqliteConn : Conn {
    sqlite3* db = nullptr;
    SqliteConn() : Conn(&sqlite_writes) {}
    std::map<const char*, sqlite3_stmt*> prepared;  // by the statement's text, which is a literal

    ~SqliteConn() override {
        for (auto& p : prepared) sqlite3_finalize(p.second);
        sqlite3_close(db);
    }

    bool fail(std::string* why) {
        *why = std::string("SQLite: ") + sqlite3_errmsg(db);
        return false;
    }

    bool run(const char* sql, const std::vector<Param>& params, Rows* rows, std::string* why) override {
        sqlite3_stmt*& stmt = prepared[sql];
        if (!stmt) {
            // The statements are written with PostgreSQL's $N, which SQLite spells ?N.
            std::string text(sql);
            for (char& c : text)
                if (c == '$') c = '?';
            if (sqlite3_prepare_v2(db, text.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
                prepared.erase(sql);
                return fail(why);
            }
        }
        for (size_t i = 0; i < params.size(); i++) {
            int at = (int)i + 1;
            int rc = params[i].is_text
                         ? sqlite3_bind_text(stmt, at, params[i].text.data(), (int)params[i].text.size(), SQLITE_STATIC)
                         : sqlite3_bind_int64(stmt, at, params[i].number);
            if (rc != SQLITE_OK) {
                sqlite3_reset(stmt);
                return fail(why);
            }
        }
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            if (!rows) continue;
            std::vector<std::string> row;
            for (int c = 0; c < sqlite3_column_count(stmt); c++) {
                const unsigned char* v = sqlite3_column_text(stmt, c);
                row.emplace_back(v ? reinterpret_cast<const char*>(v) : "", (size_t)sqlite3_column_bytes(stmt, c));
            }
            rows->push_back(std::move(row));
        }
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        if (rc != SQLITE_DONE) return fail(why);
        return true;
    }

    bool add(const char* sql, const std::vector<Param>& params, int64_t* id, std::string* why) override {
        if (!run(sql, params, nullptr, why)) return false;
        *id = sqlite3_changes(db) > 0 ? sqlite3_last_insert_rowid(db) : 0;
        return true;
    }

    bool begin(std::string* why) override { return run("BEGIN IMMEDIATE", {}, nullptr, why); }
};

struct PgConn : Conn {
    PGconn* pg = nullptr;
    // The statements prepared on this session, by their text (a literal), each parsed and planned
    // once rather than at every run; a session made again has none.
    std::map<const char*, std::string> prepared;
    PgConn() : Conn(&pg_writes) {}

    ~PgConn() override { PQfinish(pg); }

    bool run(const char* sql, const std::vector<Param>& params, Rows* rows, std::string* why) override {
        if (PQstatus(pg) != CONNECTION_OK) {
            // A session made again is a new one: it sets its durability again.
            PQreset(pg);
            prepared.clear();
            if (PQstatus(pg) == CONNECTION_OK) PQclear(PQexec(pg, "SET synchronous_commit = on"));
        }
        std::vector<std::string> texts;
        texts.reserve(params.size());
        for (const Param& p : params) texts.push_back(p.is_text ? p.text : std::to_string(p.number));
        std::vector<const char*> values;
        for (const std::string& t : texts) values.push_back(t.c_str());
        PGresult* res = nullptr;
        if (params.empty()) {
            res = PQexecParams(pg, sql, 0, nullptr, nullptr, nullptr, nullptr, 0);
        } else {
            auto it = prepared.find(sql);
            if (it == prepared.end()) {
                std::string name = "s" + std::to_string(prepared.size());
                res = PQprepare(pg, name.c_str(), sql, (int)values.size(), nullptr);
                if (PQresultStatus(res) == PGRES_COMMAND_OK) {
                    PQclear(res);
                    res = nullptr;
                    it = prepared.emplace(sql, name).first;
                }
            }
            if (!res) res = PQexecPrepared(pg, it->second.c_str(), (int)values.size(), values.data(), nullptr, nullptr, 0);
        }
        ExecStatusType st = PQresultStatus(res);
        bool ok = st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
        if (!ok) {
            *why = std::string("PostgreSQL: ") + PQerrorMessage(pg);
            while (!why->empty() && why->back() == '\n') why->pop_back();
        } else if (rows && st == PGRES_TUPLES_OK) {
            for (int r = 0; r < PQntuples(res); r++) {
                std::vector<std::string> row;
                for (int c = 0; c < PQnfields(res); c++) row.emplace_back(PQgetvalue(res, r, c), (size_t)PQgetlength(res, r, c));
                rows->push_back(std::move(row));
            }
        }
        PQclear(res);
        return ok;
    }

    bool add(const char* sql, const std::vector<Param>& params, int64_t* id, std::string* why) override {
        Rows added;
        if (!run(sql, params, &added, why)) return false;
        *id = added.empty() ? 0 : strtoll(added[0][0].c_str(), nullptr, 10);
        return true;
    }

    bool begin(std::string* why) override { return run("BEGIN", {}, nullptr, why); }
};

// The tables, as each database spells them. Scores and ids are whole numbers; names and
// replays are text; `removed` is 1 for a game taken off the tables.
const char* const sqlite_schema[] = {
    "PRAGMA journal_mode=WAL",
    "CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS names(key TEXT PRIMARY KEY, shown TEXT NOT NULL, token_hash TEXT NOT NULL, "
    "banned INTEGER NOT NULL DEFAULT 0)",
    "CREATE TABLE IF NOT EXISTS games(id INTEGER PRIMARY KEY AUTOINCREMENT, replay_hash TEXT NOT NULL UNIQUE, "
    "name_key TEXT NOT NULL, name TEXT NOT NULL, date INTEGER NOT NULL, points INTEGER NOT NULL, "
    "ticks INTEGER NOT NULL, replay TEXT NOT NULL, removed INTEGER NOT NULL DEFAULT 0)",
    nullptr};
const char* const pg_schema[] = {
    "CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS names(key TEXT PRIMARY KEY, shown TEXT NOT NULL, token_hash TEXT NOT NULL, "
    "banned INTEGER NOT NULL DEFAULT 0)",
    "CREATE TABLE IF NOT EXISTS games(id BIGSERIAL PRIMARY KEY, replay_hash TEXT NOT NULL UNIQUE, "
    "name_key TEXT NOT NULL, name TEXT NOT NULL, date INTEGER NOT NULL, points INTEGER NOT NULL, "
    "ticks INTEGER NOT NULL, replay TEXT NOT NULL, removed INTEGER NOT NULL DEFAULT 0)",
    nullptr};
// What both share. The version row says which form of these tables a database holds.
const char* const common_schema[] = {
    "CREATE INDEX IF NOT EXISTS games_by_day ON games(date, removed, points DESC, id)",
    "CREATE INDEX IF NOT EXISTS games_by_points ON games(removed, points DESC, id)",
    "CREATE INDEX IF NOT EXISTS games_by_name ON games(name_key)",
    // How many games of each date scored each number of points: a game's rank is read from it
    // in a few rows, however many games the date holds.
    "CREATE TABLE IF NOT EXISTS day_points(date INTEGER NOT NULL, points INTEGER NOT NULL, games INTEGER NOT NULL, "
    "PRIMARY KEY(date, points))",
    // Version 2 keeps a game's identity where version 1 kept its link's hash, and a name's
    // confusable skeleton where version 1 kept it case-folded.
    "INSERT INTO meta(key, value) VALUES('version', '2') ON CONFLICT(key) DO NOTHING",
    nullptr};

}  // namespace

// The live races' table, made beside the others (its statements follow the games').
static bool races_schema(Conn* c, bool pg, std::string* why);

// Which file an open SQLite database is, to tell when it is deleted, moved or replaced.
struct FileSeen {
    std::string path;
    int fd = -1;        // our own hold on the main file
    dev_t dev = 0;
    ino_t ino = 0;
    bool wal_seen = false;  // the write-ahead log, once it exists
    dev_t wal_dev = 0;
    ino_t wal_ino = 0;
};

struct Store {
    bool shared = false;                   // PostgreSQL: other servers may write too
    std::mutex lock;                       // guards `idle`
    std::condition_variable freed;
    std::vector<std::unique_ptr<Conn>> all;
    std::vector<Conn*> idle;
    std::unique_ptr<Conn> writer;          // SQLite's one writer; null for PostgreSQL
    std::mutex queue_lock;                 // guards `queue`, `batch_at_work`, `turns_wanted`, `writer_stopping`
    std::condition_variable batch_done;    // the writer's turn is free, or a post is queued
    std::vector<struct Post*> queue;       // posts waiting for the next batch
    bool batch_at_work = false;            // `writer` is at work, on a batch or a host's write
    int turns_wanted = 0;                  // host's writes and the copier waiting for the writer's turn
    bool writer_stopping = false;
    std::thread writing;                   // SQLite's writer thread, which runs every batch
    std::vector<struct Post*> answers;     // posts of batches done, for the answerer to wake
    std::condition_variable answers_come;
    std::thread answering;                 // wakes the posts of each batch done, off the writer's way
    bool answerer_stopping = false;        // set once the syncer has stopped
    // The writer commits without waiting for the disk, and the syncer flushes the log before any
    // post of a commit is answered: batches go on while it flushes. One flush takes in every
    // commit made before it began.
    int log_fd = -1;                       // SQLite's write-ahead log, to be flushed
    std::vector<struct Post*> unsynced;    // posts committed, not yet on the disk
    std::condition_variable unsynced_come;
    std::thread syncing;
    bool syncer_stopping = false;          // set once the writer has stopped
    std::string sync_failed;               // why the log could not be flushed: no post is taken after
    std::atomic<uint64_t> generation{0};
    FileSeen file;                         // SQLite's file
    // Other processes' writes: SQLite's data_version, read at most every WATCH_MS; PostgreSQL's
    // notifications, heard by a thread of their own.
    std::mutex watching;                   // guards `watcher` and `data_version`
    std::unique_ptr<Conn> watcher;
    int64_t data_version = -1;
    std::atomic<int64_t> watched_ms{0};
    std::string url;
    std::thread listener;
    std::atomic<bool> stopping{false};
    // SQLite's log is copied into the database by a thread of its own, so that no batch waits
    // for that copy and its flush; guarded by `queue_lock`.
    std::unique_ptr<Conn> copier;
    std::thread copying;
    std::condition_variable copy_wanted;
    bool log_long = false;                 // the log passed its length since the last copy
    std::atomic<int> log_pages{0};         // the log's length at the writer's last commit
    std::atomic<int> log_length{0};        // the length at which the copier copies it: LOG_PAGES, or a test's
    bool copier_stopping = false;
    ~Store() {
        stopping = true;
        if (listener.joinable()) listener.join();
        if (file.fd >= 0) close(file.fd);
        if (log_fd >= 0) close(log_fd);
    }
};

namespace {

// A connection of the pool, held for one request.
struct Lease {
    Store* store;
    Conn* conn;
    explicit Lease(Store* s) : store(s) {
        std::unique_lock<std::mutex> hold(s->lock);
        s->freed.wait(hold, [s] { return !s->idle.empty(); });
        conn = s->idle.back();
        s->idle.pop_back();
    }
    ~Lease() {
        {
            std::lock_guard<std::mutex> hold(store->lock);
            store->idle.push_back(conn);
        }
        store->freed.notify_one();
    }
};

// Opens a connection to the database at path, through the file system named vfs (null: SQLite's own).
Conn* open_sqlite(const std::string& path, bool create, std::string* why, const char* vfs = nullptr) {
    auto* c = new SqliteConn;
    if (sqlite3_open_v2(path.c_str(), &c->db,
                        SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX,
                        vfs) != SQLITE_OK) {
        *why = std::string("SQLite: can't open ") + path + ": " + (c->db ? sqlite3_errmsg(c->db) : "out of memory");
        delete c;
        return nullptr;
    }
    // A game is answered only once its commit has reached the disk: the write-ahead log is
    // flushed at every commit. A second process (--remove) waits its turn instead of failing.
    sqlite3_busy_timeout(c->db, 10000);
    for (const char* pragma : {"PRAGMA synchronous=FULL", "PRAGMA foreign_keys=OFF"}) {
        if (!c->run(pragma, {}, nullptr, why)) {
            delete c;
            return nullptr;
        }
    }
    return c;
}

Conn* open_pg(const std::string& url, std::string* why) {
    auto* c = new PgConn;
    c->pg = PQconnectdb(url.c_str());
    if (PQstatus(c->pg) != CONNECTION_OK) {
        *why = std::string("PostgreSQL: ") + PQerrorMessage(c->pg);
        while (!why->empty() && why->back() == '\n') why->pop_back();
        delete c;
        return nullptr;
    }
    PQsetNoticeProcessor(c->pg, [](void*, const char*) {}, nullptr);
    // A game is answered only once its commit is on the disk, whatever the database's or the
    // role's settings say.
    if (!c->run("SET synchronous_commit = on", {}, nullptr, why)) {
        delete c;
        return nullptr;
    }
    return c;
}

// What an SQLite file that exists holds, before the board writes anything to it: true for a
// board's database, or for a new one that holds no tables yet; else false with one line naming
// the file, what was found and what to do.
bool sqlite_file_fit(Conn* c, const std::string& path, std::string* why) {
    const std::string untouched = "; the board has not written to it";
    Rows check;
    std::string found;
    if (!c->run("PRAGMA quick_check", {}, &check, &found)) {
        *why = path + " can't be read as the board's database (" + found +
               "): restore it from a backup, or move it aside to start a new board" + untouched;
        return false;
    }
    if (check.empty() || check[0].empty() || check[0][0] != "ok") {
        std::string first = check.empty() || check[0].empty() ? "no answer" : check[0][0];
        size_t line = first.find('\n');
        bool more = check.size() > 1 || line != std::string::npos;
        *why = path + " is damaged (SQLite's quick_check: " + first.substr(0, line) + (more ? ", and more" : "") +
               "): restore it from a backup, or move it aside to start a new board" + untouched;
        return false;
    }
    Rows tables;
    if (!c->run("SELECT name FROM sqlite_master WHERE type = 'table'", {}, &tables, &found)) {
        *why = path + " can't be read (" + found + ")" + untouched;
        return false;
    }
    bool meta = false;
    for (auto& t : tables) meta |= t[0] == "meta";
    if (!tables.empty() && !meta) {
        *why = path + " holds another program's tables, not the board's: give the board a file of its own" + untouched;
        return false;
    }
    return true;
}

bool make_folder_of(const std::string& path) {
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
        std::string dir = path.substr(0, at);
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

bool run_all(Conn* c, const char* const* statements, std::string* why) {
    for (; *statements; statements++)
        if (!c->run(*statements, {}, nullptr, why)) return false;
    return true;
}

int64_t number(const std::string& s) { return strtoll(s.c_str(), nullptr, 10); }

bool rollback(Conn* c, std::string* why) {
    std::string ignored;
    c->run("ROLLBACK", {}, nullptr, &ignored);
    (void)why;
    return false;
}

// Brings a version 1 database to version 2, in one transaction: each name is keyed by its
// skeleton (where two old names share one, the first keeps it and the other its old key, which
// no post finds again), and each game of a day that can still be posted to by its identity (a
// copy taken before, whose identity its original holds, keeps its link's hash). Older games
// keep their links' hashes: no post can be of their days.
bool migrate_1_to_2(Conn* c, std::string* why) {
    if (!c->begin(why)) return false;
    Rows names;
    if (!c->run("SELECT key, shown FROM names", {}, &names, why)) return rollback(c, why);
    for (auto& n : names) {
        Name now;
        std::string refused;
        if (!name_read(n[1], &now, &refused) || now.key == n[0]) continue;
        Rows held;
        if (!c->run("SELECT 1 FROM names WHERE key = $1", {now.key}, &held, why)) return rollback(c, why);
        if (!held.empty()) continue;
        if (!c->run("UPDATE names SET key = $1 WHERE key = $2", {now.key, n[0]}, nullptr, why) ||
            !c->run("UPDATE games SET name_key = $1 WHERE name_key = $2", {now.key, n[0]}, nullptr, why))
            return rollback(c, why);
    }
    Rows games;
    int64_t open_since = utc_date((int64_t)time(nullptr) - 86400);
    if (!c->run("SELECT id, replay FROM games WHERE date >= $1 ORDER BY id", {open_since}, &games, why))
        return rollback(c, why);
    for (auto& g : games) {
        std::string identity = verify_identity(g[1].data(), g[1].size());
        if (identity.empty()) continue;
        Rows held;
        if (!c->run("SELECT 1 FROM games WHERE replay_hash = $1", {identity}, &held, why)) return rollback(c, why);
        if (!held.empty()) continue;
        if (!c->run("UPDATE games SET replay_hash = $1 WHERE id = $2", {identity, number(g[0])}, nullptr, why))
            return rollback(c, why);
    }
    if (!c->run("UPDATE meta SET value = '2' WHERE key = 'version'", {}, nullptr, why) ||
        !c->run("COMMIT", {}, nullptr, why))
        return rollback(c, why);
    return true;
}

// True while the SQLite file the board has open is the one at its path, with its write-ahead
// log beside it: false, naming the file, once either was deleted, moved or replaced, since what
// is written then is lost at the next start.
bool file_still_ours(FileSeen* f, std::string* why) {
    struct stat open_now, at_path;
    if (fstat(f->fd, &open_now) != 0 || open_now.st_nlink == 0) {
        *why = f->path + " was deleted or replaced under the running board: stop it, and restore the file from a backup";
        return false;
    }
    if (stat(f->path.c_str(), &at_path) != 0 || at_path.st_dev != f->dev || at_path.st_ino != f->ino) {
        *why = f->path + " was moved or replaced under the running board: stop it, and put the file back";
        return false;
    }
    std::string wal = f->path + "-wal";
    struct stat log;
    if (stat(wal.c_str(), &log) != 0) {
        if (!f->wal_seen) return true;
        *why = wal + " was deleted under the running board: stop it, and restore it with its database";
        return false;
    }
    if (!f->wal_seen) {
        f->wal_seen = true;
        f->wal_dev = log.st_dev;
        f->wal_ino = log.st_ino;
    } else if (log.st_dev != f->wal_dev || log.st_ino != f->wal_ino) {
        *why = wal + " was replaced under the running board: stop it, and restore it with its database";
        return false;
    }
    return true;
}

// Hears PostgreSQL's notifications of the host's writes, on a connection of its own, and counts
// each as a write; a connection lost and made again counts as one too, for what it missed.
void listen_for_changes(Store* s) {
    PGconn* pg = nullptr;
    bool listening = false;
    while (!s->stopping) {
        if (!listening) {
            if (pg) PQfinish(pg);
            pg = PQconnectdb(s->url.c_str());
            PGresult* r = PQstatus(pg) == CONNECTION_OK ? PQexec(pg, "LISTEN murvo_board") : nullptr;
            listening = r && PQresultStatus(r) == PGRES_COMMAND_OK;
            PQclear(r);
            if (!listening) {
                for (int i = 0; i < 10 && !s->stopping; i++) std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
            s->generation++;
        }
        struct pollfd p = {PQsocket(pg), POLLIN, 0};
        if (poll(&p, 1, 200) < 0) continue;
        if (!PQconsumeInput(pg)) {
            listening = false;
            continue;
        }
        while (PGnotify* n = PQnotifies(pg)) {
            s->generation++;
            PQfreemem(n);
        }
    }
    if (pg) PQfinish(pg);
}

// A database made before the counts by points were kept whole (or before they were kept at all)
// has them counted again from its games, once, in one transaction; the meta row `counted`
// says that it was done. Ranks are read from these counts alone. Servers starting at once on
// one PostgreSQL count in turn, and only the first counts.
bool count_days(Conn* c, bool pg, std::string* why) {
    Rows done;
    if (!c->run("SELECT value FROM meta WHERE key = 'counted'", {}, &done, why)) return false;
    if (!done.empty()) return true;
    if (!c->begin(why)) return false;
    bool ok = (!pg || c->run("SELECT pg_advisory_xact_lock(7417002)", {}, nullptr, why)) &&
              c->run("SELECT value FROM meta WHERE key = 'counted'", {}, &done, why);
    if (ok && done.empty())
        ok = c->run("DELETE FROM day_points", {}, nullptr, why) &&
             c->run("INSERT INTO day_points(date, points, games) SELECT date, points, COUNT(*) FROM games "
                    "WHERE removed = 0 GROUP BY date, points", {}, nullptr, why) &&
             c->run("INSERT INTO meta(key, value) VALUES('counted', '1')", {}, nullptr, why);
    if (ok) ok = c->run("COMMIT", {}, nullptr, why);
    return ok || rollback(c, why);
}

// Takes the writer's turn for a write outside the batches: the writer starts no batch while
// one waits for it, so that a stream of posts never keeps it out.
void take_turn(Store* s, std::unique_lock<std::mutex>* hold) {
    s->turns_wanted++;
    s->batch_done.wait(*hold, [s] { return !s->batch_at_work; });
    s->turns_wanted--;
    s->batch_at_work = true;
}

// The log's length, in pages, at which the copier copies it into the database. A page that many
// batches changed meanwhile is copied once, so the longer the log, the fewer pages a post costs
// the copy (most are the indexes' pages of random keys: the replay's hash, the name): some
// 130 MB of the disk for a third fewer bytes written a post.
constexpr int LOG_PAGES = 32000;
// What may be left to copy when the copier takes the writer's turn, to copy it with no batch at
// work so that the log starts again: the batches wait only for that little.
constexpr int LOG_LEFT_PAGES = 500;
// The copier's rounds at most before it takes the writer's turn, whatever is left, so that the
// log stays bounded when the batches write faster than it copies.
constexpr int LOG_ROUNDS = 8;

// Told by SQLite after each commit of the writer: the copier is woken once the log is long.
int log_grew(void* store, sqlite3*, const char*, int pages) {
    Store* s = static_cast<Store*>(store);
    s->log_pages = pages;
    if (pages >= s->log_length) {
        std::lock_guard<std::mutex> hold(s->queue_lock);  // never held while the writer commits
        s->log_long = true;
        s->copy_wanted.notify_one();
    }
    return SQLITE_OK;
}

// The copier: once the log is long, it copies it into the database while batches go on, and
// again what came meanwhile, until little is left; that little it copies in the writer's turn,
// so that the next batch starts the log again from its beginning. SQLite flushes the database
// only after a copy of the whole log, which the turn's is: the copier flushes each round's pages
// itself, so that the turn's flush has only the last little to write. A flush that fails stops
// the copies, and the store takes no more posts: the log keeps what the database may have lost.
// What is left when the store closes, SQLite copies as the last connection closes.
void copy_log(Store* s) {
    sqlite3* db = static_cast<SqliteConn*>(s->copier.get())->db;
    std::unique_lock<std::mutex> hold(s->queue_lock);
    for (;;) {
        s->copy_wanted.wait(hold, [s] { return s->log_long || s->copier_stopping; });
        if (s->copier_stopping) return;
        hold.unlock();
        int failed = 0;
        for (int round = 0; round < LOG_ROUNDS; round++) {
            int pages = 0, copied = 0;
            sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &pages, &copied);
            if (fdatasync(s->file.fd) != 0) {
                failed = errno;
                break;
            }
            if (s->log_pages - copied <= LOG_LEFT_PAGES) break;
        }
        hold.lock();
        if (failed) {
            if (s->sync_failed.empty())
                s->sync_failed = "can't flush " + s->file.path + " to the disk (" + strerror(failed) +
                                 "): the log still holds its games; stop the board and check the disk";
            return;
        }
        take_turn(s, &hold);
        hold.unlock();
        sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        hold.lock();
        s->log_long = false;
        s->batch_at_work = false;
        s->batch_done.notify_all();
    }
}

}  // namespace

static void write_batches(Store* s);
static void answer_posts(Store* s);
static void sync_posts(Store* s);

Store* store_open(const std::string& url, int connections, std::string* why) {
    std::unique_ptr<Store> s(new Store);
    bool pg = url.compare(0, 13, "postgresql://") == 0 || url.compare(0, 11, "postgres://") == 0;
    if (!pg && url.compare(0, 7, "sqlite:") != 0) {
        *why = "the database must be sqlite:PATH or postgresql://...";
        return nullptr;
    }
    std::string path = pg ? std::string() : url.substr(7);
    if (!pg && (path.empty() || !make_folder_of(path))) {
        *why = "can't make the folder of " + path;
        return nullptr;
    }
    // A file that is there is the board's database or nothing the board writes to; only a
    // path with no file gets a new one.
    bool create = false;
    if (!pg) {
        struct stat st;
        if (stat(path.c_str(), &st) != 0) {
            if (errno != ENOENT) {
                *why = "can't reach " + path + ": " + strerror(errno);
                return nullptr;
            }
            create = true;
        } else if (!S_ISREG(st.st_mode)) {
            *why = path + " is not a file: give the board the path of its database";
            return nullptr;
        } else if (st.st_size == 0) {
            *why = path + " is empty (0 bytes), not the board's database: put the database back, or remove the "
                          "empty file to start a new board; the board has not written to it";
            return nullptr;
        }
    }
    auto open = [&]() { return pg ? open_pg(url, why) : open_sqlite(path, create, why); };
    Conn* first = open();
    if (!first) {
        if (!pg && !create)
            *why = path + " can't be read as the board's database (" + *why +
                   "): restore it from a backup, or move it aside to start a new board; the board has not written to it";
        return nullptr;
    }
    s->all.emplace_back(first);
    if (!pg && !create && !sqlite_file_fit(first, path, why)) return nullptr;
    create = false;
    // Several servers may start on one PostgreSQL at once: the tables are made under a lock.
    if (pg && !first->run("SELECT pg_advisory_lock(7417001)", {}, nullptr, why)) return nullptr;
    bool made = run_all(first, pg ? pg_schema : sqlite_schema, why) && run_all(first, common_schema, why);
    if (pg) first->run("SELECT pg_advisory_unlock(7417001)", {}, nullptr, why);
    if (!made) return nullptr;
    Rows version;
    if (!first->run("SELECT value FROM meta WHERE key = 'version'", {}, &version, why)) return nullptr;
    if (version.size() == 1 && version[0][0] == "1") {
        if (pg && !first->run("SELECT pg_advisory_lock(7417001)", {}, nullptr, why)) return nullptr;
        bool moved = migrate_1_to_2(first, why);
        if (pg) first->run("SELECT pg_advisory_unlock(7417001)", {}, nullptr, why);
        if (!moved) return nullptr;
        version = {{"2"}};
    }
    if (version.size() != 1 || version[0][0] != "2") {
        *why = (pg ? std::string("the database") : path) + " holds tables of another version of the board";
        return nullptr;
    }
    if (!count_days(first, pg, why)) return nullptr;
    if (!races_schema(first, pg, why)) return nullptr;
    // SQLite's writer, the last, writes its log through the held log.
    const char* held_log = pg ? nullptr : sqlite_held_log();
    if (!pg && !held_log) {
        *why = "SQLite: can't add the board's file system for its log (out of memory)";
        return nullptr;
    }
    for (int i = 1; i < connections + (pg ? 0 : 1); i++) {
        Conn* c = pg || i < connections ? open() : open_sqlite(path, false, why, held_log);
        if (!c) return nullptr;
        s->all.emplace_back(c);
    }
    s->shared = pg;
    for (auto& c : s->all) s->idle.push_back(c.get());
    s->url = url;
    if (!pg) {
        s->writer.reset(s->idle.back());
        s->all.back().release();
        s->all.pop_back();
        s->idle.pop_back();
        Conn* watcher = open_sqlite(path, false, why);
        if (!watcher) return nullptr;
        s->watcher.reset(watcher);
        s->file.path = path;
        s->file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st;
        if (s->file.fd < 0 || fstat(s->file.fd, &st) != 0) {
            *why = "can't reach " + path + ": " + strerror(errno);
            return nullptr;
        }
        s->file.dev = st.st_dev;
        s->file.ino = st.st_ino;
        std::string ignored;
        file_still_ours(&s->file, &ignored);
        // The writer's commits are flushed by the syncer, on the log's own file, before any post
        // of them is answered (and by write_once for the host's writes): a commit is as durable
        // when it is answered as with synchronous=FULL, and the next batch runs meanwhile. The
        // held log writes a commit's frames at its flush and leaves the disk to the syncer; the
        // log's header and the checkpoints are flushed there, as they ask SQLITE_SYNC_FULL.
        std::string log = path + "-wal";
        s->log_fd = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
        if (s->log_fd < 0 || fstat(s->log_fd, &st) != 0 || !s->file.wal_seen || st.st_ino != s->file.wal_ino ||
            st.st_dev != s->file.wal_dev) {
            *why = "can't open " + log + ", the database's log: " + (s->log_fd < 0 ? strerror(errno) : "it moved");
            return nullptr;
        }
        if (!s->writer->run("PRAGMA checkpoint_fullfsync=ON", {}, nullptr, why)) return nullptr;
        s->copier.reset(open());
        if (!s->copier) return nullptr;
        s->log_length = LOG_PAGES;
        sqlite3_wal_hook(static_cast<SqliteConn*>(s->writer.get())->db, log_grew, s.get());
        Store* store = s.get();
        s->copying = std::thread([store] { copy_log(store); });
        s->writing = std::thread([store] { write_batches(store); });
        s->answering = std::thread([store] { answer_posts(store); });
        s->syncing = std::thread([store] { sync_posts(store); });
        // Named, so that a host's top and perf tell them apart.
        pthread_setname_np(s->copying.native_handle(), "board-copier");
        pthread_setname_np(s->writing.native_handle(), "board-writer");
        pthread_setname_np(s->answering.native_handle(), "board-answerer");
        pthread_setname_np(s->syncing.native_handle(), "board-syncer");
    } else {
        s->listener = std::thread(listen_for_changes, s.get());
    }
    return s.release();
}

void store_close(Store* store) {
    if (store->writing.joinable()) {
        {
            std::lock_guard<std::mutex> hold(store->queue_lock);
            store->writer_stopping = true;
        }
        store->batch_done.notify_all();
        store->writing.join();
        {
            std::lock_guard<std::mutex> hold(store->queue_lock);
            store->syncer_stopping = true;
        }
        store->unsynced_come.notify_one();
        store->syncing.join();
        {
            std::lock_guard<std::mutex> hold(store->queue_lock);
            store->answerer_stopping = true;
        }
        store->answers_come.notify_one();
        store->answering.join();
    }
    if (store->copying.joinable()) {
        {
            std::lock_guard<std::mutex> hold(store->queue_lock);
            store->copier_stopping = true;
        }
        store->copy_wanted.notify_one();
        store->copying.join();
    }
    delete store;
}

uint64_t store_generation(Store* store) {
    // SQLite's data_version moves whenever another connection, of any process, commits.
    if (store->watcher) {
        int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch()).count();
        constexpr int64_t WATCH_MS = 200;
        if (now - store->watched_ms.load() >= WATCH_MS) {
            std::unique_lock<std::mutex> hold(store->watching, std::try_to_lock);
            if (hold.owns_lock()) {
                store->watched_ms = now;
                Rows r;
                std::string why;
                if (store->watcher->run("PRAGMA data_version", {}, &r, &why) && !r.empty()) {
                    int64_t v = number(r[0][0]);
                    if (v != store->data_version) {
                        store->data_version = v;
                        store->generation++;
                    }
                }
            }
        }
    }
    return store->generation.load();
}

bool store_shared(Store* store) { return store->shared; }

void store_log_length(Store* store, int pages) { store->log_length = pages; }

// A game ranked before, into `standing`: POST_SAME under this name, POST_OTHERS under another,
// POST_REMOVED taken off; -1 when there is none, POST_FAILED on failure.
static int ranked_before(Conn* c, const Name& name, const std::string& replay_hash, Standing* standing,
                         std::string* why) {
    Rows before;
    if (!c->run("SELECT id, date, points, removed, name_key, name FROM games WHERE replay_hash = $1", {replay_hash},
                &before, why))
        return POST_FAILED;
    if (before.empty()) return -1;
    const auto& b = before[0];
    *standing = Standing{number(b[0]), (int32_t)number(b[1]), (int32_t)number(b[2]), 0, 0, 0, b[5]};
    if (b[3] != "0") return POST_REMOVED;
    return b[4] == name.key ? POST_SAME : POST_OTHERS;
}

// The game, unless its replay was ranked before (whoever sent it: a retry whose answer was
// lost gets the same answer), then the name's claim, inside a transaction that the caller
// begins and ends. Writes nothing unless it gives POST_ADDED.
static int post_steps(Conn* c, const Name& name, const std::string& token_hash, const std::string& new_token_hash,
                      const Verified& game, const std::string& replay_hash, Standing* standing, bool* claimed,
                      std::string* why) {
    *claimed = false;
    int before = ranked_before(c, name, replay_hash, standing, why);
    if (before != -1) return before;
    Rows held;
    if (!c->run("SELECT token_hash, banned, shown FROM names WHERE key = $1", {name.key}, &held, why))
        return POST_FAILED;
    if (held.empty()) {
        int64_t got;
        if (!c->add(c->writes->claim, {name.key, name.shown, new_token_hash}, &got, why)) return POST_FAILED;
        if (got == 0) return POST_NAME_TAKEN;  // claimed at this moment through another server
        *claimed = true;
    } else if (held[0][1] != "0") {
        return POST_BANNED;
    } else if (token_hash.empty() || held[0][0] != token_hash) {
        standing->name = held[0][2];
        return POST_NAME_TAKEN;
    }
    int64_t added;
    if (!c->add(c->writes->game,
                {replay_hash, name.key, name.shown, (int64_t)game.date, (int64_t)game.points, (int64_t)game.ticks,
                 game.link},
                &added, why))
        return POST_FAILED;
    if (added == 0) {
        // The same replay, sent through another server at this moment: the claim goes back.
        *claimed = false;
        int result = ranked_before(c, name, replay_hash, standing, why);
        return result == -1 ? POST_FAILED : result;
    }
    std::vector<Param> day = {(int64_t)game.date, (int64_t)game.points};
    if (!c->run(c->writes->count, day, nullptr, why) ||
        (c->writes->count_more && !c->run(c->writes->count_more, day, nullptr, why)))
        return POST_FAILED;
    *standing = Standing{added, game.date, game.points, 0, 0, 0, name.shown};
    return POST_ADDED;
}

// A post through `look` and one `add_*`: the usual post, a new game under a name held or
// free, in two round trips rather than a transaction's seven, each statement atomic by itself.
// -1, with nothing written, where it cannot answer for sure (a replay or a name that came
// between the two, or a failure): the caller then posts through `post_steps`, which answers
// every case.
static int post_quick(Conn* c, const Name& name, const std::string& token_hash, const std::string& new_token_hash,
                      const Verified& game, const std::string& replay_hash, Standing* standing, bool* claimed) {
    *claimed = false;
    Rows seen;
    std::string why;
    if (!c->run(c->writes->look, {replay_hash, name.key}, &seen, &why) || seen.size() != 1) return -1;
    const auto& r = seen[0];
    if (r[0] != "0") {
        *standing = Standing{number(r[0]), (int32_t)number(r[1]), (int32_t)number(r[2]), 0, 0, 0, r[5]};
        if (r[3] != "0") return POST_REMOVED;
        return r[4] == name.key ? POST_SAME : POST_OTHERS;
    }
    bool held = r[6] != "0";
    if (held && r[8] != "0") return POST_BANNED;
    if (held && (token_hash.empty() || r[7] != token_hash)) {
        standing->name = r[9];
        return POST_NAME_TAKEN;
    }
    std::vector<Param> row = {replay_hash,          name.key,           name.shown, (int64_t)game.date,
                              (int64_t)game.points, (int64_t)game.ticks, game.link};
    if (!held) row.push_back(new_token_hash);
    Rows added;
    if (!c->run(held ? c->writes->add_held : c->writes->add_claimed, row, &added, &why) || added.size() != 1)
        return -1;
    *claimed = !held;
    *standing = Standing{number(added[0][0]), game.date, game.points, 0, 0, 0, name.shown};
    return POST_ADDED;
}

// Where the game of `standing`'s date and points stands: its rank, the games that share it and
// the games of its day, from the day's counts by points alone, a few rows however many games
// the day holds.
static bool read_rank(Conn* c, Standing* standing, std::string* why) {
    Rows r;
    if (!c->run("SELECT COALESCE(SUM(games), 0), COALESCE(SUM(CASE WHEN points > $2 THEN games ELSE 0 END), 0), "
                "COALESCE(SUM(CASE WHEN points = $2 THEN games ELSE 0 END), 0) FROM day_points WHERE date = $1",
                {(int64_t)standing->date, (int64_t)standing->points}, &r, why) ||
        r.empty())
        return false;
    standing->of = number(r[0][0]);
    standing->rank = number(r[0][1]) + 1;
    standing->tied = number(r[0][2]);
    return true;
}

// One post waiting for SQLite's writer.
struct Post {
    const Name* name;
    const std::string* token_hash;
    const std::string* new_token_hash;
    const Verified* game;
    const std::string* replay_hash;
    Standing standing;
    bool claimed;
    int result;
    std::string why;
    std::mutex lock;                   // guards `done`
    bool done;
    std::condition_variable answered;  // `done` was set
};

// A date's counts by points, as (points, games): read once a batch, and walked by every post
// of the batch on that date.
typedef std::vector<std::pair<int64_t, int64_t>> DayCounts;

// Where `standing`'s game stands, from its date's counts by points.
static void rank_from(const DayCounts& counts, Standing* standing) {
    standing->of = standing->rank = standing->tied = 0;
    for (const auto& count : counts) {
        standing->of += count.second;
        if (count.first > standing->points) standing->rank += count.second;
        else if (count.first == standing->points) standing->tied += count.second;
    }
    standing->rank++;
}

// One batch on SQLite's writer: every post's steps in one transaction, each ranked from its
// date's counts as they will stand at the commit (read once a date, however many posts share
// it), then one commit. False, with nothing of it kept, when any step failed.
static bool run_batch(Store* s, const std::vector<Post*>& batch, std::string* why) {
    {
        std::lock_guard<std::mutex> hold(s->queue_lock);
        if (!s->sync_failed.empty()) {
            *why = s->sync_failed;
            return false;
        }
    }
    Conn* c = s->writer.get();
    if (!c->begin(why)) return false;
    bool ok = true;
    for (size_t i = 0; ok && i < batch.size(); i++) {
        Post* p = batch[i];
        p->result = post_steps(c, *p->name, *p->token_hash, *p->new_token_hash, *p->game, *p->replay_hash,
                               &p->standing, &p->claimed, &p->why);
        if (p->result == POST_FAILED) {
            *why = p->why;
            ok = false;
        }
    }
    std::map<int32_t, DayCounts> days;
    for (size_t i = 0; ok && i < batch.size(); i++) {
        Post* p = batch[i];
        if (p->result != POST_ADDED && p->result != POST_SAME && p->result != POST_OTHERS) continue;
        auto day = days.find(p->standing.date);
        if (day == days.end()) {
            day = days.emplace(p->standing.date, DayCounts()).first;
            Rows counts;
            ok = c->run("SELECT points, games FROM day_points WHERE date = $1", {(int64_t)p->standing.date},
                        &counts, why);
            for (const auto& row : counts) day->second.emplace_back(number(row[0]), number(row[1]));
        }
        rank_from(day->second, &p->standing);
    }
    // Nothing is acknowledged into a file that the next start would not read.
    if (ok && !file_still_ours(&s->file, why)) ok = false;
    if (ok && !c->run("COMMIT", {}, nullptr, why)) ok = false;
    if (!ok) rollback(c, why);
    return ok;
}

// SQLite's writer, a thread of its own: it takes every post waiting as one batch, runs it in
// one transaction and one commit, and hands it to the syncer, then takes those that came
// meanwhile. Under load many posts share one flush of the disk; alone a post is its own batch,
// so nothing waits for a timer. A failure fails the whole batch, and nothing of it is kept.
static void write_batches(Store* s) {
    std::vector<Post*> batch;
    std::unique_lock<std::mutex> hold(s->queue_lock);
    for (;;) {
        // A batch does not wait for the flush of the one before: the flush after takes in every
        // commit made while the disk flushed, so that a post waits for one flush at most, not for
        // the flush before its batch as well.
        s->batch_done.wait(hold, [s] {
            return (!s->queue.empty() && !s->batch_at_work && s->turns_wanted == 0) ||
                   (s->writer_stopping && s->queue.empty());
        });
        if (s->queue.empty()) break;
        s->batch_at_work = true;
        batch.clear();
        batch.swap(s->queue);
        hold.unlock();
        std::string why;
        bool ok = run_batch(s, batch, &why);
        if (!ok) {
            for (Post* p : batch) {
                p->result = POST_FAILED;
                p->claimed = false;
                p->why = why;
            }
        }
        hold.lock();
        // A batch committed waits for the flush of the log; one rolled back is answered at once.
        std::vector<Post*>& next = ok ? s->unsynced : s->answers;
        next.insert(next.end(), batch.begin(), batch.end());
        (ok ? s->unsynced_come : s->answers_come).notify_one();
        s->batch_at_work = false;
        if (s->turns_wanted > 0) s->batch_done.notify_all();
    }
}

// Flushes the log (fdatasync), false with why when it failed: then nothing written since may be
// on the disk, so that the store takes no more writes until the host has looked.
static bool sync_log(Store* s, std::string* why) {
    if (fdatasync(s->log_fd) == 0) return true;
    *why = "can't flush " + s->file.path + "-wal to the disk (" + strerror(errno) +
           "): the games since the last flush may be lost; stop the board and check the disk";
    return false;
}

// The syncer: flushes the log for every post committed since its last flush, then hands them to
// the answerer. A failed flush fails them, and every post after it.
static void sync_posts(Store* s) {
    std::vector<Post*> committed;
    std::unique_lock<std::mutex> hold(s->queue_lock);
    for (;;) {
        s->unsynced_come.wait(hold, [s] { return !s->unsynced.empty() || s->syncer_stopping; });
        if (s->unsynced.empty()) return;
        committed.clear();
        committed.swap(s->unsynced);
        bool failed_before = !s->sync_failed.empty();
        hold.unlock();
        std::string why;
        bool ok = !failed_before && sync_log(s, &why);
        hold.lock();
        if (!ok && !failed_before) s->sync_failed = why;
        for (Post* p : committed) {
            if (ok) continue;
            p->result = POST_FAILED;
            p->claimed = false;
            p->why = s->sync_failed;
        }
        s->answers.insert(s->answers.end(), committed.begin(), committed.end());
        s->answers_come.notify_one();
    }
}

// Wakes each post of a batch done: a wake-up is a system call, and the writer goes on to the
// next batch meanwhile. It stops once the writer has stopped and every post is answered.
static void answer_posts(Store* s) {
    std::vector<Post*> done;
    std::unique_lock<std::mutex> hold(s->queue_lock);
    for (;;) {
        s->answers_come.wait(hold, [s] { return !s->answers.empty() || s->answerer_stopping; });
        if (s->answers.empty()) return;
        done.clear();
        done.swap(s->answers);
        hold.unlock();
        for (Post* p : done) {
            // Under the post's own lock: it cannot return, and free it, while it is notified.
            std::lock_guard<std::mutex> mine(p->lock);
            p->done = true;
            p->answered.notify_one();
        }
        hold.lock();
    }
}

// Queues a post for SQLite's writer and waits for its answer.
static void post_batched(Store* s, Post* post) {
    {
        std::lock_guard<std::mutex> hold(s->queue_lock);
        s->queue.push_back(post);
        if (s->queue.size() == 1) s->batch_done.notify_all();
    }
    std::unique_lock<std::mutex> mine(post->lock);
    post->answered.wait(mine, [post] { return post->done; });
}

int store_post(Store* store, const Name& name, const std::string& token_hash, const std::string& new_token_hash,
               const Verified& game, const std::string& replay_hash, Standing* standing, bool* claimed,
               std::string* why) {
    if (store->writer) {
        // Ranked in its batch, as its commit left the day.
        Post post = {&name, &token_hash, &new_token_hash, &game, &replay_hash, Standing{}, false, POST_FAILED,
                     std::string(), {}, false, {}};
        post_batched(store, &post);
        if (post.result == POST_ADDED || post.claimed) store->generation++;
        *standing = post.standing;
        *claimed = post.claimed;
        *why = post.why;
        return post.result;
    }
    Lease lease(store);
    Conn* c = lease.conn;
    int result = c->writes->look
                     ? post_quick(c, name, token_hash, new_token_hash, game, replay_hash, standing, claimed)
                     : -1;
    if (result == -1) {
        if (!c->begin(why)) return POST_FAILED;
        result = post_steps(c, name, token_hash, new_token_hash, game, replay_hash, standing, claimed, why);
        if (result != POST_ADDED) {
            rollback(c, why);
        } else if (!c->run("COMMIT", {}, nullptr, why)) {
            rollback(c, why);
            result = POST_FAILED;
        }
    }
    if (result == POST_ADDED || *claimed) store->generation++;
    if (result != POST_ADDED && result != POST_SAME && result != POST_OTHERS) return result;
    // The rank is read after the commit, so that no other post waits on its counts meanwhile.
    return read_rank(c, standing, why) ? result : POST_FAILED;
}

bool store_rank(Store* store, int64_t id, int32_t date, int32_t points, Standing* standing, std::string* why) {
    standing->id = id;
    standing->date = date;
    standing->points = points;
    Lease lease(store);
    return read_rank(lease.conn, standing, why);
}

bool store_table(Store* store, int32_t date, int limit, std::vector<GameRow>* rows, std::string* why) {
    Lease lease(store);
    Rows r;
    bool ok = date != 0 ? lease.conn->run("SELECT id, name, date, points, ticks FROM games WHERE date = $1 AND "
                                          "removed = 0 ORDER BY points DESC, id LIMIT $2",
                                          {(int64_t)date, (int64_t)limit}, &r, why)
                        : lease.conn->run("SELECT id, name, date, points, ticks FROM games WHERE removed = 0 "
                                          "ORDER BY points DESC, id LIMIT $1",
                                          {(int64_t)limit}, &r, why);
    if (!ok) return false;
    rows->clear();
    for (auto& x : r)
        rows->push_back(GameRow{number(x[0]), x[1], (int32_t)number(x[2]), (int32_t)number(x[3]),
                                (int32_t)number(x[4]), std::string()});
    return true;
}

int store_game(Store* store, int64_t id, GameRow* row, std::string* why) {
    Lease lease(store);
    Rows r;
    if (!lease.conn->run("SELECT id, name, date, points, ticks, replay FROM games WHERE id = $1 AND removed = 0",
                         {id}, &r, why))
        return -1;
    if (r.empty()) return 0;
    *row = GameRow{number(r[0][0]), r[0][1], (int32_t)number(r[0][2]), (int32_t)number(r[0][3]),
                   (int32_t)number(r[0][4]), r[0][5]};
    return 1;
}

// Runs one write outside a request: the host's --remove and --ban. On SQLite it takes the
// writer's turn as a batch does.
template <typename F>
static bool write_once(Store* store, F f, std::string* why) {
    std::unique_ptr<Lease> lease;
    Conn* c;
    if (store->writer) {
        std::unique_lock<std::mutex> hold(store->queue_lock);
        take_turn(store, &hold);
        c = store->writer.get();
    } else {
        lease.reset(new Lease(store));
        c = lease->conn;
    }
    bool ok = c->begin(why);
    if (ok && !f(c)) ok = rollback(c, why);
    // Every other server on a shared database hears of it at its commit.
    if (ok && store->shared && !c->run("SELECT pg_notify('murvo_board', '')", {}, nullptr, why)) ok = rollback(c, why);
    if (ok && store->writer && !file_still_ours(&store->file, why)) ok = rollback(c, why);
    if (ok && !c->run("COMMIT", {}, nullptr, why)) ok = rollback(c, why);
    // SQLite's writer commits without flushing: the host is told it is done once it is on the disk.
    if (ok && store->writer && !sync_log(store, why)) {
        std::lock_guard<std::mutex> hold(store->queue_lock);
        store->sync_failed = *why;
        ok = false;
    }
    if (ok) store->generation++;
    if (store->writer) {
        std::lock_guard<std::mutex> hold(store->queue_lock);
        store->batch_at_work = false;
        store->batch_done.notify_all();
    }
    return ok;
}

// Takes games just taken off (rows of date, points) out of their dates' counts.
static bool uncount(Conn* c, const Rows& off, std::string* why) {
    for (const auto& g : off)
        if (!c->run("UPDATE day_points SET games = games - 1 WHERE date = $1 AND points = $2",
                    {number(g[0]), number(g[1])}, nullptr, why))
            return false;
    return true;
}

int store_remove(Store* store, int64_t id, std::string* why) {
    bool found = false;
    bool ok = write_once(store, [&](Conn* c) {
        Rows r;
        if (!c->run("UPDATE games SET removed = 1 WHERE id = $1 AND removed = 0 RETURNING date, points", {id}, &r, why))
            return false;
        found = !r.empty();
        return uncount(c, r, why);
    }, why);
    return ok ? (found ? 1 : 0) : -1;
}

bool store_ban(Store* store, const Name& name, int64_t* games, std::string* why) {
    return write_once(store, [&](Conn* c) {
        Rows r;
        if (!c->run("INSERT INTO names(key, shown, token_hash, banned) VALUES($1, $2, '', 1) "
                    "ON CONFLICT(key) DO UPDATE SET banned = 1",
                    {name.key, name.shown}, nullptr, why) ||
            !c->run("UPDATE games SET removed = 1 WHERE name_key = $1 AND removed = 0 RETURNING date, points", {name.key},
                    &r, why))
            return false;
        *games = (int64_t)r.size();
        return uncount(c, r, why);
    }, why);
}

// Live races: each race kept whole in one row, both seats' names by their keys, and the names'
// claims through the same names table as the games'.

// The races' table, added beside version 2's tables; its own version row says which form it
// has, so that a board that knows no races still reads the rest.
static bool races_schema(Conn* c, bool pg, std::string* why) {
    const char* table =
        pg ? "CREATE TABLE IF NOT EXISTS races(id BIGSERIAL PRIMARY KEY, at BIGINT NOT NULL, date INTEGER NOT NULL, "
             "seed BIGINT NOT NULL, key0 TEXT NOT NULL, name0 TEXT NOT NULL, key1 TEXT NOT NULL, name1 TEXT NOT NULL, "
             "points0 INTEGER NOT NULL, points1 INTEGER NOT NULL, winner INTEGER NOT NULL, link TEXT NOT NULL)"
           : "CREATE TABLE IF NOT EXISTS races(id INTEGER PRIMARY KEY AUTOINCREMENT, at INTEGER NOT NULL, "
             "date INTEGER NOT NULL, seed INTEGER NOT NULL, key0 TEXT NOT NULL, name0 TEXT NOT NULL, key1 TEXT NOT NULL, "
             "name1 TEXT NOT NULL, points0 INTEGER NOT NULL, points1 INTEGER NOT NULL, winner INTEGER NOT NULL, "
             "link TEXT NOT NULL)";
    const char* const statements[] = {
        table,
        "CREATE INDEX IF NOT EXISTS races_by_key0 ON races(key0, id)",
        "CREATE INDEX IF NOT EXISTS races_by_key1 ON races(key1, id)",
        "INSERT INTO meta(key, value) VALUES('races', '1') ON CONFLICT(key) DO NOTHING",
        nullptr};
    if (pg && !c->run("SELECT pg_advisory_lock(7417001)", {}, nullptr, why)) return false;
    bool made = run_all(c, statements, why);
    if (pg) c->run("SELECT pg_advisory_unlock(7417001)", {}, nullptr, why);
    if (!made) return false;
    Rows version;
    if (!c->run("SELECT value FROM meta WHERE key = 'races'", {}, &version, why)) return false;
    if (version.size() != 1 || version[0][0] != "1") {
        *why = "the database holds races of another version of the board";
        return false;
    }
    return true;
}

int store_claim(Store* store, const Name& name, const std::string& token_hash, const std::string& new_token_hash,
                std::string* held_as, std::string* why) {
    int result = CLAIM_FAILED;
    bool ok = write_once(store, [&](Conn* c) {
        Rows held;
        if (!c->run("SELECT token_hash, banned, shown FROM names WHERE key = $1", {name.key}, &held, why)) return false;
        if (held.empty()) {
            Rows got;
            if (!c->run("INSERT INTO names(key, shown, token_hash, banned) VALUES($1, $2, $3, 0) "
                        "ON CONFLICT(key) DO NOTHING RETURNING key",
                        {name.key, name.shown, new_token_hash}, &got, why))
                return false;
            result = got.empty() ? CLAIM_TAKEN : CLAIM_NEW;
        } else if (held[0][1] != "0") {
            result = CLAIM_BANNED;
        } else if (token_hash.empty() || held[0][0] != token_hash) {
            *held_as = held[0][2];
            result = CLAIM_TAKEN;
        } else {
            *held_as = held[0][2];
            result = CLAIM_HELD;
        }
        return true;
    }, why);
    return ok ? result : CLAIM_FAILED;
}

bool store_race_add(Store* store, const RaceRow& race, int64_t* id, std::string* why) {
    return write_once(store, [&](Conn* c) {
        Rows added;
        if (!c->run("INSERT INTO races(at, date, seed, key0, name0, key1, name1, points0, points1, winner, link) "
                    "VALUES($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11) RETURNING id",
                    {race.at, (int64_t)race.date, (int64_t)race.seed, race.keys[0], race.names[0], race.keys[1],
                     race.names[1], (int64_t)race.points[0], (int64_t)race.points[1], (int64_t)race.winner, race.link},
                    &added, why) ||
            added.empty())
            return false;
        *id = number(added[0][0]);
        return true;
    }, why);
}

// Each race as two lines, one a seat, with what it was for that seat's name.
static const char RACE_SEATS[] =
    "SELECT key0 AS k, CASE WHEN winner = 0 THEN 1 ELSE 0 END AS w, CASE WHEN winner = 1 THEN 1 ELSE 0 END AS l, "
    "CASE WHEN winner = -1 THEN 1 ELSE 0 END AS d FROM races UNION ALL "
    "SELECT key1, CASE WHEN winner = 1 THEN 1 ELSE 0 END, CASE WHEN winner = 0 THEN 1 ELSE 0 END, "
    "CASE WHEN winner = -1 THEN 1 ELSE 0 END FROM races";

bool store_race_table(Store* store, int limit, std::vector<RaceLine>* lines, std::string* why) {
    Lease lease(store);
    Rows r;
    std::string sql = std::string("SELECT n.shown, SUM(x.w), SUM(x.l), SUM(x.d) FROM (") + RACE_SEATS +
                      ") x JOIN names n ON n.key = x.k WHERE n.banned = 0 GROUP BY x.k, n.shown "
                      "ORDER BY SUM(x.w) DESC, SUM(x.d) DESC, SUM(x.l), x.k LIMIT $1";
    // The statement is prepared once per connection by its text's address: it must be one literal.
    static const std::string text = sql;
    if (!lease.conn->run(text.c_str(), {(int64_t)limit}, &r, why)) return false;
    lines->clear();
    for (auto& x : r) lines->push_back(RaceLine{x[0], number(x[1]), number(x[2]), number(x[3])});
    return true;
}

int store_races_of(Store* store, const Name& name, int limit, RaceLine* line, std::vector<RaceRow>* last,
                   std::string* why) {
    Lease lease(store);
    Rows shown, counts, rows;
    if (!lease.conn->run("SELECT shown FROM names WHERE key = $1 AND banned = 0", {name.key}, &shown, why))
        return -1;
    if (shown.empty()) return 0;
    static const std::string count_sql =
        std::string("SELECT COALESCE(SUM(x.w), 0), COALESCE(SUM(x.l), 0), COALESCE(SUM(x.d), 0) FROM (") +
        RACE_SEATS + ") x WHERE x.k = $1";
    if (!lease.conn->run(count_sql.c_str(), {name.key}, &counts, why) || counts.empty()) return -1;
    *line = RaceLine{shown[0][0], number(counts[0][0]), number(counts[0][1]), number(counts[0][2])};
    if (!lease.conn->run("SELECT id, at, date, seed, key0, name0, key1, name1, points0, points1, winner, link FROM races "
                         "WHERE key0 = $1 OR key1 = $1 ORDER BY id DESC LIMIT $2",
                         {name.key, (int64_t)limit}, &rows, why))
        return -1;
    last->clear();
    for (auto& x : rows)
        last->push_back(RaceRow{number(x[0]), number(x[1]), (int32_t)number(x[2]), (uint32_t)number(x[3]),
                                {x[4], x[6]}, {x[5], x[7]}, {(int32_t)number(x[8]), (int32_t)number(x[9])},
                                (int32_t)number(x[10]), x[11]});
    return 1;
}
