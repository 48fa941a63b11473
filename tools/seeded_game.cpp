// murvo-seeded-game: plays a seeded game to its end headless, with a simple player of its own,
// and writes it as a version-2 replay or as a link: real games for the tests, the benchmarks
// and the server's checks, made in a moment.
//   murvo-seeded-game SEED [--date YYYYMMDD] [--commands N] [--link] [--mouse] [--race]
// The player moves, swaps and points at random, one command every few ticks, N commands at the
// most (then it only waits), until the game is over. With --race two such players race on the
// deal, each on a board of its own (N commands each), until both games are over, and it writes
// the race's link.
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

static const int32_t moves[] = {CMD_UP, CMD_DOWN, CMD_LEFT, CMD_RIGHT, CMD_SWAP, CMD_SWAP};

// Two players on one deal, each board on its rules state of its own, ticked together.
static int play_race(uint32_t seed, int32_t date, int32_t commands, bool mouse) {
    RaceReplay race = {seed, date, {}};
    Game games[2] = {};
    RulesState rules[2] = {rules_seeded(seed), rules_seeded(seed)};
    int32_t given[2] = {1, 1};
    auto give = [&](int32_t b, Command c) {
        replay_add(&race.boards[b], c.kind == CMD_TICK ? ReplayRecord{REC_TICK, 0, 0, 0}
                                                       : ReplayRecord{REC_COMMAND, c.kind, c.col, c.row});
        rules_command(&rules[b], &games[b], &c);
    };
    for (int32_t b = 0; b < 2; b++) {
        replay_begin_seeded(&race.boards[b], seed, date);
        give(b, Command{CMD_NEW_GAME, 0, 0});
    }
    while ((games[0].state != ST_OVER || games[1].state != ST_OVER) && race.boards[0].ticks < 200000) {
        for (int32_t b = 0; b < 2; b++) {
            if (games[b].state != ST_OVER && given[b] < commands && choose(3) == 0) {
                Command c = {moves[choose(6)], 0, 0};
                if (mouse && choose(2) == 0) c = Command{CMD_POINT, (int32_t)choose(6), (int32_t)choose(17)};
                give(b, c);
                given[b]++;
            }
        }
        for (int32_t b = 0; b < 2; b++) give(b, Command{CMD_TICK, 0, 0});
    }
    for (int32_t b = 0; b < 2; b++) race.boards[b].points = games[b].score;
    char* text = nullptr;
    size_t length = 0;
    if (!link_encode_race(&race, &text, &length)) {
        fprintf(stderr, "murvo-seeded-game: the race could not be written\n");
        return 1;
    }
    printf("%s\n", text);
    fprintf(stderr, "race of seed %u: left %d points, %d commands; right %d points, %d commands; %d ticks; %zu characters\n",
            (unsigned)seed, games[0].score, given[0], games[1].score, given[1], race.boards[0].ticks, length);
    free(text);
    race_replay_free(&race);
    return 0;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: murvo-seeded-game SEED [--date YYYYMMDD] [--commands N] [--link] [--mouse]\n");
        return 2;
    }
    uint32_t seed = (uint32_t)strtoul(argv[1], nullptr, 10);
    int32_t date = 0, commands = 1000000;
    bool link = false, mouse = false, race = false;
    for (int i = 2; i < argc; i++) {
        if (strcmp(argv[i], "--date") == 0 && i + 1 < argc) date = atoi(argv[++i]);
        else if (strcmp(argv[i], "--commands") == 0 && i + 1 < argc) commands = atoi(argv[++i]);
        else if (strcmp(argv[i], "--link") == 0) link = true;
        else if (strcmp(argv[i], "--mouse") == 0) mouse = true;
        else if (strcmp(argv[i], "--race") == 0) race = true;
        else {
            fprintf(stderr, "murvo-seeded-game: unknown argument '%s'\n", argv[i]);
            return 2;
        }
    }
    player_state = seed ^ 0x5eed;
    if (race) return play_race(seed, date, commands, mouse);
    Replay replay = {};
    replay_begin_seeded(&replay, seed, date);
    Game game = {};
    deal_set(true, seed);
    add(&replay, &game, Command{CMD_NEW_GAME, 0, 0});
    int32_t given = 1;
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
