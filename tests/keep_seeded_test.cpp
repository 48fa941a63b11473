// Seeded games kept and sent: the version-2 replay file, the link that packs the same game,
// read back whole or refused whole, and the table's rows that say which deal they were.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "keep/link.h"
#include "keep/replay.h"
#include "keep/scores.h"
#include "rules/game.h"

// A seeded game of `commands` commands a few ticks apart, points among them.
static Replay seeded_replay(int32_t commands, uint32_t seed = 4294967295u, int32_t date = 20270101) {
    Replay r = {};
    replay_begin_seeded(&r, seed, date);
    replay_add(&r, ReplayRecord{REC_COMMAND, CMD_NEW_GAME, 0, 0});
    const int32_t kinds[] = {CMD_LEFT, CMD_SWAP, CMD_POINT, CMD_DOWN, CMD_SWAP, CMD_UP, CMD_RIGHT, CMD_PAUSE};
    for (int32_t i = 1; i < commands; i++) {
        for (int32_t t = 0; t < i % 5; t++) replay_add(&r, ReplayRecord{REC_TICK, 0, 0, 0});
        int32_t kind = kinds[i % 8];
        replay_add(&r, kind == CMD_POINT ? ReplayRecord{REC_COMMAND, CMD_POINT, i % 6, i % 17}
                                         : ReplayRecord{REC_COMMAND, kind, 0, 0});
    }
    for (int32_t t = 0; t < 30; t++) replay_add(&r, ReplayRecord{REC_TICK, 0, 0, 0});
    r.points = 245;
    return r;
}

static bool same(const Replay& a, const Replay& b) {
    if (a.version != b.version || a.seed != b.seed || a.date != b.date || a.points != b.points ||
        a.ticks != b.ticks || a.count != b.count)
        return false;
    for (int32_t i = 0; i < a.count; i++)
        if (memcmp(&a.records[i], &b.records[i], sizeof a.records[i]) != 0) return false;
    return true;
}

static std::string encoded(const Replay& r) {
    char* text = nullptr;
    size_t length = 0;
    EXPECT_TRUE(link_encode(&r, &text, &length));
    std::string s(text ? text : "", length);
    free(text);
    return s;
}

TEST(SeededReplay, TheFileHoldsTheDealAndRunsOfTicks) {
    Replay r = {};
    replay_begin_seeded(&r, 42, 0);
    for (ReplayRecord rec : {ReplayRecord{REC_COMMAND, CMD_NEW_GAME, 0, 0}, ReplayRecord{REC_TICK, 0, 0, 0},
                             ReplayRecord{REC_TICK, 0, 0, 0}, ReplayRecord{REC_COMMAND, CMD_POINT, 5, 16},
                             ReplayRecord{REC_TICK, 0, 0, 0}})
        replay_add(&r, rec);
    r.points = 7;
    char* text = nullptr;
    size_t length = 0;
    ASSERT_TRUE(replay_write(&r, &text, &length));
    EXPECT_EQ(std::string(text, length), "murvo-replay 2\ndeal 42 -\nc 0\nt 2\nc 9 5 16\nt 1\nend 7 3\n");
    Replay back = {};
    char why[128];
    ASSERT_TRUE(replay_read(text, length, &back, why, sizeof why)) << why;
    EXPECT_TRUE(same(r, back));
    free(text);
    replay_free(&back);

    Replay daily = seeded_replay(50);
    ASSERT_TRUE(replay_write(&daily, &text, &length));
    EXPECT_EQ(std::string(text, 41), "murvo-replay 2\ndeal 4294967295 2027-01-01");
    ASSERT_TRUE(replay_read(text, length, &back, why, sizeof why)) << why;
    EXPECT_TRUE(same(daily, back));
    free(text);
    replay_free(&back);
    replay_free(&daily);
    replay_free(&r);
}

