// The game record's creation, the deal and every command, in every state.
#include <cstring>

#include "rules_support.h"

namespace {

// Sends commands to the game through game_command, or calls game_new directly, and checks the
// record, the events sent and the random draws used. Most tests start from running_game, set the
// few fields that matter, then look at what changed and what did not. Comparing the record byte by
// byte catches a change in any field, but the tick's counters, such as gravity_phase, are globals
// outside it and need their own checks and resets. The random generator is shared too, so tests
// that compare deals or whole games seed it again first.
Command cmd(int32_t kind, int32_t col = 0, int32_t row = 0) { return Command{kind, col, row}; }

TEST(GameCreate, StartsOnTheTitleScreenWithTheCursorInTheMiddle) {
    Game* game = game_create();
    ASSERT_NE(game, nullptr);
    EXPECT_EQ(game->state, ST_TITLE);
    EXPECT_EQ(game->cursor_col, 3);
    EXPECT_EQ(game->cursor_row, 8);
    EXPECT_EQ(game->palette_size, 0);
    EXPECT_EQ(game->quakes_left, 0);
    EXPECT_EQ(game->sink, nullptr);
    // Apart from the cursor a new record is all zeros, so a field added later with another
    // starting value fails here until it is set on this copy as well.
    Game zero = {};
    zero.cursor_col = 3;
    zero.cursor_row = 8;
    EXPECT_EQ(memcmp(game, &zero, sizeof zero), 0);
    // The record belongs to the caller, who releases it with free.
    free(game);
}

TEST(GameCreate, BeforeTheFirstGameTicksSwapsAndQuakesDoNothing) {
    Game* game = game_create();
    game_set_sink(game, record_event);
    // This test does not go through running_game, so the recording is emptied by hand to drop
    // events from earlier tests.
    heard.clear();
    Game before = *game;
    for (int32_t kind : {CMD_TICK, CMD_SWAP, CMD_QUAKE, CMD_PAUSE}) {
        Command c = cmd(kind);
        EXPECT_EQ(game_command(game, &c), 0);
    }
    EXPECT_EQ(memcmp(game, &before, sizeof before), 0);
    EXPECT_TRUE(heard.empty());
    free(game);
}

TEST(GameNew, DealsTheLowerTwelveRowsAndSendsOnlyStart) {
    Game game = running_game();
    game.state = ST_TITLE;
    game.score = 77;
    game.shake = 12;
    game.quakes_left = 0;
    // Row 1 is above the dealt rows, so this cell goes only if the deal clears the top four rows
    // as well as filling the others.
    game.cells[2][1] = Cell{3, 1, 1, 4, 1};  // whatever was there goes
    game.cursor_col = 1;
    game.cursor_row = 14;
    // Odd values are put in the counters so that a reset by game_new would be noticed.
    gravity_phase = 2, spawn_wait = 17, burst_phase = 1, hurry_phase = 33;
    int filled = 0;
    int draws = draws_of([&] { game_new(&game); });
    EXPECT_EQ(game.state, ST_RUNNING);
    EXPECT_EQ(game.palette_size, 6);
    EXPECT_EQ(game.score, 0);
    EXPECT_EQ(game.shown_score, 0);
    EXPECT_EQ(game.elapsed, 0);
    EXPECT_EQ(game.quakes_left, 1);
    EXPECT_EQ(game.shake, 0);
    EXPECT_EQ(game.cursor_col, 1);  // the cursor stays where it was
    EXPECT_EQ(game.cursor_row, 14);
    EXPECT_EQ(gravity_phase, 2);  // and so do the tick's counters
    EXPECT_EQ(spawn_wait, 17);
    EXPECT_EQ(burst_phase, 1);
    EXPECT_EQ(hurry_phase, 33);
    for (int32_t c = 0; c < BOARD_COLS; c++)
        for (int32_t r = 0; r < BOARD_ROWS; r++) {
            const Cell& x = game.cells[c][r];
            if (r < 4) {
                EXPECT_EQ(x.color, 0);
            }
            EXPECT_GE(x.color, 0);
            EXPECT_LE(x.color, 6);
            // The flags are joined with a bitwise or, which is zero only when all four are zero.
            EXPECT_EQ(x.falling | x.moved | x.burst | x.matched, 0);
            filled += x.color != 0;
        }
    // Twelve rows of six cells take one draw each to decide between empty and filled, and a filled
    // cell takes a second for its colour. With 30 filled cells that is 72 + 30 = 102 draws.
    EXPECT_EQ(draws, 72 + filled);
    EXPECT_EQ(heard_kinds(), std::vector<int32_t>{EV_START});
}

TEST(GameNew, FillsEachCellFromItsOwnDrawsInReadingOrder) {
    Game game = running_game();
    srand(99);
    game_new(&game);
    // The same seed replays the numbers the deal used. The order is row by row although cells are
    // indexed column first; with the loops turned round the draws would land on other cells.
    srand(99);
    for (int32_t r = 4; r < BOARD_ROWS; r++)
        for (int32_t c = 0; c < BOARD_COLS; c++) {
            int a = rand();
            // An odd first draw leaves the cell empty and uses no second one. Draws of 4 and 9
            // give colour 9 % 6 + 1 = 4, while a 7 gives an empty cell and the next draw already
            // belongs to the next cell.
            int expected = a % 2 ? 0 : rand() % 6 + 1;
            EXPECT_EQ(game.cells[c][r].color, expected) << "column " << c << " row " << r;
        }
}

// For CMD_POINT, col and row are the place pointed at; for the other kinds they are where the
// cursor starts. to_col and to_row are where it must end.
struct MoveCase {
    const char* name;
    int32_t state, kind, col, row, to_col, to_row;
};

// Names the case in test listings, where the default would print its bytes, pointers and all.
void PrintTo(const MoveCase& m, std::ostream* os) { *os << m.name; }

class CursorMoves : public ::testing::TestWithParam<MoveCase> {};

TEST_P(CursorMoves, ObeyInEveryStateAndStopAtTheEdges) {
    const MoveCase& m = GetParam();
    Game game = running_game();
    game.state = m.state;
    game.cursor_col = 2;
    game.cursor_row = 5;
    Command c = m.kind == CMD_POINT ? cmd(CMD_POINT, m.col, m.row) : cmd(m.kind);
    // A pointing case keeps the start at column 2, row 5, so reaching the target proves the
    // command moved the cursor there.
    if (m.kind != CMD_POINT) game.cursor_col = m.col, game.cursor_row = m.row;
    EXPECT_EQ(game_command(&game, &c), 0);
    EXPECT_EQ(game.cursor_col, m.to_col);
    EXPECT_EQ(game.cursor_row, m.to_row);
    EXPECT_EQ(game.state, m.state);
    EXPECT_TRUE(heard.empty());
}

// The cursor's column stops at 4, not 5, because a swap also takes the cell to its right. Pointing
// outside is clamped on each axis by itself: (-3, 40) becomes (0, 15) and (7, -1) becomes (4, 0).
// The lambda at the end puts the case's name in the test's name.
INSTANTIATE_TEST_SUITE_P(
    Table, CursorMoves,
    ::testing::Values(MoveCase{"up", ST_RUNNING, CMD_UP, 2, 5, 2, 4}, MoveCase{"up_at_top", ST_RUNNING, CMD_UP, 2, 0, 2, 0},
                      MoveCase{"down", ST_RUNNING, CMD_DOWN, 2, 5, 2, 6},
                      MoveCase{"down_at_bottom", ST_RUNNING, CMD_DOWN, 2, 15, 2, 15},
                      MoveCase{"left", ST_RUNNING, CMD_LEFT, 2, 5, 1, 5},
                      MoveCase{"left_at_edge", ST_RUNNING, CMD_LEFT, 0, 5, 0, 5},
                      MoveCase{"right", ST_RUNNING, CMD_RIGHT, 3, 5, 4, 5},
                      MoveCase{"right_at_edge", ST_RUNNING, CMD_RIGHT, 4, 5, 4, 5},
                      MoveCase{"right_paused", ST_PAUSED, CMD_RIGHT, 1, 5, 2, 5},
                      MoveCase{"right_on_title", ST_TITLE, CMD_RIGHT, 1, 5, 2, 5},
                      MoveCase{"right_after_game_over", ST_OVER, CMD_RIGHT, 1, 5, 2, 5},
                      MoveCase{"point_inside", ST_RUNNING, CMD_POINT, 1, 9, 1, 9},
                      MoveCase{"point_clamped_low_high", ST_RUNNING, CMD_POINT, -3, 40, 0, 15},
                      MoveCase{"point_clamped_right", ST_OVER, CMD_POINT, 7, -1, 4, 0},
                      MoveCase{"point_row_16", ST_TITLE, CMD_POINT, 5, 16, 4, 15}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Swap, ExchangesWholeCellsUnderTheCursorWithoutTestingThem) {
    Game game = running_game();
    game.cursor_col = 4;
    game.cursor_row = 11;
    // The flags and counters must travel with the colour; exchanging colours alone would leave the
    // fall and the burst behind in the wrong column.
    game.cells[4][11] = Cell{2, 1, 1, 3, 0};  // a falling, bursting block
    game.cells[5][11] = Cell{};               // into an empty cell
    Command c = cmd(CMD_SWAP);
    game_command(&game, &c);
    EXPECT_EQ(game.cells[5][11], (Cell{2, 1, 1, 3, 0}));
    EXPECT_EQ(game.cells[4][11], Cell{});
    EXPECT_TRUE(heard.empty());
}

TEST(Swap, IsIgnoredOutsideARunningGame) {
    for (int32_t state : {ST_TITLE, ST_PAUSED, ST_OVER}) {
        Game game = running_game();
        game.state = state;
        // Column 3, row 8 is where game_create puts the cursor, and its partner in a swap is
        // column 4. One coloured and one empty cell make an exchange visible.
        game.cells[3][8].color = 1;
        Command c = cmd(CMD_SWAP);
        game_command(&game, &c);
        EXPECT_EQ(game.cells[3][8].color, 1);
        EXPECT_EQ(game.cells[4][8].color, 0);
    }
}

struct QuakeCase {
    int32_t score_before, score_after;
};

void PrintTo(const QuakeCase& q, std::ostream* os) { *os << q.score_before << " points"; }

class Quake : public ::testing::TestWithParam<QuakeCase> {};

TEST_P(Quake, CostsFiftyPointsAfterTellingTheSink) {
    Game game = running_game();
    game.score = GetParam().score_before;
    // Both scores start equal, so the check below shows that the quake lowers score at once and
    // leaves shown_score where it was.
    game.shown_score = game.score;
    Command c = cmd(CMD_QUAKE);
    game_command(&game, &c);
    EXPECT_EQ(game.score, GetParam().score_after);
    EXPECT_EQ(game.shown_score, GetParam().score_before);
    EXPECT_EQ(game.shake, 40);
    EXPECT_EQ(game.quakes_left, 0);
    // The size is asserted, not just expected, because the next lines read heard[0].
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].event.kind, EV_QUAKE);
    // The sink sees the score from before the cost is taken: with 120 points it hears 120, and the
    // game is then left with 70.
    EXPECT_EQ(heard[0].score, GetParam().score_before);
}

