// The board's API called directly: every answer and refusal, names and their tokens, the
// tables' order, the host's removals and bans, and games verified on many threads at once.
// Against SQLite in a scratch file, or the PostgreSQL of MURVO_BOARD_DATABASE.
#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "tests/board/board_fixture.h"

using nlohmann::json;

namespace {

TEST_F(BoardTest, ATrueGameIsRankedWithThePointsTheBoardFinds) {
    PlayedGame g = daily(1);
    ASSERT_TRUE(g.over);
    Response r = post("alice", g.link);
    ASSERT_EQ(r.status, 201) << r.body;
    json b = body(r);
    EXPECT_EQ(b["points"], g.points);
    EXPECT_EQ(b["date"], date_text(today()));
    EXPECT_EQ(b["rank"], 1);
    EXPECT_EQ(b["of"], 1);
    ASSERT_TRUE(b["token"].is_string());
    EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "*");

    // Sent again, as the fragment of a whole URL: the same game, no new row; also without the
    // token, as a retry whose first answer was lost would be.
    for (std::string token : {b["token"].get<std::string>(), std::string()}) {
        Response again = post("alice", "https://murvo.invalid/#r=" + g.link, token);
        ASSERT_EQ(again.status, 200) << again.body;
        EXPECT_EQ(body(again)["id"], b["id"]);
        EXPECT_EQ(body(again)["rank"], 1);
        EXPECT_FALSE(body(again).contains("token"));
    }
    EXPECT_EQ(body(call("GET", "/api/boards/" + date_text(today())))["games"].size(), 1u);

    // While its day can be posted to, its page gives where it stands but not its replay; once
    // the day has closed, the replay too.
    std::string page = "/api/games/" + std::to_string(b["id"].get<int64_t>());
    Response game = call("GET", page);
    ASSERT_EQ(game.status, 200);
    EXPECT_EQ(body(game)["name"], "alice");
    EXPECT_EQ(body(game)["points"], g.points);
    EXPECT_EQ(body(game)["rank"], 1);
    EXPECT_FALSE(body(game).contains("replay")) << game.body;
    test_clock = today_began() + 86400 + 3600;
    EXPECT_FALSE(body(call("GET", page)).contains("replay"));
    test_clock += 86400;
    game = call("GET", page);
    int32_t points, ticks;
    bool over;
    std::string kept = body(game)["replay"];
    ASSERT_TRUE(verify_play(kept.data(), kept.size(), &points, &ticks, &over));
    EXPECT_EQ(points, g.points);
    EXPECT_TRUE(over);
}

// Every swap of a game turned into a move up.
void swaps_made_moves(Replay* r) {
    for (int32_t i = 1; i < r->count; i++)
        if (r->records[i].kind == REC_COMMAND && r->records[i].a == CMD_SWAP) r->records[i].a = CMD_UP;
}

// The link with one of its spare bits set: those of its last character that hold no byte's bit
// (four when its last group is two characters, two when it is three); empty when it has none or
// not that many.
std::string spare_bit_set(const std::string& link, int bit) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    int spare = link.size() % 4 == 2 ? 4 : link.size() % 4 == 3 ? 2 : 0;
    if (bit >= spare) return "";
    std::string out = link;
    out.back() = alphabet[alphabet.find(out.back()) ^ (1u << bit)];
    return out;
}

