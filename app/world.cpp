// The desktop and the world's table: the posting thread, its queue on the disk, and --world.
// Every request goes to the board of the settings, bounded in time, through libcurl opened only
// then; a failure is one line on standard error and the game waits on the disk for the next
// start, or, when a busy board says how long to wait, for that long within the run.
#include "world.h"

#include <locale.h>
#include <nlohmann/json.hpp>
#include <unistd.h>
#include <wchar.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../keep/files.h"
#include "../keep/link.h"
#include "../keep/settings.h"
#include "../keep/world.h"
#include "../rules/deal.h"
#include "curl_dl.h"
#include "notice.h"
#include "share.h"

using nlohmann::json;

namespace {

// The most of an answer read, and the longest a request may take.
constexpr size_t ANSWER_MAX = 256 * 1024;
constexpr long REQUEST_SECONDS = 15;

// A busy board's wait is taken within these bounds, and at most so many times a run: a board
// that stays busy has the games at the next start.
constexpr int BUSY_SECONDS_MIN = 1, BUSY_SECONDS_MAX = 3600;
constexpr int BUSY_TRIES_MAX = 10;

struct Answer {
    long status = 0;         // the HTTP status, 0 when no answer came
    std::string body;
    std::string error;       // why no answer came
    int retry_after = 0;     // the seconds a busy board asks to wait, bounded; 0 when it names none
};

// The seconds of a Retry-After header's value, within the busy bounds; 0 when it is not a count
// of seconds (a date is not taken: the game then waits for the next start).
int busy_seconds(const std::string& value) {
    size_t at = 0, end = value.size();
    while (at < end && (value[at] == ' ' || value[at] == '\t')) at++;
    while (end > at && isspace((unsigned char)value[end - 1])) end--;
    if (at == end) return 0;
    long seconds = 0;
    for (size_t i = at; i < end; i++) {
        if (!isdigit((unsigned char)value[i])) return 0;
        if (seconds < BUSY_SECONDS_MAX) seconds = seconds * 10 + (value[i] - '0');
    }
    return seconds < BUSY_SECONDS_MIN ? BUSY_SECONDS_MIN : seconds > BUSY_SECONDS_MAX ? BUSY_SECONDS_MAX : (int)seconds;
}

// Takes the answer's Retry-After from its header lines, as they come.
size_t take_header(char* data, size_t size, size_t count, void* to) {
    static const char name[] = "retry-after:";
    std::string line(data, size * count);
    if (line.size() > sizeof name - 1 && line.size() < 256) {
        bool named = true;
        for (size_t i = 0; i + 1 < sizeof name && named; i++) named = tolower((unsigned char)line[i]) == name[i];
        if (named) static_cast<Answer*>(to)->retry_after = busy_seconds(line.substr(sizeof name - 1));
    }
    return size * count;
}

size_t take(char* data, size_t size, size_t count, void* to) {
    std::string* body = static_cast<std::string*>(to);
    if (body->size() + size * count > ANSWER_MAX) return 0;
    body->append(data, size * count);
    return size * count;
}

// One request to the board: a GET, or a POST of `body` when it is given.
Answer request(const CurlCalls& c, const std::string& url, const std::string* body, const std::string& token) {
    Answer a;
    if (!curl_begin()) {
        a.error = "the game is quitting";
        return a;
    }
    CURL* curl = c.easy_init();
    if (!curl) {
        curl_end();
        a.error = "no HTTP client";
        return a;
    }
    char error[CURL_ERROR_SIZE] = "";
    struct curl_slist* headers = c.slist_append(nullptr, "Content-Type: application/json");
    std::string bearer = "Authorization: Bearer " + token;
    if (!token.empty()) headers = c.slist_append(headers, bearer.c_str());
    c.easy_setopt(curl, CURLOPT_URL, url.c_str());
    c.easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    c.easy_setopt(curl, CURLOPT_TIMEOUT, REQUEST_SECONDS);
    c.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    c.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    c.easy_setopt(curl, CURLOPT_WRITEFUNCTION, take);
    c.easy_setopt(curl, CURLOPT_WRITEDATA, &a.body);
    c.easy_setopt(curl, CURLOPT_HEADERFUNCTION, take_header);
    c.easy_setopt(curl, CURLOPT_HEADERDATA, &a);
    c.easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    if (body) {
        c.easy_setopt(curl, CURLOPT_POSTFIELDS, body->c_str());
        c.easy_setopt(curl, CURLOPT_POSTFIELDSIZE, (long)body->size());
    }
    CURLcode rc = c.easy_perform(curl);
    if (rc == CURLE_OK) c.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &a.status);
    else a.error = error[0] ? error : c.easy_strerror(rc);
    c.slist_free_all(headers);
    c.easy_cleanup(curl);
    curl_end();
    return a;
}

