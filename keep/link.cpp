// Packing a seeded replay into a link and reading it back. The packed form, before URL-safe
// base64 (no padding):
//   2                      the replay's version, one byte
//   SEED DATE POINTS TICKS COUNT   unsigned numbers, seven bits a byte, low bits first
//   COUNT commands, each   (TICKS BEFORE IT << 4 | KIND) as such a number; a point adds one
//                          byte, COL * 17 + ROW
//   CHECK                  the FNV-1a hash of all before it, four bytes, low byte first
// The ticks after the last command are TICKS less those before it. Read back, the ticks stay
// counted between the commands until a caller spells them out. The hash tells a link that
// was cut or mistyped from a game; it keeps nobody from making a link of their own.
// A race, version 3, holds its deal once and then each board's points and commands:
//   3  SEED DATE TICKS  (POINTS COUNT COUNT commands) for the left board, then the right  CHECK
#include "link.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "../rules/game.h"

// The most ticks a link may hold, fewer than 2^20: over eleven hours of play, and a bound on
// what reading one may cost.
static const uint32_t LINK_MAX_TICKS = (1u << 20) - 1;

static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

static uint32_t fnv1a(const uint8_t* p, size_t n) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 16777619u;
    return h;
}

// A growing buffer of packed bytes.
struct Packed {
    uint8_t* bytes;
    size_t length, room;
    bool failed;
};

static void put(Packed* p, uint8_t byte) {
    if (p->failed) return;
    if (p->length == p->room) {
        size_t room = p->room ? p->room * 2 : 256;
        uint8_t* grown = (uint8_t*)realloc(p->bytes, room);
        if (!grown) {
            p->failed = true;
            return;
        }
        p->bytes = grown;
        p->room = room;
    }
    p->bytes[p->length++] = byte;
}

static void put_number(Packed* p, uint64_t v) {
    while (v >= 0x80) {
        put(p, (uint8_t)(v | 0x80));
        v >>= 7;
    }
    put(p, (uint8_t)v);
}

static bool finish_text(Packed* p, char** out, size_t* length);

bool link_pack(const LinkGame* game, char** out, size_t* length) {
    if (game->ticks > LINK_MAX_TICKS) return false;
    Packed p = {};
    put(&p, 2);
    put_number(&p, game->seed);
    put_number(&p, (uint32_t)game->date);
    put_number(&p, (uint32_t)game->points);
    put_number(&p, game->ticks);
    put_number(&p, game->count);
    for (uint32_t i = 0; i < game->count; i++) {
        const LinkCommand& c = game->commands[i];
        put_number(&p, (uint64_t)c.gap << 4 | c.kind);
        if (c.kind == CMD_POINT) put(&p, (uint8_t)(c.col * 17 + c.row));
    }
    return finish_text(&p, out, length);
}

bool link_encode(const Replay* replay, char** out, size_t* length) {
    if (replay->version != 2 || replay->ticks < 0 || (uint32_t)replay->ticks > LINK_MAX_TICKS) return false;
    uint32_t commands = 0;
    for (int32_t i = 0; i < replay->count; i++) commands += replay->records[i].kind == REC_COMMAND;
    LinkGame game = {replay->seed, replay->date, replay->points, (uint32_t)replay->ticks, nullptr, 0};
    game.commands = (LinkCommand*)malloc((commands ? commands : 1) * sizeof *game.commands);
    if (!game.commands) return false;
    uint32_t ticks = 0;
    for (int32_t i = 0; i < replay->count; i++) {
        const ReplayRecord& r = replay->records[i];
        if (r.kind == REC_TICK) {
            ticks++;
            continue;
        }
        if (r.kind != REC_COMMAND) {
            link_game_free(&game);
            return false;
        }
        game.commands[game.count++] = LinkCommand{ticks, (uint8_t)r.a, (uint8_t)r.b, (uint8_t)r.c};
        ticks = 0;
    }
    bool ok = link_pack(&game, out, length);
    link_game_free(&game);
    return ok;
}

static bool refuse(char* why, size_t why_size, const char* what) {
    snprintf(why, why_size, "%s", what);
    return false;
}

// A reader of the packed bytes.
struct Unpacker {
    const uint8_t* at;
    const uint8_t* end;
};

static bool take_number(Unpacker* u, uint64_t limit, uint64_t* v) {
    *v = 0;
    for (int32_t shift = 0; shift < 64; shift += 7) {
        if (u->at == u->end) return false;
        uint8_t b = *u->at++;
        *v |= (uint64_t)(b & 0x7f) << shift;
        if (*v > limit) return false;
        if (!(b & 0x80)) return true;
    }
    return false;
}

