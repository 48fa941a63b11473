// The match scan: the run rule, the order of the passes and of the reports, and the points.
#include "rules_support.h"

namespace {

// One clear event, flattened for comparison. col and row name the middle cell of the run, the
// lower-numbered of the two when the count is even, and score_during is the score before that
// run's own points go in.
struct Clear {
    int32_t points, count, col, row, score_during;
};

// Reads heard without emptying it, so a test may call this more than once. An event of another
// kind fails the test but is still copied, as EXPECT_EQ does not stop the function.
std::vector<Clear> clears() {
    std::vector<Clear> out;
    for (const Heard& h : heard) {
        EXPECT_EQ(h.event.kind, EV_CLEAR);
        out.push_back({h.event.points, h.event.count, h.event.col, h.event.row, h.score});
    }
    return out;
}

bool operator==(const Clear& a, const Clear& b) {
    return a.points == b.points && a.count == b.count && a.col == b.col && a.row == b.row &&
           a.score_during == b.score_during;
}

// GoogleTest finds this through the argument's namespace, so it has to stay beside Clear.
void PrintTo(const Clear& c, std::ostream* os) {
    *os << "{points " << c.points << ", count " << c.count << ", col " << c.col << ", row " << c.row << ", score "
        << c.score_during << "}";
}

// Marks live only within a scan: matched has to be 0 on the whole board afterwards, in runs and
// outside them.
void expect_no_marks(const Game& game) {
    for (const auto& column : game.cells)
        for (const Cell& x : column) EXPECT_EQ(x.matched, 0);
}

TEST(Scan, FirstWorkedExampleABurstingBlockLeadsARun) {
    Game game = running_game();
    put_rows(game, {"555222"});
    game.cells[0][15].burst = 2;
    // Starting above zero shows that each event goes out before its points are added: 100, then
    // 105, then a final 110.
    game.score = 100;
    scan_matches(&game);
    EXPECT_EQ(clears(), (std::vector<Clear>{{5, 3, 1, 15, 100}, {5, 3, 4, 15, 105}}));
    EXPECT_EQ(game.score, 110);
    EXPECT_EQ(game.cells[0][15].burst, 2);  // keeps its frame
    for (int32_t c = 1; c < 6; c++) EXPECT_EQ(game.cells[c][15].burst, 1);
    expect_no_marks(game);
}

TEST(Scan, SecondWorkedExampleARowRunCutsTheColumnBelowIt) {
    Game game = running_game();
    // These rows land on 12 to 15. Row 13 clears first, so its burst splits column 0: row 12
    // stands alone, and the burst leads only rows 13 and 14, too short for a run. In column 2 the
    // same burst leads rows 13 to 15, which makes three.
    put_rows(game, {"1.....", "111...", "121...", "221..."});
    scan_matches(&game);
    EXPECT_EQ(clears(), (std::vector<Clear>{{5, 3, 1, 13, 0}, {5, 3, 2, 14, 5}}));
    EXPECT_EQ(game.score, 10);
    EXPECT_EQ(game.cells[0][12].burst, 0);
    EXPECT_EQ(game.cells[0][14].burst, 0);
    EXPECT_EQ(game.cells[2][13].burst, 1);
    EXPECT_EQ(game.cells[2][15].burst, 1);
    expect_no_marks(game);
}

struct ScanCase {
    const char* name;
    std::vector<std::string> rows;  // bottom text row is row 15
    std::vector<Clear> expected;    // with the score at 0 before the scan
};

// Names the case in test listings, where the default would print its bytes, pointers and all.
void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

class ScanTable : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScanTable, ReportsEachRunInScanOrder) {
    Game game = running_game();
    put_rows(game, GetParam().rows);
    scan_matches(&game);
    EXPECT_EQ(clears(), GetParam().expected);
    // The sum matches the score only because the board starts at 0.
    int32_t total = 0;
    for (const Clear& c : GetParam().expected) total += c.points;
    EXPECT_EQ(game.score, total);
    expect_no_marks(game);
}

