// murvo-player: plays the rules without a screen. It replays a recorded list of commands, or
// lets a built-in player play, and prints every event and a dump of the record. It makes and
// checks the golden runs, and serves the long-play checks.
//
//   murvo-player FILE                       replay FILE (its first line names the seed)
//   murvo-player --seed N --ticks T [--bot random|greedy] [--record FILE] [--quiet] [--check]
//
// A command file holds one command a line, '#' starting a comment:
//   seed N        seeds the game's random generator (first line)
//   new | up | down | left | right | swap | pause | quake | point COL ROW
//   tick [N]      N ticks (1 if N is left out)
//   dump          prints the record
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "rules/game.h"
#include "tools/invariants.h"

namespace {

const char* const event_names[] = {"EV_START", "EV_CLEAR", "EV_SCORE_STEP", "EV_NEW_BLOCK",
                                   "EV_FALL", "EV_GAME_OVER", "EV_HURRY", "EV_QUAKE"};

struct Run {
    long long ticks = 0;      // CMD_TICKs handed to the game so far
    bool quiet = false;       // print nothing but failures and the summary
    bool check = false;       // test what must always hold after every command
    long long clears = 0, game_overs = 0, quakes = 0;
    int32_t clear_points = 0; // points of the EV_CLEARs of the current command
    bool quake_sent = false;  // an EV_QUAKE came during the current command
    FILE* record = nullptr;   // where the bot's commands are written, if anywhere
    int32_t pending_ticks = 0;
};

Run run;

void on_event(Game* game, const GameEvent* e) {
    if (e->kind == EV_CLEAR) {
        run.clears++;
        run.clear_points += e->points;
    }
    if (e->kind == EV_GAME_OVER) run.game_overs++;
    if (e->kind == EV_QUAKE) {
        run.quakes++;
        run.quake_sent = true;
    }
    if (run.quiet) return;
    const char* name = e->kind >= 0 && e->kind <= EV_QUAKE ? event_names[e->kind] : "EV_?";
    if (e->kind == EV_CLEAR)
        printf("%lld %s points=%d count=%d col=%d row=%d score=%d\n", run.ticks, name, e->points, e->count, e->col,
               e->row, game->score);
    else
        printf("%lld %s\n", run.ticks, name);
}

void dump(const Game* g) {
    printf("%lld dump state=%d palette=%d cursor=%d,%d score=%d shown=%d elapsed=%d quakes_left=%d shake=%d "
           "gravity=%d spawn=%d burst=%d hurry=%d\n",
           run.ticks, g->state, g->palette_size, g->cursor_col, g->cursor_row, g->score, g->shown_score, g->elapsed,
           g->quakes_left, g->shake, gravity_phase, spawn_wait, burst_phase, hurry_phase);
    // Each cell: colour (. empty), f if falling, m if moved, the burst frame, ! if matched.
    for (int32_t r = 0; r < BOARD_ROWS; r++) {
        printf("  %2d", r);
        for (int32_t c = 0; c < BOARD_COLS; c++) {
            const Cell& x = g->cells[c][r];
            printf(" %c%c%c%d%c", x.color ? '0' + x.color : '.', x.falling ? 'f' : '-', x.moved ? 'm' : '-', x.burst,
                   x.matched ? '!' : ' ');
        }
        printf("\n");
    }
}

[[noreturn]] void broken(const Game* g, const char* what) {
    fprintf(stderr, "murvo-player: after tick %lld: %s\n", run.ticks, what);
    dump(g);
    exit(1);
}

void command(Game* game, int32_t kind, int32_t col = 0, int32_t row = 0) {
    Command cmd = {kind, col, row};
    int32_t score_before = game->score;
    run.clear_points = 0;
    run.quake_sent = false;
    if (kind == CMD_TICK) run.ticks++;
    bool new_game = kind == CMD_NEW_GAME;
    game_command(game, &cmd);
    if (!run.check) return;
    if (const char* what = broken_invariant(game, {score_before, run.clear_points, run.quake_sent, new_game}))
        broken(game, what);
}

int replay(Game* game, const char* path) {
    std::ifstream in(path);
    if (!in) {
        fprintf(stderr, "murvo-player: cannot read %s\n", path);
        return 1;
    }
    std::string line;
    int lineno = 0;
    while (std::getline(in, line)) {
        lineno++;
        size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::string word;
        if (!(words >> word)) continue;
        long n = 1, m = 0;
        if (word == "seed" && words >> n) srand((unsigned)n);
        else if (word == "new") command(game, CMD_NEW_GAME);
        else if (word == "up") command(game, CMD_UP);
        else if (word == "down") command(game, CMD_DOWN);
        else if (word == "left") command(game, CMD_LEFT);
        else if (word == "right") command(game, CMD_RIGHT);
        else if (word == "swap") command(game, CMD_SWAP);
        else if (word == "pause") command(game, CMD_PAUSE);
        else if (word == "quake") command(game, CMD_QUAKE);
        else if (word == "point" && words >> n >> m) command(game, CMD_POINT, (int32_t)n, (int32_t)m);
        else if (word == "tick") {
            if (!(words >> n)) n = 1;
            for (long i = 0; i < n; i++) command(game, CMD_TICK);
        } else if (word == "dump") dump(game);
        else {
            fprintf(stderr, "murvo-player: %s:%d: cannot read '%s'\n", path, lineno, line.c_str());
            return 1;
        }
    }
    dump(game);
    return 0;
}

// ---- the built-in players ------------------------------------------------------------------

// The bots draw from a generator of their own, so that their choices leave the game's random
// sequence as the rules alone would draw it.
uint64_t bot_state = 1;
uint32_t bot_rand() {
    bot_state = bot_state * 6364136223846793005ull + 1442695040888963407ull;
    return (uint32_t)(bot_state >> 33);
}

void record_flush() {
    if (run.record && run.pending_ticks) fprintf(run.record, "tick %d\n", run.pending_ticks);
    run.pending_ticks = 0;
}

void bot_command(Game* game, int32_t kind, int32_t col = 0, int32_t row = 0) {
    static const char* const words[] = {"new", "tick", "up", "down", "left", "right", "swap", "pause", "quake", "point"};
    if (run.record) {
        if (kind == CMD_TICK) {
            run.pending_ticks++;
        } else {
            record_flush();
            if (kind == CMD_POINT) fprintf(run.record, "point %d %d\n", col, row);
            else fprintf(run.record, "%s\n", words[kind]);
        }
    }
    command(game, kind, col, row);
}

bool still(const Cell& x) { return x.color != 0 && x.falling == 0 && x.burst == 0; }

// The colours the board will settle into once every burst has gone and every block has landed.
typedef int32_t Settled[BOARD_COLS][BOARD_ROWS];

void settle(const Game* g, Settled out) {
    for (int32_t c = 0; c < BOARD_COLS; c++) {
        int32_t to = BOARD_ROWS - 1;
        for (int32_t r = BOARD_ROWS - 1; r >= 0; r--) out[c][r] = 0;
        for (int32_t r = BOARD_ROWS - 1; r >= 0; r--) {
            const Cell& x = g->cells[c][r];
            if (x.color != 0 && x.burst == 0) out[c][to--] = x.color;
        }
    }
}

// Cells of a settled board that stand in a line of three or more of one colour.
int32_t run_cells(const Settled b) {
    int32_t n = 0;
    for (int32_t c = 0; c < BOARD_COLS; c++)
        for (int32_t r = 0; r < BOARD_ROWS; r++) {
            int32_t k = b[c][r];
            if (!k) continue;
            int32_t h = 1, v = 1;
            for (int32_t i = c - 1; i >= 0 && b[i][r] == k; i--) h++;
            for (int32_t i = c + 1; i < BOARD_COLS && b[i][r] == k; i++) h++;
            for (int32_t i = r - 1; i >= 0 && b[c][i] == k; i--) v++;
            for (int32_t i = r + 1; i < BOARD_ROWS && b[c][i] == k; i++) v++;
            if (h >= 3 || v >= 3) n++;
        }
    return n;
}

// The swap that lines up the most blocks once the board has settled, tried on a copy.
bool find_swap(const Game* game, int32_t* col, int32_t* row) {
    Game g = *game;
    Settled b;
    settle(&g, b);
    int32_t best = run_cells(b), found = 0;
    for (int32_t r = BOARD_ROWS - 1; r >= 0; r--)
        for (int32_t c = 0; c < BOARD_COLS - 1; c++) {
            Cell x = g.cells[c][r], y = g.cells[c + 1][r];
            if (x.burst || y.burst || x.color == y.color) continue;
            g.cells[c][r] = y;
            g.cells[c + 1][r] = x;
            settle(&g, b);
            int32_t n = run_cells(b);
            g.cells[c][r] = x;
            g.cells[c + 1][r] = y;
            if (n > best) {
                best = n;
                found = 1;
                *col = c;
                *row = r;
            }
        }
    return found;
}

// A swap that moves the top block of the tallest column over to a lower neighbour, where it
// falls: the greedy player's way of keeping the board level.
bool find_levelling(const Game* g, int32_t* col, int32_t* row) {
    int32_t top[BOARD_COLS];
    for (int32_t c = 0; c < BOARD_COLS; c++) {
        top[c] = BOARD_ROWS;
        for (int32_t r = BOARD_ROWS - 1; r >= 0; r--)
            if (g->cells[c][r].color != 0) top[c] = r;
    }
    int32_t tall = 0;
    for (int32_t c = 1; c < BOARD_COLS; c++)
        if (top[c] < top[tall]) tall = c;
    int32_t r = top[tall];
    if (r >= BOARD_ROWS || !still(g->cells[tall][r])) return false;
    for (int32_t side : {-1, 1}) {
        int32_t n = tall + side;
        if (n < 0 || n >= BOARD_COLS || top[n] <= r + 1 || g->cells[n][r].color != 0) continue;
        *col = side < 0 ? n : tall;
        *row = r;
        return true;
    }
    return false;
}

int play(Game* game, long long ticks, bool greedy) {
    bot_command(game, CMD_NEW_GAME);
    long long over_since = -1;
    while (run.ticks < ticks) {
        uint32_t dice = bot_rand() % 100;
        if (game->state == ST_OVER) {
            // A little while on the game-over screen, then a new game.
            if (over_since < 0) over_since = run.ticks;
            if (run.ticks - over_since > 25) {
                bot_command(game, CMD_NEW_GAME);
                over_since = -1;
            }
        } else if (game->state == ST_PAUSED) {
            if (dice < 10) bot_command(game, CMD_PAUSE);
        } else if (dice == 0 && bot_rand() % 8 == 0) {
            bot_command(game, CMD_PAUSE);
        } else if (dice == 1 && bot_rand() % 50 == 0) {
            bot_command(game, CMD_QUAKE);
        } else if (dice == 2 && bot_rand() % 400 == 0) {
            bot_command(game, CMD_NEW_GAME);
        } else if (greedy) {
            int32_t col, row;
            if (find_swap(game, &col, &row) || find_levelling(game, &col, &row)) {
                bot_command(game, CMD_POINT, col, row);
                bot_command(game, CMD_SWAP);
            }
        } else if (dice < 30) {
            static const int32_t moves[] = {CMD_UP, CMD_DOWN, CMD_LEFT, CMD_RIGHT, CMD_SWAP, CMD_SWAP};
            bot_command(game, moves[bot_rand() % 6]);
        } else if (dice < 35) {
            bot_command(game, CMD_POINT, (int32_t)(bot_rand() % 9) - 2, (int32_t)(bot_rand() % 20) - 2);
        }
        bot_command(game, CMD_TICK);
    }
    record_flush();
    if (!run.quiet) dump(game);
    return 0;
}

int usage() {
    fprintf(stderr,
            "usage: murvo-player FILE\n"
            "       murvo-player --seed N --ticks T [--bot random|greedy] [--record FILE] [--quiet] [--check]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    long long seed = -1, ticks = 0;
    const char* file = nullptr;
    const char* record = nullptr;
    bool greedy = false;
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        bool more = i + 1 < argc;
        if (!strcmp(a, "--seed") && more) seed = atoll(argv[++i]);
        else if (!strcmp(a, "--ticks") && more) ticks = atoll(argv[++i]);
        else if (!strcmp(a, "--bot") && more) {
            const char* b = argv[++i];
            if (strcmp(b, "random") && strcmp(b, "greedy")) return usage();
            greedy = !strcmp(b, "greedy");
        } else if (!strcmp(a, "--record") && more) record = argv[++i];
        else if (!strcmp(a, "--quiet")) run.quiet = true;
        else if (!strcmp(a, "--check")) run.check = true;
        else if (a[0] != '-' && !file) file = a;
        else return usage();
    }
    if (!file && (seed < 0 || ticks <= 0)) return usage();
    Game* game = game_create();
    if (!game) return 1;
    game_set_sink(game, on_event);
    if (file) {
        int status = replay(game, file);
        free(game);
        return status;
    }
    if (record) {
        run.record = fopen(record, "w");
        if (!run.record) {
            fprintf(stderr, "murvo-player: cannot write %s\n", record);
            return 1;
        }
        fprintf(run.record, "seed %lld\n", seed);
    }
    // game_create has seeded from the clock; the run's own seed replaces it.
    srand((unsigned)seed);
    bot_state = (uint64_t)seed * 2 + 1;
    int status = play(game, ticks, greedy);
    free(game);
    if (run.record && fclose(run.record) != 0) return 1;
    fprintf(stderr, "murvo-player: %lld ticks, %lld clears, %lld game overs, %lld quakes\n", run.ticks, run.clears,
            run.game_overs, run.quakes);
    return status;
}