// The refusal cases on the date the test's clock gives: each game the board must refuse, whatever
// that date's deal, and the one of yesterday, which it takes just after midnight only. `tag` keeps the names of one run
// apart from another's.
void expect_refusals(BoardTest* t, int tag) {
    // A game whose swaps scored: without them the rules give other points than it claims.
    PlayedGame g = {};
    std::string unswapped;
    for (int n = 2; n < 40 && unswapped.empty(); n++) {
        g = daily(n);
        std::string candidate = changed(g.link, swaps_made_moves);
        int32_t points, ticks;
        bool over;
        if (verify_play(candidate.data(), candidate.size(), &points, &ticks, &over) && points != g.points)
            unswapped = candidate;
    }
    ASSERT_FALSE(unswapped.empty()) << "no game of " << today() << " whose swaps score";
    PlayedGame yesterday = daily(100 + tag, days_ago(1));
    PlayedGame unfinished = play_random(deal_daily_seed(today()), today(), 99, 40);
    ASSERT_FALSE(unfinished.over);
    // A whole game with the points it claims, over, of today, but not of today's deal.
    PlayedGame other_deal = play_random(deal_daily_seed(today()) + 1, today(), 7, 1000000);
    ASSERT_TRUE(other_deal.over);
    struct Case {
        std::string what;
        std::string replay;
        int status;
    };
    std::vector<Case> cases = {
        {"changed commands", unswapped, 400},
        {"a changed points claim", changed(g.link, [](Replay* r) { r->points += 5; }), 400},
        {"another seed", changed(g.link, [](Replay* r) { r->seed ^= 1; }), 400},
        {"a whole game of another deal", other_deal.link, 400},
        {"the day before yesterday's game", daily(4, days_ago(2)).link, 400},
        {"an old date", daily(4, days_ago(3)).link, 400},
        {"tomorrow's game", daily(5, days_ago(-1)).link, 400},
        {"a deal by number", play_random(42, 0, 5, 1000000).link, 400},
        {"a cut link", g.link.substr(0, g.link.size() / 2), 400},
        {"a version 1 replay", "murvo-replay 1\nstart 3 8 0 0 0 0 1 0 0 0 0 0 0\n", 400},
        {"not a game", "hello", 400},
        {"a game not ended", unfinished.link, 400},
        // Taken only where it could have begun before midnight: its length and the grace reach
        // back past it.
        {"yesterday's game", yesterday.link,
         test_clock % 86400 - yesterday.ticks / 25 <= YESTERDAY_GRACE_SECONDS ? 201 : 400},
    };
    for (int bit = 0; bit < 4; bit++) {
        std::string spare = spare_bit_set(g.link, bit);
        if (!spare.empty()) cases.push_back({"spare bit " + std::to_string(bit) + " set", spare, 400});
    }
    int n = 0;
    for (const Case& c : cases) {
        Response r = t->post("p" + std::to_string(tag) + "n" + std::to_string(n++), c.replay);
        EXPECT_EQ(r.status, c.status) << today() << ", " << c.what << ": " << r.body;
        if (c.status == 400) {
            EXPECT_TRUE(BoardTest::body(r)["error"].is_string()) << c.what;
        }
    }
}

// The dates that faults of the calendar would show on, each at the time of day given: the last
// day of a month, the end of February in a year that is not leap by the century rule and in
// one that is leap, a year's end, and the midnights the grace for yesterday's deal spans.
TEST_F(BoardTest, GamesThatAreNotWholeDailyGamesOfTodayAreRefused) {
    const int64_t times[] = {
        at(20270131),          at(20270430),          at(21000228),         at(21000301),
        at(21000301, 0, 0, 0), at(20240229),          at(20240301, 0, 0, 0), at(20261231),
        at(20261231, 23, 59, 59), at(20270101, 0, 0, 0), at(20270101, 0, 0, 1), at(20991231, 23, 59, 59),
    };
    int tag = 0;
    for (int64_t now : times) {
        test_clock = now;
        expect_refusals(this, tag++);
    }
}

// A hundred and twenty days one after another, each refusing every game it must.
TEST_F(BoardTest, NoDayOfFourMonthsTakesAGameItMustRefuse) {
    for (int day = 0; day < 120; day++) {
        test_clock = at(20270101) + 86400 * day;
        expect_refusals(this, day);
    }
}

