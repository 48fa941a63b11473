// What the browser needs that the desktop does not: the shell of main.cpp runs as it is, and
// this file, linked beside it only in the web build, stands in for the few SDL and SDL_mixer
// calls that emscripten's own SDL emulation leaves out or gets wrong. Each definition here
// replaces the emulation's function of the same name, or wraps the game's calls of it
// (-Wl,--wrap=NAME, the __wrap_ functions): the game's exit, and its loads and plays of
// sounds, which come after the first frame. The page (web/) does the rest.
#include <SDL.h>
#include <SDL_image.h>
#include <SDL_mixer.h>
#include <emscripten.h>
#include <emscripten/eventloop.h>
#include <sys/stat.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "input.h"
#include "keeping.h"

// The emulation's SDL_SetError does nothing and its SDL_GetError always says the same: keep the
// text that the game and this file set, so that every failure is told in its own words.
static char error_text[512];

extern "C" void SDL_SetError(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vsnprintf(error_text, sizeof error_text, fmt, args);
    va_end(args);
}

extern "C" const char* SDL_GetError(void) { return error_text; }

extern "C" void SDL_ClearError(void) { error_text[0] = '\0'; }

// A file of the packed data, opened two ways at once: as a real stream, which the game reads
// with SDL_RWread (the MP3 sniff), and as the entry of the emulation's table of file names that
// its loaders look the stream up in. Its address is its number in that table.
struct WebStream {
    SDL_RWops ops;
    FILE* file;  // opened on the first read
    char path[256];
};

EM_JS(void, web_table_add, (SDL_RWops* stream, const char* path), {
    var name = UTF8ToString(path);
    SDL.rwops[stream] = {filename: name, mimetype: Browser.getMimetype(name)};
});

EM_JS(void, web_table_remove, (SDL_RWops* stream), { delete SDL.rwops[stream]; });

// The table's first entry, the null stream, made an entry of nothing, which the loaders read as
// a failure: left null, as the emulation leaves it, they throw reading it.
EM_JS(void, web_table_empty_null, (), { SDL.rwops[0] = {}; });

static size_t web_stream_read(SDL_RWops* ops, void* into, size_t size, size_t count) {
    WebStream* stream = (WebStream*)ops;
    if (!stream->file) stream->file = fopen(stream->path, "rb");
    return stream->file ? fread(into, size, count, stream->file) : 0;
}

static long web_stream_seek(SDL_RWops* ops, long offset, int whence) {
    WebStream* stream = (WebStream*)ops;
    if (!stream->file) stream->file = fopen(stream->path, "rb");
    if (!stream->file || fseek(stream->file, offset, whence) != 0) return -1;
    return ftell(stream->file);
}

static size_t web_stream_write(SDL_RWops*, const void*, size_t, size_t) { return 0; }

static int web_stream_close(SDL_RWops* ops) {
    WebStream* stream = (WebStream*)ops;
    if (stream->file) fclose(stream->file);
    web_table_remove(ops);
    free(stream);
    return 0;
}

// Opens a stream on a file of the packed data, or says, as the desktop does, that the file
// cannot be opened; the emulation would hand out a stream for a file that is not there.
extern "C" SDL_RWops* SDL_RWFromFile(const char* path, const char*) {
    struct stat st;
    WebStream* stream = nullptr;
    if (stat(path, &st) == 0 && !S_ISDIR(st.st_mode) && strlen(path) < sizeof stream->path)
        stream = (WebStream*)calloc(1, sizeof *stream);
    if (!stream) {
        web_table_empty_null();
        SDL_SetError("Couldn't open %s", path);
        return nullptr;
    }
    stream->ops.read = web_stream_read;
    stream->ops.seek = web_stream_seek;
    stream->ops.write = web_stream_write;
    stream->ops.close = web_stream_close;
    strcpy(stream->path, path);
    web_table_add(&stream->ops, path);
    return &stream->ops;
}

// The emulation's loaders free a stream they are done with through here.
extern "C" void SDL_FreeRW(SDL_RWops* ops) { web_stream_close(ops); }

// Whether the page is on a touch screen, where it has pictures of its own.
EM_JS(int, web_touch_screen, (), { return matchMedia("(pointer: coarse)").matches ? 1 : 0; });

// On a touch screen, the help picture and the sheet that speak of taps and the page's buttons
// (img/help-touch.png for img/help.png, img/game-touch.png for img/game.png), where the page has
// fetched them (web/js/arrival.js).
static const char* web_picture(const char* path, char* touch, size_t size) {
    const char* dot = strrchr(path, '.');
    const char* name = strrchr(path, '/');
    if (!dot || !name || !web_touch_screen()) return path;
    if (strcmp(name, "/help.png") != 0 && strcmp(name, "/game.png") != 0) return path;
    struct stat st;
    int length = snprintf(touch, size, "%.*s-touch%s", (int)(dot - path), path, dot);
    return length > 0 && (size_t)length < size && stat(touch, &st) == 0 ? touch : path;
}

