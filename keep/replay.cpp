// The replay file: one record a line after a version line and the start, ending with the score
// and the count of ticks, so that a file cut short anywhere is seen to be:
//   murvo-replay 1
//   start COL ROW GRAVITY SPAWN BURST HURRY BLINK ACTIVE X Y DX DY POINTS
//   c KIND            a command; c 9 COL ROW for a point
//   t                 a tick
//   r N  /  s N       a number drawn by the rules / by the picture and its sounds
//   end POINTS TICKS
// and for a seeded game, whose deal the seed makes, with nothing drawn held:
//   murvo-replay 2
//   deal SEED DATE    the seed, and the daily deal's date YYYY-MM-DD, or - for a numbered deal
//   c KIND            as above
//   t N               N ticks in a row
//   end POINTS TICKS
#include "replay.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char VERSION_LINE[] = "murvo-replay 1";
static const char SEEDED_LINE[] = "murvo-replay 2";

void replay_begin(Replay* replay, const ReplayStart* start) {
    replay->version = 1;
    replay->seed = 0;
    replay->date = 0;
    replay->start = *start;
    replay->count = 0;
    replay->points = 0;
    replay->ticks = 0;
}

void replay_begin_seeded(Replay* replay, uint32_t seed, int32_t date) {
    ReplayStart none = {};
    replay_begin(replay, &none);
    replay->version = 2;
    replay->seed = seed;
    replay->date = date;
}

bool replay_date_valid(int32_t date) {
    int32_t y = date / 10000, m = date / 100 % 100, d = date % 100;
    if (y < 2000 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
    static const int32_t days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= days[m - 1] + (m == 2 && leap ? 1 : 0);
}

bool replay_add(Replay* replay, ReplayRecord record) {
    if (replay->count == replay->capacity) {
        if (replay->capacity >= REPLAY_MAX_RECORDS) return false;
        int32_t room = replay->capacity ? replay->capacity * 2 : 4096;
        if (room > REPLAY_MAX_RECORDS) room = REPLAY_MAX_RECORDS;
        ReplayRecord* grown = (ReplayRecord*)realloc(replay->records, (size_t)room * sizeof *grown);
        if (!grown) return false;
        replay->records = grown;
        replay->capacity = room;
    }
    replay->records[replay->count++] = record;
    if (record.kind == REC_TICK) replay->ticks++;
    return true;
}

void replay_free(Replay* replay) {
    free(replay->records);
    *replay = Replay{};
}

bool replay_write(const Replay* replay, char** out, size_t* length) {
    // No line is longer than this, the start line the longest.
    const size_t line = 160;
    size_t room = (size_t)replay->count * 16 + 3 * line;
    char* text = (char*)malloc(room);
    if (!text) return false;
    const ReplayStart& s = replay->start;
    bool seeded = replay->version == 2;
    size_t at;
    if (seeded) {
        char date[16] = "-";
        if (replay->date != 0)
            snprintf(date, sizeof date, "%04d-%02d-%02d", (int)(replay->date / 10000), (int)(replay->date / 100 % 100),
                     (int)(replay->date % 100));
        at = (size_t)snprintf(text, room, "%s\ndeal %u %s\n", SEEDED_LINE, (unsigned)replay->seed, date);
    } else {
        at = (size_t)snprintf(text, room, "%s\nstart %d %d %d %d %d %d %d %d %d %d %d %d %d\n", VERSION_LINE,
                              s.cursor_col, s.cursor_row, s.gravity, s.spawn, s.burst, s.hurry, s.blink,
                              s.popup_active, s.popup_x, s.popup_y, s.popup_dx, s.popup_dy, s.popup_points);
    }
    for (int32_t i = 0; i < replay->count; i++) {
        const ReplayRecord& r = replay->records[i];
        char* p = text + at;
        size_t left = room - at;
        switch (r.kind) {
        case REC_COMMAND:
            at += (size_t)(r.a == 9 ? snprintf(p, left, "c 9 %d %d\n", r.b, r.c) : snprintf(p, left, "c %d\n", r.a));
            break;
        case REC_TICK:
            if (seeded) {
                int32_t run = 1;
                while (i + run < replay->count && replay->records[i + run].kind == REC_TICK) run++;
                at += (size_t)snprintf(p, left, "t %d\n", run);
                i += run - 1;
            } else {
                at += (size_t)snprintf(p, left, "t\n");
            }
            break;
        default: at += (size_t)snprintf(p, left, "%c %d\n", r.kind == REC_DRAW ? 'r' : 's', r.a); break;
        }
    }
    at += (size_t)snprintf(text + at, room - at, "end %d %d\n", replay->points, replay->ticks);
    *out = text;
    *length = at;
    return true;
}

// A reader of the text, a line at a time, each line's fields one space apart.
struct Reader {
    const char* at;
    const char* end;
    int32_t line;
    char* why;
    size_t why_size;
};

static bool refuse(Reader* in, const char* what) {
    snprintf(in->why, in->why_size, "line %d: %s", in->line, what);
    return false;
}

// The next line, without its line feed; false at the end of the text or on a line not ended.
static bool next_line(Reader* in, const char** line, size_t* length) {
    if (in->at == in->end) return false;
    const char* feed = (const char*)memchr(in->at, '\n', (size_t)(in->end - in->at));
    if (!feed) return false;
    *line = in->at;
    *length = (size_t)(feed - in->at);
    in->at = feed + 1;
    in->line++;
    return true;
}

// Reads `count` whole numbers, each after one space, that fill the rest of the line exactly.
static bool numbers(const char* p, const char* end, int32_t* into, int32_t count) {
    for (int32_t i = 0; i < count; i++) {
        if (p == end || *p++ != ' ') return false;
        bool negative = p != end && *p == '-';
        if (negative) p++;
        if (p == end || *p < '0' || *p > '9') return false;
        int64_t v = 0;
        while (p != end && *p >= '0' && *p <= '9') {
            v = v * 10 + (*p++ - '0');
            if (v > 2147483648LL) return false;
        }
        if (negative) v = -v;
        if (v > 2147483647LL || v < -2147483648LL) return false;
        into[i] = (int32_t)v;
    }
    return p == end;
}

static bool within(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }

static bool read_start(Reader* in, ReplayStart* s) {
    const char* line;
    size_t length;
    int32_t v[13];
    if (!next_line(in, &line, &length) || length < 5 || memcmp(line, "start", 5) != 0 ||
        !numbers(line + 5, line + length, v, 13))
        return refuse(in, "the start is not there");
    *s = ReplayStart{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12]};
    // What the game and the picture could have held when a game began.
    if (!within(s->cursor_col, 0, 4) || !within(s->cursor_row, 0, 15) || !within(s->gravity, 0, 2) ||
        !within(s->spawn, 0, 1000000) || !within(s->burst, 0, 2) || !within(s->hurry, 0, 70) ||
        !within(s->blink, 0, 15) || !within(s->popup_active, 0, 1) || !within(s->popup_x, -1000, 1000) ||
        !within(s->popup_y, -1000, 1000) || !within(s->popup_dx, -100, 100) || !within(s->popup_dy, -100, 100) ||
        !within(s->popup_points, 0, 1000000))
        return refuse(in, "the start holds what no game can");
    return true;
}

