// The kept files in use: where they live, reading them at start, each game's score entered and
// its replay kept, and whatever goes wrong told on standard error, each kind of write failure
// once a run, while the game plays on.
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
#include "share.h"

static Settings settings = settings_default();
static bool settings_untouchable;  // the settings file could not be read: this run leaves it
static ScoreKeeper keeper;
static bool said_scores, said_settings, said_replay;

// How long a game over waits for another game to finish writing the table, and how long the
// quit does; a game over still waiting goes on trying at every tick.
constexpr int GAME_OVER_WAIT_MS = 1000, QUIT_WAIT_MS = 5000;

// The scores that wait for the lock, in the order their games ended, and the replay of the one
// with the most points, for best.replay should it rank first once kept.
static Score waiting[SCORES_KEPT];
static int32_t waiting_count, waiting_best_points;
static std::string waiting_best_replay;

// The file `name` in the data or the config folder; empty when there is no home to keep it in.
static std::string data_file(const char* name) {
    std::string folder = keep_folder("XDG_DATA_HOME", ".local/share");
    return folder.empty() ? folder : folder + name;
}
static std::string config_file(const char* name) {
    std::string folder = keep_folder("XDG_CONFIG_HOME", ".config");
    return folder.empty() ? folder : folder + name;
}

// Tells each line of `trouble`; a failure to write is told only the first time for each file.
static void tell(const std::string& trouble, bool* said) {
    size_t at = 0;
    while (at < trouble.size()) {
        size_t feed = trouble.find('\n', at);
        std::string line = trouble.substr(at, feed - at);
        at = feed + 1;
        bool write_failure = line.compare(0, 12, "can't keep t") == 0;
        if (write_failure && *said) continue;
        if (write_failure) *said = true;
        fprintf(stderr, "murvo: %s\n", line.c_str());
    }
}

static void write_file(const std::string& path, const std::string& text, bool* said, const char* what) {
    std::string why;
    if (!path.empty() && keep_write(path, text, &why)) {
        keeping_stored();
        return;
    }
    tell(std::string("can't keep ") + what + ": " + (path.empty() ? "no home folder to keep it in" : why) + "\n",
         said);
}

bool keeping_settings(int32_t* volume) {
    std::string trouble;
    int found = settings_load(config_file("settings"), &settings, &trouble);
    settings_untouchable = found == KEPT_UNREADABLE;
    tell(trouble, &said_settings);
    if (found == KEPT_READ) *volume = settings.music_volume;
    return found == KEPT_READ;
}

void keeping_volume(int32_t volume) {
    if (volume == settings.music_volume) return;
    settings.music_volume = volume;
    if (settings_untouchable) return;
    std::string why;
    if (settings_keep(config_file("settings"), &settings, &why))
        keeping_stored();
    else
        tell("can't keep the music's volume: " + why + "\n", &said_settings);
}

// The text of a replay file, empty when there is none or memory runs out.
static std::string replay_text(const Replay* replay) {
    char* text = nullptr;
    size_t length = 0;
    if (!replay || !replay_write(replay, &text, &length)) return std::string();
    std::string kept(text, length);
    free(text);
    return kept;
}

static void keep_replay(const char* name, const std::string& text) {
    if (!text.empty()) write_file(data_file(name), text, &said_replay, "the replay");
}

// Prints a line to share and hands it to the platform; without the page's address, says how to name it.
static void say_shared(const std::string& line, const std::string& site) {
    if (line.empty()) return;
    printf("%s\n", line.c_str());
    keeping_shared(line);
    if (site.empty())
        printf("That is the end of a link to the game's page: name the page once, as the line "
               "'site https://...' in %s, and the game writes whole links.\n",
               config_file("settings").empty() ? "the settings" : config_file("settings").c_str());
}

// A seeded game's line to share; without the page's address, the fragment and where it goes.
static void share_game(const Replay* replay) {
    std::string site = keeping_page_address();
    if (site.empty()) site = settings.site;
    say_shared(share_line(replay, site), site);
}

static const char* ordinal(int32_t n) {
    static const char* const names[] = {"", "1st", "2nd", "3rd", "4th", "5th", "6th", "7th", "8th", "9th", "10th"};
    return n >= 1 && n <= 10 ? names[n] : "";
}

// How a score kept in the table ranks, after "N points".
static std::string ranked(int32_t rank) {
    if (rank == 1) return ", a new best!";
    if (rank > 1) return std::string(", the ") + ordinal(rank) + " best.";
    return ".";
}

// The waiting scores are in the table now: each is said with its rank, and the best replay kept
// when one of them ranks first.
static void say_waiting_kept() {
    for (int32_t i = 0; i < waiting_count; i++) {
        int32_t rank = scores_place(&keeper, &waiting[i]);
        printf("Score kept: %d points%s\n", waiting[i].points, ranked(rank).c_str());
        if (rank == 1 && waiting[i].points == waiting_best_points) keep_replay("best.replay", waiting_best_replay);
    }
    waiting_count = 0;
    waiting_best_replay.clear();
}

