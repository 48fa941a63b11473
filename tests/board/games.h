// Games for the board's tests and benchmark: a seeded deal played at random through the rules
// to its game over, recorded as a version-2 replay and given as its link text.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#include "keep/link.h"
#include "keep/replay.h"
#include "rules/deal.h"
#include "rules/game.h"

// A recorded game: its link text, and what the rules gave it.
struct PlayedGame {
    std::string link;
    int32_t points;
    int32_t ticks;
    bool over;
};

// A small generator of the player's choices, apart from the deal's.
static inline uint32_t choice(uint64_t* s) {
    *s = *s * 6364136223846793005ull + 1442695040888963407ull;
    return (uint32_t)(*s >> 33);
}

// Ends a recording of `game`: gives the thread back its unseeded deal, and the recording as a
// link with the points it ended on; frees the recording.
static inline PlayedGame game_played(Replay* r, const Game& game) {
    deal_set(false, 0);
    r->points = game.score;
    PlayedGame out = {std::string(), game.score, r->ticks, game.state == ST_OVER};
    char* text = nullptr;
    size_t length = 0;
    if (link_encode(r, &text, &length)) out.link.assign(text, length);
    free(text);
    replay_free(r);
    return out;
}

// Plays the deal of `seed` (a daily deal of `date`, or 0 for a deal by number) with the
// player's choices drawn from `pick`, for at most `max_ticks` ticks or to its game over.
static inline PlayedGame play_random(uint32_t seed, int32_t date, uint64_t pick, int32_t max_ticks) {
    Replay r = {};
    replay_begin_seeded(&r, seed, date);
    deal_set(true, seed);
    Game game = {};
    Command cmd = {CMD_NEW_GAME, 0, 0};
    game_command(&game, &cmd);
    replay_add(&r, ReplayRecord{REC_COMMAND, CMD_NEW_GAME, 0, 0});
    static const int32_t kinds[] = {CMD_LEFT, CMD_RIGHT, CMD_UP, CMD_DOWN, CMD_SWAP, CMD_SWAP, CMD_SWAP};
    while (game.state != ST_OVER && r.ticks < max_ticks) {
        uint32_t c = choice(&pick) % 100;
        if (c < 30) {
            cmd = Command{kinds[c % 7], 0, 0};
            if (c == 29 && game.quakes_left) cmd.kind = CMD_QUAKE;
            replay_add(&r, ReplayRecord{REC_COMMAND, cmd.kind, 0, 0});
        } else {
            cmd = Command{CMD_TICK, 0, 0};
            replay_add(&r, ReplayRecord{REC_TICK, 0, 0, 0});
        }
        game_command(&game, &cmd);
    }
    return game_played(&r, game);
}
