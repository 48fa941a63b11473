// murvo-board-games: daily games played at random to their game over, one JSON body of a
// post a line, for the board's load tests and benchmark.
//   murvo-board-games YYYYMMDD COUNT [FIRST]   COUNT games of that date's deal, with the
//                                               choices of game FIRST on (0)
#include <cstdio>
#include <cstdlib>

#include "tests/board/games.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: murvo-board-games YYYYMMDD COUNT [FIRST]\n");
        return 2;
    }
    int32_t date = atoi(argv[1]);
    long count = atol(argv[2]), first = argc > 3 ? atol(argv[3]) : 0;
    for (long i = first; i < first + count; i++) {
        PlayedGame g = play_random(deal_daily_seed(date), date, (uint64_t)i * 7919 + 1, 1000000);
        printf("{\"name\":\"player%ld\",\"replay\":\"%s\"}\n", i, g.link.c_str());
    }
    return 0;
}
