// murvo-seeded-game: plays a seeded game to its end headless, with a simple player of its own,
// and writes it as a version-2 replay or as a link: real games for the tests, the benchmarks
// and the server's checks, made in a moment.
//   murvo-seeded-game SEED [--date YYYYMMDD] [--commands N] [--link] [--mouse]
// The player moves, swaps and points at random, one command every few ticks, N commands at the
// most (then it only waits), until the game is over.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "keep/link.h"
#include "keep/replay.h"
#include "rules/deal.h"
#include "rules/game.h"

static uint64_t player_state;

// The player's own choices, from a generator apart from the deal's.
static uint32_t choose(uint32_t n) { return (uint32_t)deal_next(&player_state) % n; }

static void add(Replay* replay, Game* game, Command command) {
    replay_add(replay, command.kind == CMD_TICK ? ReplayRecord{REC_TICK, 0, 0, 0}
                                                : ReplayRecord{REC_COMMAND, command.kind, command.col, command.row});
    game_command(game, &command);
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: murvo-seeded-game SEED [--date YYYYMMDD] [--commands N] [--link] [--mouse]\n");
        return 2;
    }
    uint32_t seed = (uint32_t)strtoul(argv[1], nullptr, 10);
    int32_t date = 0, commands = 1000000;
    bool link = false, mouse = false;
    for (int i = 2; i < argc; i++) {
        if (strcmp(argv[i], "--date") == 0 && i + 1 < argc) date = atoi(argv[++i]);
        else if (strcmp(argv[i], "--commands") == 0 && i + 1 < argc) commands = atoi(argv[++i]);
        else if (strcmp(argv[i], "--link") == 0) link = true;
        else if (strcmp(argv[i], "--mouse") == 0) mouse = true;
        else {
            fprintf(stderr, "murvo-seeded-game: unknown argument '%s'\n", argv[i]);
            return 2;
        }
    }
    player_state = seed ^ 0x5eed;
    Replay replay = {};
    replay_begin_seeded(&replay, seed, date);
    Game game = {};
    deal_set(true, seed);
    add(&replay, &game, Command{CMD_NEW_GAME, 0, 0});
    int32_t given = 1;
    static const int32_t moves[] = {CMD_UP, CMD_DOWN, CMD_LEFT, CMD_RIGHT, CMD_SWAP, CMD_SWAP};
    while (game.state != ST_OVER && replay.ticks < 200000) {
        if (given < commands && choose(3) == 0) {
            Command c = {moves[choose(6)], 0, 0};
            if (mouse && choose(2) == 0) c = Command{CMD_POINT, (int32_t)choose(6), (int32_t)choose(17)};
            add(&replay, &game, c);
            given++;
        }
        add(&replay, &game, Command{CMD_TICK, 0, 0});
    }
    replay.points = game.score;
    char* text = nullptr;
    size_t length = 0;
    if (!(link ? link_encode(&replay, &text, &length) : replay_write(&replay, &text, &length))) {
        fprintf(stderr, "murvo-seeded-game: the game could not be written\n");
        return 1;
    }
    fwrite(text, 1, length, stdout);
    if (link) fputc('\n', stdout);
    fprintf(stderr, "seed %u: %d points, %d ticks, %d commands%s\n", (unsigned)seed, game.score, replay.ticks, given,
            game.state == ST_OVER ? ", game over" : "");
    free(text);
    replay_free(&replay);
    return 0;
}
