// murvo-replay-dump: plays a replay file or link through the rules alone and prints every event,
// with the tick it came in, and a dump of the board at the replay's end (a seeded one's also
// just after its deal). Fails when the file is refused, when the game goes another way than
// recorded, or when its score differs from the one recorded. A replay carries every number drawn
// from rand, or the seed of the game's own generator, so the dump is the same with any C library:
// the tests build it against glibc and against musl. A race's link is played a board at a time,
// each after a line "board left" or "board right", and each with its own end line.
//   murvo-replay-dump FILE | LINK
//   murvo-replay-dump --deal SEED     the board that SEED deals
//   murvo-replay-dump --vectors       the generator's first five numbers for seeds 0, 1, 2^32 - 1
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "keep/link.h"
#include "tools/replay_rules.h"

extern "C" int __wrap_rand(void) { return replay_rules_draw(); }

static const char* const event_names[] = {"start", "clear", "score-step", "new-block",
                                          "fall",  "game-over", "hurry", "quake"};

static void on_event(Game* game, const GameEvent* e) {
    const char* name = e->kind >= 0 && e->kind <= EV_QUAKE ? event_names[e->kind] : "?";
    printf("%d %s", rules_replay.ticks, name);
    if (e->kind == EV_CLEAR) printf(" points=%d count=%d col=%d row=%d", e->points, e->count, e->col, e->row);
    printf(" score=%d\n", game->score);
}

static void dump(const Game* g) {
    printf("%d dump state=%d cursor=%d,%d score=%d shown=%d elapsed=%d quakes_left=%d shake=%d\n", rules_replay.ticks,
           g->state, g->cursor_col, g->cursor_row, g->score, g->shown_score, g->elapsed, g->quakes_left, g->shake);
    for (int32_t r = 0; r < BOARD_ROWS; r++) {
        printf("  ");
        for (int32_t c = 0; c < BOARD_COLS; c++) {
            const Cell& x = g->cells[c][r];
            printf("%c%d", x.color ? '0' + x.color : '.', x.burst);
        }
        printf("\n");
    }
}

// Reads and checks a replay file, saying why not on standard error.
static bool read_replay_file(const char* path, Replay* replay) {
    FILE* file = fopen(path, "rb");
    if (!file) {
        fprintf(stderr, "murvo-replay-dump: can't open %s\n", path);
        return false;
    }
    size_t room = 1 << 16, length = 0;
    char* text = (char*)malloc(room);
    for (size_t got; text && (got = fread(text + length, 1, room - length, file)) > 0;) {
        length += got;
        if (length == room) text = (char*)realloc(text, room *= 2);
    }
    fclose(file);
    char why[256];
    bool read = text && replay_read(text, length, replay, why, sizeof why);
    if (!read) fprintf(stderr, "murvo-replay-dump: %s: %s\n", path, text ? why : "out of memory");
    free(text);
    return read;
}

// Plays the replay through the rules, printing its events and its dumps, then its end line:
// false when it went another way than recorded or ended on other points.
static bool play(const Replay* replay) {
    Game* game = (Game*)calloc(1, sizeof(Game));
    game_set_sink(game, on_event);
    replay_rules_begin(game, replay);
    Command ran;
    while (replay_rules_step(game, &ran)) {
        if (replay->version == 2 && ran.kind == CMD_NEW_GAME) dump(game);
    }
    if (rules_replay.astray) {
        fprintf(stderr, "murvo-replay-dump: the game went another way than recorded, at tick %d\n", rules_replay.ticks);
        free(game);
        return false;
    }
    dump(game);
    printf("end score=%d recorded=%d ticks=%d\n", game->score, replay->points, rules_replay.ticks);
    bool same = game->score == replay->points;
    free(game);
    return same;
}

int main(int argc, char** argv) {
    if (argc == 2 && strcmp(argv[1], "--vectors") == 0) {
        const uint64_t seeds[] = {0, 1, 4294967295u};
        for (uint64_t seed : seeds) {
            uint64_t state = seed;
            printf("%llu:", (unsigned long long)seed);
            for (int32_t i = 0; i < 5; i++) printf(" %d", deal_next(&state));
            printf("\n");
        }
        return 0;
    }
    if (argc == 3 && strcmp(argv[1], "--deal") == 0) {
        Game* game = (Game*)calloc(1, sizeof(Game));
        deal_set(true, (uint32_t)strtoul(argv[2], nullptr, 10));
        game_new(game);
        dump(game);
        return 0;
    }
    if (argc != 2) {
        fprintf(stderr, "usage: murvo-replay-dump FILE | LINK | --deal SEED | --vectors\n");
        return 2;
    }
    char why[256];
    bool link = strstr(argv[1], "#r=") || strncmp(argv[1], "r=", 2) == 0;
    static RaceReplay race;
    if (link && link_decode_race(argv[1], strlen(argv[1]), &race, why, sizeof why)) {
        // Each board alone plays as it did beside the other: each game's rules state is its own.
        bool same = true;
        for (int32_t b = 0; b < 2; b++) {
            printf("board %s\n", b == 0 ? "left" : "right");
            same = play(&race.boards[b]) && same;
        }
        return same ? 0 : 1;
    }
    Replay replay = {};
    if (link && !link_decode(argv[1], strlen(argv[1]), &replay, why, sizeof why)) {
        fprintf(stderr, "murvo-replay-dump: %s\n", why);
        return 1;
    }
    if (!link && !read_replay_file(argv[1], &replay)) return 1;
    return play(&replay) ? 0 : 1;
}
