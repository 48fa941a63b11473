// What the board's guards against strangers cost a post on one core: a game's identity (the
// same game verified with it and without), the name check through ICU's spoof checker, and a
// game dressed with idle ticks beside the same game bare.
#include <benchmark/benchmark.h>

#include <ctime>

#include "board/names.h"
#include "board/verify.h"
#include "tests/board/games.h"

namespace {

int32_t today() { return utc_date((int64_t)time(nullptr)); }

// Games of today's deal played at random to their game over, about 4 800 ticks each.
const std::vector<PlayedGame>& games() {
    static std::vector<PlayedGame> all = [] {
        std::vector<PlayedGame> g;
        for (uint64_t i = 0; i < 64; i++) g.push_back(play_random(deal_daily_seed(today()), today(), i * 7919 + 1, 1000000));
        return g;
    }();
    return all;
}

// The game of `link` with `idle` ticks after its game over, as a copy would send it.
std::string with_idle_ticks(const std::string& link, int32_t idle) {
    Replay r = {};
    char why[160];
    link_decode(link.data(), link.size(), &r, why, sizeof why);
    for (int32_t t = 0; t < idle; t++) replay_add(&r, ReplayRecord{REC_TICK, 0, 0, 0});
    char* text = nullptr;
    size_t length = 0;
    link_encode(&r, &text, &length);
    std::string out(text, length);
    free(text);
    replay_free(&r);
    return out;
}

// verify_game: the link read, its deal checked, its game played and its identity made.
void BM_VerifyWithIdentity(benchmark::State& state) {
    const auto& g = games();
    size_t i = 0, ticks = 0;
    Verified v;
    std::string why;
    for (auto _ : state) {
        const PlayedGame& p = g[i++ % g.size()];
        bool ok = verify_game(p.link.data(), p.link.size(), today(), &v, &why);
        if (!ok) state.SkipWithError(why.c_str());
        ticks += (size_t)p.ticks;
    }
    state.counters["ticks"] = (double)ticks / (double)state.iterations();
}

// The same games played only: no identity.
void BM_PlayOnly(benchmark::State& state) {
    const auto& g = games();
    size_t i = 0;
    for (auto _ : state) {
        const PlayedGame& p = g[i++ % g.size()];
        int32_t points, ticks;
        bool over;
        benchmark::DoNotOptimize(verify_play(p.link.data(), p.link.size(), &points, &ticks, &over));
    }
}

void BM_NameRead(benchmark::State& state) {
    static const char* const names[] = {"ann", "Zo\u00eb", "\u0395\u03bb\u03ad\u03bd\u03b7", "\u65e5\u672c\u8a9e",
                                        "Player One 2027"};
    size_t i = 0;
    Name n;
    std::string why;
    for (auto _ : state) benchmark::DoNotOptimize(name_read(names[i++ % 5], &n, &why));
}

// A game with `idle` ticks after its game over: what they cost beyond the game itself.
void BM_VerifyIdle(benchmark::State& state) {
    std::string link = with_idle_ticks(games()[0].link, (int32_t)state.range(0));
    Verified v;
    std::string why;
    for (auto _ : state) benchmark::DoNotOptimize(verify_game(link.data(), link.size(), today(), &v, &why));
    state.counters["link_bytes"] = (double)link.size();
}

}  // namespace

BENCHMARK(BM_VerifyWithIdentity)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlayOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NameRead)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VerifyIdle)->Arg(0)->Arg(900000)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
