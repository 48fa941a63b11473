// Where the files a player keeps live, and how they are read and written: whole, atomically,
// under a lock, and a file that cannot be read set aside rather than written over. Every
// function says what went wrong, in `why` or as lines added to `trouble`, and leaves the
// telling to the shell.
#pragma once

#include <string>
#include <vector>

// The game's folder under an XDG base directory: $VARIABLE/murvo/ when the variable holds an
// absolute path, else $HOME/FALLBACK/murvo/; empty when neither gives one.
std::string keep_folder(const char* variable, const char* fallback);

// What reading a kept file found.
enum : int {
    KEPT_READ = 0,     // the file was read whole into `text`
    KEPT_MISSING = 1,  // there is no such file: a first start
    KEPT_BAD = 2,      // something is there that cannot be read as a file: see `why`
};

// Reads the whole of a kept file, of at most `limit` bytes; one longer is KEPT_BAD.
int keep_read(const std::string& path, size_t limit, std::string* text, std::string* why);

// Writes `text` as the whole of `path`: a temporary file in the same folder, flushed to the
// disk, renamed over the old one. Makes the folder first; false with `why` on any failure, the
// old file untouched.
bool keep_write(const std::string& path, const std::string& text, std::string* why);

// Moves an unreadable file (or whatever stands in its place) aside, to PATH.bad or, when that
// is taken, PATH.bad.2 and on; gives back the new name, or empty with `why`.
std::string keep_set_aside(const std::string& path, std::string* why);

// Splits the text of a kept file into its lines after the first, which must be `version_line`
// ("murvo-KIND N"); false with the reason in `why` when the text is empty, not ended by a line
// feed, of another kind or of another version. Line n of `lines` is line n + 2 of the file.
bool keep_lines(const std::string& text, const std::string& version_line, std::vector<std::string>* lines,
                std::string* why);

// Reads a kept file whole into `text`, true when it did; a file missing is false with nothing
// said, and one that cannot be read is set aside, with a line saying so added to `trouble`.
bool keep_read_or_set_aside(const std::string& path, size_t limit, std::string* text, std::string* trouble);

// Sets aside a file that was read but is no file of ours, `why` telling how; a line saying so
// is added to `trouble`.
void keep_refuse(const std::string& path, const std::string& why, std::string* trouble);

// Takes the lock that keeps two games from writing one file at once, waiting a moment at most;
// gives back a handle for keep_unlock, or -1 with `why`.
int keep_lock(const std::string& path, std::string* why);

// Lets the lock go.
void keep_unlock(int handle);