TEST(SeededReplay, FilesThatAreNoSeededGameAreRefused) {
    const char* const bad[] = {
        "murvo-replay 2\nstart 3 8 0 0 0 0 0 0 0 0 0 0 0\nc 0\nt\nend 0 1\n",   // a version-1 start
        "murvo-replay 2\ndeal 4294967296 -\nc 0\nt 1\nend 0 1\n",              // a seed too big
        "murvo-replay 2\ndeal 1 2027-02-29\nc 0\nt 1\nend 0 1\n",              // no such day
        "murvo-replay 2\ndeal 1 2100-02-29\nc 0\nt 1\nend 0 1\n",              // no leap day in 2100
        "murvo-replay 2\ndeal 1 27-01-01\nc 0\nt 1\nend 0 1\n",                // not a date
        "murvo-replay 2\ndeal 1 -\nc 0\nr 5\nt 1\nend 0 1\n",                  // a draw
        "murvo-replay 2\ndeal 1 -\nc 0\nt\nend 0 1\n",                         // a tick with no count
        "murvo-replay 2\ndeal 1 -\nc 0\nt 0\nend 0 0\n",                       // no ticks in a run
        "murvo-replay 2\ndeal 1 -\nc 0\nt 2\nc 0\nt 1\nend 0 3\n",             // a second deal
        "murvo-replay 2\ndeal 1 -\nc 0\nt 2\nend 0 3\n",                       // the count is off
    };
    for (const char* text : bad) {
        Replay held = seeded_replay(3);
        int32_t count = held.count;
        char why[128];
        EXPECT_FALSE(replay_read(text, strlen(text), &held, why, sizeof why)) << text;
        EXPECT_EQ(held.count, count) << text;
        replay_free(&held);
    }
}