// The cost stops at zero, so 30 and 49 both end at 0, and 51 is the first score here that leaves a
// point.
INSTANTIATE_TEST_SUITE_P(Scores, Quake,
                         ::testing::Values(QuakeCase{0, 0}, QuakeCase{30, 0}, QuakeCase{49, 0}, QuakeCase{50, 0},
                                           QuakeCase{51, 1}, QuakeCase{120, 70}));

TEST(Quake, ComesOncePerGameAndNotWhilePaused) {
    Game game = running_game();
    game.score = 200;
    Command quake = cmd(CMD_QUAKE), pause = cmd(CMD_PAUSE);
    game_command(&game, &pause);
    game_command(&game, &quake);  // paused: nothing, and the quake stays available
    EXPECT_EQ(game.quakes_left, 1);
    EXPECT_EQ(game.score, 200);
    game_command(&game, &pause);
    game_command(&game, &quake);
    // The first quake set shake to 40; clearing it by hand lets a second quake show itself, since
    // it would set shake again.
    game.shake = 0;
    game_command(&game, &quake);  // the second one in the same game
    // 200 less a single 50: neither the paused try nor the second one was charged.
    EXPECT_EQ(game.score, 150);
    EXPECT_EQ(game.shake, 0);
    EXPECT_EQ(heard_kinds(), std::vector<int32_t>{EV_QUAKE});
    Command fresh = cmd(CMD_NEW_GAME);
    game_command(&game, &fresh);
    EXPECT_EQ(game.quakes_left, 1);  // a new game brings it back
}

