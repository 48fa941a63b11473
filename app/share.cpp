// Naming a seeded game's deal and sharing it as a link.
#include "share.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "../keep/link.h"

static int64_t (*clock_now)() = nullptr;

void share_set_clock(int64_t (*now)()) { clock_now = now; }

int32_t share_today() {
    time_t now = clock_now ? (time_t)clock_now() : time(nullptr);
    struct tm parts;
    // A time that gmtime_r cannot break down still yields a real date, not 0, which elsewhere
    // means that the deal is no daily one.
    if (!gmtime_r(&now, &parts)) return 20000101;
    // tm_year counts from 1900 and tm_mon from 0: parts of 127, 0 and 1 give 2027 * 10000 + 1 *
    // 100 + 1 = 20270101.
    return (parts.tm_year + 1900) * 10000 + (parts.tm_mon + 1) * 100 + parts.tm_mday;
}

static std::string date_text(int32_t date) {
    char text[16];
    // Splits the decimal digits: 20271205 / 10000 is 2027, 20271205 / 100 % 100 is 12 and 20271205
    // % 100 is 5, padded to "2027-12-05".
    snprintf(text, sizeof text, "%04d-%02d-%02d", (int)(date / 10000), (int)(date / 100 % 100), (int)(date % 100));
    return text;
}

std::string share_deal_name(uint32_t seed, int32_t date) {
    return date != 0 ? "today's deal, " + date_text(date) : "deal " + std::to_string(seed);
}

std::string share_link(const Replay* replay, const std::string& site) {
    char* packed = nullptr;
    size_t length = 0;
    if (!link_encode(replay, &packed, &length)) return "";
    // With no '#' in the address, find gives npos and substr keeps all of it.
    std::string page = site.substr(0, site.find('#'));
    // The string copies exactly `length` bytes, so the packed buffer can be freed right after.
    std::string link = page + "#r=" + std::string(packed, length);
    free(packed);
    return link;
}

std::string share_line(const Replay* replay, const std::string& site) {
    std::string link = share_link(replay, site);
    if (link.empty()) return "";
    std::string deal = replay->date != 0 ? "today's deal " + date_text(replay->date) : "deal " + std::to_string(replay->seed);
    return "murvo, " + deal + ": " + std::to_string(replay->points) + " points. Watch it: " + link;
}

std::string share_race_link(const RaceReplay* race, const std::string& site) {
    char* packed = nullptr;
    size_t length = 0;
    if (!link_encode_race(race, &packed, &length)) return "";
    std::string link = site.substr(0, site.find('#')) + "#r=" + std::string(packed, length);
    free(packed);
    return link;
}

std::string share_race_line(const RaceReplay* race, const std::string& site) {
    std::string link = share_race_link(race, site);
    // An empty link means the race could not be packed: the whole line is dropped rather than
    // shared with nothing to watch.
    if (link.empty()) return "";
    std::string deal = race->date != 0 ? "today's deal " + date_text(race->date) : "deal " + std::to_string(race->seed);
    return "murvo race, " + deal + ": left " + std::to_string(race->boards[0].points) + ", right " +
           std::to_string(race->boards[1].points) + ". Watch it: " + link;
}
