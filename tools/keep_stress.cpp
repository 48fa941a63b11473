// murvo-keep-stress: what the game does with its kept files at game over, over and over, for the
// kill -9 campaign (tools/keep-campaign.sh) to kill at random moments, and the campaign's check of
// what a kill left.
//   murvo-keep-stress write FOLDER BASE   enters scores that only grow (microseconds since BASE),
//                                         each with a settings write and a 200 KB replay write,
//                                         until killed; "try N" before each, "kept N" after each
//                                         score the table holds on the disk
//   murvo-keep-stress check FOLDER LOG... reads what is in FOLDER against the lines of the logs:
//                                         prints "old", "new", "none", "corrupt" or "lost", then
//                                         the count of temporary files left
#include <dirent.h>
#include <sys/time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

#include "keep/files.h"
#include "keep/scores.h"
#include "keep/settings.h"

// The replay stand-in: its number on the first line, then a body long enough that a kill often
// lands in the middle of its write.
static std::string replay_text(long n) {
    return "replay " + std::to_string(n) + "\n" + std::string(200 * 1024, 'r') + "\n";
}

static long long now_us() {
    struct timeval t;
    gettimeofday(&t, nullptr);
    return (long long)t.tv_sec * 1000000 + t.tv_usec;
}

static int write_loop(const std::string& folder, long long base) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    ScoreKeeper keeper = {};
    for (long round = 1;; round++) {
        Score score = {(int32_t)(now_us() - base), (int64_t)time(nullptr), (int32_t)round};
        printf("try %d\n", score.points);
        std::string trouble, why;
        int32_t status = -1;
        scores_enter(&keeper, folder + "scores", &score, 10000, &status, &trouble);
        if (status == SCORES_ON_DISK) printf("kept %d\n", score.points);
        if (!trouble.empty()) fprintf(stderr, "%s", trouble.c_str());
        Settings settings = settings_default();
        settings.music_volume = (int32_t)(round % 129);
        if (!settings_keep(folder + "settings", &settings, &why)) fprintf(stderr, "%s\n", why.c_str());
        if (!keep_write(folder + "last.replay", replay_text(round), &why)) fprintf(stderr, "%s\n", why.c_str());
    }
}

static int check(const std::string& folder, int logs, char** names) {
    std::set<int32_t> tried, kept;
    for (int i = 0; i < logs; i++) {
        std::ifstream in(names[i]);
        std::string word;
        int32_t n;
        while (in >> word >> n) (word == "kept" ? kept : tried).insert(n);
    }
    std::string text, why;
    int found = keep_read(folder + "scores", SCORES_FILE_LIMIT, &text, &why);
    ScoreTable table = {};
    const char* said = "none";
    if (found == KEPT_READ && !scores_read(text, &table, &why)) said = "corrupt";
    if (found == KEPT_BAD || found == KEPT_UNREADABLE) said = "corrupt";
    if (found == KEPT_READ && table.count > 0) {
        std::set<int32_t> in_table;
        for (int32_t i = 0; i < table.count; i++) in_table.insert(table.rows[i].points);
        bool lost = false, fresh = false;
        // A score kept is lost when it is gone from a table that still has room for it.
        for (int32_t k : kept)
            if (!in_table.count(k) && !(table.count == SCORES_KEPT && table.rows[SCORES_KEPT - 1].points > k)) lost = true;
        for (int32_t t : in_table) fresh |= !kept.count(t) && tried.count(t);
        said = lost ? "lost" : fresh ? "new" : "old";
    } else if (found == KEPT_MISSING && !kept.empty()) {
        said = "lost";
    }
    // The settings and the replay are whole too, or not there.
    text.clear();
    found = keep_read(folder + "settings", 4096, &text, &why);
    Settings settings = settings_default();
    if (found == KEPT_BAD || found == KEPT_UNREADABLE || (found == KEPT_READ && !settings_read(text, &settings, &why)))
        said = "corrupt";
    found = keep_read(folder + "last.replay", 1 << 20, &text, &why);
    long n = found == KEPT_READ ? strtol(text.c_str() + (text.size() > 7 ? 7 : 0), nullptr, 10) : 0;
    if (found == KEPT_BAD || found == KEPT_UNREADABLE || (found == KEPT_READ && text != replay_text(n))) said = "corrupt";
    int temporary = 0;
    if (DIR* dir = opendir(folder.c_str())) {
        while (struct dirent* e = readdir(dir)) temporary += strstr(e->d_name, ".tmp.") != nullptr;
        closedir(dir);
    }
    printf("%s %d\n", said, temporary);
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 4 && !strcmp(argv[1], "write")) return write_loop(std::string(argv[2]) + "/", atoll(argv[3]));
    if (argc >= 3 && !strcmp(argv[1], "check")) return check(std::string(argv[2]) + "/", argc - 3, argv + 3);
    fprintf(stderr, "usage: murvo-keep-stress write FOLDER BASE | check FOLDER LOG...\n");
    return 2;
}