TEST_F(BoardTest, NamesAreCheckedAndAClaimedNameNeedsItsToken) {
    struct Case {
        std::string name;
        int status;
    } bad[] = {
        {"", 400}, {"   ", 400}, {std::string(21, 'x'), 400}, {"tab\there", 400}, {"bell\x07", 400},
        {"\xff\xfe", 400}, {"evil\u202Eeman", 400}, {"line\u2028break", 400},
        {"lri\u2066x", 400}, {"rli\u2067x", 400}, {"fsi\u2068x", 400}, {"pdi\u2069x", 400},
    };
    int n = 10;
    for (const Case& c : bad) {
        Response r = post(c.name, daily(n++).link);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    }
    // Twenty characters of two bytes each are a name; NFC and case make no new name.
    Response first = post(" Z\u00e9ph\u00efr\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9 ",
                          daily(n++).link);
    ASSERT_EQ(first.status, 201) << first.body;
    std::string token = body(first)["token"];
    std::string same_name = "ze\u0301PHI\u0308R\u00c9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9";
    EXPECT_EQ(post(same_name, daily(n++).link).status, 403);
    EXPECT_EQ(post(same_name, daily(n++).link, std::string(64, '0')).status, 403);
    Response with = post(same_name, daily(n++).link, token);
    EXPECT_EQ(with.status, 201) << with.body;
    // The name is shown as its first game gave it, and never as markup.
    Response markup = post("<b>bold</b>", daily(n++).link);
    ASSERT_EQ(markup.status, 201);
    json table = body(call("GET", "/api/boards/" + date_text(today()) + "?limit=100"));
    bool seen = false;
    for (auto& game : table["games"]) seen |= game["name"] == "<b>bold</b>";
    EXPECT_TRUE(seen) << table.dump();
}

TEST_F(BoardTest, RequestsTheBoardDoesNotTake) {
    PlayedGame g = daily(30);
    std::string big = json{{"name", "big"}, {"replay", std::string(BODY_MAX, 'A')}}.dump();
    struct Case {
        const char* method;
        std::string path, body;
        int status;
    } cases[] = {
        {"POST", "/api/games", big, 413},
        {"POST", "/api/games", "{\"name\": \"x\"", 400},
        {"POST", "/api/games", "[1, 2]", 400},
        {"POST", "/api/games", "{\"name\": 5, \"replay\": \"x\"}", 400},
        {"POST", "/api/games", std::string(2000, '['), 400},
        {"GET", "/api/games", "", 405},
        {"DELETE", "/api/games/1", "", 405},
        {"POST", "/api/boards/all-time", "", 405},
        {"GET", "/api/games/999999", "", 404},
        {"GET", "/api/games/abc", "", 404},
        {"GET", "/api/games/99999999999999999999999", "", 404},
        {"GET", "/api/boards/2027-02-30", "", 404},
        {"GET", "/api/boards/yesterday", "", 404},
        {"GET", "/", "", 404},
        {"GET", "/api/boards/all-time?limit=0", "", 400},
        {"GET", "/api/boards/all-time?limit=101", "", 400},
        {"GET", "/api/boards/all-time?limit=-1", "", 400},
        {"GET", "/api/boards/all-time?limit=100", "", 200},
        {"OPTIONS", "/api/games", "", 204},
    };
    for (const Case& c : cases) {
        Response r = call(c.method, c.path, c.body);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << ": " << r.body;
        if (c.status == 405) {
            EXPECT_FALSE(header(r, "Allow").empty());
        }
    }
    Response pre = call("OPTIONS", "/api/games");
    EXPECT_EQ(header(pre, "Access-Control-Allow-Headers"), "Content-Type, Authorization");
    EXPECT_EQ(post("g", g.link).status, 201);
}

