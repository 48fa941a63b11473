// The board's check of a posted game: decode, check the deal and the date, play it again, and
// name the game it is.
//
// A game's identity is the SHA-256 of its deal and of what a player watching it saw: the
// colour of every cell of the board and the score, on the rules' beat of every third tick of
// running play (gravity and the bursts move on it; what the deal does between two beats shows
// at the next) and at the game over. Ticks while paused or after the game over, pauses, the
// cursor's wanderings and swaps undone before the next beat change none of that, so a link
// dressed up with them names the same game; two links name two games only where the board
// differs at some tick. What is hashed, in order:
//   "murvo-game 1", the seed, the date    each number four bytes, low byte first
//   per beat, and at the game over        each cell whose colour changed since the beat before,
//                                         as its index (column * 16 + row) and its colour (0
//                                         empty), then 0xFE and the score if it changed, then 0xFF
//   0xFD, the points, the ticks of running play
#include "board/verify.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "keep/link.h"
#include "rules/deal.h"
#include "rules/game.h"

namespace {

// The running hash of the boards a game showed, through a buffer so that a tick costs a few
// stores rather than a call into the hash.
struct Identity {
    EVP_MD_CTX* hash;
    uint8_t board[BOARD_COLS * BOARD_ROWS];
    bool whole;  // the next beat looks at every cell
    int32_t score;
    uint8_t buffer[4096];
    size_t used;

    explicit Identity(const LinkGame& g) : hash(EVP_MD_CTX_new()), board(), whole(true), score(0), used(0) {
        if (hash) EVP_DigestInit_ex(hash, EVP_sha256(), nullptr);
        static const char opening[] = "murvo-game 1";
        memcpy(buffer, opening, sizeof opening - 1);
        used = sizeof opening - 1;
        number(g.seed);
        number((uint32_t)g.date);
    }
    ~Identity() { EVP_MD_CTX_free(hash); }

    void flush() {
        if (hash) EVP_DigestUpdate(hash, buffer, used);
        used = 0;
    }
    void number(uint32_t v) {
        for (int i = 0; i < 4; i++) buffer[used++] = (uint8_t)(v >> (8 * i));
    }
    // After a tick of running play on the beat, or the last.
    void tick(const Game& game) {
        // At most every cell, the score and the tick's end.
        if (used > sizeof buffer - (2 * BOARD_COLS * BOARD_ROWS + 6)) flush();
        // Only the cells the rules name as recoloured are looked at, in the order of their
        // index; the first beat looks at every cell, as what the rules named before it may be
        // of another game.
        uint32_t rows[BOARD_COLS];
        game_take_recoloured(rows);
        const Cell* cells = &game.cells[0][0];
        uint8_t* at = buffer + used;
        for (int32_t c = 0; c < BOARD_COLS; c++) {
            for (uint32_t left = whole ? (1u << BOARD_ROWS) - 1 : rows[c]; left != 0; left &= left - 1) {
                int32_t i = c * BOARD_ROWS + __builtin_ctz(left);
                uint8_t colour = (uint8_t)cells[i].color;
                at[0] = (uint8_t)i;
                at[1] = colour;
                at += 2 * (colour != board[i]);
                board[i] = colour;
            }
        }
        whole = false;
        used = (size_t)(at - buffer);
        if (game.score != score) {
            score = game.score;
            buffer[used++] = 0xFE;
            number((uint32_t)score);
        }
        buffer[used++] = 0xFF;
    }
    // The identity in hex, once the game is over; empty when the hash could not be made.
    std::string end(int32_t points, int32_t running) {
        if (used > sizeof buffer - 9) flush();
        buffer[used++] = 0xFD;
        number((uint32_t)points);
        number((uint32_t)running);
        flush();
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        if (!hash || EVP_DigestFinal_ex(hash, digest, &n) != 1) return std::string();
        static const char digits[] = "0123456789abcdef";
        std::string out;
        for (unsigned int i = 0; i < n; i++) {
            out += digits[digest[i] >> 4];
            out += digits[digest[i] & 15];
        }
        return out;
    }
};

// Takes a tick of a run into the game's identity, on the beat or at the game over.
void identity_tick(const Game* game, void* identity) {
    if (game->elapsed % 3 == 0 || game->state == ST_OVER) static_cast<Identity*>(identity)->tick(*game);
}

// The end of a game played through the rules.
struct Played {
    int32_t points;
    int32_t ticks;     // ticks handed to the game up to its game over, paused ones too, or to the end
    int32_t elapsed;   // ticks of running play
    uint32_t commands; // commands given up to the game over, or all of them
    bool over;
    std::string identity;  // filled when asked for and the game is over
};

// Plays a link's game on this thread's own deal and counters, then gives the thread back its
// unseeded deal so that nothing of this game reaches the next one. Only ticks of running play
// are stepped: a tick while paused changes nothing and is counted, and what follows the game
// over is not looked at, so a game costs its ticks of play and its commands, whatever its link
// claims.
Played play(const LinkGame& g, bool identify) {
    deal_set(true, g.seed);
    Game game = {};
    Identity* id = identify ? new Identity(g) : nullptr;
    Played p = {0, 0, 0, 0, false, std::string()};
    uint64_t given = 0;
    // The ticks before each command, then those after the last one.
    for (uint32_t i = 0; i <= g.count && game.state != ST_OVER; i++) {
        uint32_t gap = i < g.count ? g.commands[i].gap : (uint32_t)(g.ticks - given);
        given += gap;
        uint32_t t = game_run_ticks(&game, gap, id ? identity_tick : nullptr, id);
        if (game.state == ST_OVER) {
            p.ticks += (int32_t)t;
            break;
        }
        p.ticks += (int32_t)gap;
        if (i == g.count) break;
        Command cmd = {g.commands[i].kind, g.commands[i].col, g.commands[i].row};
        game_command(&game, &cmd);
        p.commands = i + 1;
    }
    deal_set(false, 0);
    p.points = game.score;
    p.elapsed = game.elapsed;
    p.over = game.state == ST_OVER;
    if (id) {
        if (p.over) p.identity = id->end(p.points, p.elapsed);
        delete id;
    }
    return p;
}

int32_t read_link(const char* text, size_t length, LinkGame* g) {
    char why[160];
    *g = LinkGame{};
    return link_read(text, length, (uint32_t)VERIFY_MAX_TICKS, g, why, sizeof why);
}

// Seconds since the epoch at the start of a YYYYMMDD day.
int64_t midnight(int32_t date) {
    struct tm tm = {};
    tm.tm_year = date / 10000 - 1900;
    tm.tm_mon = date / 100 % 100 - 1;
    tm.tm_mday = date % 100;
    return (int64_t)timegm(&tm);
}

}  // namespace

