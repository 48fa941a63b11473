// The program: reads the command line, brings up SDL, loads the media, starts the tick timer and
// runs the event loop, for a game in play (recorded as it is played) or a replay played back.
// Every failure is printed and acted on here.
#include <SDL.h>
#include <SDL_image.h>
#include <SDL_mixer.h>

#include <fcntl.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "../present/media.h"
#include "../present/render.h"
#include "../keep/files.h"
#include "../keep/link.h"
#include "../keep/replay.h"
#include "../present/sink.h"
#include "../present/strip.h"
#include "../rules/deal.h"
#include "../rules/game.h"
#include "display.h"
#include "input.h"
#include "keeping.h"
#include "online_desktop.h"
#include "online_shell.h"
#include "options.h"
#include "race.h"
#include "record.h"
#include "share.h"
#include "watch.h"
#include "world.h"

// Runs `step` with standard error sent to /dev/null and gives back what it returned. libpng
// complains of a damaged picture there, and libasound of a missing sound card, in lines of
// their own; the game's one line about it (or, for the icon, its silence) is all that belongs.
template <class Step>
static auto quietly(Step step) {
    fflush(stderr);
    int saved = dup(STDERR_FILENO);
    int null = open("/dev/null", O_WRONLY);
    if (saved < 0 || null < 0) {
        if (saved >= 0) close(saved);
        if (null >= 0) close(null);
        return step();
    }
    dup2(null, STDERR_FILENO);
    close(null);
    auto result = step();
    dup2(saved, STDERR_FILENO);
    close(saved);
    return result;
}

static SDL_Surface* load_quietly(const char* path) {
    return quietly([path] { return IMG_Load(path); });
}

// Loads a required picture in the display format with alpha; never returns without one.
static SDL_Surface* load_image(const char* path) {
    SDL_Surface* loaded = load_quietly(path);
    if (!loaded) {
        fprintf(stderr, "Can't load image '%s': %s\n", path, SDL_GetError());
        exit(1);
    }
    // Without a window SDL would crash converting rather than fail: say what its conversion
    // says when no video mode is set.
    SDL_Surface* converted = nullptr;
    if (SDL_GetVideoSurface())
        converted = SDL_DisplayFormatAlpha(loaded);
    else
        SDL_SetError("No video mode has been set");
    if (!converted) {
        fprintf(stderr, "Can't convert image to display format: %s\n", SDL_GetError());
        const char* display = getenv("DISPLAY");
        if (!SDL_GetVideoSurface() && (!display || !display[0]))
            fputs("murvo: no display: run it in a desktop session, or set DISPLAY\n", stderr);
        exit(1);
    }
    SDL_FreeSurface(loaded);
    return converted;
}

// Runs on SDL's timer thread: it only queues a tick for the main thread.
static Uint32 tick_timer(Uint32 interval, void*) {
    SDL_Event event = {};
    event.type = SDL_USEREVENT;
    event.user.code = 0;
    SDL_PushEvent(&event);
    return interval;
}

// The MP3 loader takes any file, even an empty one or a picture, and plays silence: so the
// music must at least begin as an MP3 does, with a tag or a frame header.
static bool looks_like_mp3(const char* path) {
    SDL_RWops* file = SDL_RWFromFile(path, "rb");
    if (!file) return false;
    unsigned char head[4] = {};
    int got = SDL_RWread(file, head, 1, sizeof head);
    SDL_RWclose(file);
    bool tag = got >= 3 && head[0] == 'I' && head[1] == 'D' && head[2] == '3';
    bool frame = got == 4 && head[0] == 0xff && (head[1] & 0xe0) == 0xe0 && (head[1] & 0x06) != 0;
    if (!tag && !frame) SDL_SetError("'%s' is not an MP3 file", path);
    return tag || frame;
}

// A race plays in stereo, each board's sounds on its own side; a single game in mono.
static void open_audio(bool stereo) {
    if (quietly([stereo] { return Mix_OpenAudio(22050, AUDIO_S16LSB, stereo ? 2 : 1, 1024); }) != 0) {
        printf("No audio: %s\n", SDL_GetError());
        return;
    }
    audio_ok = true;
    // A track loaded before the device opens crashes when played, so it comes only now.
    Mix_Music* music = looks_like_mp3(MUSIC_PATH) ? Mix_LoadMUS(MUSIC_PATH) : nullptr;
    if (music) {
        Mix_VolumeMusic(64);
        Mix_PlayMusic(music, -1);
    } else {
        printf("Can't load music: %s\n", SDL_GetError());
    }
    Mix_AllocateChannels(16);
    for (SoundEntry& sound : sounds) {
        sound.chunk = Mix_LoadWAV_RW(SDL_RWFromFile(sound.path, "rb"), 1);
        if (!sound.chunk) {
            fprintf(stderr, "Error loading wav: %s\n", SDL_GetError());
            exit(1);
        }
        Mix_VolumeChunk(sound.chunk, MIX_MAX_VOLUME);
    }
}

