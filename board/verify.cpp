// The board's check of a posted game: decode, check the deal and the date, play it again.
#include "board/verify.h"

#include <cstdlib>
#include <ctime>

#include "keep/link.h"
#include "keep/replay.h"
#include "rules/deal.h"
#include "rules/game.h"

namespace {

// The end of a replay played through the rules.
struct Played {
    int32_t points;
    int32_t ticks;  // ticks handed to the game up to its game over, or to the end
    int32_t elapsed;
    bool over;
};

// Plays a decoded version-2 replay on this thread's own deal and counters, then gives the
// thread back its unseeded deal so that nothing of this game reaches the next one. What
// follows the game over changes nothing and is not played.
Played play(const Replay& replay) {
    deal_set(true, replay.seed);
    Game game = {};
    Played p = {0, 0, 0, false};
    for (int32_t i = 0; i < replay.count && game.state != ST_OVER; i++) {
        const ReplayRecord& r = replay.records[i];
        Command cmd = r.kind == REC_TICK ? Command{CMD_TICK, 0, 0} : Command{r.a, r.b, r.c};
        if (r.kind == REC_TICK) p.ticks++;
        game_command(&game, &cmd);
    }
    deal_set(false, 0);
    p.points = game.score;
    p.elapsed = game.elapsed;
    p.over = game.state == ST_OVER;
    return p;
}

bool decode(const char* text, size_t length, Replay* replay) {
    char why[160];
    *replay = Replay{};
    if (length > LINK_MAX) return false;
    return link_decode(text, length, replay, why, sizeof why);
}

}  // namespace

int32_t utc_date(int64_t seconds) {
    time_t t = (time_t)seconds;
    struct tm tm;
    gmtime_r(&t, &tm);
    return (tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
}

// The day before a YYYYMMDD date.
static int32_t day_before(int32_t date) {
    struct tm tm = {};
    tm.tm_year = date / 10000 - 1900;
    tm.tm_mon = date / 100 % 100 - 1;
    tm.tm_mday = date % 100;
    tm.tm_hour = 12;
    return utc_date((int64_t)timegm(&tm) - 86400);
}

bool verify_game(const char* text, size_t length, int32_t today, Verified* out, std::string* why) {
    Replay replay;
    if (!decode(text, length, &replay)) {
        *why = "This link does not hold a murvo game.";
        replay_free(&replay);
        return false;
    }
    bool ok = false;
    if (replay.date == 0) {
        *why = "This game is not of a daily deal: only today's deal is ranked.";
    } else if (replay.seed != deal_daily_seed(replay.date)) {
        *why = "This game was not dealt from its day's deal.";
    } else if (replay.date != today && replay.date != day_before(today)) {
        *why = "This game is of another day: only today's deal (and yesterday's, for a game that ran past "
               "midnight) is ranked.";
    } else if (replay.ticks > VERIFY_MAX_TICKS) {
        *why = "This game is longer than the board takes.";
    } else {
        Played p = play(replay);
        if (!p.over) {
            *why = "This game has not ended: only a game played to its game over is ranked.";
        } else if (p.points != replay.points) {
            *why = "This replay has been changed: its game does not score the points it claims.";
        } else {
            char* link = nullptr;
            size_t link_length = 0;
            if (!link_encode(&replay, &link, &link_length)) {
                *why = "The board is out of memory; try again later.";
            } else {
                *out = Verified{replay.date, replay.seed, p.points, p.elapsed, std::string(link, link_length)};
                ok = true;
            }
            free(link);
        }
    }
    replay_free(&replay);
    return ok;
}

bool verify_play(const char* text, size_t length, int32_t* points, int32_t* ticks, bool* over) {
    Replay replay;
    bool ok = decode(text, length, &replay);
    if (ok) {
        Played p = play(replay);
        *points = p.points;
        *ticks = p.ticks;
        *over = p.over;
    }
    replay_free(&replay);
    return ok;
}