// The board's address without a slash at its end.
std::string base(const std::string& board) {
    std::string b = board;
    while (!b.empty() && b.back() == '/') b.pop_back();
    return b;
}

// The board's reason for a refusal, or the status alone.
std::string reason(const Answer& a) {
    json j = json::parse(a.body, nullptr, false);
    if (j.is_object() && j.contains("error") && j["error"].is_string()) return j["error"].get<std::string>();
    return "the board answered " + std::to_string(a.status);
}

// A name as the terminal shows it: text only, no control characters.
std::string printable(const std::string& s) {
    std::string out;
    for (unsigned char c : s) out += c < 0x20 || c == 0x7f ? '?' : (char)c;
    return out;
}

// The columns `text` takes in a terminal, counted by the C library's own table for UTF-8 (as
// terminals count them): an accent takes none, a CJK character or an emoji two. A character it
// cannot measure counts one.
size_t display_width(const std::string& text) {
    static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", (locale_t)0);
    locale_t before = utf8 ? uselocale(utf8) : (locale_t)0;
    size_t width = 0;
    mbstate_t state = {};
    for (size_t at = 0; at < text.size();) {
        wchar_t c;
        size_t n = mbrtowc(&c, text.data() + at, text.size() - at, &state);
        if (n == 0 || n == (size_t)-1 || n == (size_t)-2) {
            width++, at++;
            state = mbstate_t{};
            continue;
        }
        int w = utf8 ? wcwidth(c) : 1;
        width += w < 0 ? 1 : (size_t)w;
        at += n;
    }
    if (utf8) uselocale(before);
    return width;
}

}  // namespace

std::string world_file() {
    std::string folder = keep_folder("XDG_DATA_HOME", ".local/share");
    return folder.empty() ? folder : folder + "world";
}

namespace {

struct Poster {
    std::string board, player, path;
    std::mutex lock;  // guards `handed`
    std::condition_variable woken;
    std::vector<std::string> handed;  // links handed over by the game, not yet on the disk
};

Poster* poster;

void add_posts(WorldKept* kept, void* links) {
    for (const std::string& link : *static_cast<std::vector<std::string>*>(links))
        kept->posts.push_back(WorldPost{poster->board, poster->player, link});
}

// What a post ended in, for the queue: sent (or refused for good), or to be tried again.
struct Outcome {
    const WorldPost* post;
    bool done;
    std::string token;  // a token that came with the answer
};

void settle(WorldKept* kept, void* context) {
    const Outcome* o = static_cast<const Outcome*>(context);
    if (!o->token.empty()) {
        bool known = false;
        for (WorldToken& t : kept->tokens)
            if (t.board == o->post->board && t.name == o->post->name) t.token = o->token, known = true;
        if (!known) kept->tokens.push_back(WorldToken{o->post->board, o->post->name, o->token});
    }
    if (!o->done) return;
    for (size_t i = 0; i < kept->posts.size(); i++)
        if (kept->posts[i].board == o->post->board && kept->posts[i].name == o->post->name &&
            kept->posts[i].link == o->post->link) {
            kept->posts.erase(kept->posts.begin() + (long)i);
            break;
        }
}

void tell(const std::string& trouble) {
    size_t at = 0;
    while (at < trouble.size()) {
        size_t feed = trouble.find('\n', at);
        fprintf(stderr, "murvo: %s\n", trouble.substr(at, feed - at).c_str());
        at = feed + 1;
    }
}

}  // namespace

