// What the game keeps: the table's ranking and its file, the settings file, the replay file,
// and the files on a disk that fails them: unreadable ones set aside and never written over,
// folders that cannot be written, and two processes entering scores at once.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>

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
#include "keep/world.h"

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
    Settings s = {17, "", "", "", {}};
    Settings back = settings_default();
    std::string why;
    EXPECT_EQ(settings_default().music_volume, 64);
    ASSERT_TRUE(settings_read(settings_write(&s), &back, &why)) << why;
    EXPECT_EQ(back.music_volume, 17);
    ASSERT_TRUE(settings_read("murvo-settings 1\ncolour_blind 1\nmusic_volume 0\n", &back, &why)) << why;
    EXPECT_EQ(back.music_volume, 0);
    ASSERT_TRUE(settings_read("murvo-settings 1\nmusic_volume 128\n", &back, &why)) << "the loudest: " << why;
    EXPECT_EQ(back.music_volume, 128);
    // The page's address, a text setting; written only once set.
    EXPECT_EQ(settings_write(&back).find("site"), std::string::npos);
    back.site = "https://murvo.example/play/";
    Settings site = settings_default();
    ASSERT_TRUE(settings_read(settings_write(&back), &site, &why)) << why;
    EXPECT_EQ(site.site, "https://murvo.example/play/");
    // Not a settings file at all: nothing is taken.
    for (const char* bad : {"murvo-settings 2\nmusic_volume 3\n", "murvo-settings 1\nmusic_volume 3", "",
                            "music_volume 3\n"}) {
        Settings kept = {99, "", "", "", {}};
        EXPECT_FALSE(settings_read(bad, &kept, &why)) << bad;
        EXPECT_EQ(kept.music_volume, 99) << bad;
    }
}

