// The page's transport and shell for a live race: the browser's WebSocket is the page's own
// (web/js/online.js); here, the race shell's pump once a tick calls the page, which hands the
// client the frames that came and the connection's ups and downs, and sends what the client
// gives; where and as whom the page races; and what the page reads of the race for its words and
// its tests, and keeps of it for a reload (the client's log). Each is a function the page calls,
// or a call into the page.
#include <emscripten.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "online_desktop.h"
#include "online_shell.h"

// The connection came up: the client's first frame goes at the next pump.
extern "C" EMSCRIPTEN_KEEPALIVE void murvo_online_connected() { online_connected(); }

// The connection went down: the game goes on, and the client comes back once it is up again.
extern "C" EMSCRIPTEN_KEEPALIVE void murvo_online_disconnected() { online_disconnected(); }

// One text frame from the board, the `length` bytes at `text`.
extern "C" EMSCRIPTEN_KEEPALIVE void murvo_online_frame_in(const char* text, int32_t length) {
    if (text && length >= 0) online_frame_in(std::string(text, (size_t)length));
}

// The next frame to send, or null when none waits; good until the next call.
extern "C" EMSCRIPTEN_KEEPALIVE const char* murvo_online_frame_out() {
    static std::string out;
    return online_frame_out(&out) ? out.c_str() : nullptr;
}

// True once the race is over or refused for good: the page may close its connection.
extern "C" EMSCRIPTEN_KEEPALIVE int32_t murvo_online_finished() { return online_finished() ? 1 : 0; }

// The race kept as text for a reload, and a number that changes whenever it does.
extern "C" EMSCRIPTEN_KEEPALIVE const char* murvo_online_log() {
    static std::string log;
    log = online_log();
    return log.c_str();
}

extern "C" EMSCRIPTEN_KEEPALIVE uint32_t murvo_online_log_version() { return online_log_version(); }

// Takes the race back from the log the page kept, the `length` bytes at `text`; false for a
// log the client cannot read.
extern "C" EMSCRIPTEN_KEEPALIVE int32_t murvo_online_resume(const char* text, int32_t length) {
    if (!text || length < 0) return 0;
    return online_resume(std::string(text, (size_t)length)) ? 1 : 0;
}

// A string as JSON writes it: quoted, with what would end it or break it escaped.
static std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
        } else if (c < 0x20) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += (char)c;
        }
    }
    return out + "\"";
}

// Where the race stands, for the page's words and its tests, as one JSON object: its phase
// (one of ONLINE_*), code, the seat played (-1 watching), both names, the countdown's number,
// how many watch, each seat's seconds left to come back and whether it left, each board's
// game over and points there as the board played it, the seat that strayed, the result and its
// link, and the board's refusal.
extern "C" EMSCRIPTEN_KEEPALIVE const char* murvo_online_state() {
    static std::string state;
    int32_t points[2] = {0, 0};
    bool over[2] = {online_over(0, &points[0]), online_over(1, &points[1])};
    char numbers[320];
    snprintf(numbers, sizeof numbers,
             "\"phase\":%d,\"seat\":%d,\"countdown\":%d,\"spectators\":%d,\"connected\":%s,\"away\":[%d,%d],"
             "\"left\":[%s,%s],\"over\":[%s,%s],\"points\":[%d,%d],\"strayed\":%d,\"seed\":%u",
             (int)online_phase(), online_seat(), online_countdown(), online_spectators(),
             online_is_connected() ? "true" : "false", online_away_seconds(0), online_away_seconds(1),
             online_left(0) ? "true" : "false", online_left(1) ? "true" : "false", over[0] ? "true" : "false",
             over[1] ? "true" : "false", points[0], points[1], online_strayed(), online_seed());
    state = "{" + std::string(numbers) + ",\"code\":" + quoted(online_code()) + ",\"names\":[" +
            quoted(online_name(0)) + "," + quoted(online_name(1)) + "],\"result\":" + quoted(online_result()) +
            ",\"link\":" + quoted(online_result_link()) + ",\"refusal\":" + quoted(online_refusal()) + "}";
    return state.c_str();
}

// The token the board gave a new name, once; empty otherwise (the page keeps it).
extern "C" EMSCRIPTEN_KEEPALIVE const char* murvo_online_new_token() {
    static std::string token;
    token = online_new_token();
    return token.c_str();
}

// The race's link for the page at `site` (its address before the fragment), the `length`
// bytes there.
extern "C" EMSCRIPTEN_KEEPALIVE const char* murvo_online_link(const char* site, int32_t length) {
    static std::string link;
    link = site && length >= 0 ? online_link(std::string(site, (size_t)length)) : std::string();
    return link.c_str();
}

// The race shell's side, the page's: the board is the one the page's site names, reached by the
// page itself; the name comes on the command line from the page, which keeps its token; what
// the board says, the page tells in its own words.

// Once a tick, on the game's thread, from the race shell: the page does the transport's part.
EM_JS(void, web_online_pump, (), {
    if (Module.murvoOnlinePump) Module.murvoOnlinePump();
});

// A text of the page's, copied into the game's memory, for taken() to free.
EM_JS(char*, web_online_token, (const char* name), {
    var token = Module.murvoToken ? String(Module.murvoToken(UTF8ToString(name))) : "";
    var size = lengthBytesUTF8(token) + 1;
    var text = _malloc(size);
    if (text) stringToUTF8(token, text, size);
    return text;
});

EM_JS(char*, web_online_site, (), {
    var site = location.origin + location.pathname + location.search;
    var size = lengthBytesUTF8(site) + 1;
    var text = _malloc(size);
    if (text) stringToUTF8(site, text, size);
    return text;
});

static std::string taken(char* text) {
    std::string s = text ? text : "";
    free(text);
    return s;
}

static bool shell_begun;

bool online_shell_prepare(const Options* options, OnlineStart* start, std::string* board) {
    *board = "the page's board";
    start->ask = options->online == LIVE_OPEN ? ONLINE_OPEN : options->online == LIVE_JOIN ? ONLINE_JOIN : ONLINE_WATCH;
    start->code = start->ask == ONLINE_OPEN ? std::string() : std::string(options->race_code);
    start->name = options->name ? options->name : "";
    if (start->ask != ONLINE_WATCH && start->name.empty()) {
        fputs("murvo: no name to race under\n", stderr);
        return false;
    }
    start->token = start->ask == ONLINE_WATCH ? std::string() : taken(web_online_token(start->name.c_str()));
    return true;
}

bool online_shell_begin(const OnlineStart* start, const std::string&) {
    online_begin(*start);
    shell_begun = true;
    return true;
}

void online_shell_tick() {
    if (shell_begun) web_online_pump();
}

std::string online_shell_site() { return taken(web_online_site()); }

// The page's connection is the page's own, and ends with it.
void online_desktop_stop() {}
