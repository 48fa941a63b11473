// The settings table and its file:
//   murvo-settings 1
//   NAME VALUE        one setting a line, in the table's order when written; a text left empty
//                     is not written
//   key PLAYER ACTION KEY NAME   a race's key, one a line, as many as there are; the key's name
//                     may hold spaces ("key right swap right ctrl")
#include "settings.h"

#include "files.h"

#include <errno.h>
#include <sys/stat.h>

#include <cstdlib>
#include <vector>

static const char VERSION_LINE[] = "murvo-settings 1";

struct SettingRow {
    const char* name;                 // as written in the file
    int32_t Settings::*variable;      // where a number lives, or null
    int32_t lowest, highest;          // the values a number may take
    std::string Settings::*text;      // where a text lives, or null: one word of printable ASCII
    size_t longest;                   // the most characters the text may hold
};

static const SettingRow setting_table[] = {
    {"music_volume", &Settings::music_volume, 0, 128, nullptr, 0},
    {"site", nullptr, 0, 0, &Settings::site, 2000},
    {"board", nullptr, 0, 0, &Settings::board, 2000},
    {"player", nullptr, 0, 0, &Settings::player, 20},
};

Settings settings_default() { return Settings{64, "", "", "", {}}; }

std::string settings_write(const Settings* settings) {
    std::string text = std::string(VERSION_LINE) + "\n";
    for (const SettingRow& row : setting_table) {
        if (row.text && (settings->*row.text).empty()) continue;
        text += std::string(row.name) + " " +
                (row.text ? settings->*row.text : std::to_string(settings->*row.variable)) + "\n";
    }
    for (const std::string& key : settings->keys) text += "key " + key + "\n";
    return text;
}

// A text setting's value: printable ASCII with no space, within its length.
static bool text_value(const std::string& value, size_t longest) {
    if (value.empty() || value.size() > longest) return false;
    for (char c : value)
        if (c <= ' ' || c > '~') return false;
    return true;
}

// A key line's value: printable ASCII, single spaces between its words, within its length.
static bool key_value(const std::string& value) {
    if (value.empty() || value.size() > SETTINGS_KEY_LONGEST || value.front() == ' ' || value.back() == ' ') return false;
    for (size_t i = 0; i < value.size(); i++)
        if (value[i] < ' ' || value[i] > '~' || (value[i] == ' ' && value[i + 1] == ' ')) return false;
    return true;
}

bool settings_read(const std::string& text, Settings* settings, std::string* why) {
    std::vector<std::string> lines;
    if (!keep_lines(text, VERSION_LINE, &lines, why)) return false;
    Settings read = *settings;
    read.keys.clear();
    for (size_t n = 0; n < lines.size(); n++) {
        const std::string& line = lines[n];
        auto refuse = [&](const char* what) {
            *why = "line " + std::to_string(n + 2) + ": " + what;
            return false;
        };
        size_t space = line.find(' ');
        if (space == std::string::npos || space == 0) return refuse("not a setting");
        std::string name = line.substr(0, space), value = line.substr(space + 1);
        // A race's key: what it says is the shell's to judge, which knows the keys' names.
        if (name == "key") {
            if (!key_value(value) || read.keys.size() >= SETTINGS_KEYS_MAX) return refuse("not a value it can take");
            read.keys.push_back(value);
            continue;
        }
        for (const SettingRow& row : setting_table) {
            if (name != row.name) continue;
            if (row.text) {
                if (!text_value(value, row.longest)) return refuse("not a value it can take");
                read.*row.text = value;
                continue;
            }
            if (value.empty() || value.size() > 6 || value.find_first_not_of("0123456789") != std::string::npos)
                return refuse("not a value it can take");
            int32_t v = (int32_t)strtol(value.c_str(), nullptr, 10);
            if (v < row.lowest || v > row.highest) return refuse("not a value it can take");
            read.*row.variable = v;
        }
    }
    *settings = read;
    return true;
}

int settings_load(const std::string& path, Settings* settings, std::string* trouble) {
    struct stat st;
    // Nothing there: nothing to lock, and no folder made for it.
    if (path.empty() || (lstat(path.c_str(), &st) != 0 && errno == ENOENT)) return KEPT_MISSING;
    std::string text, why;
    int lock = keep_lock(path, 1000, &why);
    int found = keep_read_or_set_aside(path, 64 * 1024, lock >= 0, &text, trouble);
    if (found == KEPT_READ && !settings_read(text, settings, &why)) {
        keep_refuse(path, why, lock >= 0, trouble);
        found = KEPT_BAD;
    }
    keep_unlock(lock);
    return found;
}

bool settings_keep(const std::string& path, const Settings* settings, std::string* why) {
    int lock = path.empty() ? -1 : keep_lock(path, 1000, why);
    if (path.empty()) *why = "no home folder to keep it in";
    if (lock < 0) return false;
    bool kept = keep_write(path, settings_write(settings), why);
    keep_unlock(lock);
    return kept;
}
