// A live race's batches of commands, packed and read back, and the board's state hash.
#include "wire.h"

#include "../rules/game.h"

// A character's position here is its six-bit value, and sextet() spells out the same order, so the
// two have to change together.
static const char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Which kinds a player's stream may hold: the new game is the race's, the tick the clock's, and
// a live race has no pause.
static bool streamed(uint8_t kind) {
    static const bool kinds[] = {false, false, true, true, true, true, true, false, true, true};
    // The bound comes first because wire_unpack() can pass any four-bit kind up to 15, while the
    // table has ten entries.
    return kind < sizeof kinds && kinds[kind];
}

size_t wire_pack(const WireCommand* commands, uint32_t count, uint32_t previous, char* out) {
    if (count > WIRE_BATCH_MAX) return 0;
    // Seven bytes are the most one command takes: a 32-bit tick difference and four bits of kind
    // make 36 bits, so six bytes of seven bits, and a point adds its place.
    uint8_t bytes[WIRE_BATCH_MAX * 7];
    size_t n = 0;
    for (uint32_t i = 0; i < count; i++) {
        const WireCommand& c = commands[i];
        // A tick below the one before would wrap the unsigned subtraction below into a huge
        // difference.
        if (!streamed(c.kind) || c.tick < previous) return 0;
        if (c.kind == CMD_POINT && (c.col >= BOARD_COLS || c.row >= BOARD_ROWS)) return 0;
        // Low seven bits go first, with the high bit set on every byte but the last: 10 ticks and
        // kind 2 give 162, written as 0xA2 0x01. Widening before the shift keeps the top four bits
        // of a large difference.
        uint64_t v = (uint64_t)(c.tick - previous) << 4 | c.kind;
        while (v >= 0x80) {
            bytes[n++] = (uint8_t)(v | 0x80);
            v >>= 7;
        }
        bytes[n++] = (uint8_t)v;
        // Column 3, row 5 becomes 56, which wire_unpack() splits again as 56 / 17 and 56 % 17;
        // this needs every row to be below 17.
        if (c.kind == CMD_POINT) bytes[n++] = (uint8_t)(c.col * 17 + c.row);
        previous = c.tick;
    }
    size_t at = 0;
    for (size_t i = 0; i < n; i += 3) {
        uint32_t v = (uint32_t)bytes[i] << 16;
        if (i + 1 < n) v |= (uint32_t)bytes[i + 1] << 8;
        if (i + 2 < n) v |= bytes[i + 2];
        // No padding is written: a last group of one byte takes two characters, one of two bytes
        // takes three.
        size_t chars = i + 2 < n ? 4 : i + 1 < n ? 3 : 2;
        for (size_t k = 0; k < chars; k++) out[at++] = ALPHABET[(v >> (18 - 6 * k)) & 63];
    }
    out[at] = '\0';
    return at;
}

static int32_t sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}

static bool refuse(const char** why, const char* what) {
    *why = what;
    return false;
}

bool wire_unpack(const char* text, size_t length, uint32_t previous, uint32_t last_tick, WireCommand* out,
                 uint32_t* count, const char** why) {
    if (length > WIRE_TEXT_MAX) return refuse(why, "the batch is too long");
    // One character left over carries six bits, too few for a byte, so no packed text has such a
    // length.
    if (length % 4 == 1) return refuse(why, "the batch is cut short");
    uint8_t bytes[WIRE_TEXT_MAX];
    size_t n = 0;
    for (size_t i = 0; i < length; i += 4) {
        size_t group = length - i < 4 ? length - i : 4;
        uint32_t v = 0;
        for (size_t k = 0; k < 4; k++) {
            int32_t s = k < group ? sextet(text[i + k]) : 0;
            if (s < 0) return refuse(why, "the batch holds a character no batch has");
            v = v << 6 | (uint32_t)s;
        }
        for (size_t k = 0; k + 1 < group; k++) bytes[n++] = (uint8_t)(v >> (16 - 8 * k));
        // The bits left under the last whole byte must be zero, as wire_pack() leaves them: "AQ"
        // reads as the byte 1, while "AB" is refused.
        if (group < 4 && (v >> 6 * (4 - group)) & (group == 2 ? 0x0f : 0x03))
            return refuse(why, "the batch is cut short or altered");
    }
    uint32_t taken = 0;
    for (size_t at = 0; at < n;) {
        if (taken == WIRE_BATCH_MAX) return refuse(why, "the batch holds too many commands");
        uint64_t v = 0;
        int32_t shift = 0;
        for (;;) {
            // Shifts 0 to 35 allow six bytes, the most wire_pack() writes for one number.
            if (at == n || shift > 35) return refuse(why, "the batch is cut short or altered");
            uint8_t b = bytes[at++];
            v |= (uint64_t)(b & 0x7f) << shift;
            shift += 7;
            if (!(b & 0x80)) break;
        }
        uint8_t kind = (uint8_t)(v & 15);
        // The sum stays in 64 bits until it is checked against last_tick, so a huge difference
        // can't wrap round to an early tick.
        uint64_t tick = previous + (v >> 4);
        if (!streamed(kind)) return refuse(why, "the batch holds a command no live race takes");
        if (tick > last_tick) return refuse(why, "the batch holds a command after the tick it has reached");
        WireCommand c = {(uint32_t)tick, kind, 0, 0};
        if (kind == CMD_POINT) {
            if (at == n) return refuse(why, "the batch is cut short or altered");
            uint8_t place = bytes[at++];
            c.col = place / 17;
            c.row = place % 17;
            if (c.col >= BOARD_COLS || c.row >= BOARD_ROWS) return refuse(why, "the batch points off the board");
        }
        // Commands land in `out` as they are read, so a later refusal leaves some there; `count`
        // is set only on success.
        out[taken++] = c;
        previous = c.tick;
    }
    *count = taken;
    return true;
}

static uint32_t mix(uint32_t h, int32_t v) {
    // Shifting the bytes out, lowest first, makes the hash independent of the machine's byte
    // order.
    for (int32_t i = 0; i < 4; i++) h = (h ^ (uint8_t)((uint32_t)v >> (8 * i))) * 16777619u;
    return h;
}

uint32_t wire_state_hash(const Game* game) {
    uint32_t h = 2166136261u;
    for (int32_t c = 0; c < BOARD_COLS; c++)
        for (int32_t r = 0; r < BOARD_ROWS; r++) {
            const Cell& cell = game->cells[c][r];
            h = mix(h, cell.color);
            // An empty cell counts as not falling and not bursting, so values left over in it
            // can't make two equal boards differ.
            h = mix(h, cell.color ? cell.falling : 0);
            h = mix(h, cell.color ? cell.burst : 0);
        }
    h = mix(h, game->cursor_col);
    h = mix(h, game->cursor_row);
    h = mix(h, game->score);
    h = mix(h, game->quakes_left);
    h = mix(h, game->state);
    return h;
}
