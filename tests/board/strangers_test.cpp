// The board against strangers: a copy of another's game however it is dressed, names that
// look like another's, a flood of addresses, games of yesterday's deal begun too late, and the
// answers a copy gets. On SQLite in a scratch file, or the PostgreSQL of MURVO_BOARD_DATABASE.
#include <openssl/evp.h>

#include <vector>

#include "tests/board/board_fixture.h"

using nlohmann::json;

namespace {

// The board's tests of this file.
struct Strangers : BoardTest {};

// What a copy adds to a game without changing what it showed.
enum Dress {
    TRAILING_TICK,   // one tick after its game over
    TRAILING_IDLE,   // 500 ticks after its game over
    IDLE_PAUSE,      // paused for 500 ticks halfway through
    PAUSE_RESUME,    // a pause and a resume between two ticks, every 50 ticks
    SWAP_BACK,       // a swap and the same swap again, every 40 ticks
    CURSOR_TOUR,     // the cursor sent to a corner and back, every 30 ticks
};

// The game of `link` dressed as `dress` says, played through the rules to know where its cursor
// is, re-encoded whole.
std::string dressed(const std::string& link, Dress dress) {
    Replay r = {}, out = {};
    char why[160];
    EXPECT_TRUE(link_decode(link.data(), link.size(), &r, why, sizeof why)) << why;
    replay_begin_seeded(&out, r.seed, r.date);
    deal_set(true, r.seed);
    Game game = {};
    int32_t ticks = 0;
    auto add = [&](ReplayRecord rec) {
        replay_add(&out, rec);
        Command c = rec.kind == REC_TICK ? Command{CMD_TICK, 0, 0} : Command{rec.a, rec.b, rec.c};
        game_command(&game, &c);
    };
    for (int32_t i = 0; i < r.count; i++) {
        add(r.records[i]);
        if (r.records[i].kind != REC_TICK || game.state != ST_RUNNING) continue;
        ticks++;
        if (dress == IDLE_PAUSE && ticks == r.ticks / 2) {
            add(ReplayRecord{REC_COMMAND, CMD_PAUSE, 0, 0});
            for (int t = 0; t < 500; t++) add(ReplayRecord{REC_TICK, 0, 0, 0});
            add(ReplayRecord{REC_COMMAND, CMD_PAUSE, 0, 0});
        } else if (dress == PAUSE_RESUME && ticks % 50 == 0) {
            add(ReplayRecord{REC_COMMAND, CMD_PAUSE, 0, 0});
            add(ReplayRecord{REC_COMMAND, CMD_PAUSE, 0, 0});
        } else if (dress == SWAP_BACK && ticks % 40 == 0) {
            add(ReplayRecord{REC_COMMAND, CMD_SWAP, 0, 0});
            add(ReplayRecord{REC_COMMAND, CMD_SWAP, 0, 0});
        } else if (dress == CURSOR_TOUR && ticks % 30 == 0) {
            int32_t col = game.cursor_col, row = game.cursor_row;
            add(ReplayRecord{REC_COMMAND, CMD_POINT, 0, 0});
            add(ReplayRecord{REC_COMMAND, CMD_RIGHT, 0, 0});
            add(ReplayRecord{REC_COMMAND, CMD_POINT, col, row});
        }
    }
    int32_t after = dress == TRAILING_TICK ? 1 : dress == TRAILING_IDLE ? 500 : 0;
    for (int32_t t = 0; t < after; t++) replay_add(&out, ReplayRecord{REC_TICK, 0, 0, 0});
    deal_set(false, 0);
    out.points = r.points;
    char* text = nullptr;
    size_t length = 0;
    EXPECT_TRUE(link_encode(&out, &text, &length));
    std::string result(text, length);
    free(text);
    replay_free(&r);
    replay_free(&out);
    return result;
}

// A link's identity as its definition in board/verify.cpp gives it: the game played through
// the plain walk, and every cell of the board looked at on every beat. Empty for a game that
// does not end.
std::string plain_identity(const std::string& link) {
    Replay r = {};
    char why[160];
    EXPECT_TRUE(link_decode(link.data(), link.size(), &r, why, sizeof why)) << why;
    std::vector<uint8_t> hashed;
    auto number = [&](uint32_t v) {
        for (int i = 0; i < 4; i++) hashed.push_back((uint8_t)(v >> (8 * i)));
    };
    const std::string opening = "murvo-game 1";
    hashed.assign(opening.begin(), opening.end());
    number(r.seed);
    number((uint32_t)r.date);
    deal_set(true, r.seed);
    Game game = {};
    uint8_t board[BOARD_COLS][BOARD_ROWS] = {};
    int32_t score = 0;
    for (int32_t i = 0; i < r.count && game.state != ST_OVER; i++) {
        const ReplayRecord& rec = r.records[i];
        bool running = rec.kind == REC_TICK && game.state == ST_RUNNING;
        Command c = rec.kind == REC_TICK ? Command{CMD_TICK, 0, 0} : Command{rec.a, rec.b, rec.c};
        game_command_plain(&game, &c);
        if (!running || (game.elapsed % 3 != 0 && game.state != ST_OVER)) continue;
        for (int32_t col = 0; col < BOARD_COLS; col++)
            for (int32_t row = 0; row < BOARD_ROWS; row++) {
                uint8_t colour = (uint8_t)game.cells[col][row].color;
                if (colour == board[col][row]) continue;
                hashed.push_back((uint8_t)(col * BOARD_ROWS + row));
                hashed.push_back(colour);
                board[col][row] = colour;
            }
        if (game.score != score) {
            score = game.score;
            hashed.push_back(0xFE);
            number((uint32_t)score);
        }
        hashed.push_back(0xFF);
    }
    deal_set(false, 0);
    replay_free(&r);
    if (game.state != ST_OVER) return "";
    hashed.push_back(0xFD);
    number((uint32_t)game.score);
    number((uint32_t)game.elapsed);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EXPECT_EQ(EVP_Digest(hashed.data(), hashed.size(), digest, &n, EVP_sha256(), nullptr), 1);
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < n; i++) {
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 15];
    }
    return hex;
}

