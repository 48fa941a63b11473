// Ranking games and the scores file:
//   murvo-scores 1
//   POINTS ENDED SECONDS      one line a game, best first; ENDED as 2026-12-31T13:45:00Z
// and, once a seeded game has entered it, version 2, whose seeded games say their deal:
//   murvo-scores 2
//   POINTS ENDED SECONDS [seed:N | daily:YYYY-MM-DD]
// A table of games dealt from the clock alone is still written as version 1.
#include "scores.h"

#include "files.h"

#include <errno.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

static const char VERSION_LINE[] = "murvo-scores 1";
static const char DEALS_LINE[] = "murvo-scores 2";

// True when `a` ranks above `b`.
static bool above(const Score& a, const Score& b) {
    return a.points != b.points ? a.points > b.points : a.ended < b.ended;
}

int32_t scores_rank(const ScoreTable* table, const Score* score) {
    if (score->points <= 0) return 0;
    int32_t place = 0;
    while (place < table->count && !above(*score, table->rows[place])) place++;
    return place < SCORES_KEPT ? place + 1 : 0;
}

int32_t scores_add(ScoreTable* table, const Score* score) {
    int32_t rank = scores_rank(table, score);
    if (rank == 0) return 0;
    int32_t last = table->count < SCORES_KEPT ? table->count : SCORES_KEPT - 1;
    for (int32_t i = last; i >= rank; i--) table->rows[i] = table->rows[i - 1];
    table->rows[rank - 1] = *score;
    if (table->count < SCORES_KEPT) table->count++;
    return rank;
}

static std::string utc(int64_t when, const char* format) {
    time_t t = (time_t)when;
    struct tm parts;
    char text[32];
    if (!gmtime_r(&t, &parts) || strftime(text, sizeof text, format, &parts) == 0) return "?";
    return text;
}

// A seeded game's deal as its table field, "seed:42" or "daily:2027-01-01"; empty for the clock's.
static std::string deal_field(const Score& s) {
    char field[32] = "";
    if (s.deal == DEAL_SEED) snprintf(field, sizeof field, "seed:%u", (unsigned)s.seed);
    if (s.deal == DEAL_DAILY)
        snprintf(field, sizeof field, "daily:%04d-%02d-%02d", (int)(s.date / 10000), (int)(s.date / 100 % 100),
                 (int)(s.date % 100));
    return field;
}

std::string scores_write(const ScoreTable* table) {
    bool deals = false;
    for (int32_t i = 0; i < table->count; i++) deals = deals || table->rows[i].deal != DEAL_CLOCK;
    std::string text = std::string(deals ? DEALS_LINE : VERSION_LINE) + "\n";
    for (int32_t i = 0; i < table->count; i++) {
        const Score& s = table->rows[i];
        char line[96];
        snprintf(line, sizeof line, "%d %s %d", s.points, utc(s.ended, "%Y-%m-%dT%H:%M:%SZ").c_str(), s.seconds);
        std::string deal = deal_field(s);
        text += line + (deal.empty() ? deal : " " + deal) + "\n";
    }
    return text;
}