TEST_F(BoardTest, OneAddressSendsAtMostItsGamesAMinute) {
    open(10, "");
    // Fifteen seconds into a minute: the limit comes back at the next, 45 seconds on.
    test_clock = at(20270101, 12, 30, 15);
    int n = 40;
    for (int i = 0; i < 10; i++) ASSERT_EQ(post("q" + std::to_string(i), "not a game").status, 400);
    Response r = post("r", daily(n++).link);
    EXPECT_EQ(r.status, 429) << r.body;
    EXPECT_EQ(header(r, "Retry-After"), "45");
    test_clock = at(20270101, 12, 30, 59);
    EXPECT_EQ(header(post("r", daily(n).link), "Retry-After"), "1");
    EXPECT_EQ(post("r", daily(n++).link, "", "127.0.0.2").status, 201);
    // The next minute the address may send again.
    test_clock = at(20270101, 12, 31, 0);
    EXPECT_EQ(post("s", daily(n++).link).status, 201);
}

TEST_F(BoardTest, TheOriginOptionAnswersOneSiteOnly) {
    open(10, "https://play.murvo.invalid");
    Request q;
    q.method = "OPTIONS";
    q.path = "/api/games";
    q.origin = "https://play.murvo.invalid";
    Response r;
    board_handle(board, q, &r);
    EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "https://play.murvo.invalid");
    // Only that origin, not one that begins or ends as it does.
    for (const char* other : {"https://other.invalid", "https://play.murvo.invalid.evil", "https://play.murvo.invalid:8443",
                              "http://play.murvo.invalid", "https://play.murvo.invali", ""}) {
        q.origin = other;
        board_handle(board, q, &r);
        EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "") << other;
    }
}

TEST_F(BoardTest, TablesRankByPointsThenByWhoSentFirst) {
    test_clock = today_began() + 60;
    // Games of today and of yesterday, some with equal points.
    std::vector<PlayedGame> games;
    for (int i = 0; i < 12; i++) games.push_back(daily(50 + i, i % 3 == 0 ? days_ago(1) : today()));
    std::vector<int64_t> ids;
    for (size_t i = 0; i < games.size(); i++) {
        Response r = post("t" + std::to_string(i), games[i].link);
        ASSERT_EQ(r.status, 201) << r.body;
        ids.push_back(body(r)["id"]);
    }
    // The same order, from the games' own points and the order they were sent.
    auto expect = [&](int32_t date) {
        std::vector<size_t> order;
        for (size_t i = 0; i < games.size(); i++)
            if (date == 0 || (i % 3 == 0) == (date != today())) order.push_back(i);
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return games[a].points > games[b].points; });
        return order;
    };
    for (int32_t date : {today(), days_ago(1), 0}) {
        std::vector<size_t> order = expect(date);
        json t = body(call("GET", std::string("/api/boards/") + (date ? date_text(date) : "all-time") + "?limit=5"));
        ASSERT_EQ(t["games"].size(), std::min<size_t>(5, order.size())) << t.dump();
        for (size_t k = 0; k < t["games"].size(); k++) {
            EXPECT_EQ(t["games"][k]["id"], ids[order[k]]) << date << " " << k;
            size_t above = 0;
            while (games[order[above]].points > games[order[k]].points) above++;
            EXPECT_EQ(t["games"][k]["rank"], above + 1) << "equal points share a rank";
            EXPECT_NEAR(t["games"][k]["seconds"].get<int>(), games[order[k]].ticks / 25, 1);
            EXPECT_EQ(t["games"][k].contains("date"), date == 0);
        }
    }
    // The rank a post answers is its place on its day's table.
    PlayedGame late = daily(90);
    std::vector<size_t> order = expect(today());
    int64_t better = 0;
    for (size_t i : order) better += games[i].points > late.points;
    json b = body(post("late", late.link));
    EXPECT_EQ(b["rank"], better + 1);
    EXPECT_EQ(b["of"], order.size() + 1);
    EXPECT_EQ(body(call("GET", "/api/boards/" + date_text(today()) + "?limit=3"))["games"].size(), 3u);
    // One date's table asked with two limits, one after the other and back: each its own answer.
    for (int limit : {2, 6, 2, 6}) {
        json t = body(call("GET", "/api/boards/" + date_text(today()) + "?limit=" + std::to_string(limit)));
        EXPECT_EQ(t["games"].size(), (size_t)limit);
    }
}

