// The page's side of seeded games: the deal it asks for (today's, or the clock's again), a link
// to watch handed over before the game starts, watching it again or playing its deal, the line
// that shares a finished game, and what the page's tests read of the game (its board, its
// score, the generator's numbers). Each is a function the page calls, or a call into the page.
#include <emscripten.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "../keep/link.h"
#include "../rules/deal.h"
#include "keeping.h"
#include "record.h"
#include "share.h"
#include "watch.h"

// The game the shell made, caught as it is made: main keeps it to itself. The link wraps the
// rules' game_create (-Wl,--wrap= with its C++ name, _Z11game_createv) to come through here.
extern "C" Game* __real__Z11game_createv();
static Game* made;

extern "C" Game* __wrap__Z11game_createv() { return made = __real__Z11game_createv(); }

// The date of the daily deal in play, or 0: the rules know only its seed.
static int32_t dealt_date;

static void deal(bool seeded, uint32_t seed, int32_t date) {
    deal_set(seeded, seed);
    record_daily(date);
    dealt_date = date;
}

// Today's deal (by the UTC date, as the desktop's --daily) from the next new game on.
extern "C" EMSCRIPTEN_KEEPALIVE void murvo_deal_today() {
    int32_t date = share_today();
    deal(true, deal_daily_seed(date), date);
}

// The clock's deal again, a fresh one every game.
extern "C" EMSCRIPTEN_KEEPALIVE void murvo_deal_clear() { deal(false, 0, 0); }

// The deal of `seed` from the next new game on, as the desktop's --seed.
extern "C" EMSCRIPTEN_KEEPALIVE void murvo_deal_seed(uint32_t seed) { deal(true, seed, 0); }

// What the page's address says to deal the next new game's deal again at a visit: "daily" for
// today's deal, "seed=N" for any other seeded one (a daily deal of another day is its seed's),
// "" for the clock's.
extern "C" EMSCRIPTEN_KEEPALIVE const char* murvo_deal_fragment() {
    static std::string fragment;
    if (!deal_is_seeded()) fragment = "";
    else if (dealt_date != 0 && dealt_date == share_today()) fragment = "daily";
    else fragment = "seed=" + std::to_string(deal_seed());
    return fragment.c_str();
}

// The name of the deal that the next new game deals ("today's deal, 2027-01-01", "deal 42"),
// or "" for the clock's.
extern "C" EMSCRIPTEN_KEEPALIVE const char* murvo_deal_name() {
    static std::string name;
    name = deal_is_seeded() ? share_deal_name(deal_seed(), dealt_date) : "";
    return name.c_str();
}

// Where the page puts a text for the game: room for `length` bytes and the NUL after them.
static char* room;

extern "C" EMSCRIPTEN_KEEPALIVE char* murvo_text_room(int32_t length) {
    free(room);
    room = length >= 0 ? (char*)calloc((size_t)length + 1, 1) : nullptr;
    return room;
}

static char link_why[256];

// The page hears when a replay has ended, whether a link or a file it opened, and whether it
// was a seeded game, whose deal it may then offer to play.
static void page_watch_ended() {
    EM_ASM({
        if (Module.murvoWatchEnded) Module.murvoWatchEnded($0 != 0);
    }, watched.version == 2);
}

[[maybe_unused]] static const bool hooked = [] {
    watch_ended = page_watch_ended;
    return true;
}();

// Reads the link of `length` bytes in the room, before the game starts: 1 when it holds a
// game, which then plays instead of the help screen; 0 when it does not, with the reason kept
// for murvo_link_why, and nothing else changed.
extern "C" EMSCRIPTEN_KEEPALIVE int32_t murvo_watch_link(int32_t length) {
    if (!room || !link_decode(room, (size_t)length, &watched, link_why, sizeof link_why)) return 0;
    watching = true;
    return 1;
}

// Why the last link was refused.
extern "C" EMSCRIPTEN_KEEPALIVE const char* murvo_link_why() { return link_why; }

// Plays the replay being watched again from its start.
extern "C" EMSCRIPTEN_KEEPALIVE void murvo_watch_again() {
    if (watching && made) watch_begin(made);
}

// Leaves the replay being watched, if one is, for games of the player's own.
extern "C" EMSCRIPTEN_KEEPALIVE void murvo_watch_leave() {
    if (watching) watch_leave();
}

// Leaves the seeded game being watched for its deal, dealt at the next new game; 0 when no
// seeded game is being watched.
extern "C" EMSCRIPTEN_KEEPALIVE int32_t murvo_play_watched() {
    if (!watching || watched.version != 2) return 0;
    watch_leave();
    deal(true, watched.seed, watched.date);
    return 1;
}

// The page is at its own address, which the links it shares open.
EM_JS(int, web_page_address, (char* out, int size), {
    var address = location.href.split("#")[0];
    if (out) stringToUTF8(address, out, size);
    return lengthBytesUTF8(address);
});

std::string keeping_page_address() {
    std::string address((size_t)web_page_address(nullptr, 0), '\0');
    web_page_address(&address[0], (int)address.size() + 1);
    return address;
}

void keeping_shared(const std::string& line) {
    EM_ASM({
        if (Module.murvoShared) Module.murvoShared(UTF8ToString($0));
    }, line.c_str());
}

// The board as the replay dump prints it: a row a line, each cell its colour ('.' for none)
// and its burst count.
extern "C" EMSCRIPTEN_KEEPALIVE const char* murvo_board() {
    static char text[BOARD_ROWS * (BOARD_COLS * 2 + 1) + 1];
    char* at = text;
    for (int32_t r = 0; r < BOARD_ROWS; r++) {
        for (int32_t c = 0; c < BOARD_COLS; c++) {
            const Cell& cell = made ? made->cells[c][r] : Cell{};
            *at++ = cell.color ? (char)('0' + cell.color) : '.';
            *at++ = (char)('0' + cell.burst % 10);
        }
        *at++ = '\n';
    }
    *at = '\0';
    return text;
}

// The game's points.
extern "C" EMSCRIPTEN_KEEPALIVE int32_t murvo_score() { return made ? made->score : 0; }

// The generator's number `index` (from 0) after starting from `seed`.
extern "C" EMSCRIPTEN_KEEPALIVE int32_t murvo_generator(uint32_t seed, int32_t index) {
    uint64_t state = seed;
    int32_t number = 0;
    for (int32_t i = 0; i <= index; i++) number = deal_next(&state);
    return number;
}