// A line the game cannot take costs that line alone: the others are read, and it is named.
TEST(Settings, ALineThatCannotBeTakenIsNamedAndPassedOver) {
    struct Case {
        const char* line;
        const char* passed;  // what the line passed over is said to be, or null when it is taken
    } cases[] = {
        {"music_volume 129", "line 3: music_volume can't be '129'"},
        {"music_volume -1", "line 3: music_volume can't be '-1'"},
        {"music_volume loud", "line 3: music_volume can't be 'loud'"},
        {"site a b", "line 3: site can't be 'a b'"},
        {"site ", "line 3: site can't be ''"},
        {"site \x01", "line 3: site can't be '?'"},
        {"nonsense", "line 3: not a setting"},
        {"player \xf0\x9f\xa6\x8a" "fox", nullptr},
        {"player Zo\xc3\xab", nullptr},
        {"player Ann Lee", nullptr},
        {"player \xe5\xb1\xb1\xe7\x94\xb0\xe5\xa4\xaa\xe9\x83\x8e", nullptr},
        {"player abcdefghijklmnopqrs\xc3\xab", nullptr},  // 20 characters in 21 bytes
        {"player abcdefghijklmnopqrstu", "line 3: player can't be 'abcdefghijklmnopqrstu'"},
        {"player \xc3", "line 3: player can't be '?'"},                 // cut short
        {"player \xc0\xaf", "line 3: player can't be '?" "?'"},         // overlong
        {"player \xed\xa0\x80", "line 3: player can't be '?" "?" "?'"},  // a surrogate
        {"player a\tb", "line 3: player can't be 'a?b'"},
        {"player \xe2\x80\xae" "evil", "line 3: player can't be '?" "?" "?evil'"},  // turns text around
        {"player  ann", "line 3: player can't be ' ann'"},
        {"player ", "line 3: player can't be ''"},
    };
    for (const Case& c : cases) {
        std::string text = std::string("murvo-settings 1\nmusic_volume 30\n") + c.line + "\nboard http://b.invalid/\n";
        Settings read = settings_default();
        std::string why, passed;
        ASSERT_TRUE(settings_read(text, &read, &why, &passed)) << c.line << ": " << why;
        EXPECT_EQ(read.music_volume, 30) << c.line;
        EXPECT_EQ(read.board, "http://b.invalid/") << c.line;
        if (c.passed) {
            EXPECT_EQ(passed, std::string(c.passed) + "\n") << c.line;
            EXPECT_EQ(read.player, "") << c.line;
        } else {
            EXPECT_EQ(passed, "") << c.line;
            std::string line = c.line;
            EXPECT_EQ(read.player, line.substr(7)) << c.line;
            Settings again = settings_default();
            ASSERT_TRUE(settings_read(settings_write(&read), &again, &why)) << c.line;
            EXPECT_EQ(again.player, read.player) << c.line;
        }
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

// Enters a score with the game's wait for the lock; the rank, and the status in `status`.
int32_t enter(ScoreKeeper* keeper, const std::string& path, Score s, std::string* trouble, int32_t* status = nullptr) {
    int32_t kept = -1;
    int32_t rank = scores_enter(keeper, path, &s, 1000, &kept, trouble);
    if (status) *status = kept;
    return rank;
}

int32_t lines_in(const std::string& text) { return (int32_t)std::count(text.begin(), text.end(), '\n'); }

// Each thing in the table's place that is not a table: set aside as it was, never opened where
// it is no regular file (a FIFO would block for good), never followed where it is a link, one
// line said, a new table begun, and the game's score kept.
TEST(KeptFiles, WhatIsNotATableIsSetAsideNeverWrittenOverNorFollowed) {
    alarm(60);  // a FIFO opened for reading would hang here
    std::string eleven = "murvo-scores 1\n";
    for (int i = 0; i < 11; i++) eleven += std::to_string(100 - i) + " 2027-01-01T12:00:00Z 60\n";
    enum { TEXT, FOLDER, FIFO, DEVICE, SOCKET, LINK, DANGLING_LINK, HUGE };
    struct Case {
        const char* what;
        int how;
        std::string text;
        const char* said;  // in the line
    };
    const Case table[] = {
        {"truncated", TEXT, std::string(GOOD_SCORES, 30), "cut short"},
        {"garbage", TEXT, std::string("\0\xff\xfe garbage\n", 12), "not a murvo-scores file"},
        {"another version", TEXT, "murvo-scores 9\n50 2027-01-01T12:00:00Z 60\n", "another version"},
        {"too many games", TEXT, eleven, "more games"},
        {"a folder", FOLDER, "", "not a regular file"},
        {"a FIFO", FIFO, "", "not a regular file"},
        {"a device", DEVICE, "", "not a regular file"},
        {"a socket", SOCKET, "", "not a regular file"},
        {"a link to a good table outside", LINK, GOOD_SCORES, "a symbolic link"},
        {"a link to nothing", DANGLING_LINK, "", "a symbolic link"},
        {"a huge file", HUGE, "", "too long"},
    };
    for (const Case& k : table) {
        std::string folder = fresh_folder("unreadable"), path = folder + "scores", outside = folder + "outside";
        struct stat st;
        if (k.how == TEXT) put(path, k.text);
        if (k.how == FOLDER) {
            ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
        }
        if (k.how == FIFO) {
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        }
        if (k.how == DEVICE && mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) {
            printf("skipped %s: this test may not make a device\n", k.what);
            continue;
        }
        if (k.how == SOCKET) {
            int sock = socket(AF_UNIX, SOCK_STREAM, 0);
            struct sockaddr_un at = {};
            at.sun_family = AF_UNIX;
            ASSERT_LT(path.size(), sizeof at.sun_path);
            strcpy(at.sun_path, path.c_str());
            ASSERT_EQ(bind(sock, (struct sockaddr*)&at, sizeof at), 0);
            close(sock);
        }
        if (k.how == LINK) put(outside, k.text);
        if (k.how == LINK || k.how == DANGLING_LINK) {
            ASSERT_EQ(symlink(outside.c_str(), path.c_str()), 0);
        }
        if (k.how == HUGE) {
            // A gigabyte that takes no room: refused from its size, before a byte is read.
            int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0600);
            ASSERT_EQ(ftruncate(fd, 1 << 30), 0);
            close(fd);
        }
        ASSERT_EQ(lstat(path.c_str(), &st), 0) << k.what;
        mode_t kind = st.st_mode & S_IFMT;
        ScoreKeeper keeper = {};
        std::string trouble;
        int32_t status = -1;
        EXPECT_EQ(enter(&keeper, path, Score{25, NOON, 90}, &trouble, &status), 1) << k.what;
        EXPECT_EQ(status, SCORES_ON_DISK) << k.what;
        EXPECT_NE(trouble.find(k.said), std::string::npos) << k.what << ": " << trouble;
        EXPECT_NE(trouble.find("moved aside to " + path + ".bad\n"), std::string::npos) << k.what << ": " << trouble;
        EXPECT_EQ(lines_in(trouble), 1) << k.what << ": " << trouble;
        ASSERT_EQ(lstat((path + ".bad").c_str(), &st), 0) << k.what;
        EXPECT_EQ(st.st_mode & S_IFMT, kind) << k.what << ": set aside as it was";
        if (k.how == TEXT) {
            EXPECT_EQ(contents(path + ".bad"), k.text) << k.what;
        }
        if (k.how == LINK) {
            EXPECT_EQ(contents(outside), k.text) << k.what << ": the table outside is untouched";
        }
        if (k.how == DANGLING_LINK) {
            EXPECT_NE(lstat(outside.c_str(), &st), 0) << k.what << ": nothing made outside";
        }
        EXPECT_EQ(contents(path), "murvo-scores 1\n25 2027-01-01T12:00:00Z 90\n") << k.what;
        // A second bad table goes to a name of its own: the first one set aside stays.
        if (k.how == TEXT) {
            put(path, k.text);
            trouble.clear();
            enter(&keeper, path, Score{25, NOON, 90}, &trouble);
            EXPECT_NE(trouble.find(path + ".bad.2"), std::string::npos) << k.what << ": " << trouble;
            EXPECT_EQ(contents(path + ".bad"), k.text) << k.what;
        }
        // The reader of a file the player names refuses what is no regular file as well.
        if (k.how == FIFO || k.how == FOLDER || k.how == HUGE) {
            ASSERT_EQ(unlink(path.c_str()), 0);
            ASSERT_EQ(rename((path + ".bad").c_str(), path.c_str()), 0);
            std::string text, why;
            EXPECT_EQ(keep_read(path, 64 * 1024, &text, &why), KEPT_BAD) << k.what;
            EXPECT_NE(why.find(k.said), std::string::npos) << k.what << ": " << why;
        }
    }
    alarm(0);
    std::string folder = fresh_folder("settings"), path = folder + "settings";
    // A value it cannot take is named, and the file stays where it is.
    put(path, "murvo-settings 1\nmusic_volume 500\nsite https://murvo.example/\n");
    Settings settings = settings_default();
    std::string trouble;
    EXPECT_EQ(settings_load(path, &settings, &trouble), KEPT_READ);
    EXPECT_EQ(trouble, path + ", line 2: music_volume can't be '500': passed over\n");
    EXPECT_EQ(settings.music_volume, 64);
    EXPECT_EQ(settings.site, "https://murvo.example/");
    EXPECT_EQ(access((path + ".bad").c_str(), F_OK), -1);
    // One that is no settings file is set aside.
    put(path, "murvo-scores 1\n");
    trouble.clear();
    EXPECT_EQ(settings_load(path, &settings, &trouble), KEPT_BAD);
    EXPECT_EQ(contents(path + ".bad"), "murvo-scores 1\n");
    EXPECT_EQ(settings_load(folder + "none", &settings, &trouble), KEPT_MISSING) << "a first start";
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    trouble.clear();
    EXPECT_EQ(settings_load(path, &settings, &trouble), KEPT_BAD);
    EXPECT_NE(trouble.find("moved aside to " + path + ".bad.2"), std::string::npos) << trouble;
}

// The calls the kept files make, wrapped (-Wl,--wrap=...) so that a test can make them fail as
// a failing disk does, or watch them.
struct Calls {
    std::string fail_open;     // a path whose opening fails with `open_error`
    int open_error;
    std::string fail_read;     // a path whose reads fail with EIO
    int read_fd = -1;
    int reads;                 // reads of `fail_read` or of `watch_reads`
    std::string watch_reads;
    int fsync_error;           // every fsync fails so
    int file_syncs;            // fsyncs of a regular file since the last rename
    std::vector<std::string> renamed;  // each rename's source, with the file syncs before it
    std::string take_at_rename;  // a name that another game takes just before the rename to it
    std::string swap_at_open;    // a path that another program swaps just before it is opened
    std::string swap_for;        // for a symbolic link to this path, or a FIFO when empty
};
Calls calls;

bool ends_with(const char* text, const std::string& end) {
    size_t n = strlen(text);
    return !end.empty() && n >= end.size() && strcmp(text + n - end.size(), end.c_str()) == 0;
}

}  // namespace