// Each character's place in the alphabet, -1 for a character no link has: the server reads a
// link a character at a time, thousands of links a second.
struct Sextets {
    int8_t of[256];
};
static constexpr Sextets sextets() {
    Sextets s = {};
    for (int8_t& x : s.of) x = -1;
    for (int32_t i = 0; i < 64; i++) s.of[(uint8_t)ALPHABET[i]] = (int8_t)i;
    return s;
}
static constexpr Sextets SEXTETS = sextets();

static int32_t sextet(char c) { return SEXTETS.of[(uint8_t)c]; }

static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

static bool unpack_text(const char* text, size_t length, uint8_t** bytes_out, size_t* n_out, const char** what);

int32_t link_read(const char* text, size_t length, uint32_t max_ticks, LinkGame* game, char* why, size_t why_size) {
    uint8_t* bytes = nullptr;
    size_t n = 0;
    const char* what = "it is cut short or altered";
    if (!unpack_text(text, length, &bytes, &n, &what)) return refuse(why, why_size, what), LINK_BAD;
    int32_t result = LINK_BAD;
    LinkGame read = {};
    if (bytes[0] != 2) {
        what = "it is a link of another version";
    } else {
        Unpacker u = {bytes + 1, bytes + n};
        uint64_t seed = 0, date = 0, points = 0, ticks = 0, count = 0;
        what = "it holds what no game can";
        bool ok = take_number(&u, 0xffffffffu, &seed) && take_number(&u, 99991231, &date) &&
                  (date == 0 || replay_date_valid((int32_t)date)) && take_number(&u, 0x7fffffff, &points) &&
                  take_number(&u, 0xffffffffu, &ticks);
        if (ok && ticks > (max_ticks < LINK_MAX_TICKS ? max_ticks : LINK_MAX_TICKS)) {
            // Refused from its header: its commands are never read.
            result = LINK_TOO_LONG;
            what = "it is longer than a game may be";
            ok = false;
        }
        // Every command takes a byte at least: no more of them than bytes left.
        ok = ok && take_number(&u, (uint64_t)(u.end - u.at), &count) && count > 0;
        if (ok) read.commands = (LinkCommand*)malloc((size_t)count * sizeof *read.commands);
        ok = ok && read.commands;
        uint64_t before = 0;
        for (uint64_t i = 0; i < count && ok; i++) {
            uint64_t v;
            ok = take_number(&u, (uint64_t)LINK_MAX_TICKS << 4 | 15, &v);
            int32_t kind = (int32_t)(v & 15);
            uint64_t gap = v >> 4;
            before += gap;
            // The first command deals the game, at its start; no other deals again.
            ok = ok && before <= ticks && (i == 0) == (kind == CMD_NEW_GAME) && (i != 0 || gap == 0) &&
                 kind != CMD_TICK && kind <= CMD_POINT;
            LinkCommand c = {(uint32_t)gap, (uint8_t)kind, 0, 0};
            if (ok && kind == CMD_POINT) {
                ok = u.at != u.end && *u.at < 6 * 17;
                if (ok) {
                    c.col = (uint8_t)(*u.at / 17);
                    c.row = (uint8_t)(*u.at % 17);
                    u.at++;
                }
            }
            if (ok) read.commands[read.count++] = c;
        }
        ok = ok && u.at == u.end;
        if (ok) {
            read.seed = (uint32_t)seed;
            read.date = (int32_t)date;
            read.points = (int32_t)points;
            read.ticks = (uint32_t)ticks;
            result = LINK_READ;
        }
    }
    free(bytes);
    if (result != LINK_READ) {
        link_game_free(&read);
        refuse(why, why_size, what);
        return result;
    }
    link_game_free(game);
    *game = read;
    return LINK_READ;
}

void link_game_free(LinkGame* game) {
    free(game->commands);
    *game = LinkGame{};
}

bool link_decode(const char* text, size_t length, Replay* replay, char* why, size_t why_size) {
    LinkGame packed = {};
    int32_t got = link_read(text, length, LINK_MAX_TICKS, &packed, why, why_size);
    if (got == LINK_TOO_LONG) refuse(why, why_size, "it holds what no game can");
    if (got != LINK_READ) return false;
    // Spelled out, one record a tick, as the game plays a replay.
    Replay read = {};
    replay_begin_seeded(&read, packed.seed, packed.date);
    bool ok = true;
    uint64_t before = 0;
    for (uint32_t i = 0; i < packed.count && ok; i++) {
        const LinkCommand& c = packed.commands[i];
        before += c.gap;
        for (uint32_t t = 0; ok && t < c.gap; t++) ok = replay_add(&read, ReplayRecord{REC_TICK, 0, 0, 0});
        ok = ok && replay_add(&read, ReplayRecord{REC_COMMAND, c.kind, c.col, c.row});
    }
    for (uint64_t t = before; ok && t < packed.ticks; t++) ok = replay_add(&read, ReplayRecord{REC_TICK, 0, 0, 0});
    read.points = packed.points;
    link_game_free(&packed);
    if (!ok) {
        replay_free(&read);
        return refuse(why, why_size, "out of memory");
    }
    replay_free(replay);
    *replay = read;
    return true;
}