void keeping_game_over(const Game* game) {
    const Replay* recorded = record_end(game);
    std::string replay = replay_text(recorded);
    Score score = {game->score, (int64_t)time(nullptr), game->elapsed / 25};
    if (recorded && recorded->version == 2) {
        score.deal = recorded->date != 0 ? DEAL_DAILY : DEAL_SEED;
        score.seed = recorded->seed;
        score.date = recorded->date;
    }
    int32_t rank = 0, status = SCORES_ON_DISK;
    if (score.points > 0) {
        std::string trouble;
        rank = scores_enter(&keeper, data_file("scores"), &score, waiting_count ? 0 : GAME_OVER_WAIT_MS, &status,
                            &trouble);
        keeping_stored();
        tell(trouble, &said_scores);
    }
    // Only a table on the disk is said to hold the game.
    if (status == SCORES_ON_DISK) {
        printf("Game over: %d points%s\n", score.points, ranked(rank).c_str());
        say_waiting_kept();
    } else if (status == SCORES_WAITING) {
        printf("Game over: %d points; another game is writing the scores, so this one goes in when it is done.\n",
               score.points);
        if (waiting_count == 0 || score.points > waiting_best_points) {
            waiting_best_points = score.points;
            waiting_best_replay = replay;
        }
        if (waiting_count < SCORES_KEPT) waiting[waiting_count++] = score;
    } else {
        printf("Game over: %d points; the score could not be kept.\n", score.points);
    }
    keep_replay("last.replay", replay);
    if (status == SCORES_ON_DISK && rank == 1) keep_replay("best.replay", replay);
    if (recorded && recorded->version == 2) {
        keep_replay("seeded.replay", replay);
        share_game(recorded);
    }
    if (recorded && recorded->version == 2 && recorded->date != 0) keeping_daily_over(recorded);
    keeping_in_play(game, false);
}

void keeping_tick() {
    if (waiting_count == 0) return;
    std::string trouble;
    int32_t status = scores_flush(&keeper, data_file("scores"), 0, &trouble);
    tell(trouble, &said_scores);
    if (status == SCORES_WAITING) return;
    // Kept, or failed as a write does: what is left waits for the next game over or the quit.
    keeping_stored();
    if (status == SCORES_ON_DISK) say_waiting_kept();
    waiting_count = 0;
}

void keeping_new_game(const Game* game) {
    if (game->state == ST_RUNNING || game->state == ST_PAUSED) keep_replay("last.replay", replay_text(record_end(game)));
    record_begin(game);
    keeping_in_play(game, true);
}

void keeping_quit(const Game* game) {
    if (game->state == ST_RUNNING || game->state == ST_PAUSED) keep_replay("last.replay", replay_text(record_end(game)));
    if (keeper.pending_count == 0) return;
    // The scores this run could not keep yet are tried once more, a while, and never dropped
    // without a word.
    if (waiting_count)
        printf("Waiting up to %d s for another game to finish writing the scores.\n", QUIT_WAIT_MS / 1000);
    std::string trouble;
    int32_t status = keeper.hands_off ? SCORES_NOT_KEPT : scores_flush(&keeper, data_file("scores"), QUIT_WAIT_MS, &trouble);
    if (status == SCORES_ON_DISK) {
        keeping_stored();
        say_waiting_kept();
        return;
    }
    std::string lost;
    for (int32_t i = 0; i < keeper.pending_count; i++)
        lost += (i ? ", " : "") + std::to_string(keeper.pending[i].points) + " points";
    std::string why = status == SCORES_WAITING ? data_file("scores") + ".lock is held by another game"
                      : keeper.hands_off        ? data_file("scores") + " could not be read"
                                                : trouble.substr(0, trouble.find('\n'));
    fprintf(stderr, "murvo: the scores of this run could not be kept (%s): %s\n", lost.c_str(), why.c_str());
}

int keeping_show_last() {
    std::string text, why, trouble;
    int found = keep_read(data_file("seeded.replay"), 1024 * 1024, &text, &why);
    Replay replay = {};
    char reason[256] = "";
    if (found == KEPT_MISSING) {
        fprintf(stderr, "murvo: no seeded game has ended yet: play one with --daily or --seed N\n");
        return 1;
    }
    if (found != KEPT_READ || !replay_read(text.data(), text.size(), &replay, reason, sizeof reason)) {
        fprintf(stderr, "murvo: can't read %s: %s\n", data_file("seeded.replay").c_str(), found == KEPT_READ ? reason : why.c_str());
        return 1;
    }
    settings_load(config_file("settings"), &settings, &trouble);
    tell(trouble, &said_settings);
    std::string line = share_line(&replay, settings.site);
    replay_free(&replay);
    if (line.empty()) return 1;
    printf("%s\n", line.c_str());
    return 0;
}

int keeping_show_scores() {
    std::string trouble;
    ScoreTable shown = scores_load(data_file("scores"), GAME_OVER_WAIT_MS, &trouble);
    tell(trouble, &said_scores);
    fputs(scores_show(&shown).c_str(), stdout);
    return 0;
}

std::vector<std::string> keeping_key_lines() { return settings.keys; }

void keeping_race_over(const RaceReplay* race) {
    std::string site = keeping_page_address();
    if (site.empty()) site = settings.site;
    say_shared(share_race_line(race, site), site);
}