// The verifier looks only at the cells the rules name as recoloured, and at every cell on a
// game's first beat: over random games, dressed ones, and the same game verified twice in a
// row on one thread, it names each as the plain walk of every cell does.
TEST(GameIdentity, IsTheHashOfEveryBeatAsThePlainWalkOfEveryCellGivesIt) {
    const Dress dresses[] = {IDLE_PAUSE, PAUSE_RESUME, SWAP_BACK, CURSOR_TOUR};
    for (int n = 0; n < 40; n++) {
        int32_t date = n % 2 ? 20270101 + n / 2 : 0;
        uint32_t seed = date ? deal_daily_seed(date) : (uint32_t)n * 7919u;
        PlayedGame g = play_random(seed, date, (uint64_t)n * 31 + 5, 1000000);
        ASSERT_TRUE(g.over) << "game " << n;
        std::string link = n % 3 == 0 ? dressed(g.link, dresses[n / 3 % 4]) : g.link;
        std::string identity = verify_identity(link.data(), link.size());
        ASSERT_EQ(identity.size(), 64u) << "game " << n;
        EXPECT_EQ(identity, plain_identity(link)) << "game " << n;
        // Again, straight after the game over of the first: nothing has been ticked on the
        // thread since, so that its first beat shows what is left of the game before.
        EXPECT_EQ(verify_identity(link.data(), link.size()), identity) << "game " << n << ", again";
    }
}