// Games of equal points share their rank, one more than the games with more points, however
// many there are and whenever they came; the answer says how many share it. A game taken off
// leaves the rank and the count.
TEST_F(BoardTest, GamesOfEqualPointsShareTheirRank) {
    std::vector<PlayedGame> games;
    std::map<int32_t, int> seen;
    bool tie = false;
    for (int n = 200; games.size() < 24; n++) {
        games.push_back(daily(n));
        tie |= ++seen[games.back().points] > 1;
    }
    ASSERT_TRUE(tie) << "no two games of equal points: take more";
    std::vector<int64_t> ids;
    for (size_t i = 0; i < games.size(); i++) {
        Response r = post("tie" + std::to_string(i), games[i].link);
        ASSERT_EQ(r.status, 201) << r.body;
        int64_t more = 0, equal = 0;
        for (size_t k = 0; k <= i; k++) {
            more += games[k].points > games[i].points;
            equal += games[k].points == games[i].points;
        }
        json b = body(r);
        EXPECT_EQ(b["rank"], more + 1) << i;
        EXPECT_EQ(b["tied"], equal) << i;
        EXPECT_EQ(b["of"], i + 1) << i;
        ids.push_back(b["id"]);
    }
    // The first game of a shared score, sent again, now shares its rank with all of them.
    size_t shared = 0;
    while (seen[games[shared].points] < 2) shared++;
    int64_t more = 0;
    for (auto& g : games) more += g.points > games[shared].points;
    json again = body(post("tie" + std::to_string(shared), games[shared].link));
    EXPECT_EQ(again["rank"], more + 1);
    EXPECT_EQ(again["tied"], seen[games[shared].points]);
    std::string why;
    size_t other = shared + 1;
    while (games[other].points != games[shared].points) other++;
    ASSERT_EQ(store_remove(store, ids[other], &why), 1) << why;
    again = body(post("tie" + std::to_string(shared), games[shared].link));
    EXPECT_EQ(again["tied"], seen[games[shared].points] - 1);
    EXPECT_EQ(again["of"], games.size() - 1);
}

// A database whose counts by points are missing (made before they were kept, or left behind)
// has them counted again from its games when it opens, and ranks as before.
TEST_F(BoardTest, ADatabaseWithoutItsCountsIsCountedAgainWhenItOpens) {
    std::vector<PlayedGame> games;
    for (int n = 300; n < 306; n++) {
        games.push_back(daily(n));
        ASSERT_EQ(post("old" + std::to_string(n), games.back().link).status, 201);
    }
    board_free(board);
    board = nullptr;
    store_close(store);
    store = nullptr;
    const char* forget = "DELETE FROM day_points; DELETE FROM meta WHERE key = 'counted'";
    if (file.empty()) {
        PGconn* c = PQconnectdb(url.c_str());
        ASSERT_EQ(PQstatus(c), CONNECTION_OK) << PQerrorMessage(c);
        PGresult* res = PQexec(c, forget);
        EXPECT_EQ(PQresultStatus(res), PGRES_COMMAND_OK) << PQerrorMessage(c);
        PQclear(res);
        PQfinish(c);
    } else {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, forget, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    }
    open(1000, "");
    PlayedGame late = daily(310);
    json b = body(post("late", late.link));
    int64_t more = 0, equal = 1, of = 1;
    for (size_t i = 0; i < games.size(); i++) {
        of++;
        more += games[i].points > late.points;
        equal += games[i].points == late.points;
    }
    EXPECT_EQ(b["rank"], more + 1);
    EXPECT_EQ(b["tied"], equal);
    EXPECT_EQ(b["of"], of);
}