TEST(Pause, TogglesOnlyBetweenRunningAndPaused) {
    Game game = running_game();
    Command pause = cmd(CMD_PAUSE), tick = cmd(CMD_TICK);
    game_command(&game, &pause);
    EXPECT_EQ(game.state, ST_PAUSED);
    Game frozen = game;
    game_command(&game, &tick);  // a paused game is frozen
    EXPECT_EQ(memcmp(&game, &frozen, sizeof game), 0);
    // The counters are not part of the record, so the comparison above can't tell whether the
    // paused tick moved them.
    EXPECT_EQ(gravity_phase + spawn_wait + burst_phase + hurry_phase, 0);
    game_command(&game, &pause);
    EXPECT_EQ(game.state, ST_RUNNING);
    EXPECT_EQ(game.elapsed, 0);  // resuming does nothing more
    for (int32_t state : {ST_TITLE, ST_OVER}) {
        game.state = state;
        game_command(&game, &pause);
        EXPECT_EQ(game.state, state);
    }
    EXPECT_TRUE(heard.empty());
}

TEST(NewGame, StartsOverFromAnyStateKeepingTheCursor) {
    // The recorded events must be a single start each time round, so nothing may carry over from
    // the state before; running_game is called inside the loop for that.
    for (int32_t state : {ST_TITLE, ST_RUNNING, ST_PAUSED, ST_OVER}) {
        Game game = running_game();
        game.state = state;
        game.score = 300;
        game.quakes_left = 0;
        game.cursor_col = 0;
        game.cursor_row = 2;
        Command c = cmd(CMD_NEW_GAME);
        game_command(&game, &c);
        EXPECT_EQ(game.state, ST_RUNNING);
        EXPECT_EQ(game.score, 0);
        EXPECT_EQ(game.quakes_left, 1);
        EXPECT_EQ(game.cursor_col, 0);
        EXPECT_EQ(game.cursor_row, 2);
        EXPECT_EQ(heard_kinds(), std::vector<int32_t>{EV_START});
    }
}