// The game's sounds and flying label draw from rand for the picture, not for the rules.
static void shown_event(Game* game, const GameEvent* event) {
    show_begin();
    on_game_event(game, event);
    show_end();
}

// Hands a command to the game, recording it for the game's replay; a new game first ends the
// replay of the game before it and begins its own.
static void play(Game* game, const Command* command) {
    if (command->kind == CMD_NEW_GAME) keeping_new_game(game);
    record_command(command);
    game_command(game, command);
}

// Draws and shows the frame of the tick just run.
static void draw(Game* game) {
    show_begin();
    render_frame(game);
    show_end();
    display_present();
}

// A replay file holds hours of play within this.
constexpr size_t REPLAY_FILE_LIMIT = 256u * 1024 * 1024;

// With no display, Debian's SDL falls back to drawing the game as coloured letters in the
// terminal, and takes the terminal over: unless a driver is named, only X11 is tried, and a
// start with no display fails as a video mode that cannot be set does.
static void keep_off_text_art() {
    const char* named = getenv("SDL_VIDEODRIVER");
    if (!named || !named[0]) setenv("SDL_VIDEODRIVER", "x11", 1);
}

int main(int argc, char** argv) {
    Options options;
    switch (parse_options(argc, argv, &options, stdout, stderr)) {
    case OPT_DONE: return 0;
    case OPT_BAD: return 2;
    default: break;
    }
    if (options.show_scores) return keeping_show_scores();
    if (options.show_world) return world_show();
    if (options.show_last) return keeping_show_last();
    if (options.show_keys) {
        int32_t volume;
        keeping_settings(&volume);
        KeyTable keys = race_keys_in_force(stderr);
        fputs(keys_text(&keys).c_str(), stdout);
        return 0;
    }
    // A live race knows its board and its name, and its connection starts, before the window
    // opens: what is missing is said at once.
    bool online = options.online != LIVE_NONE;
    if (online) {
        OnlineStart start;
        std::string board;
        if (!online_shell_prepare(&options, &start, &board) || !online_shell_begin(&start, board)) return 1;
        atexit(online_desktop_stop);
    }
    // A race's link plays both boards; any other link or file, one game.
    static RaceReplay watched_race;
    bool race_link = false;
    // A replay is read and checked whole before anything opens: a bad one is refused at once.
    // A link, or its fragment, holds a seeded game; anything else names a file.
    if (options.replay) {
        std::string text, why;
        char reason[256] = "";
        bool link = strstr(options.replay, "#r=") || strncmp(options.replay, "r=", 2) == 0;
        race_link = link && link_decode_race(options.replay, strlen(options.replay), &watched_race, reason, sizeof reason);
        if (link && !race_link && !link_decode(options.replay, strlen(options.replay), &watched, reason, sizeof reason)) {
            fprintf(stderr, "murvo: can't play '%s': this link does not hold a murvo game: %s\n", options.replay, reason);
            return 1;
        }
        if (race_link) options.race = true;
        int found = link ? KEPT_READ : keep_read(options.replay, REPLAY_FILE_LIMIT, &text, &why);
        if (found == KEPT_MISSING) why = std::string("no such file");
        if (!link && (found != KEPT_READ || !replay_read(text.data(), text.size(), &watched, reason, sizeof reason))) {
            fprintf(stderr, "murvo: can't play '%s': %s\n", options.replay, found == KEPT_READ ? reason : why.c_str());
            return 1;
        }
        watching = !race_link;
    }
    // A seeded run deals its seed in every game, and the window says which deal it is.
    std::string caption = online ? "Game: live race" : "Game";
    uint32_t race_seed = 0;
    int32_t race_date = 0;
    if (options.race) {
        // Without a deal asked for, a fresh one, said so that the race can be played again.
        race_date = options.daily ? share_today() : 0;
        race_seed = race_link ? watched_race.seed
                    : options.daily ? deal_daily_seed(race_date)
                    : options.seeded ? options.seed
                                     : (uint32_t)time(nullptr) * 2654435761u ^ (uint32_t)getpid();
        if (race_link) race_date = watched_race.date;
        caption = race_caption(race_seed, race_date);
        if (race_link)
            printf("A race of %s\n", share_deal_name(race_seed, race_date).c_str());
        else if (!options.daily && !options.seeded)
            printf("A race of deal %u: murvo --race --seed %u deals it again.\n", race_seed, race_seed);
    } else if (options.daily || options.seeded) {
        int32_t date = options.daily ? share_today() : 0;
        uint32_t seed = options.daily ? deal_daily_seed(date) : options.seed;
        deal_set(true, seed);
        record_daily(date);
        caption += ": " + share_deal_name(seed, date);
    } else if (watching && watched.version == 2) {
        // A seeded game watched again is titled as it was played.
        caption += ": " + share_deal_name(watched.seed, watched.date);
    }
#ifdef __GLIBC__
    // Big buffers get mappings of their own, which go back to the system when freed. Left to
    // itself, glibc serves them from the heap once the first loaded picture is freed, and the
    // heap then keeps the pixels SDL frees after encoding the background and the help picture.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
    // A pipe or a file would otherwise hold the game's lines until it ends.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (watching && watched.version == 2) printf("A game of %s\n", share_deal_name(watched.seed, watched.date).c_str());
    keep_off_text_art();
    // SDL picks its sound driver here, and libasound's complaints of no card come with it.
    quietly([] { return SDL_Init(SDL_INIT_TIMER | SDL_INIT_AUDIO | SDL_INIT_VIDEO | SDL_INIT_NOPARACHUTE); });
    atexit(SDL_Quit);
    SDL_WM_SetCaption(caption.c_str(), caption.c_str());
    // The icon must be set before the window opens; without one the default will do.
    // SDL crashes setting an icon when its video did not start (no display): no icon then.
    SDL_Surface* icon = SDL_WasInit(SDL_INIT_VIDEO) ? load_quietly(ICON_PATH) : nullptr;
    if (icon) {
        SDL_WM_SetIcon(icon, nullptr);
        SDL_FreeSurface(icon);
    }
    if (options.race || online) display_set_frame(RACE_W, FRAME_H);
    display_open(options.scale, options.fullscreen);
    SDL_EnableKeyRepeat(100, 40);
    sheet = load_image(SHEET_PATH);
    background_img = load_image(BACKGROUND_PATH);
    help_img = load_image(HELP_PATH);
    prepare_whole_picture(background_img);
    prepare_whole_picture(help_img);
    prepare_sheet_regions();
    open_audio(options.race || online);
    // The player's own music volume, kept from the last run; a first start keeps the 64.
    int32_t kept_volume;
    if (keeping_settings(&kept_volume)) Mix_VolumeMusic(kept_volume);
    world_start();
    SDL_AddTimer(40, tick_timer, nullptr);
    if (online) {
        KeyTable keys = race_keys_in_force(stderr);
        pad_open_both();
        online_pump = online_shell_tick;
        race_run_online(&keys, online_shell_site());
    }
    if (options.race) {
        KeyTable keys = race_keys_in_force(stderr);
        pad_open_both();
        race_run(race_seed, race_date, &keys, race_link ? &watched_race : nullptr);
    }

    Game* game = game_create();
    if (!game) exit(1);
    game_set_sink(game, shown_event);
    pad_open();
    if (watching) watch_begin(game);

    PadState pad = {};
    SDL_Event event;
    for (;;) {
        if (SDL_WaitEvent(&event) == 0) {
            // Without events the game can neither play nor be left: a failure, not an end.
            fprintf(stderr, "Can't wait for events: %s\n", SDL_GetError());
            exit(1);
        }
        display_map_pointer(&event);
        Action action = input_action(&event);
        if (action.kind == ACT_NONE) action = pad_action(&pad, &event);
        if (watching) action = watched_action(action);
        switch (action.kind) {
        case ACT_COMMAND:
            play(game, &action.command);
            break;
        case ACT_TICK:
            if (watching) {
                watch_tick(game, draw);
                break;
            }
            {
                Action repeat = pad_repeat(&pad);
                if (repeat.kind == ACT_COMMAND) play(game, &repeat.command);
                int32_t before = game->state;
                play(game, &action.command);
                draw(game);
                if (before != ST_OVER && game->state == ST_OVER) keeping_game_over(game);
                keeping_tick();
            }
            break;
        case ACT_START: {
            Command start = start_command(game->state);
            play(game, &start);
            break;
        }
        case ACT_WATCH_PAUSE:
            watch_pause();
            break;
        case ACT_QUIT:
            if (!watching) keeping_quit(game);
            exit(0);
        default:
            window_key(action.kind);
            break;
        }
    }
}