// A body is judged by its size and by whether it is JSON, whatever its Content-Type says: a JSON
// body labelled as a form is taken, a body that is not JSON nor said to be gets 415.
TEST_F(BoardTest, ABodyIsTakenAsJsonWhateverItsContentType) {
    PlayedGame g = daily(400), h = daily(401);
    std::string game = json{{"name", "form"}, {"replay", g.link}}.dump();
    std::string other = json{{"name", "typed"}, {"replay", h.link}}.dump();
    std::string form = "name=form&replay=" + g.link;
    struct Case {
        const char* what;
        std::string body, type;
        int status;
    } cases[] = {
        {"a form", form, "application/x-www-form-urlencoded", 415},
        {"a form without a type", form, "", 415},
        {"text", "hello", "text/plain", 415},
        {"a form said to be JSON", form, "application/json", 400},
        {"a form too big", "name=x&replay=" + std::string(BODY_MAX, 'A'), "application/x-www-form-urlencoded", 413},
        {"JSON sent as a form", game, "application/x-www-form-urlencoded", 201},
        {"JSON with parameters and capitals", other, "Application/JSON; charset=utf-8", 201},
    };
    for (const Case& c : cases) {
        Response r = call("POST", "/api/games", c.body, "", "127.0.0.1", c.type);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
        if (c.status == 415) {
            EXPECT_NE(body(r)["error"].get<std::string>().find("not JSON"), std::string::npos) << r.body;
        }
    }
}

// What the HTTP layer answers where it reads a request: only a table the board keeps, with the
// very answer board_handle gives; nothing before the table was read, nothing once a post changed
// it, and never anything but a table's read.
TEST_F(BoardTest, OnlyAKeptTableIsAnsweredAtOnceAndAsTheBoardAnswersIt) {
    ASSERT_EQ(post("ann", daily(1).link).status, 201);
    auto at_once = [this](const std::string& method, const std::string& target, const std::string& origin = "") {
        Request q;
        q.method = method;
        request_target(target, &q);
        q.origin = origin;
        Response r;
        bool answered = board_answer_at_once(board, q, &r);
        return std::make_pair(answered, r);
    };
    // A table read until the board keeps it: on a database several boards share, the notice of
    // a change heard a moment after the read (the post's own) has the board read it afresh.
    auto read_kept = [&](const std::string& target, const std::string& origin = "") {
        Response read;
        for (int i = 0; i < 250; i++) {
            read = call("GET", target);
            if (at_once("GET", target, origin).first) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return read;
    };
    std::string table = "/api/boards/" + date_text(today()) + "?limit=4";
    EXPECT_FALSE(at_once("GET", table).first) << "before the table was read";
    Response read = read_kept(table);
    for (const char* method : {"GET", "HEAD"}) {
        auto [answered, r] = at_once(method, table);
        ASSERT_TRUE(answered) << method;
        EXPECT_EQ(r.status, read.status);
        EXPECT_EQ(r.body, read.body);
        EXPECT_EQ(r.headers, read.headers);
    }
    read_kept("/api/boards/all-time");
    EXPECT_TRUE(at_once("GET", "/api/boards/all-time").first);
    EXPECT_FALSE(at_once("GET", "/api/boards/all-time?limit=5").first) << "another limit is another table";
    for (auto [method, target] : std::vector<std::pair<const char*, std::string>>{
             {"POST", table}, {"OPTIONS", table}, {"DELETE", table}, {"GET", "/api/games/1"},
             {"GET", "/api/boards/" + date_text(today()) + "?limit=0"}, {"GET", "/api/boards/2027-13-01"},
             {"GET", "/nothing"}})
        EXPECT_FALSE(at_once(method, target).first) << method << " " << target;
    ASSERT_EQ(post("bob", daily(2).link).status, 201);
    EXPECT_FALSE(at_once("GET", table).first) << "after a post";
    // Another page's origin gets the headers board_handle would give it.
    open(1000, "https://murvo.example");
    read_kept(table, "https://murvo.example");
    auto [answered, r] = at_once("GET", table, "https://murvo.example");
    ASSERT_TRUE(answered);
    EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "https://murvo.example");
}

