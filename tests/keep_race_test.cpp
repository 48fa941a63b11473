// A race kept and sent: its link, version 3, holding the deal and each board's commands, read
// back whole or refused whole beside a game's link, which stays as it was; and the settings'
// key lines, kept as they were written.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "keep/link.h"
#include "keep/replay.h"
#include "keep/settings.h"
#include "rules/game.h"

namespace {

// One board of a race: `commands` commands, `step` ticks apart at most, and `ticks` ticks in all.
void board(Replay* r, uint32_t seed, int32_t date, int32_t commands, int32_t step, int32_t ticks, int32_t points) {
    replay_begin_seeded(r, seed, date);
    replay_add(r, ReplayRecord{REC_COMMAND, CMD_NEW_GAME, 0, 0});
    const int32_t kinds[] = {CMD_LEFT, CMD_SWAP, CMD_POINT, CMD_DOWN, CMD_SWAP, CMD_UP, CMD_RIGHT, CMD_QUAKE};
    for (int32_t i = 1; i < commands; i++) {
        for (int32_t t = 0; t < i % step; t++) replay_add(r, ReplayRecord{REC_TICK, 0, 0, 0});
        int32_t kind = kinds[i % 8];
        replay_add(r, kind == CMD_POINT ? ReplayRecord{REC_COMMAND, CMD_POINT, i % 6, i % 17}
                                        : ReplayRecord{REC_COMMAND, kind, 0, 0});
    }
    while (r->ticks < ticks) replay_add(r, ReplayRecord{REC_TICK, 0, 0, 0});
    r->points = points;
}

RaceReplay race_of(int32_t commands, uint32_t seed = 42, int32_t date = 0) {
    RaceReplay race = {seed, date, {}};
    board(&race.boards[0], seed, date, commands, 5, commands * 4 + 50, 245);
    board(&race.boards[1], seed, date, commands, 3, commands * 4 + 50, 200);
    return race;
}

bool same(const Replay& a, const Replay& b) {
    if (a.version != b.version || a.seed != b.seed || a.date != b.date || a.points != b.points ||
        a.ticks != b.ticks || a.count != b.count)
        return false;
    for (int32_t i = 0; i < a.count; i++)
        if (memcmp(&a.records[i], &b.records[i], sizeof a.records[i]) != 0) return false;
    return true;
}

std::string packed(const RaceReplay& race) {
    char* text = nullptr;
    size_t length = 0;
    EXPECT_TRUE(link_encode_race(&race, &text, &length));
    std::string s(text ? text : "", length);
    free(text);
    return s;
}

TEST(RaceLink, ARaceComesBackWithBothBoardsInEveryForm) {
    RaceReplay race = race_of(200, 4294967295u, 20270101);
    std::string text = packed(race);
    for (const std::string& form : {text, "#r=" + text, "https://murvo.example/play/#r=" + text + "\n"}) {
        RaceReplay back = {};
        char why[128] = "";
        ASSERT_TRUE(link_decode_race(form.data(), form.size(), &back, why, sizeof why)) << why;
        EXPECT_EQ(back.seed, 4294967295u);
        EXPECT_EQ(back.date, 20270101);
        EXPECT_TRUE(same(back.boards[0], race.boards[0])) << "the left board";
        EXPECT_TRUE(same(back.boards[1], race.boards[1])) << "the right board";
        race_replay_free(&back);
    }
    race_replay_free(&race);
}

TEST(RaceLink, TwoGamesOfFiveHundredCommandsFitInThreeThousandCharacters) {
    RaceReplay race = race_of(500);
    EXPECT_LE(packed(race).size() + strlen("https://murvo.example/#r="), 3000u);
    race_replay_free(&race);
}

// A game's link is read as it always was, and a race's is no game's; each reader says which.
TEST(RaceLink, GameAndRaceLinksEachGoToTheirOwnReader) {
    Replay game = {};
    board(&game, 7, 0, 40, 4, 300, 55);
    char* text = nullptr;
    size_t length = 0;
    ASSERT_TRUE(link_encode(&game, &text, &length));
    std::string game_link(text, length);
    free(text);
    RaceReplay race = race_of(40);
    std::string race_link = packed(race);

    Replay back = {};
    RaceReplay race_back = {};
    char why[128] = "";
    EXPECT_TRUE(link_decode(game_link.data(), game_link.size(), &back, why, sizeof why)) << why;
    EXPECT_TRUE(same(back, game));
    EXPECT_FALSE(link_decode_race(game_link.data(), game_link.size(), &race_back, why, sizeof why));
    EXPECT_STREQ(why, "it is a game's link, not a race's");
    EXPECT_FALSE(link_decode(race_link.data(), race_link.size(), &back, why, sizeof why));
    EXPECT_STREQ(why, "it is a link of another version");
    replay_free(&back);
    replay_free(&game);
    race_replay_free(&race);
}

TEST(RaceLink, WhatIsNoWholeRaceIsRefusedAndChangesNothing) {
    RaceReplay race = race_of(100);
    std::string good = packed(race);
    std::string altered = good;
    altered[30] = altered[30] == 'A' ? 'B' : 'A';
    const std::string cases[] = {"", good.substr(0, good.size() - 5), good.substr(0, good.size() - 1), altered,
                                 good.substr(0, 10) + "*" + good.substr(11), std::string(LINK_MAX + 1, 'A')};
    for (const std::string& bad : cases) {
        RaceReplay held = race_of(3);
        int32_t count = held.boards[0].count;
        char why[128] = "";
        EXPECT_FALSE(link_decode_race(bad.data(), bad.size(), &held, why, sizeof why)) << bad.size();
        EXPECT_NE(why[0], '\0');
        EXPECT_EQ(held.boards[0].count, count);
        race_replay_free(&held);
    }
    // Boards that took other numbers of ticks, or another deal, are no race.
    RaceReplay uneven = race_of(20);
    replay_add(&uneven.boards[1], ReplayRecord{REC_TICK, 0, 0, 0});
    RaceReplay other_deal = race_of(20);
    other_deal.boards[1].seed = 43;
    char* text = nullptr;
    size_t length = 0;
    EXPECT_FALSE(link_encode_race(&uneven, &text, &length));
    EXPECT_FALSE(link_encode_race(&other_deal, &text, &length));
    race_replay_free(&uneven);
    race_replay_free(&other_deal);
    race_replay_free(&race);
}

TEST(RaceSettings, KeyLinesAreKeptInTheirOrderBesideTheOtherSettings) {
    Settings s = settings_default();
    std::string why;
    ASSERT_TRUE(settings_read("murvo-settings 1\nkey left swap space\nmusic_volume 30\nkey right quake keypad enter\n",
                              &s, &why))
        << why;
    ASSERT_EQ(s.keys.size(), 2u);
    EXPECT_EQ(s.keys[0], "left swap space");
    EXPECT_EQ(s.keys[1], "right quake keypad enter");
    // The volume changes and the file is written again: the keys stay in it.
    s.music_volume = 40;
    Settings back = settings_default();
    ASSERT_TRUE(settings_read(settings_write(&s), &back, &why)) << why;
    EXPECT_EQ(back.music_volume, 40);
    EXPECT_EQ(back.keys, s.keys);
    // No key lines, none kept; a line's value is the shell's to judge, but not its shape.
    EXPECT_EQ(settings_write(&back).find("key ") != std::string::npos, true);
    EXPECT_EQ(settings_write(&(back = settings_default())).find("key "), std::string::npos);
    // A key line of no shape a key can have is named and passed over, as any line is.
    for (const char* bad : {"murvo-settings 1\nkey left  up w\nkey right up w\n", "murvo-settings 1\nkey left up \x01\nkey right up w\n"}) {
        Settings kept = settings_default();
        std::string passed;
        EXPECT_TRUE(settings_read(bad, &kept, &why, &passed)) << bad;
        EXPECT_EQ(passed.substr(0, 21), "line 2: key can't be ") << passed;
        ASSERT_EQ(kept.keys.size(), 1u) << bad;
        EXPECT_EQ(kept.keys[0], "right up w");
    }
}

}  // namespace