// One record line into `record`, `run` times in a row; false with the reason when it is not one
// that could happen in a replay of this kind.
static bool read_record(Reader* in, const char* line, size_t length, bool seeded, ReplayRecord* record,
                        int32_t* run) {
    const char* end = line + length;
    int32_t v[3];
    *run = 1;
    if (!seeded && length == 1 && line[0] == 't') {
        *record = ReplayRecord{REC_TICK, 0, 0, 0};
        return true;
    }
    if (seeded && length > 1 && line[0] == 't') {
        if (!numbers(line + 1, end, v, 1) || !within(v[0], 1, REPLAY_MAX_RECORDS)) return refuse(in, "not a run of ticks");
        *record = ReplayRecord{REC_TICK, 0, 0, 0};
        *run = v[0];
        return true;
    }
    if (seeded && length > 1 && (line[0] == 'r' || line[0] == 's')) return refuse(in, "a seeded game draws nothing");
    if (length > 1 && (line[0] == 'r' || line[0] == 's')) {
        if (!numbers(line + 1, end, v, 1) || v[0] < 0) return refuse(in, "not a number rand could draw");
        *record = ReplayRecord{line[0] == 'r' ? REC_DRAW : REC_SHOW, v[0], 0, 0};
        return true;
    }
    if (length > 1 && line[0] == 'c') {
        if (numbers(line + 1, end, v, 1)) {
            // The commands a player gives: every kind but the tick, and the point, which has its place.
            if (v[0] < 0 || v[0] > 8 || v[0] == 1) return refuse(in, "no such command");
            *record = ReplayRecord{REC_COMMAND, v[0], 0, 0};
            return true;
        }
        if (numbers(line + 1, end, v, 3) && v[0] == 9) {
            // The pointer gives columns 0 to 5 and rows 0 to 16 over the window.
            if (!within(v[1], 0, 5) || !within(v[2], 0, 16)) return refuse(in, "a point off the window");
            *record = ReplayRecord{REC_COMMAND, 9, v[1], v[2]};
            return true;
        }
        return refuse(in, "no such command");
    }
    return refuse(in, "not a record");
}