namespace {

// Where the games waiting for a board that the settings no longer name go now.
struct Readdress {
    std::string board, player;
    size_t moved = 0;
};

void readdress(WorldKept* kept, void* context) {
    Readdress* to = static_cast<Readdress*>(context);
    for (WorldPost& post : kept->posts)
        if (post.board != to->board) {
            post.board = to->board;
            post.name = to->player;
            to->moved++;
        }
}

// The library's absence is said once a run: every game after it waits as the first did.
bool said_unreachable;

}  // namespace

namespace {

// world_send, and when `busy` is given a board that is busy and says for how long has the games
// wait that long within the run: `busy` gets the seconds, said in a line.
bool send_waiting(const std::string& board, const std::string& player, const std::string& path, int* busy) {
    std::string trouble;
    WorldKept kept;
    Readdress to = {board, player, 0};
    world_update(path, readdress, &to, &kept, &trouble);
    tell(trouble);
    if (to.moved)
        fprintf(stderr, "murvo: %zu game%s waiting for a world's table that the settings no longer name go%s to %s\n",
                to.moved, to.moved == 1 ? "" : "s", to.moved == 1 ? "es" : "", printable(board).c_str());
    if (kept.posts.empty()) return true;
    std::string why;
    const CurlCalls* curl = curl_calls(&why);
    if (!curl) {
        if (!said_unreachable) fprintf(stderr, "murvo: can't reach the world's table: %s\n", why.c_str());
        said_unreachable = true;
        return false;
    }
    for (const WorldPost& post : std::vector<WorldPost>(kept.posts)) {
        std::string body = json{{"name", post.name}, {"replay", post.link}}.dump();
        Answer a = request(*curl, base(post.board) + "/api/games", &body, world_token(kept, post.board, post.name));
        Outcome o = {&post, false, std::string()};
        if (a.status == 200 || a.status == 201) {
            json j = json::parse(a.body, nullptr, false);
            o.done = true;
            if (j.is_object() && j.contains("token") && j["token"].is_string()) o.token = j["token"];
            // "=2" when other games share the rank.
            if (j.is_object() && j.contains("rank") && j.contains("of")) {
                bool shared = j.contains("tied") && j["tied"].is_number() && j["tied"].get<double>() > 1;
                std::string said = std::string("Posted to the world's table: ") + (shared ? "=" : "") + j["rank"].dump() +
                                   " of " + j["of"].dump() + " today.";
                printf("%s\n", said.c_str());
                notice_posted(post.link, said);
            }
        } else if (a.status >= 400 && a.status < 500 && a.status != 429 && a.status != 408) {
            // Refused for good: sending it again would be refused again.
            o.done = true;
            fprintf(stderr, "murvo: the world's table refused the game: %s\n", printable(reason(a)).c_str());
            notice_posted(post.link, "The world's table refused the game: " + printable(reason(a)));
        } else if (busy && (a.status == 429 || a.status == 503) && a.retry_after) {
            *busy = a.retry_after;
            fprintf(stderr, "murvo: the world's table is busy; trying again in %d s\n", a.retry_after);
            notice_posted(post.link,
                          "The world's table is busy; the game goes in " + std::to_string(a.retry_after) + " s.");
        } else {
            fprintf(stderr, "murvo: can't post the game to the world's table (%s); it waits in %s for the next start\n",
                    a.status ? printable(reason(a)).c_str() : a.error.c_str(), path.c_str());
            notice_posted(post.link, "The world's table can't be reached; the game goes at the next start.");
        }
        trouble.clear();
        world_update(path, settle, &o, &kept, &trouble);
        tell(trouble);
        if (!o.done) return false;
    }
    return true;
}

}  // namespace