TEST(Link, AGameComesBackFromItsLinkInEveryForm) {
    Replay r = seeded_replay(200);
    std::string packed = encoded(r);
    EXPECT_EQ(packed.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    for (const std::string& text : {packed, "#r=" + packed, "r=" + packed,
                                    "https://example.org/murvo/#r=" + packed, "  https://x.test/#r=" + packed + "\n"}) {
        Replay back = {};
        char why[128];
        ASSERT_TRUE(link_decode(text.data(), text.size(), &back, why, sizeof why)) << text << ": " << why;
        EXPECT_TRUE(same(r, back));
        replay_free(&back);
    }
    replay_free(&r);
}

TEST(Link, AThousandCommandsFitInThreeThousandCharacters) {
    Replay r = seeded_replay(1000);
    EXPECT_LE(encoded(r).size() + strlen("https://murvo.example/#r="), 3000u);
    replay_free(&r);
}

// Every way a link can be wrong is refused whole, and the replay held stays as it was.
TEST(Link, ALinkThatHoldsNoGameIsRefused) {
    Replay r = seeded_replay(100);
    std::string good = encoded(r);
    std::string altered = good;
    altered[20] = altered[20] == 'A' ? 'B' : 'A';
    std::string other_version = good;
    other_version[0] = 'B';  // the version byte's high bits
    struct Case {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        {"empty", ""},
        {"cut short", good.substr(0, good.size() - 5)},
        {"cut by one character", good.substr(0, good.size() - 1)},
        {"altered", altered},
        {"another version", other_version},
        {"not base64", good.substr(0, 10) + "*" + good.substr(11)},
        {"too long", std::string(LINK_MAX + 1, 'A')},
        {"words", "#r=hello-world"},
        {"a page address alone", "https://example.org/murvo/"},
    };
    for (const Case& k : cases) {
        Replay held = seeded_replay(3);
        int32_t count = held.count;
        char why[128] = "";
        EXPECT_FALSE(link_decode(k.text.data(), k.text.size(), &held, why, sizeof why)) << k.what;
        EXPECT_NE(why[0], '\0') << k.what;
        EXPECT_EQ(held.count, count) << k.what;
        replay_free(&held);
    }
    // An unseeded replay has no link.
    Replay unseeded = {};
    ReplayStart start = {};
    replay_begin(&unseeded, &start);
    char* text = nullptr;
    size_t length = 0;
    EXPECT_FALSE(link_encode(&unseeded, &text, &length));
    replay_free(&unseeded);
    replay_free(&r);
}

// A link packed by hand, field by field, as the format says, so that a link can hold what the
// encoder never writes: its bytes as given, then their check, in URL-safe base64.
struct HandLink {
    std::string bytes;
    void number(uint64_t v) {
        for (; v >= 0x80; v >>= 7) bytes += (char)(v | 0x80);
        bytes += (char)v;
    }
    void byte(int b) { bytes += (char)b; }
    std::string text() const {
        std::string all = bytes;
        uint32_t h = 2166136261u;
        for (unsigned char c : bytes) h = (h ^ c) * 16777619u;
        for (int i = 0; i < 4; i++) all += (char)(h >> (8 * i));
        static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
        std::string out;
        for (size_t i = 0; i < all.size(); i += 3) {
            uint32_t v = (uint32_t)(unsigned char)all[i] << 16;
            if (i + 1 < all.size()) v |= (uint32_t)(unsigned char)all[i + 1] << 8;
            if (i + 2 < all.size()) v |= (unsigned char)all[i + 2];
            size_t chars = i + 2 < all.size() ? 4 : i + 1 < all.size() ? 3 : 2;
            for (size_t k = 0; k < chars; k++) out += alphabet[(v >> (18 - 6 * k)) & 63];
        }
        return out;
    }
};

// The head of a hand-made link: the version, then seed, date, points, ticks and the count of
// commands.
static HandLink hand_head(uint64_t ticks, uint64_t count, uint64_t seed = 7, uint64_t date = 0, uint64_t points = 0) {
    HandLink h;
    h.byte(2);
    for (uint64_t v : {seed, date, points, ticks, count}) h.number(v);
    return h;
}

static bool decodes(const std::string& text, Replay* back) {
    char why[128] = "";
    bool ok = link_decode(text.data(), text.size(), back, why, sizeof why);
    EXPECT_TRUE(ok || why[0] != '\0') << "a refusal without a reason";
    return ok;
}

// Each number at the edges of its bytes and of its field comes back as it went.
TEST(Link, NumbersAtTheirBoundariesComeBack) {
    const int32_t edges[] = {0, 127, 128, 16383, 16384, (1 << 20) - 1};
    for (int32_t points : {0, 127, 128, 16383, 16384, (1 << 20) - 1, 1 << 20, 0x7fffffff}) {
        Replay r = seeded_replay(3);
        r.points = points;
        Replay back = {};
        ASSERT_TRUE(decodes(encoded(r), &back)) << points;
        EXPECT_TRUE(same(r, back)) << "points " << points;
        replay_free(&back);
        replay_free(&r);
    }
    for (int32_t ticks : edges) {
        Replay r = {};
        replay_begin_seeded(&r, 4294967295u, 20991231);
        replay_add(&r, ReplayRecord{REC_COMMAND, CMD_NEW_GAME, 0, 0});
        for (int32_t t = 0; t < ticks; t++) {
            replay_add(&r, ReplayRecord{REC_TICK, 0, 0, 0});
            // A command after a gap of the same edge, as the commands' numbers carry it.
            if (t + 1 == ticks / 2) replay_add(&r, ReplayRecord{REC_COMMAND, CMD_POINT, 5, 16});
        }
        Replay back = {};
        ASSERT_TRUE(decodes(encoded(r), &back)) << ticks;
        EXPECT_TRUE(same(r, back)) << "ticks " << ticks;
        EXPECT_EQ(back.seed, 4294967295u);
        replay_free(&back);
        replay_free(&r);
    }
    // One tick more than a link holds is not packed, and not read.
    Replay r = {};
    replay_begin_seeded(&r, 1, 0);
    replay_add(&r, ReplayRecord{REC_COMMAND, CMD_NEW_GAME, 0, 0});
    for (int32_t t = 0; t < 1 << 20; t++) replay_add(&r, ReplayRecord{REC_TICK, 0, 0, 0});
    char* text = nullptr;
    size_t length = 0;
    EXPECT_FALSE(link_encode(&r, &text, &length));
    replay_free(&r);
    HandLink over = hand_head(1 << 20, 1);
    over.number(CMD_NEW_GAME);
    Replay back = {};
    EXPECT_FALSE(decodes(over.text(), &back));
    HandLink under = hand_head((1 << 20) - 1, 1);
    under.number(CMD_NEW_GAME);
    EXPECT_TRUE(decodes(under.text(), &back));
    replay_free(&back);
}

// What the encoder never writes, each on its own in a link whose check is right: every one is
// refused, and the same link without the fault is read, so the fault alone is what refuses it.
TEST(Link, EachFaultOfAWellCheckedLinkRefusesItAlone) {
    struct Case {
        const char* what;
        std::string good, bad;
    };
    std::vector<Case> cases;
    auto game = [](void (*commands)(HandLink*), uint64_t count, uint64_t date = 0) {
        HandLink h = hand_head(10, count, 7, date);
        commands(&h);
        return h;
    };
    {
        HandLink g = game([](HandLink* h) { h->number(CMD_NEW_GAME); }, 1);
        HandLink b = g;
        b.byte(0);
        cases.push_back({"a byte after the commands, before the check", g.text(), b.text()});
    }
    cases.push_back({"a first command that is not a new game",
                     game([](HandLink* h) { h->number(CMD_NEW_GAME); h->number(3 << 4 | CMD_UP); }, 2).text(),
                     game([](HandLink* h) { h->number(CMD_UP); h->number(3 << 4 | CMD_UP); }, 2).text()});
    cases.push_back({"a second new game",
                     game([](HandLink* h) { h->number(CMD_NEW_GAME); h->number(3 << 4 | CMD_UP); }, 2).text(),
                     game([](HandLink* h) { h->number(CMD_NEW_GAME); h->number(3 << 4 | CMD_NEW_GAME); }, 2).text()});
    cases.push_back({"a point at the last cell, and one past it",
                     game([](HandLink* h) { h->number(CMD_NEW_GAME); h->number(2 << 4 | CMD_POINT); h->byte(5 * 17 + 16); }, 2).text(),
                     game([](HandLink* h) { h->number(CMD_NEW_GAME); h->number(2 << 4 | CMD_POINT); h->byte(6 * 17); }, 2).text()});
    cases.push_back({"a command of no kind",
                     game([](HandLink* h) { h->number(CMD_NEW_GAME); h->number(1 << 4 | CMD_POINT); h->byte(0); }, 2).text(),
                     game([](HandLink* h) { h->number(CMD_NEW_GAME); h->number(1 << 4 | 10); }, 2).text()});
    cases.push_back({"commands past the game's ticks",
                     game([](HandLink* h) { h->number(CMD_NEW_GAME); h->number(10 << 4 | CMD_UP); }, 2).text(),
                     game([](HandLink* h) { h->number(CMD_NEW_GAME); h->number(11 << 4 | CMD_UP); }, 2).text()});
    cases.push_back({"a date that does not exist",
                     game([](HandLink* h) { h->number(CMD_NEW_GAME); }, 1, 21000228).text(),
                     game([](HandLink* h) { h->number(CMD_NEW_GAME); }, 1, 21000229).text()});
    {
        // Each field one over its limit (the ticks' are above), beside the same link at it.
        const struct {
            const char* what;
            uint64_t seed, date, points;
        } fields[] = {{"a seed over 32 bits", 4294967296ull, 0, 0},
                      {"a date past 9999", 0, 100000101, 0},
                      {"points over 31 bits", 0, 0, 0x80000000ull}};
        for (const auto& f : fields) {
            HandLink g = hand_head(10, 1, f.seed - (f.seed ? 1 : 0), f.date ? 99991231 : 0, f.points - (f.points ? 1 : 0));
            HandLink b = hand_head(10, 1, f.seed, f.date, f.points);
            g.number(CMD_NEW_GAME);
            b.number(CMD_NEW_GAME);
            cases.push_back({f.what, g.text(), b.text()});
        }
    }
    for (const Case& c : cases) {
        Replay back = {};
        EXPECT_TRUE(decodes(c.good, &back)) << c.what << ": the good link";
        replay_free(&back);
        Replay held = seeded_replay(3);
        int32_t count = held.count;
        EXPECT_FALSE(decodes(c.bad, &held)) << c.what;
        EXPECT_EQ(held.count, count) << c.what;
        replay_free(&held);
    }
}

// The bits of a link's last character that hold no byte are zero, and a link with any of them
// set is refused as altered: four of them after a last group of two characters, two after one
// of three.
TEST(Link, ALinkWithASpareBitSetIsRefused) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    for (size_t tail : {2u, 3u}) {
        std::string good;
        Replay r = {};
        for (int32_t n = 3; n < 40 && good.size() % 4 != tail; n++) {
            replay_free(&r);
            r = seeded_replay(n);
            good = encoded(r);
        }
        ASSERT_EQ(good.size() % 4, tail);
        Replay back = {};
        ASSERT_TRUE(decodes(good, &back));
        replay_free(&back);
        for (int bit = 0; bit < (tail == 2 ? 4 : 2); bit++) {
            std::string bad = good;
            bad.back() = alphabet[alphabet.find(bad.back()) ^ (1u << bit)];
            Replay held = seeded_replay(3);
            char why[128] = "";
            EXPECT_FALSE(link_decode(bad.data(), bad.size(), &held, why, sizeof why)) << "bit " << bit << " of " << tail;
            EXPECT_STREQ(why, "it is cut short or altered") << "bit " << bit << " of " << tail;
            replay_free(&held);
        }
        replay_free(&r);
    }
}