TEST_F(Strangers, AGameBelongsToItsFirstSenderHoweverItIsDressed) {
    PlayedGame g = daily(100);
    ASSERT_TRUE(g.over);
    Response first = post("ann", g.link);
    ASSERT_EQ(first.status, 201) << first.body;
    json ann = body(first);
    struct Case {
        const char* what;
        std::string link;
    } copies[] = {
        {"a tick after its game over", dressed(g.link, TRAILING_TICK)},
        {"500 ticks after its game over", dressed(g.link, TRAILING_IDLE)},
        {"500 idle ticks paused", dressed(g.link, IDLE_PAUSE)},
        {"pauses and resumes", dressed(g.link, PAUSE_RESUME)},
        {"swaps swapped back", dressed(g.link, SWAP_BACK)},
        {"the cursor sent away and back", dressed(g.link, CURSOR_TOUR)},
    };
    std::string identity = verify_identity(g.link.data(), g.link.size());
    ASSERT_EQ(identity.size(), 64u);
    int n = 0;
    for (const Case& c : copies) {
        ASSERT_NE(c.link, g.link) << c.what;
        EXPECT_EQ(verify_identity(c.link.data(), c.link.size()), identity) << c.what;
        // Another name is told whose game it is, with where it stands, and is given no token.
        Response r = post("mallory" + std::to_string(n++), c.link);
        EXPECT_EQ(r.status, 409) << c.what << ": " << r.body;
        json b = body(r);
        EXPECT_EQ(b["error"], "This game is already on the world's table as ann's.") << c.what;
        EXPECT_EQ(b["name"], "ann");
        for (const char* key : {"id", "date", "points", "rank", "of"}) EXPECT_EQ(b[key], ann[key]) << c.what << " " << key;
        EXPECT_FALSE(b.contains("token"));
        // Its own name, dressed or not, with its token or not, is today's 200.
        Response own = post("ANN", c.link, n % 2 ? ann["token"].get<std::string>() : "");
        EXPECT_EQ(own.status, 200) << c.what << ": " << own.body;
        EXPECT_EQ(body(own)["id"], ann["id"]);
    }
    // A game of its own, even of the same deal, is taken.
    Response other = post("mallory", daily(101).link);
    EXPECT_EQ(other.status, 201) << other.body;
    json table = body(call("GET", "/api/boards/" + date_text(today())));
    EXPECT_EQ(table["games"].size(), 2u) << table.dump();
}

TEST_F(Strangers, NamesThatLookAlikeAreOneNameOrRefused) {
    int n = 200;
    std::string ann_token, ace_token;
    for (auto [name, token] : {std::pair<const char*, std::string*>{"ann", &ann_token}, {"ace", &ace_token},
                               {"bill", nullptr}, {"rn", nullptr}}) {
        Response r = post(name, daily(n++).link);
        ASSERT_EQ(r.status, 201) << name << ": " << r.body;
        if (token) *token = body(r)["token"];
    }
    struct Case {
        const char* what;
        std::string name;
        int status;  // 403: folded onto a claimed name, whose token it needs; 400: refused
    } cases[] = {
        {"Cyrillic a", "\u0430nn", 400},
        {"Cyrillic o", "ann\u043e", 400},
        {"all Cyrillic", "\u0430\u0441\u0435", 403},
        {"full width", "\uff41\uff4e\uff4e", 403},
        {"capitals", "ANN", 403},
        {"digits for letters", "bi11", 403},
        {"m for rn", "m", 403},
        {"ZWJ", "an\u200dn", 400},
        {"ZWSP", "ann\u200b", 400},
        {"WORD JOINER", "a\u2060nn", 400},
        {"BOM", "\ufeffann", 400},
        {"soft hyphen", "an\u00adn", 400},
        {"Arabic letter mark", "ann\u061c", 400},
        {"tag characters", "ann\U000e0061\U000e007f", 400},
        {"Hangul filler", "ann\u3164", 400},
        {"VS16", "ann\ufe0f", 400},
        {"a lone combining mark", "\u0301", 400},
        {"a name that begins with a mark", "\u0301ann", 400},
        {"only a ZWJ", "\u200d", 400},
        {"private use", "ann\ue000", 400},
        {"unassigned", "ann\u0378", 400},
        {"a noncharacter", "ann\ufdd0", 400},
        {"another noncharacter", "ann\U0001fffe", 400},
    };
    for (const Case& c : cases) {
        Response r = post(c.name, daily(n++).link);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
        EXPECT_TRUE(body(r)["error"].is_string()) << c.what;
    }
    // A look-alike is told which name it looks like.
    EXPECT_EQ(body(post("\u0430\u0441\u0435", daily(n++).link))["error"],
              "This name looks too much like \"ace\", another player's name: choose another name.");
    // With the claimed name's token, its folded forms are that name.
    EXPECT_EQ(post("\uff41\uff4e\uff4e", daily(n++).link, ann_token).status, 201);
    EXPECT_EQ(post("\u0430\u0441\u0435", daily(n++).link, ace_token).status, 201);
    // Names of other scripts, each in one, are names.
    for (const char* name : {"\u65e5\u672c\u8a9e", "\u0395\u03bb\u03ad\u03bd\u03b7", "Zo\u00eb", "Zoe", "Ann Lee"}) {
        Response r = post(name, daily(n++).link);
        EXPECT_EQ(r.status, 201) << name << ": " << r.body;
    }
    // Shown as sent, never as its skeleton.
    json table = body(call("GET", "/api/boards/" + date_text(today()) + "?limit=100"));
    bool seen = false;
    for (auto& game : table["games"]) seen |= game["name"] == "\u0395\u03bb\u03ad\u03bd\u03b7";
    EXPECT_TRUE(seen) << table.dump();
}