TEST_F(BoardTest, TheHostRemovesGamesAndBansNames) {
    std::vector<int64_t> ids;
    std::string token;
    for (int i = 0; i < 3; i++) {
        Response r = post("mallory", daily(70 + i).link, token);
        ASSERT_EQ(r.status, 201) << r.body;
        if (i == 0) token = body(r)["token"];
        ids.push_back(body(r)["id"]);
    }
    PlayedGame kept = daily(80);
    ASSERT_EQ(post("bob", kept.link).status, 201);
    std::string why;
    // The table read before the removal is not what is read after it.
    json before = body(call("GET", "/api/boards/" + date_text(today())));
    ASSERT_EQ(before["games"].size(), 4u);
    EXPECT_EQ(store_remove(store, ids[0], &why), 1);
    json after = body(call("GET", "/api/boards/" + date_text(today())));
    ASSERT_EQ(after["games"].size(), 3u);
    for (auto& game : after["games"]) EXPECT_NE(game["id"], ids[0]);
    EXPECT_EQ(store_remove(store, 424242, &why), 0);
    EXPECT_EQ(call("GET", "/api/games/" + std::to_string(ids[0])).status, 404);
    EXPECT_EQ(post("mallory", daily(70).link, token).status, 403);
    EXPECT_EQ(post("carol", daily(70).link).status, 403);
    Name m;
    ASSERT_TRUE(name_read("MALLORY", &m, &why));
    int64_t off = 0;
    ASSERT_TRUE(store_ban(store, m, &off, &why)) << why;
    EXPECT_EQ(off, 2);
    EXPECT_EQ(post("Mallory", daily(75).link, token).status, 403);
    json t = body(call("GET", "/api/boards/" + date_text(today())));
    ASSERT_EQ(t["games"].size(), 1u);
    EXPECT_EQ(t["games"][0]["name"], "bob");
    // A game taken off counts on no table: of the day's games, bob's and this one remain.
    EXPECT_EQ(body(post("dave", daily(81).link))["of"], 2);
}

// Posts sent at once, while the host writes too, are each answered with where the game stood
// once it was kept: on SQLite the games of one batch are ranked as their commit left the day, so
// the answers that say "of N" are the first N games kept, and each rank and tie counts only
// them. (PostgreSQL reads a rank after its commit, when later games may count too.)
TEST_F(BoardTest, PostsAtOnceAreRankedAsTheirCommitLeftTheDay) {
    std::vector<PlayedGame> games;
    for (int n = 0; n < 48; n++) games.push_back(daily(300 + n));
    std::vector<json> answers(games.size());
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 12; t++)
        threads.emplace_back([&, t] {
            for (size_t i = t; i < games.size(); i += 12) {
                Response r = post("at once " + std::to_string(i), games[i].link);
                answers[i] = r.status == 201 ? body(r) : json{{"status", r.status}, {"body", r.body}};
            }
        });
    // The host's writes (of no game here) wait for their turns among the batches, and get them.
    std::string why;
    Name nobody;
    ASSERT_TRUE(name_read("nobody here", &nobody, &why));
    for (int i = 0; i < 8; i++) {
        int64_t off = -1;
        EXPECT_EQ(store_remove(store, 424242 + i, &why), 0) << why;
        EXPECT_TRUE(store_ban(store, nobody, &off, &why)) << why;
        EXPECT_EQ(off, 0);
    }
    for (auto& t : threads) t.join();
    for (auto& a : answers) ASSERT_TRUE(a.contains("of")) << a.dump();
    if (file.empty()) return;
    for (size_t i = 0; i < games.size(); i++) {
        int64_t of = answers[i]["of"], kept = 0, more = 0, equal = 0;
        for (size_t k = 0; k < games.size(); k++) {
            if (answers[k]["of"] > of) continue;
            kept++;
            more += games[k].points > games[i].points;
            equal += games[k].points == games[i].points;
        }
        EXPECT_EQ(kept, of) << i;
        EXPECT_EQ(answers[i]["rank"], more + 1) << i;
        EXPECT_EQ(answers[i]["tied"], equal) << i;
    }
}