// Each command of a seeded replay, as a game's link holds them; false for a record no link holds.
static bool put_commands(Packed* p, const Replay* replay) {
    int32_t commands = 0;
    for (int32_t i = 0; i < replay->count; i++) commands += replay->records[i].kind == REC_COMMAND;
    put_number(p, (uint32_t)replay->points);
    put_number(p, (uint32_t)commands);
    uint64_t ticks = 0;
    for (int32_t i = 0; i < replay->count; i++) {
        const ReplayRecord& r = replay->records[i];
        if (r.kind == REC_TICK) {
            ticks++;
            continue;
        }
        if (r.kind != REC_COMMAND) return false;
        put_number(p, ticks << 4 | (uint32_t)r.a);
        if (r.a == CMD_POINT) put(p, (uint8_t)(r.b * 17 + r.c));
        ticks = 0;
    }
    return true;
}

// The packed bytes with their check, as URL-safe base64; frees the bytes.
static bool finish_text(Packed* p, char** out, size_t* length) {
    uint32_t check = p->failed ? 0 : fnv1a(p->bytes, p->length);
    for (int32_t i = 0; i < 4; i++) put(p, (uint8_t)(check >> (8 * i)));
    char* text = p->failed ? nullptr : (char*)malloc(p->length * 4 / 3 + 4);
    if (!text) {
        free(p->bytes);
        return false;
    }
    size_t at = 0;
    for (size_t i = 0; i < p->length; i += 3) {
        uint32_t v = (uint32_t)p->bytes[i] << 16;
        if (i + 1 < p->length) v |= (uint32_t)p->bytes[i + 1] << 8;
        if (i + 2 < p->length) v |= p->bytes[i + 2];
        size_t chars = i + 2 < p->length ? 4 : i + 1 < p->length ? 3 : 2;
        for (size_t k = 0; k < chars; k++) text[at++] = ALPHABET[(v >> (18 - 6 * k)) & 63];
    }
    text[at] = '\0';
    free(p->bytes);
    *out = text;
    *length = at;
    return true;
}

bool link_encode_race(const RaceReplay* race, char** out, size_t* length) {
    const Replay* l = &race->boards[0];
    const Replay* r = &race->boards[1];
    for (int32_t i = 0; i < 2; i++) {
        const Replay* b = &race->boards[i];
        if (b->version != 2 || b->seed != race->seed || b->date != race->date || b->ticks < 0 ||
            (uint32_t)b->ticks > LINK_MAX_TICKS)
            return false;
    }
    if (l->ticks != r->ticks) return false;
    Packed p = {};
    put(&p, 3);
    put_number(&p, race->seed);
    put_number(&p, (uint32_t)race->date);
    put_number(&p, (uint32_t)l->ticks);
    if (!put_commands(&p, l) || !put_commands(&p, r)) {
        free(p.bytes);
        return false;
    }
    return finish_text(&p, out, length);
}