bool world_send(const std::string& board, const std::string& player, const std::string& path) {
    return send_waiting(board, player, path, nullptr);
}

namespace {

// The seconds the poster really waits of those a busy board asks for: all of them, unless a
// test says otherwise.
int (*busy_waited)(int seconds);

// The games the game handed over go on the disk, where they wait until they are sent.
void keep_handed(std::vector<std::string>* links) {
    std::string trouble;
    WorldKept kept;
    world_update(poster->path, add_posts, links, &kept, &trouble);
    tell(trouble);
}

// Waits out a busy board's `seconds`, keeping every game that ends meanwhile on the disk at once,
// so that one quit during the wait is not lost.
void wait_busy(int seconds) {
    if (busy_waited) seconds = busy_waited(seconds);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        std::vector<std::string> links;
        {
            std::unique_lock<std::mutex> hold(poster->lock);
            if (!poster->woken.wait_until(hold, until, [] { return !poster->handed.empty(); })) return;
            links.swap(poster->handed);
        }
        keep_handed(&links);
    }
}

// Sends what waits, and again after each wait a busy board asks for while the run has waits left.
void send_all(int* tries) {
    for (;;) {
        int busy = 0;
        int* asked = *tries < BUSY_TRIES_MAX ? &busy : nullptr;
        if (send_waiting(poster->board, poster->player, poster->path, asked) || !busy) return;
        ++*tries;
        wait_busy(busy);
    }
}

void run() {
    int tries = 0;  // the busy board's waits taken this run
    send_all(&tries);
    for (;;) {
        std::vector<std::string> links;
        {
            std::unique_lock<std::mutex> hold(poster->lock);
            poster->woken.wait(hold, [] { return !poster->handed.empty(); });
            links.swap(poster->handed);
        }
        keep_handed(&links);
        send_all(&tries);
    }
}

// The kept settings; what is wrong with them is told only when `say` (at a game's start the
// shell has told it already).
Settings read_settings(bool say) {
    Settings settings = settings_default();
    std::string folder = keep_folder("XDG_CONFIG_HOME", ".config"), trouble;
    if (!folder.empty()) settings_load(folder + "settings", &settings, &trouble);
    if (say) tell(trouble);
    return settings;
}

}  // namespace

namespace {

// The games left waiting when the settings now name no board or no player: dropped, and said so.
void drop_all(WorldKept* kept, void* dropped) {
    *static_cast<size_t*>(dropped) = kept->posts.size();
    kept->posts.clear();
}

// A board is named but no player (none, or one the settings could not take): each daily game
// says at its game over that it is not posted.
bool nameless;

}  // namespace

void world_start() {
    Settings settings = read_settings(false);
    std::string path = world_file();
    if (path.empty()) return;
    nameless = !settings.board.empty() && settings.player.empty();
    if (settings.board.empty() || settings.player.empty()) {
        // Only a file that is there is read: a game that never named a board makes nothing.
        if (access(path.c_str(), F_OK) != 0) return;
        std::string trouble;
        WorldKept kept;
        size_t dropped = 0;
        // Without a board they have nowhere to go; without a name they wait for one.
        world_update(path, settings.board.empty() ? drop_all : nullptr, &dropped, &kept, &trouble);
        tell(trouble);
        if (dropped)
            fprintf(stderr, "murvo: %zu game%s waiting for the world's table %s dropped: the settings name no board now\n",
                    dropped, dropped == 1 ? "" : "s", dropped == 1 ? "is" : "are");
        else if (!kept.posts.empty())
            fprintf(stderr, "murvo: %zu game%s wait%s for the world's table until the settings name a player\n",
                    kept.posts.size(), kept.posts.size() == 1 ? "" : "s", kept.posts.size() == 1 ? "s" : "");
        return;
    }
    poster = new Poster;
    poster->board = settings.board;
    poster->player = settings.player;
    poster->path = path;
    // The thread lives as long as the process: a game left waiting when the game quits is on
    // the disk already.
    curl_wait_at_exit();
    std::thread(run).detach();
}

