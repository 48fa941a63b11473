// The desktop shell's side of a live race: the board, the name and its token; the link, the
// race's start, the board's refusals and its absence said once on standard error or output; a
// new token kept. Failures of a live race are printed here.
#include "online_shell.h"

#include <cstdio>
#include <vector>

#include "../keep/files.h"
#include "keeping.h"
#include "online_desktop.h"
#include "share.h"
#include "world.h"

namespace {

struct Shell {
    OnlineStart start;
    std::string board, site;
    std::string link;           // the link to send, once printed
    std::string refusal;        // the board's last refusal, as said
    bool said_start = false;    // the race's start was said
};

Shell* shell;

// A name or a refusal as the terminal shows it: text only, no control characters.
std::string printable(const std::string& s) {
    std::string out;
    for (unsigned char c : s) out += c < 0x20 || c == 0x7f ? '?' : (char)c;
    return out;
}

std::string settings_path() {
    std::string folder = keep_folder("XDG_CONFIG_HOME", ".config");
    return folder.empty() ? std::string("the settings") : folder + "settings";
}

}  // namespace

bool online_shell_prepare(const Options* options, OnlineStart* start, std::string* board) {
    WorldNames names = world_names();
    *board = options->board ? options->board : names.board;
    if (board->empty()) {
        fprintf(stderr, "murvo: no board is named to race on: give --board URL, or add the line 'board https://...' to %s\n",
                settings_path().c_str());
        return false;
    }
    start->ask = options->online == LIVE_OPEN ? ONLINE_OPEN : options->online == LIVE_JOIN ? ONLINE_JOIN : ONLINE_WATCH;
    start->code = start->ask == ONLINE_OPEN ? std::string() : std::string(options->race_code);
    start->name = options->name ? options->name : names.player;
    if (start->ask != ONLINE_WATCH && start->name.empty()) {
        fprintf(stderr, "murvo: no name to race under: give --name NAME, or add the line 'player NAME' to %s\n",
                settings_path().c_str());
        return false;
    }
    start->token = start->ask == ONLINE_WATCH ? std::string() : world_kept_token(*board, start->name);
    return true;
}

bool online_shell_begin(const OnlineStart* start, const std::string& board) {
    shell = new Shell;
    shell->start = *start;
    shell->board = board;
    shell->site = keeping_page_address();
    if (shell->site.empty()) shell->site = world_names().site;
    online_begin(*start);
    std::string why;
    if (!online_desktop_start(board, &why)) {
        fprintf(stderr, "murvo: %s\n", why.c_str());
        return false;
    }
    return true;
}

void online_shell_tick() {
    if (!shell) return;
    std::vector<std::string> said;
    online_desktop_pump(&said);
    for (const std::string& line : said) fprintf(stderr, "murvo: %s\n", printable(line).c_str());
    std::string refusal = online_refusal();
    if (!refusal.empty() && refusal != shell->refusal) {
        shell->refusal = refusal;
        fprintf(stderr, "murvo: the board refused: %s\n", printable(refusal).c_str());
    }
    if (!shell->said_start && online_phase() >= ONLINE_COUNTING && online_phase() <= ONLINE_ENDED) {
        shell->said_start = true;
        printf("The race is on: %s against %s, %s.\n", printable(online_name(0)).c_str(),
               printable(online_name(1)).c_str(), share_deal_name(online_seed(), 0).c_str());
    }
    std::string token = online_new_token();
    if (!token.empty()) world_keep_token(shell->board, shell->start.name, token);
    if (shell->start.ask == ONLINE_OPEN && shell->link.empty() && !online_code().empty()) {
        shell->link = online_link(shell->site);
        printf("Send this link to race: %s\n", shell->link.c_str());
        if (shell->site.empty())
            printf("That is the end of a link to the game's page: name the page once, as the line 'site https://...' in "
                   "%s, and the game writes whole links; murvo --join takes it as it is.\n",
                   settings_path().c_str());
    }
}

std::string online_shell_site() { return shell ? shell->site : std::string(); }