// The packed bytes of a link's text, after "#r=" where it has one, check and all; false with
// the reason for text that is no link's.
static bool unpack_text(const char* text, size_t length, uint8_t** bytes_out, size_t* n_out, const char** what) {
    if (length > LINK_MAX) return *what = "the link is too long", false;
    const char* start = text;
    const char* end = text + length;
    while (start < end && is_space(*start)) start++;
    while (end > start && is_space(end[-1])) end--;
    for (const char* p = start; p + 3 <= end; p++) {
        if (memcmp(p, "#r=", 3) == 0) {
            start = p + 3;
            break;
        }
    }
    if (end - start >= 2 && memcmp(start, "r=", 2) == 0) start += 2;
    size_t chars = (size_t)(end - start);
    if (chars % 4 == 1 || chars < 8) return *what = "it holds no game", false;
    uint8_t* bytes = (uint8_t*)malloc(chars * 3 / 4 + 3);
    if (!bytes) return *what = "out of memory", false;
    size_t n = 0;
    for (size_t i = 0; i < chars; i += 4) {
        size_t group = chars - i < 4 ? chars - i : 4;
        uint32_t v = 0;
        for (size_t k = 0; k < 4; k++) {
            int32_t s = k < group ? sextet(start[i + k]) : 0;
            if (s < 0) {
                free(bytes);
                return *what = "it holds a character no link has", false;
            }
            v = v << 6 | (uint32_t)s;
        }
        for (size_t k = 0; k + 1 < group; k++) bytes[n++] = (uint8_t)(v >> (16 - 8 * k));
        // A short last group's low bits hold no byte: the encoder leaves them zero, so any other
        // value is a changed character that would otherwise play the same game.
        if (group < 4 && (v >> 6 * (4 - group)) & (group == 2 ? 0x0f : 0x03)) {
            free(bytes);
            return *what = "it is cut short or altered", false;
        }
    }
    if (n < 5 || fnv1a(bytes, n - 4) != ((uint32_t)bytes[n - 4] | (uint32_t)bytes[n - 3] << 8 |
                                         (uint32_t)bytes[n - 2] << 16 | (uint32_t)bytes[n - 1] << 24)) {
        free(bytes);
        return *what = "it is cut short or altered", false;
    }
    *bytes_out = bytes;
    *n_out = n - 4;
    return true;
}

// One board's points and commands, as a seeded replay of `ticks` ticks in `read`.
static bool take_board(Unpacker* u, uint32_t seed, int32_t date, uint64_t ticks, Replay* read) {
    uint64_t points, count;
    if (!take_number(u, 0x7fffffff, &points) || !take_number(u, (uint64_t)(u->end - u->at), &count) || count == 0)
        return false;
    replay_begin_seeded(read, seed, date);
    uint64_t before = 0;
    bool ok = true;
    for (uint64_t i = 0; i < count && ok; i++) {
        uint64_t v;
        ok = take_number(u, (uint64_t)LINK_MAX_TICKS << 4 | 15, &v);
        int32_t kind = (int32_t)(v & 15);
        uint64_t gap = v >> 4;
        before += gap;
        // The first command deals the game, at the race's start; no other deals again.
        ok = ok && before <= ticks && (i == 0) == (kind == CMD_NEW_GAME) && (i != 0 || gap == 0) && kind != CMD_TICK &&
             kind <= CMD_POINT;
        for (uint64_t t = 0; ok && t < gap; t++) ok = replay_add(read, ReplayRecord{REC_TICK, 0, 0, 0});
        Command c = {kind, 0, 0};
        if (ok && kind == CMD_POINT) {
            ok = u->at != u->end && *u->at < 6 * 17;
            if (ok) {
                c.col = *u->at / 17;
                c.row = *u->at % 17;
                u->at++;
            }
        }
        ok = ok && replay_add(read, ReplayRecord{REC_COMMAND, c.kind, c.col, c.row});
    }
    for (uint64_t t = before; ok && t < ticks; t++) ok = replay_add(read, ReplayRecord{REC_TICK, 0, 0, 0});
    read->points = (int32_t)points;
    return ok;
}

bool link_decode_race(const char* text, size_t length, RaceReplay* race, char* why, size_t why_size) {
    uint8_t* bytes = nullptr;
    size_t n = 0;
    const char* what = "it holds what no race can";
    if (!unpack_text(text, length, &bytes, &n, &what)) return refuse(why, why_size, what);
    if (bytes[0] != 3) {
        bool game = bytes[0] == 2;
        free(bytes);
        return refuse(why, why_size, game ? "it is a game's link, not a race's" : "it is a link of another version");
    }
    Unpacker u = {bytes + 1, bytes + n};
    uint64_t seed, date, ticks;
    RaceReplay read = {};
    bool ok = take_number(&u, 0xffffffffu, &seed) && take_number(&u, 99991231, &date) &&
              (date == 0 || replay_date_valid((int32_t)date)) && take_number(&u, LINK_MAX_TICKS, &ticks);
    ok = ok && take_board(&u, (uint32_t)seed, (int32_t)date, ticks, &read.boards[0]) &&
         take_board(&u, (uint32_t)seed, (int32_t)date, ticks, &read.boards[1]) && u.at == u.end;
    free(bytes);
    if (!ok) {
        race_replay_free(&read);
        return refuse(why, why_size, what);
    }
    read.seed = (uint32_t)seed;
    read.date = (int32_t)date;
    race_replay_free(race);
    *race = read;
    return true;
}

void race_replay_free(RaceReplay* race) {
    replay_free(&race->boards[0]);
    replay_free(&race->boards[1]);
}