void world_set_busy_wait(int (*waited)(int seconds)) { busy_waited = waited; }

void world_post(const Replay* replay) {
    if (!replay || replay->version != 2 || replay->date == 0 || (!poster && !nameless)) return;
    char* text = nullptr;
    size_t length = 0;
    if (!link_encode(replay, &text, &length)) return;
    std::string link(text, length);
    free(text);
    if (nameless) {
        std::string folder = keep_folder("XDG_CONFIG_HOME", ".config");
        fprintf(stderr, "murvo: the game is not posted to the world's table: the settings name no player; add the line "
                        "'player NAME' to %s\n", folder.empty() ? "the settings" : (folder + "settings").c_str());
        notice_posted(link, "Not posted to the world's table: the settings name no player.");
        return;
    }
    {
        std::lock_guard<std::mutex> hold(poster->lock);
        poster->handed.push_back(link);
    }
    poster->woken.notify_one();
}

int world_show() {
    Settings settings = read_settings(true);
    if (settings.board.empty()) {
        fprintf(stderr, "murvo: no world's table is named: add the line 'board https://...' to the settings\n");
        return 1;
    }
    std::string why;
    const CurlCalls* curl = curl_calls(&why);
    if (!curl) {
        fprintf(stderr, "murvo: can't reach the world's table: %s\n", why.c_str());
        return 1;
    }
    int32_t today = share_today();
    char day[16];
    snprintf(day, sizeof day, "%04d-%02d-%02d", today / 10000, today / 100 % 100, today % 100);
    Answer a = request(*curl, base(settings.board) + "/api/boards/" + day + "?limit=20", nullptr, std::string());
    json j = json::parse(a.body, nullptr, false);
    if (a.status != 200 || !j.is_object() || !j.contains("games") || !j["games"].is_array()) {
        fprintf(stderr, "murvo: can't read the world's table at %s: %s\n", settings.board.c_str(),
                a.status ? printable(reason(a)).c_str() : a.error.c_str());
        return 1;
    }
    printf("The world's table, %s:\n", share_deal_name(deal_daily_seed(today), today).c_str());
    if (j["games"].empty()) printf("  no game yet: be the first\n");
    for (const json& g : j["games"]) {
        if (!g.is_object() || !g.contains("name") || !g["name"].is_string()) continue;
        // Padded to 20 columns as the terminal shows them, not as bytes.
        std::string name = printable(g["name"].get<std::string>());
        size_t width = display_width(name);
        printf("%4s. %s%*s %8s points\n", g.value("rank", json()).dump().c_str(), name.c_str(),
               width < 20 ? (int)(20 - width) : 0, "", g.value("points", json()).dump().c_str());
    }
    return 0;
}

namespace {

// A token the board gave a name in a live race, to be kept as a first game's is.
struct NewToken {
    std::string board, name, token;
};

void keep_new_token(WorldKept* kept, void* context) {
    const NewToken* t = static_cast<const NewToken*>(context);
    for (WorldToken& known : kept->tokens)
        if (known.board == t->board && known.name == t->name) {
            known.token = t->token;
            return;
        }
    kept->tokens.push_back(WorldToken{t->board, t->name, t->token});
}

}  // namespace

WorldNames world_names() {
    Settings settings = read_settings(false);
    return WorldNames{settings.board, settings.player, settings.site};
}

std::string world_kept_token(const std::string& board, const std::string& name) {
    std::string path = world_file(), trouble;
    if (path.empty() || access(path.c_str(), F_OK) != 0) return std::string();
    WorldKept kept;
    world_update(path, nullptr, nullptr, &kept, &trouble);
    tell(trouble);
    return world_token(kept, board, name);
}

void world_keep_token(const std::string& board, const std::string& name, const std::string& token) {
    std::string path = world_file(), trouble;
    if (path.empty()) return;
    NewToken t = {board, name, token};
    WorldKept kept;
    world_update(path, keep_new_token, &t, &kept, &trouble);
    tell(trouble);
}
