// The settings kept from one run to the next, as one table: each row a name in the file, the
// variable it sets, and the values it may take: the music's volume, whose 0 is mute, and the
// address of the page that the game's links open, and the world's table with the player's name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The settings, with their values at a first start.
struct Settings {
    int32_t music_volume;  // 0 (muted) to 128; 64 until the player changes it
    std::string site;      // the page's address, for links to a game; empty until set
    std::string board;     // the world's table's address, where daily games are posted; empty: none
    std::string player;    // the name daily games are posted under, UTF-8; empty: none
    std::vector<std::string> keys;  // each `key` line's value, "PLAYER ACTION KEY NAME", in order
};

// The most `key` lines a settings file holds, and the longest value of one.
constexpr size_t SETTINGS_KEYS_MAX = 64;
constexpr size_t SETTINGS_KEY_LONGEST = 64;

// The settings of a first start, as the game has always started.
Settings settings_default();

// The settings as the text of their file.
std::string settings_write(const Settings* settings);

// Reads the text of a settings file onto `settings`; names it does not know are passed over, and
// so is a line it cannot take (not a setting, or a value its setting cannot take), each named
// in a line of `passed_over` when given. False with the reason in `why`, leaving `settings` as
// they were, only when the text is not a settings file of this version.
bool settings_read(const std::string& text, Settings* settings, std::string* why, std::string* passed_over = nullptr);

// The characters of UTF-8 text as the world's table counts them, one a code point; SIZE_MAX when
// it is not UTF-8 or holds a control character or a mark that turns text around.
size_t text_characters(const std::string& text);

// Reads the settings file at `path` onto `settings`, under the file's lock; gives back what was
// found, KEPT_READ when it held settings (see files.h). A missing file is said nothing of; one
// that is no settings file is set aside, and an unreadable one left as it is, with a line added
// to `trouble`; each line passed over adds a line naming it.
int settings_load(const std::string& path, Settings* settings, std::string* trouble);

// Writes the settings to the file at `path`, under its lock; false with `why` when it could not.
bool settings_keep(const std::string& path, const Settings* settings, std::string* why);