// The emulation decodes pictures as they are packed; one it could not decode is not there.
extern "C" SDL_Surface* IMG_Load(const char* path) {
    char touch[256];
    path = web_picture(path, touch, sizeof touch);
    SDL_RWops* file = SDL_RWFromFile(path, "rb");
    if (!file) return nullptr;
    SDL_Surface* picture = IMG_Load_RW(file, 1);
    if (!picture) SDL_SetError("Unsupported image format");
    return picture;
}

// The emulation's views into a picture copy its rows at the wrong width, so the sheet is drawn
// from itself, a region at a time, which the renderer does wherever a view is missing.
extern "C" SDL_Surface* SDL_CreateRGBSurfaceFrom(void*, int, int, int, int, Uint32, Uint32, Uint32, Uint32) {
    SDL_SetError("No views into pictures here");
    return nullptr;
}

// The sounds and the music come after the game's first frame: the page packs only the first
// bytes of each, enough for the game's checks, and fetches the rest once the game runs. A sound
// or the music loaded before it has come is an entry of the emulation's audio table that the
// page fills when it arrives (web/js/arrival.js, through Module.murvoComing); till then the
// sound is silent, and the music, asked to play, starts as soon as it is there.
EM_JS(int, web_coming, (const char* path), {
    var name = UTF8ToString(path);
    if (!Module.murvoComing || !Module.murvoComing(name)) return -1;
    var webAudio = { onDecodeComplete: [], murvoComing: true };
    SDL.audios.push({ source: name, audio: undefined, webAudio: webAudio });
    Module.murvoFetch(name, webAudio);
    return SDL.audios.length - 1;
});

EM_JS(int, web_still_coming, (Mix_Chunk* chunk), {
    var info = SDL.audios[chunk];
    return info && info.webAudio && info.webAudio.murvoComing ? 1 : 0;
});

// The game's loads and plays of sounds are wrapped (-Wl,--wrap=...) to go through here. The
// emulation's loader also keeps the stream it was handed to free, and its entry in the file
// table with it: it is closed here.
extern "C" Mix_Chunk* __real_Mix_LoadWAV_RW(SDL_RWops* source, int free_source);
extern "C" Mix_Music* __real_Mix_LoadMUS(const char* path);
extern "C" int __real_Mix_PlayChannelTimed(int channel, Mix_Chunk* chunk, int loops, int ticks);

extern "C" Mix_Chunk* __wrap_Mix_LoadWAV_RW(SDL_RWops* source, int free_source) {
    int coming = source ? web_coming(((WebStream*)source)->path) : -1;
    Mix_Chunk* chunk = coming >= 0 ? (Mix_Chunk*)(intptr_t)coming : __real_Mix_LoadWAV_RW(source, 0);
    if (free_source && source) web_stream_close(source);
    return chunk;
}

extern "C" Mix_Music* __wrap_Mix_LoadMUS(const char* path) {
    int coming = web_coming(path);
    return coming >= 0 ? (Mix_Music*)(intptr_t)coming : __real_Mix_LoadMUS(path);
}

// Whether the emulation has a channel free for a sound that asks for any.
EM_JS(int, web_channel_free, (), {
    for (var i = SDL.channelMinimumNumber; i < SDL.numChannels; i++)
        if (!SDL.channels[i].audio) return 1;
    return 0;
});

// A sound that finds every channel busy is not played, and nothing is said of it, as SDL_mixer
// does; the emulation would print a line for each, and the page shows what the game prints.
// While the page's sound sleeps (before the first press, or out of sight) no sound ends, so a
// game watched untouched fills every channel.
extern "C" int __wrap_Mix_PlayChannelTimed(int channel, Mix_Chunk* chunk, int loops, int ticks) {
    if (web_still_coming(chunk)) return -1;
    if (channel == -1 && !web_channel_free()) return -1;
    return __real_Mix_PlayChannelTimed(channel, chunk, loops, ticks);
}

// Chunks play at full volume, as the game asks; the emulation's version only throws.
extern "C" int Mix_VolumeChunk(Mix_Chunk*, int) { return MIX_MAX_VOLUME; }

// Drawing is already on the canvas when a frame is presented; the page hears of the first.
extern "C" void SDL_UpdateRect(SDL_Surface*, Sint32, Sint32, Uint32, Uint32) {
    static bool told;
    if (told) return;
    told = true;
    EM_ASM({
        if (Module.murvoDrawn) Module.murvoDrawn();
    });
}

// A race shows its frame a part at a time; the page hears of its first all the same.
extern "C" void SDL_UpdateRects(SDL_Surface* surface, int, SDL_Rect*) { SDL_UpdateRect(surface, 0, 0, 0, 0); }