TEST(BoardAddresses, EveryAddressCountsInOneFormAndIPv6ByItsNetwork) {
    struct Case {
        const char* address;
        const char* key;
    } cases[] = {
        {"127.0.0.1", "127.0.0.1"},
        {"::ffff:127.0.0.1", "127.0.0.1"},
        {"0:0:0:0:0:ffff:7f00:1", "127.0.0.1"},
        {"[::ffff:127.0.0.1]", "127.0.0.1"},
        {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
        {"2001:0db8:0001:0002:ffff:ffff:ffff:ffff", "2001:db8:1:2::/64"},
        {"2001:DB8:1:2:0:0:0:7", "2001:db8:1:2::/64"},
        {"fe80::1%eth0", "fe80::/64"},
        {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
        {"not an address", "?not an address"},
    };
    for (const Case& c : cases) EXPECT_EQ(address_key(c.address), c.key) << c.address;
}

TEST_F(Strangers, AFloodOfAddressesLeavesANewcomersFirstGameAccepted) {
    // All within one minute of the board's clock.
    test_clock = today_began() + 3600 + 5;
    open(1, "");
    // One IPv6 network, and one address written three ways, count as one.
    EXPECT_EQ(post("v6", "not a game", "", "2001:db8:5:5::1").status, 400);
    EXPECT_EQ(post("v6", "not a game", "", "2001:db8:5:5::2").status, 429);
    EXPECT_EQ(post("v4", "not a game", "", "192.0.2.7").status, 400);
    EXPECT_EQ(post("v4", "not a game", "", "::ffff:192.0.2.7").status, 429);
    // 200 000 fresh addresses, twice what the table holds.
    for (uint32_t i = 0; i < 200000; i++) {
        char address[32];
        snprintf(address, sizeof address, "10.%u.%u.%u", i >> 16 & 255, i >> 8 & 255, i & 255);
        ASSERT_EQ(post("flood", "x", "", address).status, 400) << address;
    }
    Response newcomer = post("newcomer", daily(300).link, "", "198.51.100.1");
    EXPECT_EQ(newcomer.status, 201) << newcomer.body;
}

TEST_F(Strangers, AGameOfYesterdaysDealIsTakenOnlyIfItCouldHaveBegunBeforeMidnight) {
    int64_t midnight = today_began();
    PlayedGame g = daily(400, days_ago(1));
    ASSERT_TRUE(g.over);
    int64_t lasted = g.ticks / 25;
    // It ended a minute past midnight: it began before.
    test_clock = midnight + 60;
    PlayedGame early = daily(401, days_ago(1));
    EXPECT_EQ(post("early", early.link).status, 201);
    // Posted after its whole length and the grace have passed since midnight, it began after.
    test_clock = midnight + lasted + YESTERDAY_GRACE_SECONDS + 60;
    Response late = post("late", g.link);
    EXPECT_EQ(late.status, 400) << late.body;
    EXPECT_EQ(body(late)["error"], "This game of yesterday's deal began after midnight: only today's deal is ranked now.");
    // Within the grace it is taken.
    test_clock = midnight + lasted + YESTERDAY_GRACE_SECONDS - 60;
    EXPECT_EQ(post("late", g.link).status, 201);
}

}  // namespace