// A whole number of at most 9 digits filling the field; -1 when it is not one.
static int64_t whole(const std::string& field) {
    if (field.empty() || field.size() > 9) return -1;
    int64_t v = 0;
    for (char c : field) {
        if (c < '0' || c > '9') return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

// 2026-12-31T13:45:00Z as seconds since 1970, or -1.
static int64_t moment(const std::string& field) {
    int y, mo, d, h, mi, s;
    char tail;
    if (field.size() != 20 || sscanf(field.c_str(), "%4d-%2d-%2dT%2d:%2d:%2dZ%c", &y, &mo, &d, &h, &mi, &s, &tail) != 6)
        return -1;
    struct tm parts = {};
    parts.tm_year = y - 1900;
    parts.tm_mon = mo - 1;
    parts.tm_mday = d;
    parts.tm_hour = h;
    parts.tm_min = mi;
    parts.tm_sec = s;
    time_t t = timegm(&parts);
    // A date that does not exist comes back as another one.
    if (t == (time_t)-1 || utc((int64_t)t, "%Y-%m-%dT%H:%M:%SZ") != field) return -1;
    return (int64_t)t;
}

// Reads a deal field into `s`; false when it is none.
static bool read_deal(const std::string& field, Score* s) {
    if (field.compare(0, 5, "seed:") == 0) {
        std::string digits = field.substr(5);
        if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        unsigned long long v = strtoull(digits.c_str(), nullptr, 10);
        if (v > 0xffffffffull) return false;
        s->deal = DEAL_SEED;
        s->seed = (uint32_t)v;
        return true;
    }
    // daily:YYYY-MM-DD, checked through the moment it begins.
    if (field.size() != 16 || field.compare(0, 6, "daily:") != 0) return false;
    std::string day = field.substr(6);
    if (moment(day + "T00:00:00Z") < 0) return false;
    s->deal = DEAL_DAILY;
    s->date = atoi(day.substr(0, 4).c_str()) * 10000 + atoi(day.substr(5, 2).c_str()) * 100 + atoi(day.substr(8, 2).c_str());
    return true;
}

bool scores_read(const std::string& text, ScoreTable* table, std::string* why) {
    std::vector<std::string> lines;
    bool deals = text.compare(0, sizeof DEALS_LINE, std::string(DEALS_LINE) + "\n") == 0;
    if (!keep_lines(text, deals ? DEALS_LINE : VERSION_LINE, &lines, why)) return false;
    ScoreTable read = {};
    for (size_t n = 0; n < lines.size(); n++) {
        const std::string& line = lines[n];
        auto refuse = [&](const char* what) {
            *why = "line " + std::to_string(n + 2) + ": " + what;
            return false;
        };
        if (read.count == SCORES_KEPT) return refuse("more games than the table holds");
        size_t a = line.find(' '), b = a == std::string::npos ? a : line.find(' ', a + 1);
        size_t c = b == std::string::npos ? b : line.find(' ', b + 1);
        if (b == std::string::npos || (c != std::string::npos && (!deals || line.find(' ', c + 1) != std::string::npos)))
            return refuse("not a game");
        int64_t points = whole(line.substr(0, a)), ended = moment(line.substr(a + 1, b - a - 1)),
                seconds = whole(line.substr(b + 1, c == std::string::npos ? c : c - b - 1));
        if (points <= 0 || ended < 0 || seconds < 0) return refuse("not a game");
        Score s = {(int32_t)points, ended, (int32_t)seconds, DEAL_CLOCK, 0, 0};
        if (c != std::string::npos && !read_deal(line.substr(c + 1), &s)) return refuse("not a deal");
        if (read.count > 0 && above(s, read.rows[read.count - 1])) return refuse("the games are out of order");
        read.rows[read.count++] = s;
    }
    *table = read;
    return true;
}

std::string scores_show(const ScoreTable* table) {
    if (table->count == 0) return "No scores yet: a game that ends with points enters the table.\n";
    std::string text;
    for (int32_t i = 0; i < table->count; i++) {
        const Score& s = table->rows[i];
        char line[128];
        snprintf(line, sizeof line, "%2d. %7d points  %s UTC  %d:%02d", i + 1, s.points,
                 utc(s.ended, "%Y-%m-%d %H:%M").c_str(), s.seconds / 60, s.seconds % 60);
        std::string deal = deal_field(s);
        if (s.deal == DEAL_SEED) deal = "  deal " + deal.substr(5);
        if (s.deal == DEAL_DAILY) deal = "  daily deal " + deal.substr(6);
        text += line + deal + "\n";
    }
    return text;
}

// The table at `path`, read by the holder of its lock: a bad one set aside and begun anew.
// Gives back what keep_read found.
static int read_table(const std::string& path, bool locked, ScoreTable* table, std::string* trouble) {
    *table = ScoreTable{};
    std::string text, why;
    int found = keep_read_or_set_aside(path, SCORES_FILE_LIMIT, locked, &text, trouble);
    if (found == KEPT_READ && !scores_read(text, table, &why)) {
        *table = ScoreTable{};
        keep_refuse(path, why, locked, trouble);
        found = KEPT_BAD;
    }
    return found;
}

ScoreTable scores_load(const std::string& path, int wait_ms, std::string* trouble) {
    ScoreTable table = {};
    if (path.empty()) return table;
    struct stat st;
    // Nothing there: nothing to lock, and no folder made for it.
    if (lstat(path.c_str(), &st) != 0 && errno == ENOENT) return table;
    std::string why;
    int lock = keep_lock(path, wait_ms, &why);
    read_table(path, lock >= 0, &table, trouble);
    keep_unlock(lock);
    return table;
}

int32_t scores_place(const ScoreKeeper* keeper, const Score* score) {
    const ScoreTable& t = keeper->table;
    for (int32_t i = 0; i < t.count; i++)
        if (t.rows[i].points == score->points && t.rows[i].ended == score->ended && t.rows[i].seconds == score->seconds)
            return i + 1;
    return 0;
}

int32_t scores_flush(ScoreKeeper* keeper, const std::string& path, int wait_ms, std::string* trouble) {
    if (keeper->pending_count == 0) return SCORES_ON_DISK;
    ScoreTable merged = {};
    int32_t status = SCORES_NOT_KEPT;
    std::string why;
    int lock = path.empty() || keeper->hands_off ? -1 : keep_lock(path, wait_ms, &why);
    if (lock >= 0) {
        ScoreTable read;
        if (read_table(path, true, &read, trouble) == KEPT_UNREADABLE) {
            // A file there that could not be read may well be a good table: never replaced.
            keeper->hands_off = true;
        } else {
            merged = read;
            for (int32_t i = 0; i < keeper->pending_count; i++) scores_add(&merged, &keeper->pending[i]);
            if (keep_write(path, scores_write(&merged), &why)) {
                keeper->pending_count = 0;
                status = SCORES_ON_DISK;
            } else {
                *trouble += "can't keep the scores: " + why + "\n";
            }
        }
        keep_unlock(lock);
    } else if (lock == KEEP_LOCK_BUSY) {
        status = SCORES_WAITING;
    } else if (!keeper->hands_off) {
        *trouble += "can't keep the scores: " + (path.empty() ? std::string("no home folder to keep them in") : why) + "\n";
    }
    // Not written, the table in memory stays as it was, every unkept score already in it.
    if (status == SCORES_ON_DISK) keeper->table = merged;
    return status;
}

int32_t scores_enter(ScoreKeeper* keeper, const std::string& path, const Score* score, int wait_ms, int32_t* status,
                     std::string* trouble) {
    // Of more unkept scores than the table holds, the lowest could never enter it.
    int32_t lowest = 0;
    for (int32_t i = 1; i < keeper->pending_count; i++)
        if (above(keeper->pending[lowest], keeper->pending[i])) lowest = i;
    if (keeper->pending_count < SCORES_KEPT)
        keeper->pending[keeper->pending_count++] = *score;
    else if (above(*score, keeper->pending[lowest]))
        keeper->pending[lowest] = *score;
    scores_add(&keeper->table, score);
    *status = scores_flush(keeper, path, wait_ms, trouble);
    return scores_place(keeper, score);
}
