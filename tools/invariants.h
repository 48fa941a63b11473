// What must hold of a game record after every command, whatever was played: shared by the
// headless player's long-play checks and the fuzzers.
#pragma once

#include "rules/game.h"

// What the command's events added up to, gathered by the caller's sink.
struct CommandReport {
    int32_t score_before;  // the score before the command
    int32_t clear_points;  // points of the EV_CLEARs it sent
    bool quake;            // it sent EV_QUAKE
    bool new_game;         // it was CMD_NEW_GAME
};

// What the command being checked has sent so far, gathered by invariant_listen; the caller
// zeroes both before each command.
inline int32_t heard_clear_points;
inline bool heard_quake;

// A sink that gathers what a command's events add up to, for the report below.
inline void invariant_listen(Game*, const GameEvent* e) {
    if (e->kind == EV_CLEAR) heard_clear_points += e->points;
    if (e->kind == EV_QUAKE) heard_quake = true;
}

// Names the first rule the record breaks after the command, or returns null.
inline const char* broken_invariant(const Game* g, const CommandReport& r) {
    if (g->state != ST_TITLE && g->state != ST_RUNNING && g->state != ST_PAUSED && g->state != ST_OVER)
        return "state out of range";
    if (g->cursor_col < 0 || g->cursor_col > BOARD_COLS - 2 || g->cursor_row < 0 || g->cursor_row > BOARD_ROWS - 1)
        return "cursor off the board";
    if (g->score < 0 || g->shown_score < 0) return "negative score";
    for (const auto& column : g->cells)
        for (const Cell& x : column) {
            if (x.matched != 0) return "a cell left marked";
            if (x.color != 0 && (x.burst < 0 || x.burst > 5)) return "a burst frame out of range";
            if (x.color < 0 || x.color > g->palette_size) return "a colour out of range";
        }
    // The score moves only by clears, and by the earthquake's cost, which stops at 0.
    int32_t expected = r.new_game ? 0 : r.score_before + r.clear_points;
    if (r.quake) expected = r.score_before >= 50 ? r.score_before - 50 : 0;
    if (g->score != expected) return "the score changed by other than its clears and its quake";
    return nullptr;
}