// The deal line of a seeded replay: its seed, and its date or "-".
static bool read_deal(Reader* in, uint32_t* seed, int32_t* date) {
    const char* line;
    size_t length;
    if (!next_line(in, &line, &length) || length < 8 || memcmp(line, "deal ", 5) != 0)
        return refuse(in, "the deal is not there");
    const char* p = line + 5;
    const char* end = line + length;
    uint64_t v = 0;
    const char* digits = p;
    while (p != end && *p >= '0' && *p <= '9' && p - digits < 11) v = v * 10 + (uint64_t)(*p++ - '0');
    if (p == digits || p == end || *p != ' ' || v > 0xffffffffull) return refuse(in, "not a seed");
    *seed = (uint32_t)v;
    p++;
    if (end - p == 1 && *p == '-') {
        *date = 0;
        return true;
    }
    // YYYY-MM-DD, every digit where a digit belongs.
    int32_t value = 0;
    for (int32_t i = 0; i < 10 && end - p == 10; i++) {
        bool dash = i == 4 || i == 7;
        if (dash != (p[i] == '-') || (!dash && (p[i] < '0' || p[i] > '9'))) return refuse(in, "not a date");
        if (!dash) value = value * 10 + (p[i] - '0');
    }
    if (end - p != 10 || !replay_date_valid(value)) return refuse(in, "not a date");
    *date = value;
    return true;
}

bool replay_read(const char* text, size_t length, Replay* replay, char* why, size_t why_size) {
    Reader in = {text, text + length, 0, why, why_size};
    const char* line;
    size_t n;
    if (!next_line(&in, &line, &n) || n < 13 || memcmp(line, "murvo-replay ", 13) != 0)
        return refuse(&in, "not a murvo replay");
    bool seeded = n == sizeof SEEDED_LINE - 1 && memcmp(line, SEEDED_LINE, n) == 0;
    if (!seeded && (n != sizeof VERSION_LINE - 1 || memcmp(line, VERSION_LINE, n) != 0))
        return refuse(&in, "a replay of another version");
    Replay read = {};
    if (seeded) {
        uint32_t seed;
        int32_t date;
        if (!read_deal(&in, &seed, &date)) return false;
        replay_begin_seeded(&read, seed, date);
    } else {
        ReplayStart start;
        if (!read_start(&in, &start)) return false;
        replay_begin(&read, &start);
    }
    for (;;) {
        if (!next_line(&in, &line, &n)) {
            replay_free(&read);
            return refuse(&in, "the replay is cut short");
        }
        if (n > 3 && memcmp(line, "end", 3) == 0) break;
        ReplayRecord record;
        int32_t run;
        if (!read_record(&in, line, n, seeded, &record, &run)) {
            replay_free(&read);
            return false;
        }
        if (read.count == 0 && (record.kind != REC_COMMAND || record.a != 0)) {
            replay_free(&read);
            return refuse(&in, "a replay begins with a new game");
        }
        // A seeded game is one deal of its seed: a second new game would be another game.
        if (seeded && read.count != 0 && record.kind == REC_COMMAND && record.a == 0) {
            replay_free(&read);
            return refuse(&in, "a seeded replay holds one game");
        }
        for (int32_t i = 0; i < run; i++) {
            if (!replay_add(&read, record)) {
                replay_free(&read);
                return refuse(&in, "too long a replay");
            }
        }
    }
    int32_t v[2];
    if (!numbers(line + 3, line + n, v, 2) || v[0] < 0 || v[1] != read.ticks || read.count == 0) {
        replay_free(&read);
        return refuse(&in, "the end does not match the replay");
    }
    if (in.at != in.end) {
        replay_free(&read);
        return refuse(&in, "something follows the end");
    }
    read.points = v[0];
    replay_free(replay);
    *replay = read;
    return true;
}
