// libFuzzer target: any bytes as a replay file. The reader must refuse what is not a replay
// without a fault; a replay it takes is played through the rules, which draw its numbers, and
// after every command the record must still hold everything that always holds. Seeded with the
// rules' side of the stored replays of the clock's deal (their picture's draws left out, which
// the rules pass over) and a seeded one, each small enough to be whole within the fuzzer's
// length, so that most inputs are near-replays.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tools/invariants.h"
#include "tools/replay_rules.h"

extern "C" int __wrap_rand(void) { return replay_rules_draw(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Replay replay = {};
    char why[256];
    if (!replay_read((const char*)data, size, &replay, why, sizeof why)) {
        if (why[0] == '\0') abort();  // a refusal always says why
        return 0;
    }
    Game game = {};
    game.cursor_col = 3;
    game.cursor_row = 8;
    game_set_sink(&game, invariant_listen);
    replay_rules_begin(&game, &replay);
    for (;;) {
        int32_t before = game.score;
        heard_clear_points = 0;
        heard_quake = false;
        // No command has the kind -1: it stays so when the replay ends or goes astray before one.
        Command ran = {-1, 0, 0};
        bool stepped = replay_rules_step(&game, &ran);
        if (ran.kind == -1) break;
        if (const char* what = broken_invariant(&game, {before, heard_clear_points, heard_quake, ran.kind == CMD_NEW_GAME})) {
            fprintf(stderr, "after record %d: %s\n", rules_replay.next, what);
            abort();
        }
        if (!stepped) break;
    }
    replay_free(&replay);
    return 0;
}
