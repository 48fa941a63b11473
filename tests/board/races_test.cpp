// The live races the board keeps: names claimed for a race as a game claims them, the races'
// table by wins and one name's line, on SQLite and on the PostgreSQL of the board's tests.
#include "tests/board/board_fixture.h"

namespace {

struct RacesTest : BoardTest {
    int64_t kept = 0;

    // Keeps a race between two names (keys as name_read gives them).
    void race(const std::string& a, const std::string& b, int32_t pa, int32_t pb) {
        Name na, nb;
        std::string why;
        ASSERT_TRUE(name_read(a, &na, &why));
        ASSERT_TRUE(name_read(b, &nb, &why));
        RaceRow row = {0, 1798804800000 + kept, 20270101, 77, {na.key, nb.key}, {na.shown, nb.shown}, {pa, pb},
                       pa == pb ? -1 : pa > pb ? 0 : 1, "LINK" + std::to_string(kept)};
        int64_t id = 0;
        ASSERT_TRUE(store_race_add(store, row, &id, &why)) << why;
        EXPECT_GT(id, 0);
        kept++;
    }

    int claim(const std::string& text, const std::string& token_hash, const std::string& fresh = "fresh") {
        Name n;
        std::string why, held;
        EXPECT_TRUE(name_read(text, &n, &why));
        int got = store_claim(store, n, token_hash, fresh, &held, &why);
        EXPECT_NE(got, CLAIM_FAILED) << why;
        return got;
    }
};

TEST_F(RacesTest, NamesAreClaimedForARaceAsForAGame) {
    EXPECT_EQ(claim("ann", ""), CLAIM_NEW);
    EXPECT_EQ(claim("ann", "fresh"), CLAIM_HELD);
    EXPECT_EQ(claim("ann", ""), CLAIM_TAKEN);
    EXPECT_EQ(claim("ANN", "other"), CLAIM_TAKEN);  // one name, however it is written
    // A name claimed by a game needs that game's token for a race.
    PlayedGame g = daily(1);
    Response posted = post("bob", g.link);
    ASSERT_EQ(posted.status, 201) << posted.body;
    std::string token = body(posted)["token"];
    EXPECT_EQ(claim("bob", ""), CLAIM_TAKEN);
    EXPECT_EQ(claim("bob", token_hash(token)), CLAIM_HELD);
    Name cat;
    std::string why;
    int64_t games = 0;
    ASSERT_TRUE(name_read("cat", &cat, &why));
    ASSERT_TRUE(store_ban(store, cat, &games, &why)) << why;
    EXPECT_EQ(claim("cat", ""), CLAIM_BANNED);
}

TEST_F(RacesTest, TableByWinsAndOneNamesLine) {
    for (const char* n : {"ann", "bob", "cat"}) claim(n, "");
    race("ann", "bob", 300, 200);
    race("bob", "ann", 310, 200);
    race("ann", "cat", 100, 100);
    race("cat", "ann", 50, 90);
    race("bob", "cat", 80, 20);
    Response r = call("GET", "/races");
    ASSERT_EQ(r.status, 200) << r.body;
    json names = body(r)["names"];
    ASSERT_EQ(names.size(), 3u);
    // ann and bob won two each; ann's draw puts her first; they share the rank.
    EXPECT_EQ(names[0], json({{"rank", 1}, {"name", "ann"}, {"wins", 2}, {"losses", 1}, {"draws", 1}}));
    EXPECT_EQ(names[1], json({{"rank", 1}, {"name", "bob"}, {"wins", 2}, {"losses", 1}, {"draws", 0}}));
    EXPECT_EQ(names[2], json({{"rank", 3}, {"name", "cat"}, {"wins", 0}, {"losses", 2}, {"draws", 1}}));
    EXPECT_EQ(body(call("GET", "/races?limit=1"))["names"].size(), 1u);
    r = call("GET", "/races?name=Ann");
    ASSERT_EQ(r.status, 200) << r.body;
    json line = body(r);
    EXPECT_EQ(line["name"], "ann");
    EXPECT_EQ(line["wins"], 2);
    EXPECT_EQ(line["losses"], 1);
    EXPECT_EQ(line["draws"], 1);
    ASSERT_EQ(line["races"].size(), 4u);
    EXPECT_EQ(line["races"][0]["names"], json::array({"cat", "ann"}));  // the latest first
    EXPECT_EQ(line["races"][0]["points"], json::array({50, 90}));
    EXPECT_EQ(line["races"][0]["winner"], 1);
    EXPECT_EQ(line["races"][0]["date"], "2027-01-01");
    EXPECT_EQ(line["races"][0]["link"], "LINK3");
    EXPECT_EQ(line["races"][1]["winner"], -1);
    struct Case {
        const char* target;
        int status;
    } cases[] = {
        {"/races?name=nobody", 404},
        {"/races?name=", 400},
        {"/races?limit=0", 400},
        {"/api/races?limit=101", 400},
    };
    for (auto& c : cases) EXPECT_EQ(call("GET", c.target).status, c.status) << c.target;
    EXPECT_EQ(call("POST", "/races").status, 405);
}

TEST_F(RacesTest, DatabaseFromBeforeRacesIsReadAndGetsThem) {
    PlayedGame g = daily(2);
    ASSERT_EQ(post("ann", g.link).status, 201);
    close_all();
    sql("DROP TABLE races; DELETE FROM meta WHERE key = 'races'");
    open(1000, "");
    Response r = call("GET", "/races");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(body(r)["names"].empty());
    EXPECT_EQ(body(call("GET", "/api/boards/2027-01-01"))["games"].size(), 1u);
    claim("bob", "");
    race("ann", "bob", 10, 20);
    EXPECT_EQ(body(call("GET", "/races?name=bob"))["wins"], 1);
    // A form of the races' table this board does not know is not written to.
    close_all();
    sql("UPDATE meta SET value = '9' WHERE key = 'races'");
    std::string why;
    EXPECT_EQ(store_open(url, 1, &why), nullptr);
    EXPECT_NE(why.find("races of another version"), std::string::npos) << why;
    // What follows on the same database (the kill test, on PostgreSQL) finds it whole again.
    sql("UPDATE meta SET value = '1' WHERE key = 'races'");
}

}  // namespace
