// The tick: its steps in order, their draws of the random generator, and what they leave.
#include "rules_support.h"

namespace {

// Drives the rules one CMD_TICK at a time through game_command, then checks the cells, the
// recorded events and the counters. The counters gravity_phase, spawn_wait, burst_phase and
// hurry_phase live outside Game, so running_game() must come first: it zeroes them and empties
// `heard`. A test then presets a counter to bring its step due in a chosen tick, or holds
// spawn_wait far below zero to keep random blocks off the board. Where a draw matters, the test
// seeds rand, takes the expected numbers itself, and seeds it again before the tick.
void tick(Game& game, int n = 1) {
    Command c = {CMD_TICK, 0, 0};
    for (int i = 0; i < n; i++) game_command(&game, &c);
}

// Keeps new blocks away for the length of a test.
void no_spawns() { spawn_wait = -1000000; }

TEST(Gravity, WorkedExampleTwoBlocksAboveAHole) {
    Game game = running_game();
    no_spawns();
    game.cells[0][9].color = 1;   // A
    game.cells[0][10].color = 2;  // B
    // The floor gets colours 5, 3, 5 in rows 13 to 15, so it forms no line and row 12 stays the
    // lowest free cell.
    for (int32_t r = 13; r < 16; r++) game.cells[0][r].color = 3 + r % 2 * 2;
    struct Row {
        int32_t a_row, a_falling, b_row, b_falling;
    };
    // One entry a pass. A stays in row 9 in the first pass, while B leaves row 10 for 11, and
    // follows a pass later. B reaches row 12 in the second pass but still counts as falling after
    // the third; both are settled after the fourth.
    const Row after_pass[] = {{9, 0, 11, 1}, {10, 1, 12, 1}, {11, 1, 12, 1}, {11, 0, 12, 0}};
    for (const Row& want : after_pass) {
        tick(game, 3);  // the pass runs on every third tick
        EXPECT_EQ(game.cells[0][want.a_row].color, 1);
        EXPECT_EQ(game.cells[0][want.a_row].falling, want.a_falling);
        EXPECT_EQ(game.cells[0][want.b_row].color, 2);
        EXPECT_EQ(game.cells[0][want.b_row].falling, want.b_falling);
    }
}

TEST(Gravity, ALoneBlockFallsFifteenRowsInFifteenPasses) {
    Game game = running_game();
    no_spawns();
    game.cells[2][0].color = 4;
    tick(game, 45);
    EXPECT_EQ(game.cells[2][15].color, 4);
    EXPECT_EQ(game.cells[2][15].falling, 1);  // falling until the pass after it landed
    EXPECT_EQ(game.cells[2][15].moved, 1);
    tick(game, 3);
    EXPECT_EQ(game.cells[2][15].falling, 0);
    EXPECT_EQ(game.cells[2][15].moved, 0);
    for (int32_t r = 0; r < 15; r++) EXPECT_EQ(game.cells[2][r].color, 0);
}

TEST(Gravity, ABurstingBlockFallsWithItsFrame) {
    Game game = running_game();
    no_spawns();
    // At 2 each counter makes its step due in the next tick, so a single tick both moves the block
    // from row 10 to 11 and ages its frame from 2 to 3.
    gravity_phase = burst_phase = 2;
    game.cells[1][10] = Cell{5, 0, 0, 2, 0};
    tick(game);
    EXPECT_EQ(game.cells[1][11].color, 5);
    EXPECT_EQ(game.cells[1][11].burst, 3);  // carried along, then aged in its new cell
}

TEST(Spawn, ThresholdQuickensEveryFourHundredTicksDownToFour) {
    struct Case {
        int32_t elapsed, threshold;  // elapsed as the tick leaves it
    };
    // The threshold is 40 less one for each full 400 ticks, never under 4: 14399 / 400 is 35,
    // giving 5, and 14400 gives 4. The tick being run counts too, so starting at 399 already gives
    // 39.
    for (Case k : {Case{1, 40}, Case{399, 40}, Case{400, 39}, Case{14399, 5}, Case{14400, 4}, Case{100000, 4}}) {
        for (int32_t wait : {k.threshold - 1, k.threshold}) {
            Game game = running_game();
            game.elapsed = k.elapsed - 1;
            spawn_wait = wait;
            tick(game);
            bool spawned = wait >= k.threshold;
            EXPECT_EQ(spawn_wait, spawned ? 0 : wait + 1) << "elapsed " << k.elapsed << " wait " << wait;
            EXPECT_EQ(heard.size(), spawned ? 1u : 0u) << "elapsed " << k.elapsed << " wait " << wait;
        }
    }
}

TEST(Spawn, TheFirstBlockOfTheProcessComesInTheFortyFirstTick) {
    Game game = running_game();
    // The wait is compared before it is raised: these ticks see 0 to 39, and the next one sees 40
    // and spawns.
    tick(game, 40);
    EXPECT_TRUE(heard.empty());
    srand(3);
    // The column is drawn before the colour, and the two declarators run left to right, so this
    // order has to match the tick's.
    int c = rand() % 6, color = rand() % 6 + 1;
    srand(3);
    tick(game);
    EXPECT_EQ(heard_kinds(), std::vector<int32_t>{EV_NEW_BLOCK});
    EXPECT_EQ(game.cells[c][0].color, color);
}

TEST(Spawn, IntoAnOccupiedTopCellEndsTheGameAndTheTickRunsOn) {
    Game game = running_game();
    for (int32_t c = 0; c < BOARD_COLS; c++) game.cells[c][0] = Cell{c + 1, 0, 0, 0, 0};
    put_rows(game, {"111..."});
    game.score = 3;
    spawn_wait = 40;
    // The tick only brings this to 2, so no gravity pass shifts the full top row.
    gravity_phase = 1;
    burst_phase = 2;
    // Set after put_rows, which writes the whole bottom row and would wipe it. Frame 5 is the
    // last, so the ageing due in this tick empties the cell.
    game.cells[4][15] = Cell{2, 0, 0, 5, 0};
    srand(8);
    int c = rand() % 6, color = rand() % 6 + 1;
    srand(8);
    tick(game);
    EXPECT_EQ(game.state, ST_OVER);
    // game over, the new block, then the rest of the tick: the clear and the score step
    EXPECT_EQ(heard_kinds(), (std::vector<int32_t>{EV_GAME_OVER, EV_NEW_BLOCK, EV_CLEAR, EV_SCORE_STEP}));
    EXPECT_EQ(game.cells[c][0].color, color);
    EXPECT_EQ(spawn_wait, 0);
    EXPECT_EQ(game.cells[4][15], Cell{});  // burst ageing ran too
    EXPECT_EQ(game.shown_score, 1);
    Game over = game;
    heard.clear();
    tick(game, 10);
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(game.shown_score, over.shown_score);
    EXPECT_EQ(game.elapsed, over.elapsed);
}

TEST(Spawn, ANewBlockKeepsTheBurstLeftInItsCell) {
    Game game = running_game();
    // Every column gets the leftover frame, so the test holds whichever column is drawn.
    for (auto& column : game.cells) column[0] = Cell{0, 0, 0, 4, 0};
    spawn_wait = 40;
    tick(game);
    int bursting = 0;
    for (auto& column : game.cells) bursting += column[0].color != 0 && column[0].burst == 4;
    EXPECT_EQ(bursting, 1);
}

TEST(Bursts, FiveFramesThenTheCellIsEmptiedWhole) {
    Game game = running_game();
    no_spawns();
    put_rows(game, {"333..."});
    tick(game);  // cleared in the scan of this tick: frame 1
    EXPECT_EQ(game.cells[0][15].burst, 1);
    // The clearing tick counts as 1. The first ageing comes 1 to 3 ticks after the clear and four
    // more follow 3 ticks apart, hence 13 to 15. Here they fall on ticks 3, 6, 9, 12 and 15, so
    // the difference is 14.
    int ticks = 1;
    while (game.cells[0][15].color != 0 && ticks < 100) {
        EXPECT_LE(game.cells[0][15].burst, 5);
        tick(game);
        ticks++;
    }
    // gone 13 to 15 ticks after the clear, depending on the ageing phase
    EXPECT_GE(ticks - 1, 13);
    EXPECT_LE(ticks - 1, 15);
    EXPECT_EQ(game.cells[0][15], Cell{});
}

TEST(Bursts, AnEmptyCellIsNeverAged) {
    Game game = running_game();
    no_spawns();
    // Makes ageing due in this tick; otherwise the frame would stay 2 for any cell.
    burst_phase = 2;
    game.cells[3][3] = Cell{0, 0, 0, 2, 0};
    tick(game);
    EXPECT_EQ(game.cells[3][3].burst, 2);
}

TEST(Hurry, EverySeventyFirstTickForASettledBlockInRowTwo) {
    Game game = running_game();
    no_spawns();
    // Four columns full from row 2 down, in colours that line up nowhere.
    for (int32_t c = 0; c < 4; c++)
        for (int32_t r = 2; r < BOARD_ROWS; r++) game.cells[c][r] = Cell{1 + (r + 2 * c) % 6, 0, 0, 0, 0};
    // The first tick raises this to 70 in silence; the second finds 70, sends the event and starts
    // again from 0.
    hurry_phase = 69;
    tick(game);
    EXPECT_TRUE(heard.empty());
    tick(game);
    EXPECT_EQ(heard_kinds(), std::vector<int32_t>{EV_HURRY});  // once, for four blocks
    EXPECT_EQ(hurry_phase, 0);
    heard.clear();
    tick(game, 70);
    EXPECT_TRUE(heard.empty());
    tick(game);
    EXPECT_EQ(heard.size(), 1u);
}

TEST(Hurry, FallingBlocksInRowTwoDoNotCount) {
    Game game = running_game();
    no_spawns();
    // With gravity_phase at 0 no pass runs in the one tick, so the falling flags stay set. The
    // counter still restarts, although nothing is sent.
    for (int32_t c = 0; c < 6; c++) game.cells[c][2] = Cell{1 + c % 2, 1, 0, 0, 0};
    hurry_phase = 70;
    tick(game);
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(hurry_phase, 0);
}

TEST(Quake, BitesOnceATickForFortyTicksBeforeAnySpawnDraw) {
    Game game = running_game();
    game.shake = 40;
    for (int i = 0; i < 40; i++) {
        spawn_wait = 40;  // a spawn in every tick: two draws after the bite's one
        srand(100 + i);
        int bite = rand() % 6;
        int spawn = rand() % 6;
        srand(100 + i);
        // Refills the bottom row so that the bite has a block to remove in any column, and empties
        // the top row so that the spawn doesn't end the game.
        for (auto& column : game.cells) column[15] = Cell{1, 0, 0, 0, 0}, column[0] = Cell{};
        tick(game);
        EXPECT_EQ(game.cells[bite][15], Cell{}) << "tick " << i;
        EXPECT_NE(game.cells[spawn][0].color, 0) << "tick " << i;
    }
    EXPECT_EQ(game.shake, 0);
    no_spawns();
    EXPECT_EQ(draws_of([&] { tick(game); }), 0);  // the 41st tick bites no more
}

TEST(ShownScore, CountsOnePointATickTowardTheScore) {
    Game game = running_game();
    no_spawns();
    put_rows(game, {"55555."});
    tick(game);
    EXPECT_EQ(game.score, 15);
    int steps = 0;
    // The first round counts the step of the tick above, and the last only counts, so 20 ticks are
    // covered. Five more than the 15 needed show that the steps stop once the score is reached.
    for (int i = 0; i < 20; i++) {
        for (const Heard& h : heard) steps += h.event.kind == EV_SCORE_STEP;
        heard.clear();
        if (i < 19) tick(game);
    }
    EXPECT_EQ(steps, 15);
    EXPECT_EQ(game.shown_score, 15);
    game.score = 2;  // a quake took points: it counts down
    tick(game);
    EXPECT_EQ(game.shown_score, 14);
}

TEST(ShownScore, SeveralClearsComeBeforeTheOneStep) {
    Game game = running_game();
    no_spawns();
    put_rows(game, {"111222"});
    tick(game);
    EXPECT_EQ(heard_kinds(), (std::vector<int32_t>{EV_CLEAR, EV_CLEAR, EV_SCORE_STEP}));
}

TEST(Tick, CountersAdvanceOnlyWhileRunning) {
    Game game = running_game();
    game.state = ST_PAUSED;
    tick(game, 5);
    // None of these goes below 0 here, so a sum of 0 means that each is still 0.
    EXPECT_EQ(gravity_phase + spawn_wait + burst_phase + hurry_phase + game.elapsed, 0);
    game.state = ST_RUNNING;
    tick(game, 5);
    // Gravity and burst ageing wrap on every third tick, so five ticks leave 5 - 3 = 2; the spawn
    // and hurry counters are still short of their limits.
    EXPECT_EQ(gravity_phase, 2);
    EXPECT_EQ(burst_phase, 2);
    EXPECT_EQ(spawn_wait, 5);
    EXPECT_EQ(hurry_phase, 5);
    EXPECT_EQ(game.elapsed, 5);
}

}  // namespace
