// What the game keeps: the table's ranking and its file, the settings file, the replay file,
// and the files on a disk that fails them: unreadable ones set aside and never written over,
// folders that cannot be written, and two processes entering scores at once.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "keep/files.h"
#include "keep/replay.h"
#include "keep/scores.h"
#include "keep/settings.h"

namespace {

const int64_t NOON = 1798804800;  // 2027-01-01T12:00:00Z

ScoreTable table_of(std::vector<int32_t> points) {
    ScoreTable t = {};
    for (size_t i = 0; i < points.size(); i++) t.rows[t.count++] = Score{points[i], NOON + (int64_t)i, 60};
    return t;
}

std::string points_of(const ScoreTable& t) {
    std::string s;
    for (int32_t i = 0; i < t.count; i++) s += (i ? " " : "") + std::to_string(t.rows[i].points);
    return s;
}

TEST(Scores, RankingAndTheFileRoundTrip) {
    struct Case {
        const char* what;
        std::vector<int32_t> before;
        int32_t points;
        int32_t rank;
        const char* after;
    };
    const Case table[] = {
        {"the first game", {}, 40, 1, "40"},
        {"a new best", {50, 30}, 60, 1, "60 50 30"},
        {"between two", {50, 30}, 40, 2, "50 40 30"},
        {"a tie ranks after the older", {50, 30}, 50, 2, "50 50 30"},
        {"last of a table with room", {50, 30}, 5, 3, "50 30 5"},
        {"no points never enters", {50}, 0, 0, "50"},
        {"below a full table", {100, 90, 80, 70, 60, 50, 40, 30, 20, 10}, 5, 0, "100 90 80 70 60 50 40 30 20 10"},
        {"a tie with the tenth stays out", {100, 90, 80, 70, 60, 50, 40, 30, 20, 10}, 10, 0, "100 90 80 70 60 50 40 30 20 10"},
        {"into a full table, the tenth drops", {100, 90, 80, 70, 60, 50, 40, 30, 20, 10}, 55, 6, "100 90 80 70 60 55 50 40 30 20"},
    };
    for (const Case& k : table) {
        ScoreTable t = table_of(k.before);
        Score s = {k.points, NOON + 100, 125};
        EXPECT_EQ(scores_add(&t, &s), k.rank) << k.what;
        EXPECT_EQ(points_of(t), k.after) << k.what;
        ScoreTable back = {};
        std::string why;
        ASSERT_TRUE(scores_read(scores_write(&t), &back, &why)) << k.what << ": " << why;
        ASSERT_EQ(back.count, t.count) << k.what;
        for (int32_t i = 0; i < t.count; i++) {
            EXPECT_EQ(back.rows[i].points, t.rows[i].points) << k.what;
            EXPECT_EQ(back.rows[i].ended, t.rows[i].ended) << k.what;
            EXPECT_EQ(back.rows[i].seconds, t.rows[i].seconds) << k.what;
        }
    }
    ScoreTable one = table_of({40});
    one.rows[0].seconds = 125;
    EXPECT_EQ(scores_write(&one), "murvo-scores 1\n40 2027-01-01T12:00:00Z 125\n");
    EXPECT_NE(scores_show(&one).find("40 points  2027-01-01 12:00 UTC  2:05"), std::string::npos) << scores_show(&one);
    ScoreTable none = {};
    EXPECT_NE(scores_show(&none).find("No scores yet"), std::string::npos);
}

const char GOOD_SCORES[] = "murvo-scores 1\n50 2027-01-01T12:00:00Z 60\n30 2027-01-01T12:05:00Z 61\n";

// Texts that are not a table; each `cut` of the good one, and some of other kinds.
TEST(Scores, ATextThatIsNotATableIsRefusedWhole) {
    std::string eleven = "murvo-scores 1\n";
    for (int i = 0; i < 11; i++) eleven += std::to_string(100 - i) + " 2027-01-01T12:00:00Z 60\n";
    struct Case {
        const char* what;
        std::string text;
    };
    const Case table[] = {
        {"empty", ""},
        {"cut short", std::string(GOOD_SCORES, sizeof GOOD_SCORES - 10)},
        {"no line feed at the end", std::string(GOOD_SCORES, sizeof GOOD_SCORES - 2)},
        {"garbage", "\x89PNG\r\n\x1a\n"},
        {"another version", "murvo-scores 3\n50 2027-01-01T12:00:00Z 60\n"},
        {"another file", "murvo-settings 1\nmusic_volume 64\n"},
        {"too long", eleven},
        {"out of order", "murvo-scores 1\n30 2027-01-01T12:00:00Z 60\n50 2027-01-01T12:00:00Z 60\n"},
        {"no points", "murvo-scores 1\n0 2027-01-01T12:00:00Z 60\n"},
        {"a day that is not", "murvo-scores 1\n50 2027-02-30T12:00:00Z 60\n"},
        {"a field too many", "murvo-scores 1\n50 2027-01-01T12:00:00Z 60 1\n"},
        {"negative seconds", "murvo-scores 1\n50 2027-01-01T12:00:00Z -60\n"},
    };
    ScoreTable before = table_of({70});
    for (const Case& k : table) {
        ScoreTable t = before;
        std::string why;
        EXPECT_FALSE(scores_read(k.text, &t, &why)) << k.what;
        EXPECT_FALSE(why.empty()) << k.what;
        EXPECT_EQ(points_of(t), "70") << k.what << ": the table is left as it was";
    }
}

TEST(Settings, TheVolumeRoundTripsAndUnknownNamesArePassedOver) {
    Settings s = {17, "", "", ""};
    Settings back = settings_default();
    std::string why;
    EXPECT_EQ(settings_default().music_volume, 64);
    ASSERT_TRUE(settings_read(settings_write(&s), &back, &why)) << why;
    EXPECT_EQ(back.music_volume, 17);
    ASSERT_TRUE(settings_read("murvo-settings 1\ncolour_blind 1\nmusic_volume 0\n", &back, &why)) << why;
    EXPECT_EQ(back.music_volume, 0);
    // The page's address, a text setting; written only once set.
    EXPECT_EQ(settings_write(&back).find("site"), std::string::npos);
    back.site = "https://murvo.example/play/";
    Settings site = settings_default();
    ASSERT_TRUE(settings_read(settings_write(&back), &site, &why)) << why;
    EXPECT_EQ(site.site, "https://murvo.example/play/");
    for (const char* bad : {"murvo-settings 1\nmusic_volume 129\n", "murvo-settings 1\nmusic_volume -1\n",
                            "murvo-settings 1\nsite a b\n", "murvo-settings 1\nsite \n", "murvo-settings 1\nsite \x01\n",
                            "murvo-settings 1\nmusic_volume loud\n", "murvo-settings 2\nmusic_volume 3\n",
                            "murvo-settings 1\nmusic_volume 3", "", "music_volume 3\n"}) {
        Settings kept = {99, "", "", ""};
        EXPECT_FALSE(settings_read(bad, &kept, &why)) << bad;
        EXPECT_EQ(kept.music_volume, 99) << bad;
    }
}

Replay sample_replay() {
    Replay r = {};
    ReplayStart start = {2, 7, 1, 33, 2, 70, 15, 1, -3, 100, 2, -14, 10};
    replay_begin(&r, &start);
    const ReplayRecord records[] = {{REC_COMMAND, 0, 0, 0}, {REC_DRAW, 2147483647, 0, 0}, {REC_DRAW, 0, 0, 0},
                                    {REC_TICK, 0, 0, 0},    {REC_COMMAND, 9, 5, 16},       {REC_COMMAND, 8, 0, 0},
                                    {REC_SHOW, 12, 0, 0},   {REC_TICK, 0, 0, 0}};
    for (const ReplayRecord& rec : records) EXPECT_TRUE(replay_add(&r, rec));
    r.points = 45;
    return r;
}

std::string text_of(const Replay& r) {
    char* text = nullptr;
    size_t length = 0;
    EXPECT_TRUE(replay_write(&r, &text, &length));
    std::string s(text, length);
    free(text);
    return s;
}

TEST(Replays, TheFileRoundTripsRecordForRecord) {
    Replay r = sample_replay();
    std::string text = text_of(r);
    EXPECT_EQ(text, "murvo-replay 1\nstart 2 7 1 33 2 70 15 1 -3 100 2 -14 10\nc 0\nr 2147483647\nr 0\nt\nc 9 5 16\nc 8\n"
                    "s 12\nt\nend 45 2\n");
    Replay back = {};
    char why[128];
    ASSERT_TRUE(replay_read(text.data(), text.size(), &back, why, sizeof why)) << why;
    EXPECT_EQ(text_of(back), text);
    EXPECT_EQ(back.ticks, 2);
    EXPECT_EQ(back.points, 45);
    replay_free(&back);
    replay_free(&r);
}

// A replay is refused whole, and the one held before stays as it was.
TEST(Replays, AFileThatCouldNotHaveBeenPlayedIsRefused) {
    Replay sample = sample_replay();
    const std::string good = text_of(sample);
    replay_free(&sample);
    auto with = [&good](const std::string& from, const std::string& to) {
        std::string s = good;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    struct Case {
        const char* what;
        std::string text;
    };
    const Case table[] = {
        {"empty", ""},
        {"cut short", good.substr(0, good.size() / 2)},
        {"without its end", good.substr(0, good.find("end"))},
        {"the end's line feed missing", good.substr(0, good.size() - 1)},
        {"garbage", "\x7f" "ELF\x02\x01\x01"},
        {"another version", with("murvo-replay 1", "murvo-replay 3")},
        {"another file", "murvo-scores 1\n"},
        {"a start out of range", with("start 2 7", "start 5 7")},
        {"a start cut short", with("start 2 7 1 33 2 70 15 1 -3 100 2 -14 10", "start 2 7 1")},
        {"no such command", with("c 8\n", "c 12\n")},
        {"a tick given as a command", with("c 8\n", "c 1\n")},
        {"a point off the window", with("c 9 5 16", "c 9 6 16")},
        {"a point with no place", with("c 9 5 16", "c 9")},
        {"a number rand cannot draw", with("r 0\n", "r -1\n")},
        {"a number too big", with("r 2147483647", "r 2147483648")},
        {"not beginning with a new game", with("c 0\n", "c 2\n")},
        {"more ticks claimed", with("end 45 2", "end 45 3")},
        {"something after the end", good + "t\n"},
        {"a line of nothing known", with("t\nc 9", "x\nc 9")},
        {"spaces where there are none", with("c 8\n", "c  8\n")},
    };
    for (const Case& k : table) {
        Replay held = sample_replay();
        char why[128] = "";
        EXPECT_FALSE(replay_read(k.text.data(), k.text.size(), &held, why, sizeof why)) << k.what;
        EXPECT_NE(why[0], '\0') << k.what;
        EXPECT_EQ(held.count, 8) << k.what;
        replay_free(&held);
    }
}

// A folder of its own for each test, under the build's temporary directory.
std::string fresh_folder(const char* name) {
    std::string folder = std::string(testing::TempDir()) + "murvo-keep-" + name + "-" + std::to_string(getpid()) + "/";
    std::string command = "rm -rf '" + folder + "'";
    EXPECT_EQ(system(command.c_str()), 0);
    EXPECT_EQ(mkdir(folder.c_str(), 0700), 0);
    return folder;
}

std::string contents(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void put(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// Each table that cannot be read: set aside as it was, a line said, a new table begun, and the
// game's score kept.
TEST(KeptFiles, AnUnreadableTableIsSetAsideNeverWrittenOver) {
    std::string eleven = "murvo-scores 1\n";
    for (int i = 0; i < 11; i++) eleven += std::to_string(100 - i) + " 2027-01-01T12:00:00Z 60\n";
    struct Case {
        const char* what;
        std::string text;  // empty: a folder in its place
    };
    const Case table[] = {
        {"truncated", std::string(GOOD_SCORES, 30)},
        {"garbage", std::string("\0\xff\xfe garbage\n", 12)},
        {"another version", "murvo-scores 9\n50 2027-01-01T12:00:00Z 60\n"},
        {"too long", eleven},
        {"a folder in its place", ""},
    };
    for (const Case& k : table) {
        std::string folder = fresh_folder("unreadable"), path = folder + "scores";
        if (k.text.empty()) {
            ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
        } else {
            put(path, k.text);
        }
        ScoreKeeper keeper = {};
        std::string trouble;
        Score s = {25, NOON, 90};
        EXPECT_EQ(scores_enter(&keeper, path, &s, &trouble), 1) << k.what;
        EXPECT_NE(trouble.find("moved aside to " + path + ".bad"), std::string::npos) << k.what << ": " << trouble;
        EXPECT_EQ(std::count(trouble.begin(), trouble.end(), '\n'), 1) << k.what << ": " << trouble;
        struct stat st;
        ASSERT_EQ(stat((path + ".bad").c_str(), &st), 0) << k.what;
        if (!k.text.empty()) {
            EXPECT_EQ(contents(path + ".bad"), k.text) << k.what;
        }
        EXPECT_EQ(contents(path), "murvo-scores 1\n25 2027-01-01T12:00:00Z 90\n") << k.what;
        // A second bad table goes to a name of its own: the first one set aside stays.
        if (!k.text.empty()) {
            put(path, k.text);
            trouble.clear();
            scores_enter(&keeper, path, &s, &trouble);
            EXPECT_NE(trouble.find(path + ".bad.2"), std::string::npos) << k.what << ": " << trouble;
            EXPECT_EQ(contents(path + ".bad"), k.text) << k.what;
        }
    }
    std::string folder = fresh_folder("settings"), path = folder + "settings";
    put(path, "murvo-settings 1\nmusic_volume 500\n");
    Settings settings = settings_default();
    std::string trouble;
    EXPECT_FALSE(settings_load(path, &settings, &trouble));
    EXPECT_EQ(settings.music_volume, 64);
    EXPECT_EQ(contents(path + ".bad"), "murvo-settings 1\nmusic_volume 500\n");
    EXPECT_FALSE(settings_load(folder + "none", &settings, &trouble)) << "a first start";
}

// Mounts a small filesystem of its own at `at`, seen by this process alone; false where the
// test may not mount.
bool small_disk(const std::string& at, bool read_only) {
    static bool alone = unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return alone && mount("murvo-test", at.c_str(), "tmpfs", read_only ? MS_RDONLY : 0, "size=16k") == 0;
}

// Each folder that cannot be written: a line said, the score still ranked and kept in memory,
// and, once the folder can be written again, every score of the run written.
TEST(KeptFiles, AFolderThatCannotBeWrittenLosesNothing) {
    enum { NO_HOME, A_FILE_IN_THE_WAY, READ_ONLY, FULL };
    struct Case {
        const char* what;
        int how;
    };
    for (Case k : {Case{"no home", NO_HOME}, Case{"a file where the folder goes", A_FILE_IN_THE_WAY},
                   Case{"a read-only disk", READ_ONLY}, Case{"a full disk", FULL}}) {
        std::string folder = fresh_folder("unwritable"), path = folder + "murvo/scores";
        if (k.how == NO_HOME) path.clear();
        if (k.how == A_FILE_IN_THE_WAY) put(folder + "murvo", "not a folder\n");
        if (k.how == READ_ONLY || k.how == FULL) {
            ASSERT_EQ(mkdir((folder + "murvo").c_str(), 0700), 0);
            if (!small_disk(folder + "murvo", k.how == READ_ONLY)) {
                printf("skipped %s: this test may not mount a filesystem\n", k.what);
                continue;
            }
            if (k.how == FULL) put(folder + "murvo/filler", std::string(64 * 1024, 'x'));
        }
        ScoreKeeper keeper = {};
        std::string trouble;
        Score first = {40, NOON, 60}, second = {70, NOON + 60, 60};
        EXPECT_EQ(scores_enter(&keeper, path, &first, &trouble), 1) << k.what;
        EXPECT_EQ(scores_enter(&keeper, path, &second, &trouble), 1) << k.what;
        EXPECT_EQ(points_of(keeper.table), "70 40") << k.what;
        EXPECT_NE(trouble.find("can't keep the scores"), std::string::npos) << k.what << ": " << trouble;
        if (k.how == NO_HOME) continue;
        // The way cleared, the next game's write takes the whole run along.
        if (k.how == READ_ONLY || k.how == FULL) {
            ASSERT_EQ(umount((folder + "murvo").c_str()), 0);
        }
        if (k.how == A_FILE_IN_THE_WAY) {
            ASSERT_EQ(unlink((folder + "murvo").c_str()), 0);
        }
        trouble.clear();
        Score third = {10, NOON + 120, 60};
        EXPECT_EQ(scores_enter(&keeper, path, &third, &trouble), 3) << k.what;
        EXPECT_EQ(trouble, "") << k.what;
        ScoreTable written = {};
        std::string why;
        ASSERT_TRUE(scores_read(contents(path), &written, &why)) << k.what << ": " << why;
        EXPECT_EQ(points_of(written), "70 40 10") << k.what;
    }
}

// Games that end at the same moment in processes of their own: each round, eight enter a
// score at once into one new table, and every score is in it.
TEST(KeptFiles, GamesEndingTogetherAllKeepTheirScores) {
    const int players = 8, rounds = 40;
    std::string folder = fresh_folder("together");
    for (int round = 0; round < rounds; round++) {
        std::string path = folder + "scores" + std::to_string(round);
        int start[2];
        ASSERT_EQ(pipe(start), 0);
        std::vector<pid_t> children;
        for (int p = 0; p < players; p++) {
            pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                close(start[1]);
                char go;
                // All of them wait here until the parent lets them go together.
                if (read(start[0], &go, 1) < 0) _exit(3);
                ScoreKeeper keeper = {};
                std::string trouble;
                Score s = {100 + p, NOON + round, p};
                int32_t rank = scores_enter(&keeper, path, &s, &trouble);
                _exit(rank >= 1 && trouble.empty() ? 0 : 1);
            }
            children.push_back(child);
        }
        close(start[0]);
        close(start[1]);
        for (pid_t child : children) {
            int status = 0;
            waitpid(child, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
        }
        ScoreTable t = {};
        std::string why;
        ASSERT_TRUE(scores_read(contents(path), &t, &why)) << why;
        ASSERT_EQ(points_of(t), "107 106 105 104 103 102 101 100") << "round " << round;
    }
}

}  // namespace
