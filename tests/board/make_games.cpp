// murvo-board-games: daily games played at random to their game over, one JSON body of a
// post a line, for the board's load tests and benchmark.
//   murvo-board-games YYYYMMDD COUNT [FIRST]   COUNT games of that date's deal (0: today's), with the
//                                               choices of game FIRST on (0)
//   murvo-board-games YYYYMMDD COUNT --fuzz DIR  the same as the request fuzzer's inputs, a file
//                                               each in DIR
//   murvo-board-games YYYYMMDD COUNT FIRST --idle N  the same games, each with N idle ticks: half
//                                               paused halfway through, half after its game over
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "tests/board/games.h"

// The game of `link` with `idle` ticks that change nothing: a pause of half of them at its
// middle tick, and the rest after its game over.
static std::string idled(const std::string& link, int32_t idle) {
    Replay r = {}, out = {};
    char why[160];
    if (!link_decode(link.data(), link.size(), &r, why, sizeof why)) return link;
    replay_begin_seeded(&out, r.seed, r.date);
    int32_t ticks = 0;
    for (int32_t i = 0; i < r.count; i++) {
        replay_add(&out, r.records[i]);
        if (r.records[i].kind == REC_TICK && ++ticks == r.ticks / 2) {
            replay_add(&out, ReplayRecord{REC_COMMAND, CMD_PAUSE, 0, 0});
            for (int32_t t = 0; t < idle / 2; t++) replay_add(&out, ReplayRecord{REC_TICK, 0, 0, 0});
            replay_add(&out, ReplayRecord{REC_COMMAND, CMD_PAUSE, 0, 0});
        }
    }
    for (int32_t t = idle / 2; t < idle; t++) replay_add(&out, ReplayRecord{REC_TICK, 0, 0, 0});
    out.points = r.points;
    char* text = nullptr;
    size_t length = 0;
    std::string result = link_encode(&out, &text, &length) ? std::string(text, length) : link;
    free(text);
    replay_free(&r);
    replay_free(&out);
    return result;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: murvo-board-games YYYYMMDD COUNT [FIRST]\n");
        return 2;
    }
    int32_t date = atoi(argv[1]);
    if (date == 0) {  // today's, in UTC
        time_t now = time(nullptr);
        struct tm tm;
        gmtime_r(&now, &tm);
        date = (tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
    }
    bool fuzz = argc > 4 && strcmp(argv[3], "--fuzz") == 0;
    long idle = argc > 5 && strcmp(argv[4], "--idle") == 0 ? atol(argv[5]) : 0;
    long count = atol(argv[2]), first = argc > 3 && !fuzz ? atol(argv[3]) : 0;
    for (long i = first; i < first + count; i++) {
        PlayedGame g = play_random(deal_daily_seed(date), date, (uint64_t)i * 7919 + 1, 1000000);
        if (idle > 0) g.link = idled(g.link, (int32_t)idle);
        FILE* out = stdout;
        if (fuzz) {
            std::string path = std::string(argv[4]) + "/game-" + std::to_string(i);
            out = fopen(path.c_str(), "w");
            if (!out) {
                perror(path.c_str());
                return 1;
            }
            fprintf(out, "%c/api/games\n%s\n", 1, i % 2 ? "" : "0123");
        }
        fprintf(out, "{\"name\":\"player%ld\",\"replay\":\"%s\"}\n", i, g.link.c_str());
        if (fuzz) fclose(out);
    }
    return 0;
}