// Points are 5 * (count - 2). In the seven-high column, row 12 bursts in the row pass, so rows 9
// to 11 make a run of three with middle 10, then the burst leads rows 12 to 15, four blocks with
// middle (12 + 15) / 2 = 13. GoogleTest needs the names unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Boards, ScanTable,
    ::testing::Values(
        ScanCase{"empty", {"......"}, {}},
        ScanCase{"no_three_in_line", {"1.2...", "112233", "221133"}, {}},
        ScanCase{"three_in_a_row", {"111..."}, {{5, 3, 1, 15, 0}}},
        ScanCase{"two_runs_in_a_row", {"111222"}, {{5, 3, 1, 15, 0}, {5, 3, 4, 15, 5}}},
        ScanCase{"six_in_a_row", {"444444"}, {{20, 6, 2, 15, 0}}},
        ScanCase{"four_in_a_column", {"3.....", "3.....", "3.....", "3....."}, {{10, 4, 0, 13, 0}}},
        ScanCase{"row_run_shares_the_top_of_a_column_run",
                 {"111...", "1.....", "1....."},
                 {{5, 3, 1, 13, 0}, {5, 3, 0, 14, 5}}},
        ScanCase{"two_runs_in_a_column",
                 {"2.....", "2.....", "2.....", "5.....", "2.....", "2.....", "2....."},
                 {{5, 3, 0, 10, 0}, {5, 3, 0, 14, 5}}},
        ScanCase{"seven_in_a_column_crossed_by_a_row_run",
                 {"6.....", "6.....", "6.....", "666...", "6.....", "6.....", "6....."},
                 {{5, 3, 1, 12, 0}, {5, 3, 0, 10, 5}, {10, 4, 0, 13, 10}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Scan, AFullColumnIsOneRunOfSixteen) {
    Game game = running_game();
    for (int32_t r = 0; r < BOARD_ROWS; r++) game.cells[5][r].color = 2;
    scan_matches(&game);
    // 5 * (16 - 2) = 70, and the middle of rows 0 to 15 rounds down to 7.
    EXPECT_EQ(clears(), (std::vector<Clear>{{70, 16, 5, 7, 0}}));
}

TEST(Scan, AFullBoardOfOneColourClearsRowByRowAndNothingInTheColumns) {
    Game game = running_game();
    for (auto& column : game.cells)
        for (Cell& x : column) x.color = 3;
    // The row pass leaves every block bursting, so the columns hold no still block to extend a
    // run.
    scan_matches(&game);
    // Stops the test on a short list, since the loop indexes clears() up to 15.
    ASSERT_EQ(heard.size(), 16u);
    for (int32_t r = 0; r < 16; r++) EXPECT_EQ(clears()[r], (Clear{20, 6, 2, r, 20 * r}));
    EXPECT_EQ(game.score, 320);
}

TEST(Scan, OnlyStillBlocksExtendARun) {
    // A bursting block in column 1 ends the run before it and opens a new one.
    Game game = running_game();
    // Column 0 is left alone, and columns 1 to 3 form the run, reported at its middle, column 2.
    put_rows(game, {"1111.."});
    game.cells[1][15].burst = 3;
    scan_matches(&game);
    EXPECT_EQ(clears(), (std::vector<Clear>{{5, 3, 2, 15, 0}}));
    EXPECT_EQ(game.cells[0][15].burst, 0);
    EXPECT_EQ(game.cells[1][15].burst, 3);

    // A bursting block after two still ones extends nothing.
    game = running_game();
    put_rows(game, {"111..."});
    game.cells[2][15].burst = 1;
    scan_matches(&game);
    // The first scan left an event in heard, so this check relies on the new board's setup having
    // dropped it.
    EXPECT_TRUE(heard.empty());

    // A falling block leads a run at the top of a column or the left of a row, and ends it
    // anywhere else.
    struct Falling {
        std::vector<std::string> rows;
        int col, row;
        size_t runs;
    };
    for (const Falling& k : {Falling{{"444..."}, 0, 15, 1}, Falling{{"4.....", "4.....", "4....."}, 0, 13, 1},
                             Falling{{"444..."}, 2, 15, 0}, Falling{{"4.....", "4.....", "4....."}, 0, 15, 0}}) {
        game = running_game();
        put_rows(game, k.rows);
        game.cells[k.col][k.row].falling = 1;
        scan_matches(&game);
        EXPECT_EQ(heard.size(), k.runs) << "falling block at column " << k.col << ", row " << k.row;
    }
}

TEST(Scan, MovedPlaysNoPartAndASilentGameStillScores) {
    Game game = running_game();
    put_rows(game, {"222..."});
    for (int32_t c = 0; c < 3; c++) game.cells[c][15].moved = 1;
    // Scoring and bursting must not depend on anyone listening.
    game.sink = nullptr;
    scan_matches(&game);
    EXPECT_EQ(game.score, 5);
    for (int32_t c = 0; c < 3; c++) EXPECT_EQ(game.cells[c][15].burst, 1);
}

TEST(ClearMarked, WithNothingMarkedDoesNothing) {
    Game game = running_game();
    put_rows(game, {"123..."});
    Game before = game;
    clear_marked(&game);
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(game.score, before.score);
    EXPECT_EQ(game.cells[0][15], before.cells[0][15]);
}

}  // namespace
