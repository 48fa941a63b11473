// The shell's keeping of files and replays, as a run of games meets a folder that cannot be
// written, then one that can, then a table whose lock another game holds: what each game over
// says, what the table and the replays hold, what is said once and what at the quit; and the
// tap on rand that records the picture's draws apart from the rules'.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "app/keeping.h"
#include "app/record.h"
#include "keep/files.h"
#include "present/render.h"
#include "tests/said.h"

namespace {

std::string contents(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A game dealt and ended in game over with `points` after `ticks` ticks.
Said game_over(Game* game, int32_t points, int32_t ticks) {
    game->state = ST_TITLE;
    keeping_new_game(game);
    game->state = ST_OVER;
    game->score = points;
    game->elapsed = ticks;
    return saying([game] { keeping_game_over(game); });
}

// Another game holding the table's lock, in a process of its own, until `let_go` or, when
// `hold_ms` is given, that long after it took it.
struct Holder {
    pid_t pid = -1;
    int pipe_end = -1;
};
Holder hold_lock(const std::string& path, int hold_ms = -1) {
    int told[2];
    EXPECT_EQ(pipe(told), 0);
    Holder h;
    h.pid = fork();
    if (h.pid == 0) {
        close(told[1]);
        int fd = open((path + ".lock").c_str(), O_RDWR | O_CREAT, 0600);
        if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
        if (hold_ms >= 0) {
            usleep((useconds_t)hold_ms * 1000);
            _exit(0);
        }
        char c;
        while (read(told[0], &c, 1) > 0) {
        }
        _exit(0);
    }
    close(told[0]);
    h.pipe_end = told[1];
    // It holds the lock once a try of our own finds it busy.
    std::string why;
    int probe;
    while ((probe = keep_lock(path, 0, &why)) >= 0) keep_unlock(probe);
    EXPECT_EQ(probe, KEEP_LOCK_BUSY) << why;
    return h;
}
void let_go(Holder* h) {
    close(h->pipe_end);
    waitpid(h->pid, nullptr, 0);
}

TEST(Keeping, EachGameOverSaysOnlyWhatIsOnTheDisk) {
    std::string home = std::string(testing::TempDir()) + "murvo-keeping-" + std::to_string(getpid());
    ASSERT_EQ(system(("rm -rf '" + home + "' && mkdir -p '" + home + "'").c_str()), 0);
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    std::string folder = home + "/murvo/", scores = folder + "scores";
    Game* game = game_create();
    ASSERT_NE(game, nullptr);
    struct stat st;

    // A file where the folder goes: nothing can be kept, said on every game over, the failure
    // itself on standard error once.
    std::ofstream(home + "/murvo") << "in the way\n";
    Said said = game_over(game, 50, 100);
    EXPECT_EQ(said.out, "Game over: 50 points; the score could not be kept.\n");
    EXPECT_EQ(said.err.substr(0, 29), "murvo: can't keep the scores:") << said.err;
    EXPECT_EQ(std::count(said.err.begin(), said.err.end(), '\n'), 2) << said.err << "(and the replay's)";
    said = game_over(game, 70, 100);
    EXPECT_EQ(said.out, "Game over: 70 points; the score could not be kept.\n");
    EXPECT_EQ(said.err, "") << "each kind of failure once a run";

    // The way cleared: the next game goes in with the two held over, which go in once only.
    ASSERT_EQ(unlink((home + "/murvo").c_str()), 0);
    said = game_over(game, 30, 250);
    EXPECT_EQ(said.out, "Game over: 30 points, the 3rd best.\n");
    EXPECT_EQ(said.err, "");
    std::string table = contents(scores);
    EXPECT_NE(table.find("\n30 "), std::string::npos) << table;
    EXPECT_EQ(table.substr(table.rfind(' ')), " 10\n") << "250 ticks of 40 ms: 10 s";
    EXPECT_EQ(stat((folder + "last.replay").c_str(), &st), 0) << "the last game's replay is kept";
    EXPECT_NE(stat((folder + "best.replay").c_str(), &st), 0) << "the 3rd best is no best replay";
    said = game_over(game, 100, 100);
    EXPECT_EQ(said.out, "Game over: 100 points, a new best!\n");
    EXPECT_EQ(contents(folder + "best.replay"), contents(folder + "last.replay"));
    std::string best = contents(folder + "best.replay");
    EXPECT_NE(best.find("end 100 "), std::string::npos) << best;
    said = game_over(game, 90, 100);
    EXPECT_EQ(said.out, "Game over: 90 points, the 2nd best.\n");
    EXPECT_EQ(contents(folder + "best.replay"), best) << "the 2nd best leaves the best replay";
    table = contents(scores);
    EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 6) << table;

    // Another game holds the lock: the score waits, is tried at each tick, and goes in once
    // the lock is free, a new best with its replay.
    Holder holder = hold_lock(scores);
    said = game_over(game, 200, 100);
    EXPECT_EQ(said.out, "Game over: 200 points; another game is writing the scores, so this one goes in when it is done.\n");
    EXPECT_EQ(said.err, "");
    EXPECT_EQ(saying([] { keeping_tick(); }).out, "");
    EXPECT_EQ(contents(scores), table);
    let_go(&holder);
    said = saying([] { keeping_tick(); });
    EXPECT_EQ(said.out, "Score kept: 200 points, a new best!\n");
    EXPECT_NE(contents(folder + "best.replay").find("end 200 "), std::string::npos);
    EXPECT_EQ(saying([] { keeping_tick(); }).out, "") << "said once";

    // Held for 3 s, then let go, while the game quits: the quit waits for it.
    holder = hold_lock(scores, 3000);
    said = game_over(game, 300, 100);
    EXPECT_NE(said.out.find("goes in when it is done"), std::string::npos) << said.out;
    game->state = ST_OVER;
    said = saying([game] { keeping_quit(game); });
    EXPECT_EQ(said.out, "Waiting up to 5 s for another game to finish writing the scores.\n"
                        "Score kept: 300 points, a new best!\n");
    EXPECT_EQ(said.err, "");
    EXPECT_NE(contents(scores).find("\n300 "), std::string::npos);
    let_go(&holder);

    // Held past the quit's wait: one line says which scores are lost, and why.
    holder = hold_lock(scores);
    game_over(game, 40, 100);
    said = saying([game] { keeping_quit(game); });
    EXPECT_EQ(said.err, "murvo: the scores of this run could not be kept (40 points): " + scores +
                            ".lock is held by another game\n");
    let_go(&holder);
    EXPECT_EQ(contents(scores).find("\n40 "), std::string::npos);
    free(game);
}

// The picture's draws are told apart from the rules' on playback as when recording, and the
// flying label's place and speed carry into the start of a replay and back out of it.
TEST(Recording, ADrawIsPlayedBackOnlyToItsOwnKindAndTheLabelCarriesOver) {
    Game game = {};
    popup = Popup{11, 22, 3, -4, 15, true};
    record_begin(&game);
    Command deal = {CMD_NEW_GAME, 0, 0};
    record_command(&deal);
    rand();
    show_begin();
    rand();
    show_end();
    const Replay* recorded = record_end(&game);
    ASSERT_NE(recorded, nullptr);
    const ReplayStart& s = recorded->start;
    EXPECT_EQ(s.popup_x, 11);
    EXPECT_EQ(s.popup_y, 22);
    EXPECT_EQ(s.popup_dx, 3);
    EXPECT_EQ(s.popup_dy, -4);
    ASSERT_EQ(recorded->count, 3);
    EXPECT_EQ(recorded->records[1].kind, REC_DRAW);
    EXPECT_EQ(recorded->records[2].kind, REC_SHOW);

    Replay draws = {};
    replay_begin(&draws, &s);
    replay_add(&draws, ReplayRecord{REC_DRAW, 5, 0, 0});
    replay_add(&draws, ReplayRecord{REC_SHOW, 7, 0, 0});
    popup = Popup{};
    playback_begin(&game, &draws);
    EXPECT_EQ(popup.x, 11);
    EXPECT_EQ(popup.dx, 3);
    EXPECT_EQ(popup.dy, -4);
    EXPECT_EQ(rand(), 5);
    show_begin();
    EXPECT_EQ(rand(), 7);
    show_end();
    EXPECT_FALSE(playback_astray());
    // The rules' number asked for by the picture: astray, not handed over.
    playback_begin(&game, &draws);
    show_begin();
    EXPECT_EQ(rand(), 0);
    show_end();
    EXPECT_TRUE(playback_astray());
    replay_free(&draws);
}

}  // namespace
