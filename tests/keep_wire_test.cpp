// A live race's batches: packed and read back as they were, refused whole when altered, and the
// state hash two ends compare, equal for the same play and changed by any change of the board.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "keep/wire.h"
#include "rules/deal.h"
#include "rules/game.h"

namespace {

std::string pack(const std::vector<WireCommand>& commands, uint32_t previous) {
    char text[WIRE_TEXT_MAX + 1];
    size_t n = wire_pack(commands.data(), (uint32_t)commands.size(), previous, text);
    return std::string(text, n);
}

TEST(Wire, BatchesComeBackAsTheyWere) {
    const std::vector<std::pair<uint32_t, std::vector<WireCommand>>> batches = {
        {0, {}},
        {0, {{0, CMD_LEFT, 0, 0}}},
        {7, {{7, CMD_SWAP, 0, 0}, {7, CMD_SWAP, 0, 0}, {9, CMD_QUAKE, 0, 0}}},
        {100, {{103, CMD_POINT, 0, 0}, {103, CMD_POINT, 4, 15}, {2000000, CMD_UP, 0, 0}}},
        {0, {{0xffffffffu, CMD_RIGHT, 0, 0}}},
    };
    for (const auto& [previous, commands] : batches) {
        std::string text = pack(commands, previous);
        if (!commands.empty()) {
            ASSERT_FALSE(text.empty());
            // A few bytes a command: under three characters for a move a few ticks on.
            if (commands.back().tick < 1000) {
                EXPECT_LE(text.size(), commands.size() * 3 + 1);
            }
        }
        WireCommand out[WIRE_BATCH_MAX];
        uint32_t count = 99;
        const char* why = nullptr;
        ASSERT_TRUE(wire_unpack(text.data(), text.size(), previous, 0xffffffffu, out, &count, &why)) << why;
        ASSERT_EQ(count, commands.size());
        for (uint32_t i = 0; i < count; i++) {
            EXPECT_EQ(out[i].tick, commands[i].tick);
            EXPECT_EQ(out[i].kind, commands[i].kind);
            EXPECT_EQ(out[i].col, commands[i].col);
            EXPECT_EQ(out[i].row, commands[i].row);
        }
    }
}

TEST(Wire, WhatNoStreamHoldsIsNotPacked) {
    const std::vector<std::vector<WireCommand>> refused = {
        {{0, CMD_PAUSE, 0, 0}}, {{0, CMD_NEW_GAME, 0, 0}}, {{0, CMD_TICK, 0, 0}}, {{0, 12, 0, 0}},
        {{5, CMD_UP, 0, 0}, {4, CMD_UP, 0, 0}},  // out of order
        {{3, CMD_POINT, 6, 0}}, {{3, CMD_POINT, 0, 16}},
    };
    for (const auto& commands : refused) EXPECT_EQ(pack(commands, 0), "");
    EXPECT_EQ(pack({{3, CMD_UP, 0, 0}}, 4), "");  // before the command it follows
    std::vector<WireCommand> many(WIRE_BATCH_MAX + 1, WireCommand{1, CMD_LEFT, 0, 0});
    EXPECT_EQ(pack(many, 0), "");
    many.pop_back();
    EXPECT_NE(pack(many, 0), "");
}

TEST(Wire, AlteredOrHostileBatchesAreRefusedWhole) {
    std::string good = pack({{10, CMD_POINT, 2, 3}, {12, CMD_SWAP, 0, 0}}, 4);
    ASSERT_FALSE(good.empty());
    // A pause written by hand: gap 1, kind 7, as one byte 0x17 -> "Fw".
    const std::vector<std::pair<std::string, uint32_t>> refused = {
        {good + "A", 100},                       // a length no batch has
        {good.substr(0, 2), 100},                // cut inside the point's place
        {"F*", 100},                             // a character no batch has
        {"Fw", 100},                             // a pause
        {"Fx", 100},                             // spare bits set
        {good, 11},                              // a command past the tick the batch has reached
        {"____", 100},                           // a number that never ends
        {std::string(WIRE_TEXT_MAX + 4, 'A'), 0xffffffffu},
    };
    for (const auto& [text, last] : refused) {
        WireCommand out[WIRE_BATCH_MAX];
        uint32_t count = 77;
        const char* why = nullptr;
        EXPECT_FALSE(wire_unpack(text.data(), text.size(), 4, last, out, &count, &why)) << text;
        EXPECT_NE(why, nullptr);
        EXPECT_EQ(count, 77u);
    }
    // Zeros are left moves at the tick before: the most a batch holds, and one more refused.
    std::string zeros((WIRE_BATCH_MAX / 3) * 4 + 4, 'A');
    WireCommand out[WIRE_BATCH_MAX];
    uint32_t count = 0;
    const char* why = nullptr;
    EXPECT_FALSE(wire_unpack(zeros.data(), zeros.size(), 0, 0, out, &count, &why));
    EXPECT_STREQ(why, "the batch holds a command no live race takes");  // kind 0 is a new game
}

TEST(Wire, TheStateHashFollowsTheBoard) {
    uint32_t hashes[2];
    for (int32_t g = 0; g < 2; g++) {
        RulesState rules = rules_seeded(42);
        Game* game = game_create();
        Command c = {CMD_NEW_GAME, 0, 0};
        rules_command(&rules, game, &c);
        for (int32_t t = 0; t < 200; t++) {
            Command move = {t % 7 == 0 ? CMD_SWAP : t % 3 == 0 ? CMD_LEFT : CMD_TICK, 0, 0};
            rules_command(&rules, game, &move);
        }
        hashes[g] = wire_state_hash(game);
        Game changed = *game;
        changed.score++;
        EXPECT_NE(wire_state_hash(&changed), hashes[g]);
        changed = *game;
        changed.cells[5][15].color = changed.cells[5][15].color % 6 + 1;
        EXPECT_NE(wire_state_hash(&changed), hashes[g]);
        changed = *game;
        changed.cursor_row ^= 1;
        EXPECT_NE(wire_state_hash(&changed), hashes[g]);
        free(game);
    }
    EXPECT_EQ(hashes[0], hashes[1]);
}

}  // namespace
