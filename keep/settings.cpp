// The settings table and its file:
//   murvo-settings 1
//   NAME VALUE        one setting a line, in the table's order when written; a text left empty
//                     is not written; a line the game cannot take is named and passed over
//   key PLAYER ACTION KEY NAME   a race's key, one a line, as many as there are; the key's name
//                     may hold spaces ("key right swap right ctrl")
#include "settings.h"

#include "files.h"

#include <errno.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

static const char VERSION_LINE[] = "murvo-settings 1";

struct SettingRow {
    const char* name;                 // as written in the file
    int32_t Settings::*variable;      // where a number lives, or null
    int32_t lowest, highest;          // the values a number may take
    std::string Settings::*text;      // where a text lives, or null
    size_t longest;                   // the most characters the text may hold
    bool words;                       // the text is UTF-8 that may hold spaces, a name; else one
                                      // word of printable ASCII, an address
};

static const SettingRow setting_table[] = {
    {"music_volume", &Settings::music_volume, 0, 128, nullptr, 0, false},
    {"site", nullptr, 0, 0, &Settings::site, 2000, false},
    {"board", nullptr, 0, 0, &Settings::board, 2000, false},
    {"player", nullptr, 0, 0, &Settings::player, 20, true},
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

// An address: printable ASCII with no space, within its length.
static bool word_value(const std::string& value, size_t longest) {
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

size_t text_characters(const std::string& text) {
    size_t count = 0;
    for (size_t at = 0; at < text.size();) {
        unsigned char c = (unsigned char)text[at];
        size_t n = c < 0x80 ? 1 : (c & 0xe0) == 0xc0 ? 2 : (c & 0xf0) == 0xe0 ? 3 : (c & 0xf8) == 0xf0 ? 4 : 0;
        if (n == 0 || at + n > text.size()) return SIZE_MAX;
        uint32_t point = n == 1 ? c : c & (0x7f >> n);
        for (size_t i = 1; i < n; i++) {
            unsigned char more = (unsigned char)text[at + i];
            if ((more & 0xc0) != 0x80) return SIZE_MAX;
            point = point << 6 | (more & 0x3f);
        }
        // Overlong forms, surrogates and what lies past Unicode are no text.
        static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < least[n] || (point >= 0xd800 && point <= 0xdfff) || point > 0x10ffff) return SIZE_MAX;
        // Controls, line and paragraph separators and the marks that turn text around on screen.
        if (point < 0x20 || (point >= 0x7f && point < 0xa0) || point == 0x2028 || point == 0x2029 ||
            (point >= 0x202a && point <= 0x202e) || (point >= 0x2066 && point <= 0x2069) || point == 0x200e ||
            point == 0x200f)
            return SIZE_MAX;
        count++;
        at += n;
    }
    return count;
}

// A value as a line may show it: text that is not text the game takes has every byte outside
// printable ASCII shown as '?', so that it cannot move the terminal about.
static std::string shown(const std::string& value) {
    if (text_characters(value) != SIZE_MAX) return value;
    std::string out = value;
    for (char& c : out)
        if (c < ' ' || c > '~') c = '?';
    return out;
}

// A name: UTF-8 text as the world's table takes it, with no space at either end.
static bool name_value(const std::string& value, size_t longest) {
    if (value.empty() || value.front() == ' ' || value.back() == ' ') return false;
    return text_characters(value) <= longest;
}

bool settings_read(const std::string& text, Settings* settings, std::string* why, std::string* passed_over) {
    std::vector<std::string> lines;
    if (!keep_lines(text, VERSION_LINE, &lines, why)) return false;
    Settings read = *settings;
    read.keys.clear();
    for (size_t n = 0; n < lines.size(); n++) {
        const std::string& line = lines[n];
        std::string line_name = "line " + std::to_string(n + 2);
        size_t space = line.find(' ');
        if (space == std::string::npos || space == 0) {
            if (passed_over) *passed_over += line_name + ": not a setting\n";
            continue;
        }
        std::string name = line.substr(0, space), value = line.substr(space + 1);
        // A race's key: what it says is the shell's to judge, which knows the keys' names.
        if (name == "key") {
            if (key_value(value) && read.keys.size() < SETTINGS_KEYS_MAX)
                read.keys.push_back(value);
            else if (passed_over)
                *passed_over += line_name + ": key can't be '" + shown(value) + "'\n";
            continue;
        }
        for (const SettingRow& row : setting_table) {
            if (name != row.name) continue;
            bool taken = false;
            if (row.text) {
                taken = row.words ? name_value(value, row.longest) : word_value(value, row.longest);
                if (taken) read.*row.text = value;
            } else if (!value.empty() && value.size() <= 6 && value.find_first_not_of("0123456789") == std::string::npos) {
                int32_t v = (int32_t)strtol(value.c_str(), nullptr, 10);
                taken = v >= row.lowest && v <= row.highest;
                if (taken) read.*row.variable = v;
            }
            if (!taken && passed_over) *passed_over += line_name + ": " + name + " can't be '" + shown(value) + "'\n";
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
    std::string passed_over;
    if (found == KEPT_READ && !settings_read(text, settings, &why, &passed_over)) {
        keep_refuse(path, why, lock >= 0, trouble);
        found = KEPT_BAD;
    }
    // A setting the game cannot take costs that setting alone.
    for (size_t at = 0; at < passed_over.size();) {
        size_t feed = passed_over.find('\n', at);
        *trouble += path + ", " + passed_over.substr(at, feed - at) + ": passed over\n";
        at = feed + 1;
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