// The page keeps its own title, the game's name; the desktop window's title is not for a tab.
extern "C" void SDL_WM_SetCaption(const char*, const char*) {}

// The emulation's timer fires once; the tick must repeat.
struct WebTimer {
    SDL_TimerCallback callback;
    void* param;
    Uint32 interval;
    long id;
};
static WebTimer timers[4];
static int timer_count;

static void web_timer_fired(void* data) {
    WebTimer* timer = (WebTimer*)data;
    Uint32 next = timer->callback(timer->interval, timer->param);
    if (next == timer->interval) return;
    emscripten_clear_interval(timer->id);
    timer->interval = next;
    timer->id = next ? emscripten_set_interval(web_timer_fired, next, timer) : 0;
}

extern "C" SDL_TimerID SDL_AddTimer(Uint32 interval, SDL_TimerCallback callback, void* param) {
    if (timer_count == (int)(sizeof timers / sizeof timers[0])) {
        SDL_SetError("Too many timers");
        return 0;
    }
    WebTimer* timer = &timers[timer_count++];
    *timer = WebTimer{callback, param, interval, 0};
    timer->id = emscripten_set_interval(web_timer_fired, interval, timer);
    return timer_count;
}

// Never comes back: the page's game waits here for good once it has ended.
EM_ASYNC_JS(void, web_wait_for_ever, (), { await new Promise(function() {}); });

// The game is over for good: no more ticks, so no more frames; no sound; and the page says so.
// The game's own exit, in a page, would only stop it by throwing, and would run none of its
// handlers: so the game's exit with status 0 (Escape) is wrapped (-Wl,--wrap=exit) to end here,
// once the shell has kept what it keeps, and then waits for good.
static void web_end() {
    for (int i = 0; i < timer_count; i++)
        if (timers[i].id) emscripten_clear_interval(timers[i].id), timers[i].id = 0;
    Mix_HaltMusic();
    Mix_HaltChannel(-1);
    EM_ASM({
        if (SDL.audioContext) SDL.audioContext.suspend();
        if (Module.onGameEnded) Module.onGameEnded();
    });
}

extern "C" [[noreturn]] void __real_exit(int status);

extern "C" [[noreturn]] void __wrap_exit(int status) {
    if (status != 0) __real_exit(status);
    web_end();
    web_wait_for_ever();
    __real_exit(0);
}

// A click or a tap that arrives with no move before it, as a tap always does, is first a move
// to where it landed: the desktop's pointer would already be there.
static SDL_Event held;
static bool holding;

// Gives the browser back its thread until the emulation queues an event, as the tick timer and
// every key, move and click do, or for `longest` milliseconds at most: the queue is watched
// through its push, and a queue the emulation replaces (it does when one overflows) is watched
// from the next wait on. With Asyncify the loop in main.cpp waits here as it is.
EM_ASYNC_JS(void, web_wait_for_event, (int longest), {
    var queue = SDL.events;
    if (!queue.murvoWatched) {
        queue.murvoWatched = true;
        queue.push = function() {
            var length = Array.prototype.push.apply(this, arguments);
            if (SDL.murvoWake) SDL.murvoWake();
            return length;
        };
    }
    if (queue.length) return;
    await new Promise(function(resolve) {
        var timeout = setTimeout(wake, longest);
        function wake() {
            clearTimeout(timeout);
            SDL.murvoWake = null;
            resolve();
        }
        SDL.murvoWake = wake;
    });
});

// The volume the page's Mute asked for (web/js/music.js), or -1: the page cannot call into the
// game while it waits, so it leaves the volume here and wakes the wait, which sets it and keeps
// it as the volume keys do.
EM_JS(int, web_volume_asked, (), {
    var volume = Module.murvoVolume;
    Module.murvoVolume = -1;
    return volume === undefined ? -1 : volume;
});

static void web_take_volume() {
    int volume = web_volume_asked();
    if (volume < 0 || volume > MIX_MAX_VOLUME) return;
    Mix_VolumeMusic(volume);
    keeping_volume(volume);
}

// There is no blocking a page's thread: the wait sleeps until something is queued.
extern "C" int SDL_WaitEvent(SDL_Event* event) {
    web_take_volume();
    if (holding) {
        holding = false;
        *event = held;
        return 1;
    }
    // A pad shows itself to the page only once it is touched: look for it at every wait.
    pad_open();
    while (!SDL_PollEvent(event)) {
        web_wait_for_event(100);
        web_take_volume();
    }
    if (event->type == SDL_MOUSEBUTTONDOWN) {
        held = *event;
        holding = true;
        SDL_Event move = {};
        move.type = SDL_MOUSEMOTION;
        move.motion.x = event->button.x;
        move.motion.y = event->button.y;
        *event = move;
    }
    return 1;
}
