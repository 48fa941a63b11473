// Where the files a player keeps live, and how they are read and written: whole, atomically,
// under a lock, only ever regular files inside the game's folders, and a file that is not one
// of ours set aside rather than written over. Every function says what went wrong, in `why` or
// as lines added to `trouble`, and leaves the telling to the shell.
#pragma once

#include <string>
#include <vector>

// The game's folder under an XDG base directory: $VARIABLE/murvo/ when the variable holds an
// absolute path, else $HOME/FALLBACK/murvo/; empty when neither gives one.
std::string keep_folder(const char* variable, const char* fallback);

// What reading a kept file found.
enum : int {
    KEPT_READ = 0,        // the file was read whole into `text`
    KEPT_MISSING = 1,     // there is no such file: a first start
    KEPT_BAD = 2,         // something is there that is no file to read: not a regular file (a
                          // FIFO, a device, a socket, a folder, a symbolic link) or too long
    KEPT_UNREADABLE = 3,  // a file is there but could not be opened or read just now (no
                          // permission, a failing disk, no descriptor free): see `why`
};

// Reads the whole of a file the player named, such as a replay, of at most `limit` bytes.
// Nothing but a regular file is opened, never waiting (a FIFO would block for good), and one
// longer than `limit` is refused before a byte of it is read.
int keep_read(const std::string& path, size_t limit, std::string* text, std::string* why);

// Writes `text` as the whole of `path`: a new temporary file of an unguessable name in the same
// folder, flushed to the disk, renamed over the old one. Makes the folder first, and removes the
// temporary files of `path` that processes which died while writing left behind; false with
// `why` on any failure, the old file untouched and no temporary file left.
bool keep_write(const std::string& path, const std::string& text, std::string* why);

// Moves whatever stands at `path` aside, to PATH.bad or, when that is taken, PATH.bad.2 and on,
// with a rename that never replaces a file already there; gives back the new name, or empty
// with `why`.
std::string keep_set_aside(const std::string& path, std::string* why);

// Splits the text of a kept file into its lines after the first, which must be `version_line`
// ("murvo-KIND N"); false with the reason in `why` when the text is empty, not ended by a line
// feed, of another kind or of another version. Line n of `lines` is line n + 2 of the file.
bool keep_lines(const std::string& text, const std::string& version_line, std::vector<std::string>* lines,
                std::string* why);

// Reads a kept file whole into `text` as keep_read does, but never through a symbolic link;
// gives back what it found. A bad one is set aside
// when `may_set_aside`, the caller holding the file's lock, and a line saying so is added to
// `trouble`; an unreadable one is left where it is, with a line saying why.
int keep_read_or_set_aside(const std::string& path, size_t limit, bool may_set_aside, std::string* text,
                           std::string* trouble);

// Sets aside a file that is no file of ours, `why` telling how, when `may_set_aside` (the caller
// holds its lock), else leaves it; a line saying which is added to `trouble`.
void keep_refuse(const std::string& path, const std::string& why, bool may_set_aside, std::string* trouble);

// What keep_lock gives back when it has no lock: another process held it for all the wait.
constexpr int KEEP_LOCK_BUSY = -2;

// Takes the lock, PATH.lock, that keeps two games from reading and writing one file at once,
// trying for `wait_ms` milliseconds at most (0: once). Gives back a handle for keep_unlock,
// KEEP_LOCK_BUSY, or -1 with `why` when the lock file cannot be made or opened.
int keep_lock(const std::string& path, int wait_ms, std::string* why);

// Lets the lock go.
void keep_unlock(int handle);