// A table with a seeded game in it is version 2 and says each game's deal; one without stays
// version 1, as older games read it.
TEST(SeededScores, TheTableSaysWhichDealEachGameWas) {
    ScoreTable t = {};
    const int64_t noon = 1798804800;  // 2027-01-01 12:00 UTC
    Score first = {300, noon, 61};
    scores_add(&t, &first);
    std::string plain = scores_write(&t);
    EXPECT_EQ(plain, "murvo-scores 1\n300 2027-01-01T12:00:00Z 61\n");
    Score daily = {245, noon + 5, 95, DEAL_DAILY, 1431789288u, 20270101};
    Score seeded = {100, noon + 9, 40, DEAL_SEED, 4294967295u, 0};
    scores_add(&t, &daily);
    scores_add(&t, &seeded);
    std::string text = scores_write(&t);
    EXPECT_EQ(text, "murvo-scores 2\n300 2027-01-01T12:00:00Z 61\n245 2027-01-01T12:00:05Z 95 daily:2027-01-01\n"
                    "100 2027-01-01T12:00:09Z 40 seed:4294967295\n");
    ScoreTable back = {};
    std::string why;
    ASSERT_TRUE(scores_read(text, &back, &why)) << why;
    ASSERT_EQ(back.count, 3);
    EXPECT_EQ(back.rows[1].deal, DEAL_DAILY);
    EXPECT_EQ(back.rows[1].date, 20270101);
    EXPECT_EQ(back.rows[2].deal, DEAL_SEED);
    EXPECT_EQ(back.rows[2].seed, 4294967295u);
    EXPECT_NE(scores_show(&back).find("daily deal 2027-01-01"), std::string::npos);
    EXPECT_NE(scores_show(&back).find("deal 4294967295"), std::string::npos);
    for (const char* bad : {"murvo-scores 1\n245 2027-01-01T12:00:05Z 95 daily:2027-01-01\n",
                            "murvo-scores 2\n245 2027-01-01T12:00:05Z 95 daily:2027-02-30\n",
                            "murvo-scores 2\n245 2027-01-01T12:00:05Z 95 seed:4294967296\n",
                            "murvo-scores 2\n245 2027-01-01T12:00:05Z 95 seed:\n",
                            "murvo-scores 2\n245 2027-01-01T12:00:05Z 95 seed:1 x\n"}) {
        ScoreTable kept = back;
        EXPECT_FALSE(scores_read(bad, &kept, &why)) << bad;
        EXPECT_EQ(kept.count, 3) << bad;
    }
}
