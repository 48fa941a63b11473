// The board's database: one connection type for SQLite and one for PostgreSQL, a pool of
// them, and the board's statements, written once for both.
#include "board/store.h"

#include <libpq-fe.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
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

// One connection to the database, used by one thread at a time.
struct Conn {
    virtual ~Conn() {}
    // Runs one statement with its parameters, its rows (as text) into `rows` when given.
    virtual bool run(const char* sql, const std::vector<Param>& params, Rows* rows, std::string* why) = 0;
    // Starts a transaction that writes.
    virtual bool begin(std::string* why) = 0;
};

struct SqliteConn : Conn {
    sqlite3* db = nullptr;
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

    bool begin(std::string* why) override { return run("BEGIN IMMEDIATE", {}, nullptr, why); }
};

struct PgConn : Conn {
    PGconn* pg = nullptr;

    ~PgConn() override { PQfinish(pg); }

    bool run(const char* sql, const std::vector<Param>& params, Rows* rows, std::string* why) override {
        if (PQstatus(pg) != CONNECTION_OK) PQreset(pg);
        std::vector<std::string> texts;
        texts.reserve(params.size());
        for (const Param& p : params) texts.push_back(p.is_text ? p.text : std::to_string(p.number));
        std::vector<const char*> values;
        for (const std::string& t : texts) values.push_back(t.c_str());
        PGresult* res =
            PQexecParams(pg, sql, (int)values.size(), nullptr, values.data(), nullptr, nullptr, 0);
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
    "INSERT INTO meta(key, value) VALUES('version', '1') ON CONFLICT(key) DO NOTHING",
    nullptr};

}  // namespace

