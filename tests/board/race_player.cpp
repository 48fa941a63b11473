// A live race's player for the board's tests: plays the deal of a seed to its game over with
// choices drawn from a number, through the rules as a client would, and prints what its client
// sends, one JSON line each: every batch of TICKS ticks (3 as a client sends them; more for a
// board whose test clock is quicker), every hash, and last its points.
//   murvo-race-player SEED PICK [TICKS]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "keep/wire.h"
#include "rules/deal.h"
#include "rules/game.h"

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        fprintf(stderr, "usage: murvo-race-player SEED PICK [TICKS]\n");
        return 2;
    }
    uint32_t seed = (uint32_t)strtoul(argv[1], nullptr, 10);
    uint64_t pick = strtoull(argv[2], nullptr, 10);
    int ticks = argc == 4 ? atoi(argv[3]) : 3;
    RulesState rules = rules_seeded(seed);
    Game* game = game_create();
    Command deal = {CMD_NEW_GAME, 0, 0};
    rules_command(&rules, game, &deal);
    std::vector<WireCommand> stream;
    size_t sent = 0;
    uint32_t tick = 0, over = 0;
    static const uint8_t kinds[] = {CMD_LEFT, CMD_RIGHT, CMD_UP, CMD_DOWN, CMD_SWAP, CMD_SWAP, CMD_POINT};
    while (game->state != ST_OVER) {
        for (int i = 0; i < ticks; i++) {
            pick = pick * 6364136223846793005ull + 1442695040888963407ull;
            uint32_t c = (uint32_t)(pick >> 33) % 100;
            if (game->state != ST_OVER && c < 15) {
                WireCommand w = {tick, kinds[c % 7], (uint8_t)(c % BOARD_COLS), (uint8_t)(c % BOARD_ROWS)};
                if (w.kind != CMD_POINT) w.col = w.row = 0;
                stream.push_back(w);
                Command cmd = {w.kind, w.col, w.row};
                rules_command(&rules, game, &cmd);
            }
            bool was_over = game->state == ST_OVER;
            Command t = {CMD_TICK, 0, 0};
            rules_command(&rules, game, &t);
            tick++;
            if (!was_over && game->state == ST_OVER) over = tick;
            if (tick % WIRE_HASH_TICKS == 0) printf("{\"hash\":\"%08x\",\"tick\":%u}\n", wire_state_hash(game), tick);
        }
        char text[WIRE_TEXT_MAX + 1];
        uint32_t previous = sent > 0 ? stream[sent - 1].tick : 0;
        wire_pack(stream.data() + sent, (uint32_t)(stream.size() - sent), previous, text);
        printf("{\"from\":%zu,\"tick\":%u,\"data\":\"%s\"}\n", sent, tick, text);
        sent = stream.size();
    }
    printf("{\"points\":%d,\"over\":%u,\"commands\":%zu}\n", game->score, over, stream.size());
    free(game);
    return 0;
}
