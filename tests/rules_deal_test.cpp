// The seeded deal: the generator's numbers, the daily seed, and a seed that is always the same
// game, on any thread, whatever was played before it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "rules/deal.h"
#include "rules/game.h"

// The numbers the manual page gives for the generator.
TEST(Deal, TheGeneratorGivesTheManualsNumbers) {
    struct Case {
        uint64_t seed;
        int32_t first[5];
    };
    const Case cases[] = {
        {0, {1896895516, 926699317, 56766092, 2084953172, 228377781}},
        {1, {1216681718, 1601554128, 2085212535, 954254152, 954051180}},
        {4294967295u, {970497489, 814752130, 1998939391, 159020891, 1535646808}},
    };
    for (const Case& k : cases) {
        uint64_t state = k.seed;
        for (int32_t n : k.first) EXPECT_EQ(deal_next(&state), n) << "seed " << k.seed;
    }
}

TEST(Deal, TheDailySeedIsTheDatesHash) {
    EXPECT_EQ(deal_daily_seed(20270101), 1431789288u);
    EXPECT_EQ(deal_daily_seed(20261231), 1294366724u);
}

// A seeded game played by a fixed list of commands: its board and score after every tick.
struct Played {
    std::vector<uint32_t> boards;
    int32_t score = 0, state = 0, ticks = 0;
    bool operator==(const Played& o) const {
        return boards == o.boards && score == o.score && state == o.state && ticks == o.ticks;
    }
};

static Played play_seeded(uint32_t seed, Game* game) {
    deal_set(true, seed);
    Command deal = {CMD_NEW_GAME, 0, 0};
    game_command(game, &deal);
    Played p;
    const int32_t moves[] = {CMD_LEFT, CMD_SWAP, CMD_DOWN, CMD_SWAP, CMD_RIGHT, CMD_SWAP, CMD_UP, CMD_SWAP};
    for (int32_t t = 0; t < 20000 && game->state == ST_RUNNING; t++) {
        Command move = {moves[t % 8], 0, 0};
        if (t % 3 == 0) game_command(game, &move);
        if (t == 500) {
            Command quake = {CMD_QUAKE, 0, 0};
            game_command(game, &quake);
        }
        Command tick = {CMD_TICK, 0, 0};
        game_command(game, &tick);
        p.ticks++;
        uint32_t sum = 0;
        for (int32_t c = 0; c < BOARD_COLS; c++)
            for (int32_t r = 0; r < BOARD_ROWS; r++) sum = sum * 7 + (uint32_t)game->cells[c][r].color;
        p.boards.push_back(sum);
    }
    p.score = game->score;
    p.state = game->state;
    deal_set(false, 0);
    return p;
}

// Leaves the tick's counters, the cursor and rand wherever some unseeded play leaves them.
static void play_unseeded(Game* game, int32_t ticks) {
    Command deal = {CMD_NEW_GAME, 0, 0}, tick = {CMD_TICK, 0, 0}, up = {CMD_UP, 0, 0};
    game_command(game, &deal);
    for (int32_t t = 0; t < ticks; t++) {
        game_command(game, &tick);
        if (t % 7 == 0) game_command(game, &up);
    }
}

TEST(Deal, ASeedIsTheSameGameWhateverCameBefore) {
    srand(99);
    Game game = {};
    Played first = play_seeded(42, &game);
    EXPECT_EQ(first.state, ST_OVER);
    play_unseeded(&game, 137);
    Played again = play_seeded(42, &game);
    EXPECT_TRUE(first == again);
    Played other = play_seeded(43, &game);
    EXPECT_FALSE(first == other);
}

// Each thread has a deal and counters of its own: games played at once never draw each
// other's numbers.
TEST(Deal, GamesOnThreadsAtOncePlayAsAlone) {
    std::vector<Played> alone(8), together(8);
    for (uint32_t i = 0; i < 8; i++) {
        Game game = {};
        alone[i] = play_seeded(1000 + i, &game);
    }
    std::vector<std::thread> threads;
    for (uint32_t i = 0; i < 8; i++)
        threads.emplace_back([i, &together] {
            Game game = {};
            together[i] = play_seeded(1000 + i, &game);
        });
    for (std::thread& t : threads) t.join();
    for (uint32_t i = 0; i < 8; i++) EXPECT_TRUE(alone[i] == together[i]) << "seed " << 1000 + i;
}

// An unseeded deal draws from rand as it always has: the same number of draws, in order.
TEST(Deal, AnUnseededGameDrawsFromRand) {
    deal_set(false, 0);
    srand(7);
    Game a = {};
    game_new(&a);
    srand(7);
    Game b = {};
    for (int32_t r = 4; r < BOARD_ROWS; r++)
        for (int32_t c = 0; c < BOARD_COLS; c++)
            if (rand() % 2 == 0) b.cells[c][r].color = rand() % 6 + 1;
    for (int32_t c = 0; c < BOARD_COLS; c++)
        for (int32_t r = 0; r < BOARD_ROWS; r++) EXPECT_EQ(a.cells[c][r].color, b.cells[c][r].color);
}
