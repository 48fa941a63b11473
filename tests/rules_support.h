// Helpers for the rules' tests: an event recorder, boards written as text, and a way to count
// how many numbers a step drew from the random generator.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "rules/game.h"

inline bool operator==(const Cell& a, const Cell& b) {
    return a.color == b.color && a.falling == b.falling && a.moved == b.moved && a.burst == b.burst &&
           a.matched == b.matched;
}

inline void PrintTo(const Cell& x, std::ostream* os) {
    *os << "{color " << x.color << ", falling " << x.falling << ", moved " << x.moved << ", burst " << x.burst
        << ", matched " << x.matched << "}";
}

// Every event the game sent, with the score as it stood during the call.
struct Heard {
    GameEvent event;
    int32_t score;
};
inline std::vector<Heard> heard;

inline void record_event(Game* game, const GameEvent* event) { heard.push_back({*event, game->score}); }

inline std::vector<int32_t> heard_kinds() {
    std::vector<int32_t> kinds;
    for (const Heard& h : heard) kinds.push_back(h.event.kind);
    return kinds;
}

// A running game on an empty board, with the recorder as its sink and the tick's counters at 0.
inline Game running_game() {
    Game game = {};
    game.state = ST_RUNNING;
    game.palette_size = 6;
    game.cursor_col = 3;
    game.cursor_row = 8;
    game.quakes_left = 1;
    game.sink = record_event;
    heard.clear();
    gravity_phase = spawn_wait = burst_phase = hurry_phase = 0;
    return game;
}

// Writes rows of text into the board, the last text row being row 15: a digit is a still
// block of that colour, '.' an empty cell.
inline void put_rows(Game& game, const std::vector<std::string>& rows) {
    int32_t first = BOARD_ROWS - (int32_t)rows.size();
    for (size_t i = 0; i < rows.size(); i++)
        for (int32_t c = 0; c < BOARD_COLS; c++) {
            char ch = rows[i][c];
            game.cells[c][first + (int32_t)i] = Cell{ch == '.' ? 0 : ch - '0', 0, 0, 0, 0};
        }
}

// How many numbers `step` drew from the generator, found by matching the next draw after it
// against the sequence that the same seed gives.
template <typename Step>
int draws_of(Step step, unsigned seed = 12345) {
    srand(seed);
    std::vector<int> sequence(4096);
    for (int& n : sequence) n = rand();
    srand(seed);
    step();
    int next = rand();
    for (size_t i = 0; i < sequence.size(); i++)
        if (sequence[i] == next) return (int)i;
    return -1;
}
