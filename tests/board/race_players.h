// The board's race tests' players: a client's side of one seat, its own game played at once
// through the rules with choices drawn from a number, and its stream as it sends it.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "board/race.h"
#include "keep/wire.h"
#include "rules/deal.h"
#include "rules/game.h"

// A client's side of one seat: its own game, played at once, and its stream as it sends it.
struct RacePlayer {
    Game* game = nullptr;
    RulesState rules{};
    uint64_t pick;
    std::vector<WireCommand> stream;
    size_t sent = 0;
    uint32_t tick = 0;  // ticks run
    uint32_t over_at = 0;  // the tick its game ended after

    RacePlayer(uint32_t seed, uint64_t p) : pick(p) {
        rules = rules_seeded(seed);
        game = game_create();
        Command deal = {CMD_NEW_GAME, 0, 0};
        rules_command(&rules, game, &deal);
    }
    RacePlayer(const RacePlayer&) = delete;
    RacePlayer& operator=(const RacePlayer&) = delete;
    ~RacePlayer() { free(game); }

    uint32_t next() {
        pick = pick * 6364136223846793005ull + 1442695040888963407ull;
        return (uint32_t)(pick >> 33);
    }

    // One tick of play, a command before it now and then.
    void step() {
        if (game->state != ST_OVER) {
            uint32_t c = next() % 100;
            static const uint8_t kinds[] = {CMD_LEFT, CMD_RIGHT, CMD_UP, CMD_DOWN, CMD_SWAP, CMD_SWAP, CMD_POINT};
            if (c < 20) {
                WireCommand w = {tick, kinds[c % 7], 0, 0};
                if (w.kind == CMD_POINT) {
                    w.col = (uint8_t)(next() % BOARD_COLS);
                    w.row = (uint8_t)(next() % BOARD_ROWS);
                }
                stream.push_back(w);
                Command cmd = {w.kind, w.col, w.row};
                rules_command(&rules, game, &cmd);
            }
        }
        Command t = {CMD_TICK, 0, 0};
        bool was_over = over();
        rules_command(&rules, game, &t);
        tick++;
        if (!was_over && over()) over_at = tick;
    }

    bool over() const { return game->state == ST_OVER; }

    // The batch since the last one, from `from` on.
    RaceEvent batch(const std::string& who, int32_t seat, size_t from) {
        char text[WIRE_TEXT_MAX + 1];
        uint32_t previous = from > 0 ? stream[from - 1].tick : 0;
        size_t n = wire_pack(stream.data() + from, (uint32_t)(stream.size() - from), previous, text);
        RaceEvent e;
        e.kind = RACE_MOVES;
        e.who = who;
        e.seat = seat;
        e.from = (uint32_t)from;
        e.tick = tick;
        e.data.assign(text, n);
        sent = stream.size();
        return e;
    }
};
