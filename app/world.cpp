// The desktop and the world's table: the posting thread, its queue on the disk, and --world.
// Every request goes to the board of the settings, bounded in time; a failure is one line on
// standard error and the game waits on the disk for the next start.
#include "world.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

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
#include "share.h"

using nlohmann::json;

namespace {

// The most of an answer read, and the longest a request may take.
constexpr size_t ANSWER_MAX = 256 * 1024;
constexpr long REQUEST_SECONDS = 15;

struct Answer {
    long status = 0;         // the HTTP status, 0 when no answer came
    std::string body;
    std::string error;       // why no answer came
};

size_t take(char* data, size_t size, size_t count, void* to) {
    std::string* body = static_cast<std::string*>(to);
    if (body->size() + size * count > ANSWER_MAX) return 0;
    body->append(data, size * count);
    return size * count;
}

// One request to the board: a GET, or a POST of `body` when it is given.
Answer request(const std::string& url, const std::string* body, const std::string& token) {
    Answer a;
    CURL* curl = curl_easy_init();
    if (!curl) {
        a.error = "no HTTP client";
        return a;
    }
    char error[CURL_ERROR_SIZE] = "";
    struct curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    std::string bearer = "Authorization: Bearer " + token;
    if (!token.empty()) headers = curl_slist_append(headers, bearer.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, REQUEST_SECONDS);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, take);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &a.body);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    if (body) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, (long)body->size());
    }
    CURLcode rc = curl_easy_perform(curl);
    if (rc == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &a.status);
    else a.error = error[0] ? error : curl_easy_strerror(rc);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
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

bool world_send(const std::string& board, const std::string& path) {
    std::string trouble;
    WorldKept kept;
    world_update(path, nullptr, nullptr, &kept, &trouble);
    tell(trouble);
    for (const WorldPost& post : std::vector<WorldPost>(kept.posts)) {
        if (post.board != board) continue;
        std::string body = json{{"name", post.name}, {"replay", post.link}}.dump();
        Answer a = request(base(post.board) + "/api/games", &body, world_token(kept, post.board, post.name));
        Outcome o = {&post, false, std::string()};
        if (a.status == 200 || a.status == 201) {
            json j = json::parse(a.body, nullptr, false);
            o.done = true;
            if (j.is_object() && j.contains("token") && j["token"].is_string()) o.token = j["token"];
            // "=2" when other games share the rank.
            if (j.is_object() && j.contains("rank") && j.contains("of"))
                printf("Posted to the world's table: %s%s of %s today.\n",
                       j.contains("tied") && j["tied"].is_number() && j["tied"].get<double>() > 1 ? "=" : "",
                       j["rank"].dump().c_str(), j["of"].dump().c_str());
        } else if (a.status >= 400 && a.status < 500 && a.status != 429 && a.status != 408) {
            // Refused for good: sending it again would be refused again.
            o.done = true;
            fprintf(stderr, "murvo: the world's table refused the game: %s\n", printable(reason(a)).c_str());
        } else {
            fprintf(stderr, "murvo: can't post the game to the world's table (%s); it waits in %s for the next start\n",
                    a.status ? printable(reason(a)).c_str() : a.error.c_str(), path.c_str());
        }
        trouble.clear();
        world_update(path, settle, &o, &kept, &trouble);
        tell(trouble);
        if (!o.done) return false;
    }
    return true;
}

namespace {

void run() {
    world_send(poster->board, poster->path);
    for (;;) {
        std::vector<std::string> links;
        {
            std::unique_lock<std::mutex> hold(poster->lock);
            poster->woken.wait(hold, [] { return !poster->handed.empty(); });
            links.swap(poster->handed);
        }
        std::string trouble;
        WorldKept kept;
        world_update(poster->path, add_posts, &links, &kept, &trouble);
        tell(trouble);
        world_send(poster->board, poster->path);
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

void world_start() {
    Settings settings = read_settings(false);
    std::string path = world_file();
    if (settings.board.empty() || settings.player.empty() || path.empty()) return;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    poster = new Poster;
    poster->board = settings.board;
    poster->player = settings.player;
    poster->path = path;
    // The thread lives as long as the process: a game left waiting when the game quits is on
    // the disk already.
    std::thread(run).detach();
}

void world_post(const Replay* replay) {
    if (!poster || !replay || replay->version != 2 || replay->date == 0) return;
    char* text = nullptr;
    size_t length = 0;
    if (!link_encode(replay, &text, &length)) return;
    {
        std::lock_guard<std::mutex> hold(poster->lock);
        poster->handed.emplace_back(text, length);
    }
    free(text);
    poster->woken.notify_one();
}

int world_show() {
    Settings settings = read_settings(true);
    if (settings.board.empty()) {
        fprintf(stderr, "murvo: no world's table is named: add the line 'board https://...' to the settings\n");
        return 1;
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    int32_t today = share_today();
    char day[16];
    snprintf(day, sizeof day, "%04d-%02d-%02d", today / 10000, today / 100 % 100, today % 100);
    Answer a = request(base(settings.board) + "/api/boards/" + day + "?limit=20", nullptr, std::string());
    curl_global_cleanup();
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
        printf("%4s. %-20s %8s points\n", g.value("rank", json()).dump().c_str(), printable(g["name"].get<std::string>()).c_str(),
               g.value("points", json()).dump().c_str());
    }
    return 0;
}