extern "C" {
int __real_open(const char* path, int flags, ...);
ssize_t __real_read(int fd, void* buffer, size_t size);
int __real_fsync(int fd);
int __real_rename(const char* from, const char* to);
int __real_renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags);

int __wrap_open(const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    mode_t mode = (flags & O_CREAT) ? (mode_t)va_arg(rest, int) : 0;
    va_end(rest);
    if (ends_with(path, calls.fail_open)) {
        errno = calls.open_error;
        return -1;
    }
    if (ends_with(path, calls.swap_at_open)) {
        // Between the look at the file and its opening, something else takes its place.
        calls.swap_at_open.clear();
        unlink(path);
        if (calls.swap_for.empty()) mkfifo(path, 0600);
        else if (symlink(calls.swap_for.c_str(), path) != 0) return -1;
    }
    int fd = __real_open(path, flags, mode);
    if (ends_with(path, calls.fail_read) || ends_with(path, calls.watch_reads)) calls.read_fd = fd;
    return fd;
}

ssize_t __wrap_read(int fd, void* buffer, size_t size) {
    if (fd >= 0 && fd == calls.read_fd) {
        calls.reads++;
        if (!calls.fail_read.empty()) {
            errno = EIO;
            return -1;
        }
    }
    return __real_read(fd, buffer, size);
}

