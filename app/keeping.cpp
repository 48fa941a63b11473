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
static ScoreKeeper keeper;
static bool said_scores, said_settings, said_replay;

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
    bool kept = settings_load(config_file("settings"), &settings, &trouble);
    tell(trouble, &said_settings);
    if (kept) *volume = settings.music_volume;
    return kept;
}

void keeping_volume(int32_t volume) {
    if (volume == settings.music_volume) return;
    settings.music_volume = volume;
    write_file(config_file("settings"), settings_write(&settings), &said_settings, "the music's volume");
}

static void keep_replay(const char* name, const Replay* replay) {
    char* text = nullptr;
    size_t length = 0;
    if (!replay || !replay_write(replay, &text, &length)) return;
    write_file(data_file(name), std::string(text, length), &said_replay, "the replay");
    free(text);
}

// A seeded game's line to share; without the page's address, the fragment and where it goes.
static void share_game(const Replay* replay) {
    std::string site = keeping_page_address();
    if (site.empty()) site = settings.site;
    std::string line = share_line(replay, site);
    if (line.empty()) return;
    printf("%s\n", line.c_str());
    keeping_shared(line);
    if (site.empty())
        printf("That is the end of a link to the game's page: name the page once, as the line "
               "'site https://...' in %s, and the game writes whole links.\n",
               config_file("settings").empty() ? "the settings" : config_file("settings").c_str());
}

static const char* ordinal(int32_t n) {
    static const char* const names[] = {"", "1st", "2nd", "3rd", "4th", "5th", "6th", "7th", "8th", "9th", "10th"};
    return n >= 1 && n <= 10 ? names[n] : "";
}

void keeping_game_over(const Game* game) {
    const Replay* replay = record_end(game);
    Score score = {game->score, (int64_t)time(nullptr), game->elapsed / 25};
    if (replay && replay->version == 2) {
        score.deal = replay->date != 0 ? DEAL_DAILY : DEAL_SEED;
        score.seed = replay->seed;
        score.date = replay->date;
    }
    int32_t rank = 0;
    if (score.points > 0) {
        std::string trouble;
        rank = scores_enter(&keeper, data_file("scores"), &score, &trouble);
        keeping_stored();
        tell(trouble, &said_scores);
    }
    if (rank == 1)
        printf("Game over: %d points, a new best!\n", score.points);
    else if (rank > 1)
        printf("Game over: %d points, the %s best.\n", score.points, ordinal(rank));
    else
        printf("Game over: %d points.\n", score.points);
    keep_replay("last.replay", replay);
    if (rank == 1) keep_replay("best.replay", replay);
    if (replay && replay->version == 2) share_game(replay);
    if (replay && replay->version == 2 && replay->date != 0) keeping_daily_over(replay);
    keeping_in_play(game, false);
}

void keeping_new_game(const Game* game) {
    if (game->state == ST_RUNNING || game->state == ST_PAUSED) keep_replay("last.replay", record_end(game));
    record_begin(game);
    keeping_in_play(game, true);
}

void keeping_quit(const Game* game) {
    if (game->state == ST_RUNNING || game->state == ST_PAUSED) keep_replay("last.replay", record_end(game));
}

int keeping_show_scores() {
    std::string trouble;
    ScoreTable shown = scores_load(data_file("scores"), &trouble);
    tell(trouble, &said_scores);
    fputs(scores_show(&shown).c_str(), stdout);
    return 0;
}