struct Store {
    bool shared = false;                   // PostgreSQL: other servers may write too
    std::mutex lock;                       // guards `idle`
    std::condition_variable freed;
    std::vector<std::unique_ptr<Conn>> all;
    std::vector<Conn*> idle;
    std::unique_ptr<Conn> writer;          // SQLite's one writer; null for PostgreSQL
    std::mutex queue_lock;                 // guards `queue` and `batch_at_work`
    std::condition_variable batch_done;
    std::vector<struct Post*> queue;       // posts waiting for the next batch
    bool batch_at_work = false;            // `writer` is at work, on a batch or a host's write
    std::atomic<uint64_t> generation{0};
    // SQLite's log is copied into the database by a thread of its own, so that no batch waits
    // for that copy and its flush; guarded by `queue_lock`.
    std::unique_ptr<Conn> copier;
    std::thread copying;
    std::condition_variable copy_wanted;
    bool log_long = false;                 // the log passed its length since the last copy
    int log_pages = 0;                     // the log's length at the last commit
    bool stopping = false;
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

Conn* open_sqlite(const std::string& path, std::string* why) {
    auto* c = new SqliteConn;
    if (sqlite3_open_v2(path.c_str(), &c->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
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
    return c;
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

// The log's length, in pages, past which the copier copies it into the database.
constexpr int LOG_PAGES = 1000;
// The length past which the copier takes the writer's turn for a moment, to copy the little
// that is left with no batch at work, so that the log starts again and stays bounded.
constexpr int LOG_RESTART_PAGES = 8 * LOG_PAGES;

// Told by SQLite after each commit of the writer: the copier is woken once the log is long.
int log_grew(void* store, sqlite3*, const char*, int pages) {
    Store* s = static_cast<Store*>(store);
    if (pages >= LOG_PAGES) {
        std::lock_guard<std::mutex> hold(s->queue_lock);  // never held while the writer commits
        s->log_long = true;
        s->log_pages = pages;
        s->copy_wanted.notify_one();
    }
    return SQLITE_OK;
}

// The copier: copies the log into the database while batches go on, then once more in the
// writer's turn, when only what came meanwhile is left, so that the next batch starts the log
// again from its beginning. What is left when the store closes, SQLite copies as the last
// connection closes.
void copy_log(Store* s) {
    sqlite3* db = static_cast<SqliteConn*>(s->copier.get())->db;
    std::unique_lock<std::mutex> hold(s->queue_lock);
    for (;;) {
        s->copy_wanted.wait(hold, [s] { return s->log_long || s->stopping; });
        if (s->stopping) return;
        s->log_long = false;
        hold.unlock();
        sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        hold.lock();
        if (s->log_pages < LOG_RESTART_PAGES) continue;
        s->batch_done.wait(hold, [s] { return !s->batch_at_work; });
        s->batch_at_work = true;
        hold.unlock();
        sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        hold.lock();
        s->batch_at_work = false;
        s->batch_done.notify_all();
    }
}

}  // namespace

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
    auto open = [&]() { return pg ? open_pg(url, why) : open_sqlite(path, why); };
    Conn* first = open();
    if (!first) return nullptr;
    s->all.emplace_back(first);
    // Several servers may start on one PostgreSQL at once: the tables are made under a lock.
    if (pg && !first->run("SELECT pg_advisory_lock(7417001)", {}, nullptr, why)) return nullptr;
    bool made = run_all(first, pg ? pg_schema : sqlite_schema, why) && run_all(first, common_schema, why);
    if (pg) first->run("SELECT pg_advisory_unlock(7417001)", {}, nullptr, why);
    if (!made) return nullptr;
    Rows version;
    if (!first->run("SELECT value FROM meta WHERE key = 'version'", {}, &version, why)) return nullptr;
    if (version.size() != 1 || version[0][0] != "1") {
        *why = "the database holds tables of another version of the board";
        return nullptr;
    }
    if (!count_days(first, pg, why)) return nullptr;
    for (int i = 1; i < connections + (pg ? 0 : 1); i++) {
        Conn* c = open();
        if (!c) return nullptr;
        s->all.emplace_back(c);
    }
    s->shared = pg;
    for (auto& c : s->all) s->idle.push_back(c.get());
    if (!pg) {
        s->writer.reset(s->idle.back());
        s->all.back().release();
        s->all.pop_back();
        s->idle.pop_back();
        s->copier.reset(open());
        if (!s->copier) return nullptr;
        sqlite3_wal_hook(static_cast<SqliteConn*>(s->writer.get())->db, log_grew, s.get());
        Store* store = s.get();
        s->copying = std::thread([store] { copy_log(store); });
    }
    return s.release();
}

void store_close(Store* store) {
    if (store->copying.joinable()) {
        {
            std::lock_guard<std::mutex> hold(store->queue_lock);
            store->stopping = true;
        }
        store->copy_wanted.notify_one();
        store->copying.join();
    }
    delete store;
}

uint64_t store_generation(Store* store) { return store->generation.load(); }

bool store_shared(Store* store) { return store->shared; }

// A replay ranked before, into `standing`: POST_SAME or POST_REMOVED; -1 when there is none,
// POST_FAILED on failure.
static int ranked_before(Conn* c, const std::string& replay_hash, Standing* standing, std::string* why) {
    Rows before;
    if (!c->run("SELECT id, date, points, removed FROM games WHERE replay_hash = $1", {replay_hash}, &before, why))
        return POST_FAILED;
    if (before.empty()) return -1;
    *standing = Standing{number(before[0][0]), (int32_t)number(before[0][1]), (int32_t)number(before[0][2]), 0, 0, 0};
    return before[0][3] != "0" ? POST_REMOVED : POST_SAME;
}

// The game, unless its replay was ranked before (whoever sent it: a retry whose answer was
// lost gets the same answer), then the name's claim, inside a transaction that the caller
// begins and ends. Writes nothing unless it gives POST_ADDED.
static int post_steps(Conn* c, const Name& name, const std::string& token_hash, const std::string& new_token_hash,
                      const Verified& game, const std::string& replay_hash, Standing* standing, bool* claimed,
                      std::string* why) {
    *claimed = false;
    int before = ranked_before(c, replay_hash, standing, why);
    if (before != -1) return before;
    Rows held;
    if (!c->run("SELECT token_hash, banned FROM names WHERE key = $1", {name.key}, &held, why)) return POST_FAILED;
    if (held.empty()) {
        Rows got;
        if (!c->run("INSERT INTO names(key, shown, token_hash, banned) VALUES($1, $2, $3, 0) "
                    "ON CONFLICT(key) DO NOTHING RETURNING key",
                    {name.key, name.shown, new_token_hash}, &got, why))
            return POST_FAILED;
        if (got.empty()) return POST_NAME_TAKEN;  // claimed at this moment through another server
        *claimed = true;
    } else if (held[0][1] != "0") {
        return POST_BANNED;
    } else if (token_hash.empty() || held[0][0] != token_hash) {
        return POST_NAME_TAKEN;
    }
    Rows added;
    if (!c->run("INSERT INTO games(replay_hash, name_key, name, date, points, ticks, replay, removed) "
                "VALUES($1, $2, $3, $4, $5, $6, $7, 0) ON CONFLICT(replay_hash) DO NOTHING RETURNING id",
                {replay_hash, name.key, name.shown, (int64_t)game.date, (int64_t)game.points, (int64_t)game.ticks,
                 game.link},
                &added, why))
        return POST_FAILED;
    if (added.empty()) {
        // The same replay, sent through another server at this moment: the claim goes back.
        *claimed = false;
        int result = ranked_before(c, replay_hash, standing, why);
        return result == -1 ? POST_FAILED : result;
    }
    if (!c->run("INSERT INTO day_points(date, points, games) VALUES($1, $2, 1) "
                "ON CONFLICT(date, points) DO UPDATE SET games = day_points.games + 1",
                {(int64_t)game.date, (int64_t)game.points}, nullptr, why))
        return POST_FAILED;
    *standing = Standing{number(added[0][0]), game.date, game.points, 0, 0, 0};
    return POST_ADDED;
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
    bool done;
};

// SQLite's writer: whichever post finds no batch at work takes every post waiting, runs them
// in one transaction and one commit, and hands each its answer. Under load many posts share
// one flush of the disk; alone a post is its own batch. A failure fails the whole batch, and
// nothing of it is kept.
static void post_batched(Store* s, Post* post) {
    std::unique_lock<std::mutex> hold(s->queue_lock);
    s->queue.push_back(post);
    while (!post->done) {
        if (s->batch_at_work) {
            s->batch_done.wait(hold);
            continue;
        }
        s->batch_at_work = true;
        std::vector<Post*> batch;
        batch.swap(s->queue);
        hold.unlock();
        Conn* c = s->writer.get();
        std::string why;
        bool ok = c->begin(&why);
        for (size_t i = 0; ok && i < batch.size(); i++) {
            Post* p = batch[i];
            p->result = post_steps(c, *p->name, *p->token_hash, *p->new_token_hash, *p->game, *p->replay_hash,
                                   &p->standing, &p->claimed, &p->why);
            if (p->result == POST_FAILED) {
                why = p->why;
                ok = false;
            }
        }
        if (ok && !c->run("COMMIT", {}, nullptr, &why)) ok = false;
        if (!ok) rollback(c, &why);
        hold.lock();
        for (Post* p : batch) {
            if (!ok) {
                p->result = POST_FAILED;
                p->claimed = false;
                p->why = why;
            }
            p->done = true;
        }
        s->batch_at_work = false;
        s->batch_done.notify_all();
    }
}

int store_post(Store* store, const Name& name, const std::string& token_hash, const std::string& new_token_hash,
               const Verified& game, const std::string& replay_hash, Standing* standing, bool* claimed,
               std::string* why) {
    int result;
    if (store->writer) {
        Post post = {&name, &token_hash, &new_token_hash, &game, &replay_hash, Standing{}, false, POST_FAILED,
                     std::string(), false};
        post_batched(store, &post);
        result = post.result;
        *standing = post.standing;
        *claimed = post.claimed;
        *why = post.why;
    } else {
        Lease lease(store);
        Conn* c = lease.conn;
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
    if (result != POST_ADDED && result != POST_SAME) return result;
    // The rank is read after the commit, outside the writer's turn, from the date's counts by
    // points alone: a few rows however many games the date holds.
    Lease lease(store);
    Rows r;
    if (!lease.conn->run("SELECT COALESCE(SUM(games), 0), COALESCE(SUM(CASE WHEN points > $2 THEN games ELSE 0 END), 0), "
                         "COALESCE(SUM(CASE WHEN points = $2 THEN games ELSE 0 END), 0) FROM day_points WHERE date = $1",
                         {(int64_t)standing->date, (int64_t)standing->points}, &r, why) ||
        r.empty())
        return POST_FAILED;
    standing->of = number(r[0][0]);
    standing->rank = number(r[0][1]) + 1;
    standing->tied = number(r[0][2]);
    return result;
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
        store->batch_done.wait(hold, [store] { return !store->batch_at_work; });
        store->batch_at_work = true;
        c = store->writer.get();
    } else {
        lease.reset(new Lease(store));
        c = lease->conn;
    }
    bool ok = c->begin(why);
    if (ok && !f(c)) ok = rollback(c, why);
    if (ok && !c->run("COMMIT", {}, nullptr, why)) ok = rollback(c, why);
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