int32_t utc_date(int64_t seconds) {
    time_t t = (time_t)seconds;
    struct tm tm;
    gmtime_r(&t, &tm);
    return (tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
}

bool verify_game(const char* text, size_t length, int32_t today, Verified* out, std::string* why, int64_t now) {
    LinkGame g;
    int32_t read = read_link(text, length, &g);
    if (read != LINK_READ) {
        *why = read == LINK_TOO_LONG ? "This game is longer than the board takes." : "This link does not hold a murvo game.";
        link_game_free(&g);
        return false;
    }
    int64_t today_began = midnight(today);
    if (now == 0) now = today_began;
    bool ok = false;
    if (g.date == 0) {
        *why = "This game is not of a daily deal: only today's deal is ranked.";
    } else if (g.seed != deal_daily_seed(g.date)) {
        *why = "This game was not dealt from its day's deal.";
    } else if (g.date != today && g.date != utc_date(today_began - 43200)) {
        *why = "This game is of another day: only today's deal (and yesterday's, for a game that ran past "
               "midnight) is ranked.";
    } else {
        Played p = play(g, true);
        if (!p.over) {
            *why = "This game has not ended: only a game played to its game over is ranked.";
        } else if (p.points != g.points) {
            *why = "This replay has been changed: its game does not score the points it claims.";
        } else if (g.date != today && now - p.ticks / 25 > today_began + YESTERDAY_GRACE_SECONDS) {
            // At 25 ticks a second, paused ones too, it began after midnight: on today's deal.
            *why = "This game of yesterday's deal began after midnight: only today's deal is ranked now.";
        } else if (p.identity.empty()) {
            *why = "The board is out of memory; try again later.";
        } else {
            // Kept as it was played: what followed its game over is left out.
            LinkGame kept = {g.seed, g.date, g.points, (uint32_t)p.ticks, g.commands, p.commands};
            char* link = nullptr;
            size_t link_length = 0;
            if (!link_pack(&kept, &link, &link_length)) {
                *why = "The board is out of memory; try again later.";
            } else {
                *out = Verified{g.date, g.seed, p.points, p.elapsed, std::string(link, link_length), p.identity};
                ok = true;
            }
            free(link);
        }
    }
    link_game_free(&g);
    return ok;
}

bool verify_play(const char* text, size_t length, int32_t* points, int32_t* ticks, bool* over) {
    LinkGame g;
    bool ok = read_link(text, length, &g) == LINK_READ;
    if (ok) {
        Played p = play(g, false);
        *points = p.points;
        *ticks = p.ticks;
        *over = p.over;
    }
    link_game_free(&g);
    return ok;
}

std::string verify_identity(const char* text, size_t length) {
    LinkGame g;
    std::string identity;
    if (read_link(text, length, &g) == LINK_READ) identity = play(g, true).identity;
    link_game_free(&g);
    return identity;
}
