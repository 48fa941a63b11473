// murvo-race-play: one player's game in a live race as the board must play it, for the tests
// that race the real board: the stream of a scripted player on a race's seed, played through the
// rules to its game over, with the state hash after every 25 ticks and what a cheat would claim.
//   murvo-race-play SEED PLAN   PLAN: still (no command at all) or busy (a command every few ticks)
// Prints one JSON object: "over", the ticks run when the game ended; "points"; "commands", the
// stream as [tick, kind, col, row] (every one before the game over); "packed", its first 256
// commands as one batch from tick 0; "hashes", the hash after 25, 50, ... ticks up to the game over;
// "claims", the same boards' hashes with a thousand points more.
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "keep/wire.h"
#include "rules/deal.h"
#include "rules/game.h"

// The busy player's command for the race tick `t`, or false for none: a move, a point or a swap
// every few ticks (never the earthquake, which lengthens a game by half), never on a tick whose
// hash is sent, so that no reading of "after T ticks" can tell a command on tick T apart.
static bool busy(uint32_t t, WireCommand* c) {
    if (t % 4 != 1 || t % WIRE_HASH_TICKS == 0) return false;
    static const uint8_t cycle[] = {CMD_LEFT, CMD_UP, CMD_RIGHT, CMD_DOWN, CMD_POINT, CMD_LEFT, CMD_DOWN, CMD_SWAP};
    uint32_t i = (t / 4) % sizeof cycle;
    // Swaps only at first: each may clear a run, and a game that clears goes on longer.
    uint8_t kind = cycle[i] == CMD_SWAP && t > 200 ? (uint8_t)CMD_RIGHT : cycle[i];
    *c = WireCommand{t, kind, 0, 0};
    if (kind == CMD_POINT) {
        c->col = (uint8_t)((t / 32) % (BOARD_COLS - 1));
        c->row = (uint8_t)(4 + (t / 4) % (BOARD_ROWS - 4));
    }
    return true;
}

static std::string hex(uint32_t h) {
    char s[16];
    snprintf(s, sizeof s, "\"%08x\"", h);
    return s;
}

int main(int argc, char** argv) {
    if (argc != 3 || (strcmp(argv[2], "still") != 0 && strcmp(argv[2], "busy") != 0)) {
        fputs("usage: murvo-race-play SEED still|busy\n", stderr);
        return 2;
    }
    uint32_t seed = (uint32_t)strtoul(argv[1], nullptr, 10);
    bool moves = strcmp(argv[2], "busy") == 0;
    RulesState rules = rules_seeded(seed);
    Game* game = game_create();
    if (!game) return 1;
    Command deal = {CMD_NEW_GAME, 0, 0};
    rules_command(&rules, game, &deal);
    std::vector<WireCommand> stream;
    std::string hashes, claims;
    uint32_t t = 0;
    // A game ends long before this; a player who could go on for ever is a fault here.
    const uint32_t most = 200000;
    for (; game->state == ST_RUNNING && t < most; t++) {
        WireCommand w;
        if (moves && busy(t, &w)) {
            stream.push_back(w);
            Command c = {w.kind, w.col, w.row};
            rules_command(&rules, game, &c);
        }
        Command tick = {CMD_TICK, 0, 0};
        rules_command(&rules, game, &tick);
        if ((t + 1) % WIRE_HASH_TICKS == 0 && game->state == ST_RUNNING) {
            Game claimed = *game;
            claimed.score += 1000;
            hashes += (hashes.empty() ? "" : ",") + hex(wire_state_hash(game));
            claims += (claims.empty() ? "" : ",") + hex(wire_state_hash(&claimed));
        }
    }
    if (t == most) {
        fputs("murvo-race-play: the game never ended\n", stderr);
        return 1;
    }
    std::string commands;
    for (const WireCommand& c : stream) {
        char s[64];
        snprintf(s, sizeof s, "%s[%u,%u,%u,%u]", commands.empty() ? "" : ",", c.tick, c.kind, c.col, c.row);
        commands += s;
    }
    // The stream's first commands as one batch; the test packs its own batches and holds its
    // packing to this.
    char packed[WIRE_TEXT_MAX + 1] = "";
    uint32_t first = (uint32_t)std::min<size_t>(WIRE_BATCH_MAX, stream.size());
    if (first && wire_pack(stream.data(), first, 0, packed) == 0) return 1;
    printf("{\"over\":%u,\"points\":%d,\"commands\":[%s],\"packed\":\"%s\",\"hashes\":[%s],\"claims\":[%s]}\n", t,
           game->score, commands.c_str(), packed, hashes.c_str(), claims.c_str());
    free(game);
    return 0;
}