int __wrap_fsync(int fd) {
    if (calls.fsync_error) {
        errno = calls.fsync_error;
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) calls.file_syncs++;
    return __real_fsync(fd);
}

int __wrap_rename(const char* from, const char* to) {
    calls.renamed.push_back(std::string(from) + " after " + std::to_string(calls.file_syncs) + " syncs");
    calls.file_syncs = 0;
    return __real_rename(from, to);
}

int __wrap_renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
    if (ends_with(to, calls.take_at_rename)) {
        int fd = __real_open(to, O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd >= 0) close(fd);
        calls.take_at_rename.clear();
    }
    return __real_renameat2(from_dir, from, to_dir, to, flags);
}
}

namespace {

// The wrapped calls back to plain ones after each test.
class Wrapped : public testing::Test {
  protected:
    void TearDown() override { calls = Calls{}; }
};

// A good table that cannot be opened or read just now is no bad table: it is left as it is, one
// line says why, and the run keeps nothing in it (its scores stay in memory).
TEST_F(Wrapped, AGoodTableThatCannotBeOpenedIsLeftAsItIs) {
    struct Case {
        const char* what;
        int open_error;  // 0: the open works and the read fails with EIO
        const char* said;
    };
    const Case table[] = {
        {"no permission", EACCES, "Permission denied"},
        {"a failing disk", EIO, "Input/output error"},
        {"no descriptor free", EMFILE, "Too many open files"},
        {"none in the system", ENFILE, "Too many open files in system"},
        {"a read that fails", 0, "can't read"},
    };
    for (const Case& k : table) {
        std::string folder = fresh_folder("passing"), path = folder + "scores";
        put(path, GOOD_SCORES);
        calls = Calls{};
        (k.open_error ? calls.fail_open : calls.fail_read) = "/scores";
        calls.open_error = k.open_error;
        ScoreKeeper keeper = {};
        std::string trouble;
        int32_t status = -1;
        EXPECT_EQ(enter(&keeper, path, Score{40, NOON, 60}, &trouble, &status), 1) << k.what;
        EXPECT_EQ(status, SCORES_NOT_KEPT) << k.what;
        EXPECT_NE(trouble.find(k.said), std::string::npos) << k.what << ": " << trouble;
        EXPECT_NE(trouble.find("left as it is"), std::string::npos) << k.what << ": " << trouble;
        EXPECT_EQ(lines_in(trouble), 1) << k.what << ": " << trouble;
        // Readable again later in the run, it is still left alone, and nothing more is said.
        calls = Calls{};
        trouble.clear();
        EXPECT_EQ(enter(&keeper, path, Score{45, NOON + 1, 60}, &trouble, &status), 1) << k.what;
        EXPECT_EQ(status, SCORES_NOT_KEPT) << k.what;
        EXPECT_EQ(trouble, "") << k.what;
        EXPECT_EQ(contents(path), GOOD_SCORES) << k.what;
        struct stat st;
        EXPECT_NE(lstat((path + ".bad").c_str(), &st), 0) << k.what << ": nothing set aside";
        EXPECT_EQ(points_of(keeper.table), "45 40") << k.what << ": the run's scores in memory";
    }
    // The world file too: left as it is, and nothing of it written over.
    {
        std::string folder = fresh_folder("passing-world"), path = folder + "world";
        const std::string good = "murvo-world 1\ntoken https://board.invalid ann abc123\n";
        put(path, good);
        calls = Calls{};
        calls.fail_open = "/world";
        calls.open_error = EACCES;
        WorldKept kept;
        std::string trouble;
        EXPECT_FALSE(world_update(path, [](WorldKept* k, void*) { k->tokens.clear(); }, nullptr, &kept, &trouble));
        EXPECT_NE(trouble.find("left as it is"), std::string::npos) << trouble;
        EXPECT_EQ(lines_in(trouble), 1) << trouble;
        calls = Calls{};
        EXPECT_EQ(contents(path), good);
        struct stat st;
        EXPECT_NE(lstat((path + ".bad").c_str(), &st), 0) << "nothing set aside";
    }
    calls = Calls{};
    // The settings too.
    std::string folder = fresh_folder("passing-settings"), path = folder + "settings";
    put(path, "murvo-settings 1\nmusic_volume 30\n");
    calls.fail_open = "/settings";
    calls.open_error = EACCES;
    Settings settings = settings_default();
    std::string trouble;
    EXPECT_EQ(settings_load(path, &settings, &trouble), KEPT_UNREADABLE);
    EXPECT_EQ(lines_in(trouble), 1) << trouble;
    EXPECT_EQ(contents(path), "murvo-settings 1\nmusic_volume 30\n");
}

// Each write: the temporary file is the process's own, of an unguessable name, flushed before
// it takes the kept name; a write that fails leaves the old file and no temporary file; and the
// leftovers of a writer that died are gone at the next write, a live writer's left alone.
TEST_F(Wrapped, AWriteIsFlushedBeforeItsRenameAndLeavesNothingBehind) {
    std::string folder = fresh_folder("writes"), path = folder + "scores";
    std::string why;
    ASSERT_TRUE(keep_write(path, "one\n", &why)) << why;
    ASSERT_TRUE(keep_write(path, "two\n", &why)) << why;
    ASSERT_EQ(calls.renamed.size(), 2u);
    std::string own = path + ".tmp." + std::to_string(getpid()) + ".";
    for (const std::string& r : calls.renamed) {
        EXPECT_EQ(r.compare(0, own.size(), own), 0) << r;
        EXPECT_EQ(r.size(), own.size() + 6 + std::string(" after 1 syncs").size()) << r << ": six random letters";
        EXPECT_NE(r.find(" after 1 syncs"), std::string::npos) << r << ": flushed before the rename";
    }
    EXPECT_NE(calls.renamed[0].substr(0, own.size() + 6), calls.renamed[1].substr(0, own.size() + 6));
    calls.fsync_error = EIO;
    EXPECT_FALSE(keep_write(path, "three\n", &why));
    EXPECT_NE(why.find("Input/output error"), std::string::npos) << why;
    calls = Calls{};
    EXPECT_EQ(contents(path), "two\n");
    // A writer that died, one that lives (the test's parent), and the old guessable name made a
    // link out of the folder beforehand.
    pid_t dead = fork();
    if (dead == 0) _exit(0);
    waitpid(dead, nullptr, 0);
    std::string dead_one = path + ".tmp." + std::to_string(dead) + ".aBc123";
    std::string live_one = path + ".tmp." + std::to_string(getppid()) + ".xYz789";
    std::string guessed = path + ".tmp." + std::to_string(getpid()), outside = folder + "outside";
    put(dead_one, "half");
    put(live_one, "half");
    put(outside, "not the game's\n");
    ASSERT_EQ(symlink(outside.c_str(), guessed.c_str()), 0);
    ASSERT_TRUE(keep_write(path, "four\n", &why)) << why;
    struct stat st;
    EXPECT_NE(lstat(dead_one.c_str(), &st), 0) << "a dead writer's leftover is removed";
    EXPECT_EQ(lstat(live_one.c_str(), &st), 0) << "a live writer's is left";
    EXPECT_EQ(contents(outside), "not the game's\n");
    EXPECT_EQ(contents(path), "four\n");
    // Nothing of this process's is left in the folder.
    std::string listing;
    DIR* dir = opendir(folder.c_str());
    while (struct dirent* e = readdir(dir))
        if (strstr(e->d_name, (".tmp." + std::to_string(getpid()) + ".").c_str())) listing += e->d_name;
    closedir(dir);
    EXPECT_EQ(listing, "");
}

// A lock that is a symbolic link, even to nothing, is set aside and never followed; a `.bad`
// name taken by another game at the very moment of the rename is not written over.
TEST_F(Wrapped, NothingOutsideTheFolderIsTouchedNorASetAsideFileReplaced) {
    std::string folder = fresh_folder("links"), path = folder + "scores", outside = folder + "elsewhere/lock";
    ASSERT_EQ(symlink(outside.c_str(), (path + ".lock").c_str()), 0);
    put(path, "garbage\n");
    calls.take_at_rename = "/scores.bad";
    ScoreKeeper keeper = {};
    std::string trouble;
    int32_t status = -1;
    EXPECT_EQ(enter(&keeper, path, Score{40, NOON, 60}, &trouble, &status), 1);
    EXPECT_EQ(status, SCORES_ON_DISK) << trouble;
    struct stat st;
    EXPECT_NE(lstat((folder + "elsewhere").c_str(), &st), 0) << "nothing made outside";
    ASSERT_EQ(lstat((path + ".lock.bad").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link set aside as it was";
    EXPECT_EQ(contents(path + ".bad"), "") << "another game's file is left as it was";
    EXPECT_EQ(contents(path + ".bad.2"), "garbage\n");
    EXPECT_NE(trouble.find("moved aside to " + path + ".bad.2"), std::string::npos) << trouble;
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
        int32_t status = -1;
        EXPECT_EQ(enter(&keeper, path, first, &trouble, &status), 1) << k.what;
        EXPECT_EQ(status, SCORES_NOT_KEPT) << k.what;
        EXPECT_EQ(enter(&keeper, path, second, &trouble, &status), 1) << k.what;
        EXPECT_EQ(status, SCORES_NOT_KEPT) << k.what;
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
        EXPECT_EQ(enter(&keeper, path, third, &trouble, &status), 3) << k.what;
        EXPECT_EQ(status, SCORES_ON_DISK) << k.what;
        EXPECT_EQ(trouble, "") << k.what;
        ScoreTable written = {};
        std::string why;
        ASSERT_TRUE(scores_read(contents(path), &written, &why)) << k.what << ": " << why;
        EXPECT_EQ(points_of(written), "70 40 10") << k.what;
        // Once written they are no longer held over: the next game enters itself alone.
        EXPECT_EQ(enter(&keeper, path, Score{20, NOON + 180, 60}, &trouble, &status), 3) << k.what;
        ASSERT_TRUE(scores_read(contents(path), &written, &why)) << k.what << ": " << why;
        EXPECT_EQ(points_of(written), "70 40 20 10") << k.what;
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
                int32_t status = -1;
                int32_t rank = scores_enter(&keeper, path, &s, 10000, &status, &trouble);
                _exit(rank >= 1 && status == SCORES_ON_DISK && trouble.empty() ? 0 : 1);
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

// Where the files go: an XDG variable only when it holds an absolute path, a relative one being
// ignored; else under HOME; nowhere without an absolute HOME.
TEST(KeptFiles, TheFolderComesFromAnAbsoluteVariableOrHome) {
    struct Case {
        const char* variable;  // null: unset
        const char* home;
        const char* folder;
    };
    const Case table[] = {
        {"/data", "/home/p", "/data/murvo/"},
        {"data", "/home/p", "/home/p/.local/share/murvo/"},
        {"./data", "/home/p", "/home/p/.local/share/murvo/"},
        {"", "/home/p", "/home/p/.local/share/murvo/"},
        {nullptr, "/home/p", "/home/p/.local/share/murvo/"},
        {nullptr, "home/p", ""},
        {nullptr, nullptr, ""},
    };
    const char* saved_home = getenv("HOME");
    std::string home_before = saved_home ? saved_home : "";
    for (const Case& k : table) {
        if (k.variable) setenv("MURVO_TEST_XDG", k.variable, 1); else unsetenv("MURVO_TEST_XDG");
        if (k.home) setenv("HOME", k.home, 1); else unsetenv("HOME");
        EXPECT_EQ(keep_folder("MURVO_TEST_XDG", ".local/share"), k.folder) << (k.variable ? k.variable : "unset");
    }
    if (saved_home) setenv("HOME", home_before.c_str(), 1);
    unsetenv("MURVO_TEST_XDG");
}

// Another process holds the lock: the score waits in memory, is said to wait, and goes in with
// the next try once the lock is free; a reader waits for it too, and never sets anything aside
// while another holds it.
TEST(KeptFiles, AScoreWaitsForABusyLockAndGoesInOnceItIsFree) {
    std::string folder = fresh_folder("busy"), path = folder + "scores";
    put(path, "not a table\n");
    int held = open((path + ".lock").c_str(), O_RDWR | O_CREAT, 0600);
    int told[2];
    ASSERT_EQ(pipe(told), 0);
    pid_t holder = fork();
    if (holder == 0) {
        // Holds the lock until the test closes its end of the pipe.
        close(told[1]);
        if (flock(held, LOCK_EX) != 0) _exit(1);
        char c;
        while (read(told[0], &c, 1) > 0) {}
        _exit(0);
    }
    close(told[0]);
    close(held);
    // The holder has the lock once a try of our own finds it busy.
    std::string why;
    int probe;
    while ((probe = keep_lock(path, 0, &why)) >= 0) keep_unlock(probe);
    ASSERT_EQ(probe, KEEP_LOCK_BUSY) << why;
    ScoreKeeper keeper = {};
    std::string trouble;
    int32_t status = -1;
    Score s = {40, NOON, 60};
    EXPECT_EQ(scores_enter(&keeper, path, &s, 50, &status, &trouble), 1);
    EXPECT_EQ(status, SCORES_WAITING);
    EXPECT_EQ(trouble, "");
    ScoreTable shown = scores_load(path, 50, &trouble);
    EXPECT_EQ(shown.count, 0);
    EXPECT_NE(trouble.find("left where it is"), std::string::npos) << trouble;
    EXPECT_EQ(contents(path), "not a table\n") << "nothing set aside without the lock";
    EXPECT_EQ(scores_flush(&keeper, path, 0, &trouble), SCORES_WAITING);
    close(told[1]);
    waitpid(holder, nullptr, 0);
    trouble.clear();
    EXPECT_EQ(scores_flush(&keeper, path, 10000, &trouble), SCORES_ON_DISK) << trouble;
    EXPECT_EQ(contents(path), "murvo-scores 1\n40 2027-01-01T12:00:00Z 60\n");
    EXPECT_EQ(contents(path + ".bad"), "not a table\n");
}

// A file swapped for a symbolic link or a FIFO between the look at it and its opening is never
// followed nor waited on: what the descriptor shows is what counts, and the file outside is
// untouched.
TEST_F(Wrapped, AFileSwappedBetweenItsCheckAndItsOpeningIsNotFollowed) {
    alarm(60);  // a FIFO opened to be read would hang here
    for (bool link : {true, false}) {
        std::string folder = fresh_folder("swapped"), path = folder + "scores", outside = folder + "outside";
        put(path, GOOD_SCORES);
        put(outside, GOOD_SCORES);
        calls = Calls{};
        calls.swap_at_open = "/scores";
        calls.swap_for = link ? outside : "";
        std::string text, trouble;
        EXPECT_EQ(keep_read_or_set_aside(path, SCORES_FILE_LIMIT, true, &text, &trouble), KEPT_BAD) << link;
        EXPECT_NE(trouble.find(link ? "a symbolic link" : "not a regular file"), std::string::npos) << trouble;
        EXPECT_EQ(text, "") << link;
        EXPECT_EQ(contents(outside), GOOD_SCORES) << link;
        // A file the player named is followed through a link, but a FIFO in its place is no file.
        if (!link) {
            put(path + "2", GOOD_SCORES);
            calls = Calls{};
            calls.swap_at_open = "/scores2";
            std::string why;
            EXPECT_EQ(keep_read(path + "2", SCORES_FILE_LIMIT, &text, &why), KEPT_BAD) << why;
        }
    }
    alarm(0);
}

// A kept file of exactly its limit is read; one byte more is refused before it is read.
TEST(KeptFiles, AFileAtItsSizeLimitIsReadAndOneByteMoreIsNot) {
    std::string folder = fresh_folder("limit"), path = folder + "scores";
    for (size_t size : {SCORES_FILE_LIMIT, SCORES_FILE_LIMIT + 1}) {
        put(path, std::string(size, 'x'));
        std::string text, why;
        int found = keep_read(path, SCORES_FILE_LIMIT, &text, &why);
        if (size == SCORES_FILE_LIMIT) {
            EXPECT_EQ(found, KEPT_READ) << why;
            EXPECT_EQ(text.size(), size);
        } else {
            EXPECT_EQ(found, KEPT_BAD);
            EXPECT_NE(why.find("too long"), std::string::npos) << why;
        }
    }
}

}  // namespace
