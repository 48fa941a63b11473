// The kept files in use: where they live, reading them at start, the table merged under its
// lock, and each failure told once, in one line on standard error, while the game plays on.
#include "keeping.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "../keep/files.h"
#include "../keep/replay.h"
#include "../keep/scores.h"
#include "../keep/settings.h"
#include "record.h"

static Settings settings = settings_default();
static ScoreTable table;        // the best scores as last read and merged
static Score pending[SCORES_KEPT];  // this run's scores that no write has kept yet
static int32_t pending_count;
static bool said_unwritable_scores, said_unwritable_settings, said_unwritable_replay;

static std::string data_folder() { return keep_folder("XDG_DATA_HOME", ".local/share"); }
static std::string config_folder() { return keep_folder("XDG_CONFIG_HOME", ".config"); }

// Says why a kept file cannot be read, and moves it aside.
static void set_aside_unread(const std::string& path, const std::string& why) {
    std::string failed;
    std::string aside = keep_set_aside(path, &failed);
    if (aside.empty())
        fprintf(stderr, "murvo: %s can't be read (%s), and can't be moved aside: %s\n", path.c_str(), why.c_str(),
                failed.c_str());
    else
        fprintf(stderr, "murvo: %s can't be read (%s); moved aside to %s\n", path.c_str(), why.c_str(), aside.c_str());
}

// Reads the kept file at `path` whole into `text`; false when there is none, or when it cannot
// be read, which is then set aside and said so.
static bool read_kept(const std::string& path, size_t limit, std::string* text) {
    std::string why;
    int found = path.empty() ? KEPT_MISSING : keep_read(path, limit, text, &why);
    if (found == KEPT_BAD) set_aside_unread(path, why);
    return found == KEPT_READ;
}

static bool write_kept(const std::string& path, const std::string& text, bool* said, const char* what) {
    std::string why;
    bool written = !path.empty() && keep_write(path, text, &why);
    if (path.empty()) why = "no home folder to keep it in";
    if (written) keeping_stored();
    if (!written && !*said) {
        fprintf(stderr, "murvo: can't keep %s: %s\n", what, why.c_str());
        *said = true;
    }
    return written;
}

bool keeping_settings(int32_t* volume) {
    std::string path = config_folder().empty() ? std::string() : config_folder() + "settings", text, why;
    if (!read_kept(path, 64 * 1024, &text)) return false;
    if (!settings_read(text, &settings, &why)) {
        set_aside_unread(path, why);
        return false;
    }
    *volume = settings.music_volume;
    return true;
}

void keeping_volume(int32_t volume) {
    if (volume == settings.music_volume) return;
    settings.music_volume = volume;
    std::string folder = config_folder();
    write_kept(folder.empty() ? folder : folder + "settings", settings_write(&settings), &said_unwritable_settings,
               "the music's volume");
}

// Reads the table as the file holds it now, a bad one set aside and begun anew.
static void read_table(const std::string& path, ScoreTable* into) {
    std::string text, why;
    *into = ScoreTable{};
    if (!read_kept(path, 64 * 1024, &text)) return;
    if (!scores_read(text, into, &why)) set_aside_unread(path, why);
}

static void keep_replay(const char* name, const Replay* replay) {
    if (!replay) return;
    char* text = nullptr;
    size_t length = 0;
    if (!replay_write(replay, &text, &length)) return;
    std::string folder = data_folder();
    write_kept(folder.empty() ? folder : folder + name, std::string(text, length), &said_unwritable_replay,
               "the replay");
    free(text);
}

// The table merged with this run's scores under the lock, and written; gives back the rank of
// `score` in it. Where the file cannot be locked or written, the table in memory keeps this
// run's scores, and a later write still takes every one of them along.
static int32_t enter(const Score* score) {
    std::string folder = data_folder(), path = folder.empty() ? folder : folder + "scores", why;
    // Of more unkept scores than the table holds, the lowest could never enter it.
    if (pending_count == SCORES_KEPT) pending_count--;
    pending[pending_count++] = *score;
    int lock = path.empty() ? -1 : keep_lock(path, &why);
    ScoreTable merged = table;
    if (lock >= 0) {
        read_table(path, &merged);
        for (int32_t i = 0; i < pending_count; i++) scores_add(&merged, &pending[i]);
        if (write_kept(path, scores_write(&merged), &said_unwritable_scores, "the scores")) pending_count = 0;
        keep_unlock(lock);
    } else {
        scores_add(&merged, score);
        if (!said_unwritable_scores)
            fprintf(stderr, "murvo: can't keep the scores: %s\n",
                    path.empty() ? "no home folder to keep them in" : why.c_str());
        said_unwritable_scores = true;
    }
    table = merged;
    for (int32_t i = 0; i < merged.count; i++)
        if (merged.rows[i].points == score->points && merged.rows[i].ended == score->ended &&
            merged.rows[i].seconds == score->seconds)
            return i + 1;
    return 0;
}

static const char* ordinal(int32_t n) {
    static const char* const names[] = {"", "1st", "2nd", "3rd", "4th", "5th", "6th", "7th", "8th", "9th", "10th"};
    return n >= 1 && n <= 10 ? names[n] : "";
}

void keeping_game_over(const Game* game) {
    const Replay* replay = record_end(game);
    Score score = {game->score, (int64_t)time(nullptr), game->elapsed / 25};
    int32_t rank = score.points > 0 ? enter(&score) : 0;
    if (rank == 1)
        printf("Game over: %d points, a new best!\n", score.points);
    else if (rank > 1)
        printf("Game over: %d points, the %s best.\n", score.points, ordinal(rank));
    else
        printf("Game over: %d points.\n", score.points);
    keep_replay("last.replay", replay);
    if (rank == 1) keep_replay("best.replay", replay);
}

void keeping_new_game(const Game* game) {
    if (game->state == ST_RUNNING || game->state == ST_PAUSED) keep_replay("last.replay", record_end(game));
    record_begin(game);
}

void keeping_quit(const Game* game) {
    if (game->state == ST_RUNNING || game->state == ST_PAUSED) keep_replay("last.replay", record_end(game));
}

int keeping_show_scores() {
    std::string folder = data_folder();
    ScoreTable shown = {};
    if (!folder.empty()) read_table(folder + "scores", &shown);
    fputs(scores_show(&shown).c_str(), stdout);
    return 0;
}
