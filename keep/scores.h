// The table of the best games: ten at most, the most points first, and its file, a version
// line and then one game a line, with the deal it was when it was a seeded one.
#pragma once

#include <cstdint>
#include <string>

constexpr int32_t SCORES_KEPT = 10;  // the table's length

// Which deal a game was: dealt from the clock, or a seeded game.
enum : int32_t {
    DEAL_CLOCK = 0,  // a new deal every game, as the game has always dealt
    DEAL_SEED = 1,   // the deal of a seed asked for by number
    DEAL_DAILY = 2,  // a date's daily deal
};

// One game that ended in game over.
struct Score {
    int32_t points;   // its score, above 0
    int64_t ended;    // when it ended, seconds since 1970 (UTC)
    int32_t seconds;  // how long it was played, its pauses left out
    int32_t deal = DEAL_CLOCK;  // one of DEAL_*
    uint32_t seed = 0;          // DEAL_SEED: the seed
    int32_t date = 0;           // DEAL_DAILY: the date, YYYYMMDD
};

// The best games, best first; of two with the same points, the one that ended first ranks first.
struct ScoreTable {
    Score rows[SCORES_KEPT];
    int32_t count;
};

// Where `score` would rank, 1 to 10, or 0 when it would not enter the table.
int32_t scores_rank(const ScoreTable* table, const Score* score);

// Enters `score` in its place, dropping the eleventh; gives back its rank, or 0 if it stayed out.
int32_t scores_add(ScoreTable* table, const Score* score);

// The table as the text of its file.
std::string scores_write(const ScoreTable* table);

// Reads the text of a scores file of either version, all of it checked first; false with the
// reason in `why`, leaving `table` as it was, when the text is not a table.
bool scores_read(const std::string& text, ScoreTable* table, std::string* why);

// The table as the player reads it, one line a game, or a line that says it is empty.
std::string scores_show(const ScoreTable* table);

// The longest scores file: a version line and ten lines of a game.
constexpr size_t SCORES_FILE_LIMIT = 64 * 1024;

// This run's side of the table: the table as last read and merged, and the scores no write
// has kept yet, which go along with every later write.
struct ScoreKeeper {
    ScoreTable table;
    Score pending[SCORES_KEPT];
    int32_t pending_count;
    bool hands_off;  // the file could not be read: this run leaves it as it is
};

// Where a run's scores stand after scores_enter or scores_flush.
enum : int32_t {
    SCORES_ON_DISK = 0,  // the table in the file holds every score of the run
    SCORES_WAITING = 1,  // another game held the lock all the wait: try again later
    SCORES_NOT_KEPT = 2, // the file cannot be written, or this run leaves it alone: see `trouble`
};

// The table in the file at `path` for showing (empty when there is none), read under the file's
// lock, waiting `wait_ms` at most for it; a bad one is set aside (left where it is when the lock
// could not be had), and a line for each thing that went wrong is added to `trouble`.
ScoreTable scores_load(const std::string& path, int wait_ms, std::string* trouble);

// Enters a game's score: under the file's lock, waiting `wait_ms` at most, the table is read
// again, a bad one set aside, this run's unkept scores merged in, and the whole written back.
// Where the lock is busy, the file cannot be written or read, or `path` is empty (no home), the
// table in memory keeps them. Gives back the score's rank in the merged table, 0 for none, and
// in `status` one of SCORES_*; `trouble` gets a line for each thing that went wrong.
int32_t scores_enter(ScoreKeeper* keeper, const std::string& path, const Score* score, int wait_ms, int32_t* status,
                     std::string* trouble);

// Writes the run's unkept scores as scores_enter does, when there are any; one of SCORES_*.
int32_t scores_flush(ScoreKeeper* keeper, const std::string& path, int wait_ms, std::string* trouble);

// Where `score` stands in the keeper's table, 1 to 10, or 0 when it is not there.
int32_t scores_place(const ScoreKeeper* keeper, const Score* score);
