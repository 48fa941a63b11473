// libFuzzer target: any bytes as a link. The decoder must refuse what is not a whole seeded game
// without a fault, and say why; a link it takes packs back to the same text, and plays through
// the rules (a short one to its end) with everything that always holds still holding after every
// command. Seeded with real links of seeded games.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "keep/link.h"
#include "rules/deal.h"
#include "tools/invariants.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Replay replay = {};
    char why[256] = "";
    if (!link_decode((const char*)data, size, &replay, why, sizeof why)) {
        if (why[0] == '\0') abort();  // a refusal always says why
        return 0;
    }
    // What it packs back to is a link that reads as the same game.
    char* text = nullptr;
    size_t length = 0;
    if (!link_encode(&replay, &text, &length)) abort();
    Replay again = {};
    if (!link_decode(text, length, &again, why, sizeof why) || again.count != replay.count ||
        memcmp(again.records, replay.records, (size_t)replay.count * sizeof *replay.records) != 0 ||
        again.seed != replay.seed || again.date != replay.date || again.points != replay.points)
        abort();
    free(text);
    replay_free(&again);
    // Played through the rules, bounded so that every input stays quick.
    Game game = {};
    game_set_sink(&game, invariant_listen);
    deal_set(true, replay.seed);
    for (int32_t i = 0; i < replay.count && i < 20000; i++) {
        const ReplayRecord& r = replay.records[i];
        Command c = r.kind == REC_TICK ? Command{CMD_TICK, 0, 0} : Command{r.a, r.b, r.c};
        int32_t before = game.score;
        heard_clear_points = 0;
        heard_quake = false;
        game_command(&game, &c);
        if (const char* what = broken_invariant(&game, {before, heard_clear_points, heard_quake, c.kind == CMD_NEW_GAME})) {
            fprintf(stderr, "after record %d: %s\n", i, what);
            abort();
        }
    }
    replay_free(&replay);
    return 0;
}
