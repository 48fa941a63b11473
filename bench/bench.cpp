// The costs that matter per tick: one CMD_TICK on a busy board, the match scan, dealing a game,
// the rules' ticks a second on the server's road beside the reference rules of before,
// one frame drawn with the real media in the window's own format, the copy that enlarges it
// for a bigger window or the full screen, and what recording a replay costs; and for seeded
// games, packing and reading a link, its length, and a whole game through the rules, seeded and
// not.
#include <SDL.h>
#include <SDL_image.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/display.h"
#include "bench/reference_rules.h"
#include "keep/link.h"
#include "keep/replay.h"
#include "present/media.h"
#include "present/render.h"
#include "rules/deal.h"
#include "rules/game.h"

namespace {

// A game a few hundred ticks into play from a fixed seed, with nobody swapping.
Game busy_game() {
    Game game = {};
    srand(11);
    game_new(&game);
    Command tick = {CMD_TICK, 0, 0};
    for (int i = 0; i < 300; i++) game_command(&game, &tick);
    return game;
}

void BM_Tick(benchmark::State& state) {
    Game start = busy_game();
    Game game = start;
    Command tick = {CMD_TICK, 0, 0};
    int n = 0;
    for (auto _ : state) {
        // Back to the same mid-game board now and then, so that the game never ends.
        if (++n == 200) {
            state.PauseTiming();
            game = start;
            n = 0;
            state.ResumeTiming();
        }
        game_command(&game, &tick);
    }
}
BENCHMARK(BM_Tick);

// Scans a fresh copy of the board each time, since a scan clears what it finds.
void scan_copies(benchmark::State& state, const Game& board) {
    for (auto _ : state) {
        Game game = board;
        scan_matches(&game);
        benchmark::DoNotOptimize(game.score);
    }
}

void BM_ScanFullBoardOneColour(benchmark::State& state) {
    Game full = {};
    full.state = ST_RUNNING;
    full.palette_size = 6;
    for (auto& column : full.cells)
        for (Cell& cell : column) cell = {1, 0, 0, 0, 0};
    scan_copies(state, full);
}
BENCHMARK(BM_ScanFullBoardOneColour);

void BM_ScanTypicalBoard(benchmark::State& state) { scan_copies(state, busy_game()); }
BENCHMARK(BM_ScanTypicalBoard);

void BM_NewGame(benchmark::State& state) {
    Game game = {};
    for (auto _ : state) {
        game_new(&game);
        benchmark::DoNotOptimize(game.cells[0][15]);
    }
}
BENCHMARK(BM_NewGame);

SDL_Surface* load(const char* name) {
    SDL_Surface* loaded = IMG_Load((std::string(MURVO_MEDIA_DIR) + name).c_str());
    if (!loaded) return nullptr;
    SDL_Surface* converted = SDL_DisplayFormatAlpha(loaded);
    SDL_FreeSurface(loaded);
    return converted;
}

// The window and the pictures as the shell makes them, on SDL's dummy driver at 32 bits, the
// depth of an X display.
bool open_window(benchmark::State& state) {
    static bool ready = false;
    if (ready) return true;
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    if (SDL_Init(SDL_INIT_VIDEO) != 0 || !(screen = SDL_SetVideoMode(195, 515, 32, 0)) ||
        !(sheet = load("img/game.png")) || !(background_img = load("img/background.png")) ||
        !(help_img = load("img/help.png"))) {
        state.SkipWithError(SDL_GetError());
        return false;
    }
    prepare_whole_picture(background_img);
    prepare_whole_picture(help_img);
    prepare_sheet_regions();
    ready = true;
    return true;
}

void frames(benchmark::State& state, int32_t shake) {
    if (!open_window(state)) return;
    Game game = busy_game();
    game.shake = shake;
    for (auto _ : state) render_frame(&game);
}

void BM_FrameInPlay(benchmark::State& state) { frames(state, 0); }
BENCHMARK(BM_FrameInPlay);

void BM_FrameDuringEarthquake(benchmark::State& state) { frames(state, 40); }
BENCHMARK(BM_FrameDuringEarthquake);

// A frame in play enlarged into a window of `w` x `h` at `view`, both 32-bit, as the X window is.
void enlarged(benchmark::State& state, int32_t w, int32_t h, View view) {
    if (!open_window(state)) return;
    Game game = busy_game();
    render_frame(&game);
    SDL_Surface* window = SDL_CreateRGBSurface(SDL_SWSURFACE, w, h, 32, screen->format->Rmask, screen->format->Gmask,
                                               screen->format->Bmask, 0);
    for (auto _ : state) enlarge(screen, window, view);
    SDL_FreeSurface(window);
}

void BM_EnlargeWindow2x(benchmark::State& state) { enlarged(state, 390, 1030, View{2, 0, 0}); }
BENCHMARK(BM_EnlargeWindow2x);

void BM_EnlargeFullScreen1920x1080(benchmark::State& state) { enlarged(state, 1920, 1080, view_for_screen(1920, 1080)); }
BENCHMARK(BM_EnlargeFullScreen1920x1080);

// A stored replay of a whole game, read into memory; empty when it is missing.
Replay stored_game(benchmark::State& state) {
    Replay replay = {};
    FILE* f = fopen(MURVO_REPLAY, "rb");
    std::string text;
    char buffer[65536];
    for (size_t got; f && (got = fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, got);
    if (f) fclose(f);
    char why[256];
    if (!replay_read(text.data(), text.size(), &replay, why, sizeof why)) state.SkipWithError(why);
    return replay;
}

// What recording adds to a game: every record of a whole game (a tick, a command or a draw
// from rand) appended as the tap appends it, from an empty recording that keeps its room, as
// the game's own does from its second game on. Per game; the counter gives it per tick.
void BM_RecordAWholeGame(benchmark::State& state) {
    Replay game = stored_game(state);
    Replay recording = {};
    for (auto _ : state) {
        replay_begin(&recording, &game.start);
        for (int32_t i = 0; i < game.count; i++) replay_add(&recording, game.records[i]);
        benchmark::DoNotOptimize(recording.count);
    }
    state.counters["ticks"] = game.ticks;
    state.counters["records"] = game.count;
    replay_free(&recording);
    replay_free(&game);
}
BENCHMARK(BM_RecordAWholeGame);

// Writing that game's replay as its file's text, once at its end.
void BM_WriteAWholeGame(benchmark::State& state) {
    Replay game = stored_game(state);
    for (auto _ : state) {
        char* text = nullptr;
        size_t length = 0;
        replay_write(&game, &text, &length);
        benchmark::DoNotOptimize(length);
        free(text);
    }
    replay_free(&game);
}
BENCHMARK(BM_WriteAWholeGame);

// A seeded game of `commands` commands: a move or a swap every third tick, a point now and then,
// played through the rules so that it is a game that could be played, as long as it takes.
Replay seeded_game(int32_t commands, uint32_t seed = 42) {
    Replay r = {};
    replay_begin_seeded(&r, seed, 20270101);
    deal_set(true, seed);
    Game game = {};
    uint64_t chooser = 7;
    auto add = [&](Command c) {
        replay_add(&r, c.kind == CMD_TICK ? ReplayRecord{REC_TICK, 0, 0, 0} : ReplayRecord{REC_COMMAND, c.kind, c.col, c.row});
        game_command(&game, &c);
    };
    add(Command{CMD_NEW_GAME, 0, 0});
    static const int32_t moves[] = {CMD_LEFT, CMD_SWAP, CMD_DOWN, CMD_SWAP, CMD_RIGHT, CMD_UP, CMD_POINT};
    for (int32_t given = 1; given < commands; given++) {
        int32_t kind = moves[deal_next(&chooser) % 7];
        add(kind == CMD_POINT ? Command{CMD_POINT, deal_next(&chooser) % 6, deal_next(&chooser) % 17} : Command{kind, 0, 0});
        for (int32_t t = deal_next(&chooser) % 5; t > 0; t--) add(Command{CMD_TICK, 0, 0});
    }
    r.points = game.score;
    deal_set(false, 0);
    return r;
}

// Packing a game of 1000 commands as a link, at its game over.
void BM_LinkEncode1000(benchmark::State& state) {
    Replay game = seeded_game(1000);
    for (auto _ : state) {
        char* text = nullptr;
        size_t length = 0;
        link_encode(&game, &text, &length);
        benchmark::DoNotOptimize(length);
        free(text);
    }
    replay_free(&game);
}
BENCHMARK(BM_LinkEncode1000);

// Reading it back, as the page and the desktop do before they play it.
void BM_LinkDecode1000(benchmark::State& state) {
    Replay game = seeded_game(1000);
    char* text = nullptr;
    size_t length = 0;
    link_encode(&game, &text, &length);
    Replay back = {};
    char why[128];
    for (auto _ : state) {
        link_decode(text, length, &back, why, sizeof why);
        benchmark::DoNotOptimize(back.count);
    }
    state.counters["characters"] = (double)length;
    free(text);
    replay_free(&back);
    replay_free(&game);
}
BENCHMARK(BM_LinkDecode1000);

// The link's length for 100, 1000 and 10000 commands: the counters are what to read.
void BM_LinkLength(benchmark::State& state) {
    Replay game = seeded_game((int32_t)state.range(0));
    char* text = nullptr;
    size_t length = 0;
    for (auto _ : state) {
        free(text);
        link_encode(&game, &text, &length);
    }
    state.counters["characters"] = (double)length;
    state.counters["per_command"] = (double)length / (double)state.range(0);
    state.counters["ticks"] = game.ticks;
    free(text);
    replay_free(&game);
}
BENCHMARK(BM_LinkLength)->Arg(100)->Arg(1000)->Arg(10000);

// A whole game of 1000 commands through the rules: dealt from a seed, and dealt from rand.
void whole_game(benchmark::State& state, bool seeded) {
    Replay game = seeded_game(1000);
    for (auto _ : state) {
        deal_set(seeded, 42);
        srand(42);
        Game g = {};
        for (int32_t i = 0; i < game.count; i++) {
            const ReplayRecord& r = game.records[i];
            Command c = r.kind == REC_TICK ? Command{CMD_TICK, 0, 0} : Command{r.a, r.b, r.c};
            game_command(&g, &c);
        }
        benchmark::DoNotOptimize(g.score);
    }
    deal_set(false, 0);
    state.counters["ticks"] = game.ticks;
    replay_free(&game);
}
void BM_WholeGameSeeded(benchmark::State& state) { whole_game(state, true); }
BENCHMARK(BM_WholeGameSeeded);
void BM_WholeGameUnseeded(benchmark::State& state) { whole_game(state, false); }
BENCHMARK(BM_WholeGameUnseeded);

// Seeded games to their game over as a player might play them: a move, a swap, a point or the
// earthquake before three ticks in ten, dealt and played by the reference rules.
std::vector<std::vector<Command>> server_games() {
    std::vector<std::vector<Command>> games;
    uint64_t chooser = 99;
    for (uint32_t seed = 1; seed <= 16; seed++) {
        std::vector<Command> commands = {Command{CMD_NEW_GAME, 0, 0}};
        reference::deal_set(true, seed);
        Game game = {};
        reference::game_command(&game, &commands[0]);
        static const int32_t kinds[] = {CMD_LEFT, CMD_RIGHT, CMD_UP, CMD_DOWN, CMD_SWAP, CMD_SWAP, CMD_SWAP, CMD_POINT};
        while (game.state != ST_OVER && commands.size() < 200000) {
            uint32_t c = (uint32_t)deal_next(&chooser) % 100;
            Command cmd = {CMD_TICK, 0, 0};
            if (c < 30) cmd = Command{kinds[c % 8], (int32_t)(c % 6), (int32_t)(c % 16)};
            if (c == 29 && game.quakes_left) cmd = Command{CMD_QUAKE, 0, 0};
            commands.push_back(cmd);
            reference::game_command(&game, &cmd);
        }
        games.push_back(commands);
    }
    reference::deal_set(false, 0);
    return games;
}

int64_t events_heard;
void count_event(Game*, const GameEvent*) { events_heard++; }

// The rules' ticks a second on the server's road: seeded games played through game_command, by
// the reference rules of before (0), by today's quick tick (1), by today's plain walk
// (game_command_plain, 2) and by the quick tick in runs between commands (game_run_ticks, as the
// board plays, 3), with no sink or a sink that counts (the second argument). Every
// iteration plays all the games to their end.
void BM_ServerTicks(benchmark::State& state) {
    static const std::vector<std::vector<Command>> games = server_games();
    int32_t road = (int32_t)state.range(0);
    EventSink sink = state.range(1) ? count_event : nullptr;
    int64_t ticks = 0, points = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < games.size(); i++) {
            Game game = {};
            game.sink = sink;
            if (road == 0)
                reference::deal_set(true, (uint32_t)i + 1);
            else
                deal_set(true, (uint32_t)i + 1);
            const std::vector<Command>& commands = games[i];
            for (size_t k = 0; k < commands.size(); k++) {
                const Command& c = commands[k];
                if (c.kind == CMD_TICK) ticks++;
                if (road == 3 && c.kind == CMD_TICK) {
                    size_t run = 1;
                    while (k + run < commands.size() && commands[k + run].kind == CMD_TICK) run++;
                    game_run_ticks(&game, (uint32_t)run, nullptr, nullptr);
                    ticks += (int64_t)run - 1;
                    k += run - 1;
                } else if (road == 0)
                    reference::game_command(&game, &c);
                else if (road == 1 || road == 3)
                    game_command(&game, &c);
                else
                    game_command_plain(&game, &c);
            }
            points += game.score;
            benchmark::DoNotOptimize(game.score);
        }
    }
    deal_set(false, 0);
    reference::deal_set(false, 0);
    state.counters["ticks_a_second"] = benchmark::Counter((double)ticks, benchmark::Counter::kIsRate);
    state.counters["points_a_game"] = (double)points / (double)state.iterations() / (double)games.size();
    state.SetLabel(road == 0 ? "reference" : road == 1 ? "quick" : road == 2 ? "plain" : "quick, in runs");
}
BENCHMARK(BM_ServerTicks)->ArgNames({"road", "sink"})->ArgsProduct({{0, 1, 2, 3}, {0, 1}});

// A tick that changes nothing, on a paused game (0) and after game over (1): what a verifier
// pays for one it steps rather than counts.
void BM_IdleTick(benchmark::State& state) {
    Game game = busy_game();
    Command tick = {CMD_TICK, 0, 0}, pause = {CMD_PAUSE, 0, 0};
    if (state.range(0) == 0)
        game_command(&game, &pause);
    else
        game.state = ST_OVER;
    for (auto _ : state) {
        game_command(&game, &tick);
        benchmark::DoNotOptimize(game.elapsed);
    }
    state.counters["idle"] = game_tick_is_idle(&game);
}
BENCHMARK(BM_IdleTick)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