// Posts that race for one replay under four names, or for one free name with four games, are
// each answered as the first one's commit left them: one game kept and counted once, one claim,
// and the names that lost the replay left free. Each pair of rounds posts from four threads at once.
TEST_F(BoardTest, PostsRacingForOneGameOrOneNameAreAnsweredAsTheFirstLeftThem) {
    auto at_once = [](const std::function<Response(int)>& post_one) {
        std::vector<Response> r(4);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; t++) threads.emplace_back([&, t] { r[t] = post_one(t); });
        for (auto& t : threads) t.join();
        return r;
    };
    int kept = 0;
    for (int round = 0; round < 12; round++) {
        std::string link = daily(900 + round).link;
        std::string racer = "racer " + std::to_string(round) + " ";
        std::vector<Response> one_game = at_once([&](int t) { return post(racer + std::to_string(t), link); });
        std::map<int, int> statuses;
        int64_t id = -1;
        for (const Response& r : one_game) {
            statuses[r.status]++;
            ASSERT_TRUE(r.status == 201 || r.status == 409) << r.body;
            if (id == -1) id = body(r)["id"];
            EXPECT_EQ(body(r)["id"], id) << r.body;
        }
        EXPECT_EQ(statuses[201], 1);
        kept++;
        // A name that lost the replay was not claimed by it.
        for (int t = 0; t < 4; t++)
            if (one_game[t].status == 409) {
                EXPECT_EQ(post(racer + std::to_string(t), daily(950 + round * 4 + t).link).status, 201);
                kept++;
            }
        std::string claimer = "claimer " + std::to_string(round);
        std::vector<Response> one_name =
            at_once([&](int t) { return post(claimer, daily(1000 + round * 4 + t).link); });
        int claims = 0;
        for (const Response& r : one_name) {
            ASSERT_TRUE(r.status == 201 || r.status == 403) << r.body;
            if (r.status == 201) {
                claims++;
                EXPECT_TRUE(body(r).contains("token")) << r.body;
            }
        }
        EXPECT_EQ(claims, 1);
        kept++;
    }
    // The day counts each game kept once, and nothing of the posts refused.
    Response last = post("counted", daily(1100).link);
    ASSERT_EQ(last.status, 201) << last.body;
    EXPECT_EQ(body(last)["of"], kept + 1);
}

// Games verified on eight threads at once give the points that they give alone.
TEST(BoardVerify, GamesOnManyThreadsGiveThePointsTheyGiveAlone) {
    struct Alone {
        std::string link;
        int32_t points, ticks;
    };
    std::vector<Alone> games;
    for (uint32_t i = 0; i < 200; i++) {
        PlayedGame g = play_random(1000 + i * 7, 0, i, 1000000);
        int32_t points, ticks;
        bool over;
        ASSERT_TRUE(verify_play(g.link.data(), g.link.size(), &points, &ticks, &over));
        ASSERT_EQ(points, g.points);
        ASSERT_TRUE(over);
        games.push_back(Alone{g.link, points, ticks});
    }
    // Each thread goes through every game, from a place of its own.
    std::vector<std::vector<int32_t>> points(8, std::vector<int32_t>(games.size())), ticks = points;
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 8; t++)
        threads.emplace_back([&, t] {
            for (size_t k = 0; k < games.size(); k++) {
                size_t i = (k + t * 25) % games.size();
                bool over;
                if (!verify_play(games[i].link.data(), games[i].link.size(), &points[t][i], &ticks[t][i], &over))
                    points[t][i] = -1;
            }
        });
    for (auto& t : threads) t.join();
    for (size_t t = 0; t < 8; t++)
        for (size_t i = 0; i < games.size(); i++) {
            EXPECT_EQ(points[t][i], games[i].points) << "game " << i << " on thread " << t;
            EXPECT_EQ(ticks[t][i], games[i].ticks) << "game " << i << " on thread " << t;
        }
}

}  // namespace