TEST(Commands, UnknownKindsChangeNothing) {
    for (int32_t kind : {10, -1, 1000}) {
        Game game = running_game();
        game.cells[0][15].color = 4;
        Game before = game;
        // The command carries a column and a row, which an unknown kind must not use to move the
        // cursor.
        Command c = cmd(kind, 2, 2);
        EXPECT_EQ(game_command(&game, &c), 0);
        EXPECT_EQ(memcmp(&game, &before, sizeof game), 0);
        EXPECT_TRUE(heard.empty());
    }
}

TEST(Commands, AGameWithoutASinkPlaysTheSame) {
    Game loud = running_game();
    Game quiet = running_game();
    quiet.sink = nullptr;
    auto play = [](Game& game) {
        // Both games draw from the one generator, so each run seeds it again and plays to its end
        // before the other begins.
        srand(5);
        Command c = cmd(CMD_NEW_GAME);
        game_command(&game, &c);
        // A new game leaves these counters alone, so without the reset the second run would start
        // from wherever the first one stopped and drift away from it.
        gravity_phase = spawn_wait = burst_phase = hurry_phase = 0;
        for (int i = 0; i < 3000; i++) {
            // Step 0 and each further multiple of 97 swap, 31 times in all, and step 500, which is
            // no such multiple, asks for the quake. The other 2968 steps are ticks.
            c = cmd(i % 97 == 0 ? CMD_SWAP : i == 500 ? CMD_QUAKE : CMD_TICK);
            game_command(&game, &c);
        }
    };
    play(loud);
    play(quiet);
    // The sink pointer is the one difference put there on purpose, so it is evened out before the
    // bytes are compared.
    quiet.sink = loud.sink;
    EXPECT_EQ(memcmp(&loud, &quiet, sizeof loud), 0);
}

}  // namespace
