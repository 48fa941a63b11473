// The board's database: the games it ranked and the names claimed, in SQLite or PostgreSQL
// behind one set of functions. Every statement is parameterised; a write is answered only
// once the database has it on disk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board/names.h"
#include "board/verify.h"

struct Store;

// A ranked game as the tables and the game's own page show it.
struct GameRow {
    int64_t id;
    std::string name;
    int32_t date;
    int32_t points;
    int32_t ticks;
    std::string link;  // filled by store_game only
};

// Where a game stands on its day's table.
struct Standing {
    int64_t id;
    int32_t date;
    int32_t points;
    int64_t rank;      // 1 + the games of that date with more points: games of equal points share it
    int64_t tied;      // the games of that date that share this rank, this one among them
    int64_t of;        // the games ranked on that date
    std::string name;  // the name it is ranked under, as kept
};

// What store_post did.
enum : int {
    POST_ADDED = 0,       // a new game, ranked
    POST_SAME = 1,        // the same replay was ranked before: nothing added
    POST_NAME_TAKEN = 2,  // the name (or one like it, in `standing`'s name) is another player's: no token, or the wrong one
    POST_BANNED = 3,      // the name is banned
    POST_REMOVED = 4,     // the same replay was ranked before and taken off the tables
    POST_FAILED = 5,      // the database failed: see `why`
    POST_OTHERS = 6,      // the same game is ranked under another name, in `standing`: nothing added
};

// Opens (and makes, the first time) the database of `url`: "sqlite:PATH" or
// "postgresql://…", with `connections` for requests at once (a request waits for one when all
// are taken); null with `why` on failure.
Store* store_open(const std::string& url, int connections, std::string* why);

// Closes the database.
void store_close(Store* store);

// Ranks a verified game under `name`. A name nobody holds is claimed with `new_token_hash`
// (`*claimed` set); a name held is taken only with the hash of its token in `token_hash`.
// `replay_hash` is the game's identity, which tells one game from another however its link is
// dressed. Fills `standing` for POST_ADDED, POST_SAME and POST_OTHERS.
int store_post(Store* store, const Name& name, const std::string& token_hash, const std::string& new_token_hash,
               const Verified& game, const std::string& replay_hash, Standing* standing, bool* claimed,
               std::string* why);

// The best `limit` games of `date`, or of every date when `date` is 0, best first; equal
// points put the game sent first first.
bool store_table(Store* store, int32_t date, int limit, std::vector<GameRow>* rows, std::string* why);

// Counts the writes to the database, so that a table read may be kept until the next one: this
// process's at once, and those of other processes (the host's --remove and --ban, other
// servers on the same database) within a second.
uint64_t store_generation(Store* store);

// True when the database is shared with other servers, whose writes store_generation misses.
bool store_shared(Store* store);

// Sets the length, in pages, at which SQLite's write-ahead log is copied into the database and
// started again (32 000 unless set; nothing on PostgreSQL): for tests, which reach it with few
// games.
void store_log_length(Store* store, int pages);

// One ranked game with its replay: 1 found, 0 no such game (or taken off), -1 failed.
int store_game(Store* store, int64_t id, GameRow* row, std::string* why);

// Where the game of `id`, of `date` with `points`, stands on its day's table; false on failure.
bool store_rank(Store* store, int64_t id, int32_t date, int32_t points, Standing* standing, std::string* why);

// Takes a game off every table: 1 done, 0 no such game, -1 failed.
int store_remove(Store* store, int64_t id, std::string* why);

// Bans a name, claimed or not, and takes its games off every table: false on failure.
bool store_ban(Store* store, const Name& name, int64_t* games, std::string* why);

// What store_claim found of a name a live race is opened or joined under.
enum : int {
    CLAIM_HELD = 0,    // the name is the player's: its token's hash matched
    CLAIM_NEW = 1,     // nobody held it: claimed now with the new token's hash
    CLAIM_TAKEN = 2,   // another player's (its name as kept in `held_as`, when it looks like this one)
    CLAIM_BANNED = 3,  // banned
    CLAIM_FAILED = 4,  // the database failed: see `why`
};

// Takes a name for a live race as a game's post takes it: held with the hash of its token,
// or claimed with `new_token_hash` when nobody holds it.
int store_claim(Store* store, const Name& name, const std::string& token_hash, const std::string& new_token_hash,
                std::string* held_as, std::string* why);

// A live race as kept.
struct RaceRow {
    int64_t id;
    int64_t at;            // when it ended, milliseconds since the epoch
    int32_t date;          // its UTC date, YYYYMMDD
    uint32_t seed;
    std::string keys[2];   // both names' keys
    std::string names[2];  // both names as shown
    int32_t points[2];
    int32_t winner;        // the winning seat, -1 for a draw
    std::string link;      // the race's link text
};

// One name's line of the races' table.
struct RaceLine {
    std::string name;
    int64_t wins, losses, draws;
};

// Keeps a race's end, its new id in `id`.
bool store_race_add(Store* store, const RaceRow& race, int64_t* id, std::string* why);

// The names by races won (draws, then fewer losses, after), at most `limit`.
bool store_race_table(Store* store, int limit, std::vector<RaceLine>* lines, std::string* why);

// One name's line and its last `limit` races, the latest first: 1 found, 0 no such name, -1 failed.
int store_races_of(Store* store, const Name& name, int limit, RaceLine* line, std::vector<RaceRow>* last,
                   std::string* why);
