// Kept files through POSIX calls: whole reads of regular files only, writes by a temporary
// file of its own, flush and rename, a lock file beside the kept one, and setting aside by a
// rename that never replaces.
#include "files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

std::string keep_folder(const char* variable, const char* fallback) {
    const char* base = getenv(variable);
    if (base && base[0] == '/') return std::string(base) + "/murvo/";
    const char* home = getenv("HOME");
    if (!home || home[0] != '/') return std::string();
    return std::string(home) + "/" + fallback + "/murvo/";
}

static std::string error_text(const char* what, const std::string& path) {
    return std::string(what) + " " + path + ": " + strerror(errno);
}

// What a stat says of a kept file that is not a regular one, or null when it is one.
static const char* not_a_file(const struct stat& st) {
    if (S_ISREG(st.st_mode)) return nullptr;
    return S_ISLNK(st.st_mode) ? "a symbolic link, never followed" : "not a regular file";
}

// keep_read, for a file the game keeps (never through a symbolic link) or one the player named.
static int read_file(const std::string& path, size_t limit, bool follow, std::string* text, std::string* why) {
    // Looked at before it is opened, so that no device is ever opened; and after, through the
    // descriptor, for what may have taken its place in between.
    struct stat st;
    if ((follow ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0) {
        if (errno == ENOENT) return KEPT_MISSING;
        *why = error_text("can't look at", path);
        return errno == ENOTDIR ? KEPT_MISSING : KEPT_UNREADABLE;
    }
    if (const char* what = not_a_file(st)) {
        *why = what;
        return KEPT_BAD;
    }
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        if (errno == ENOENT) return KEPT_MISSING;
        if (errno == ELOOP || errno == ENXIO) {
            *why = errno == ELOOP ? "a symbolic link, never followed" : "not a regular file";
            return KEPT_BAD;
        }
        *why = error_text("can't open", path);
        return KEPT_UNREADABLE;
    }
    int found = KEPT_READ;
    if (fstat(fd, &st) != 0) {
        *why = error_text("can't look at", path);
        found = KEPT_UNREADABLE;
    } else if (const char* what = not_a_file(st)) {
        *why = what;
        found = KEPT_BAD;
    } else if ((unsigned long long)st.st_size > limit) {
        *why = "too long: " + std::to_string((long long)st.st_size) + " bytes, more than " + std::to_string(limit);
        found = KEPT_BAD;
    }
    text->clear();
    if (found == KEPT_READ) text->reserve((size_t)st.st_size);
    char buffer[8192];
    while (found == KEPT_READ) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            *why = error_text("can't read", path);
            found = KEPT_UNREADABLE;
        } else if (got == 0) {
            break;
        } else if (text->size() + (size_t)got > limit) {
            // It grew while it was read.
            *why = "too long: more than " + std::to_string(limit) + " bytes";
            found = KEPT_BAD;
        } else {
            text->append(buffer, (size_t)got);
        }
    }
    if (found != KEPT_READ) text->clear();
    close(fd);
    return found;
}

int keep_read(const std::string& path, size_t limit, std::string* text, std::string* why) {
    return read_file(path, limit, true, text, why);
}

// Makes each folder of the path that is missing.
static bool make_folders(const std::string& folder, std::string* why) {
    for (size_t at = 1; at <= folder.size(); at++) {
        if (at < folder.size() && folder[at] != '/') continue;
        std::string part = folder.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            *why = error_text("can't make", part);
            return false;
        }
    }
    return true;
}

static bool write_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t put = write(fd, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += (size_t)put;
    }
    return true;
}

// Removes the temporary files of NAME in `folder` whose writer is dead: NAME.tmp.PID.* where no
// process PID lives. A game killed while it wrote leaves one; a live game's is its own business.
static void remove_leftovers(const std::string& folder, const std::string& name) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    std::string prefix = name + ".tmp.";
    while (struct dirent* entry = readdir(dir)) {
        const char* at = entry->d_name;
        if (strncmp(at, prefix.c_str(), prefix.size()) != 0) continue;
        char* end = nullptr;
        long pid = strtol(at + prefix.size(), &end, 10);
        if (end == at + prefix.size() || (*end != '\0' && *end != '.') || pid <= 0 || pid == (long)getpid()) continue;
        if (kill((pid_t)pid, 0) == 0 || errno != ESRCH) continue;
        unlinkat(dirfd(dir), at, 0);
    }
    closedir(dir);
}

bool keep_write(const std::string& path, const std::string& text, std::string* why) {
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    if (folder.empty() || !make_folders(folder, why)) {
        if (folder.empty()) *why = "no folder to write " + path + " in";
        return false;
    }
    remove_leftovers(folder, path.substr(slash + 1));
    // A name of its own that nobody can make beforehand: the process's id, for telling a dead
    // writer's leftovers, and six random letters; made new (O_EXCL), so never a file or a
    // symbolic link that was there.
    std::string pattern = path + ".tmp." + std::to_string((long)getpid()) + ".XXXXXX";
    std::vector<char> temporary(pattern.begin(), pattern.end());
    temporary.push_back('\0');
    int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        *why = error_text("can't write", pattern);
        return false;
    }
    const char* made = temporary.data();
    bool written = write_all(fd, text) && fsync(fd) == 0;
    if (!written) *why = error_text("can't write", made);
    if (close(fd) != 0 && written) {
        written = false;
        *why = error_text("can't write", made);
    }
    if (written && rename(made, path.c_str()) != 0) {
        written = false;
        *why = error_text("can't replace", path);
    }
    if (!written) {
        unlink(made);
        return false;
    }
    // The rename itself reaches the disk once the folder is flushed.
    int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

// Moves `from` to `to` unless something is already at `to`: 0, or -1 with errno, EEXIST when
// the name is taken.
static int move_unless_taken(const char* from, const char* to) {
#ifdef RENAME_NOREPLACE
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
#endif
    // A filesystem that cannot rename so: a second name, which link never takes from another
    // file, and then the first let go.
    if (link(from, to) == 0) return unlink(from) == 0 || errno == ENOENT ? 0 : -1;
    if (errno != EPERM && errno != ENOSYS && errno != EOPNOTSUPP) return -1;
    // Nor links (a folder, a FAT disk, the browser's storage, where one process alone writes).
    struct stat st;
    if (lstat(to, &st) == 0) {
        errno = EEXIST;
        return -1;
    }
    return rename(from, to);
}

std::string keep_set_aside(const std::string& path, std::string* why) {
    for (int n = 1; n <= 99; n++) {
        std::string aside = path + ".bad" + (n == 1 ? std::string() : "." + std::to_string(n));
        if (move_unless_taken(path.c_str(), aside.c_str()) == 0) return aside;
        if (errno == EEXIST || errno == ENOTEMPTY) continue;
        *why = error_text("can't move aside", path);
        return std::string();
    }
    *why = "no free name to move " + path + " aside to";
    return std::string();
}

bool keep_lines(const std::string& text, const std::string& version_line, std::vector<std::string>* lines,
                std::string* why) {
    lines->clear();
    if (text.empty()) {
        *why = "the file is empty";
        return false;
    }
    if (text.back() != '\n') {
        *why = "the file is cut short";
        return false;
    }
    size_t feed = text.find('\n'), kind = version_line.rfind(' ') + 1;
    std::string first = text.substr(0, feed);
    if (first.compare(0, kind, version_line, 0, kind) != 0) {
        *why = "line 1: not a " + version_line.substr(0, kind - 1) + " file";
        return false;
    }
    if (first != version_line) {
        *why = "line 1: " + first + ", another version than " + version_line;
        return false;
    }
    for (size_t at = feed + 1; at < text.size(); at = feed + 1) {
        feed = text.find('\n', at);
        lines->push_back(text.substr(at, feed - at));
    }
    return true;
}

void keep_refuse(const std::string& path, const std::string& why, bool may_set_aside, std::string* trouble) {
    std::string failed, aside;
    if (!may_set_aside)
        *trouble += path + " can't be read (" + why + "); left where it is, as its lock could not be had\n";
    else if ((aside = keep_set_aside(path, &failed)).empty())
        *trouble += path + " can't be read (" + why + "), and can't be moved aside: " + failed + "\n";
    else
        *trouble += path + " can't be read (" + why + "); moved aside to " + aside + "\n";
}

int keep_read_or_set_aside(const std::string& path, size_t limit, bool may_set_aside, std::string* text,
                           std::string* trouble) {
    std::string why;
    int found = path.empty() ? KEPT_MISSING : read_file(path, limit, false, text, &why);
    if (found == KEPT_BAD) keep_refuse(path, why, may_set_aside, trouble);
    if (found == KEPT_UNREADABLE)
        *trouble += path + " can't be read (" + why + "); left as it is, and this run keeps nothing in it\n";
    return found;
}

int keep_lock(const std::string& path, int wait_ms, std::string* why) {
    std::string folder = path.substr(0, path.rfind('/') + 1);
    if (folder.empty() || !make_folders(folder, why)) {
        if (folder.empty()) *why = "no folder to lock " + path + " in";
        return -1;
    }
    std::string name = path + ".lock";
    int fd = -1;
    for (int tries = 0; tries < 3; tries++) {
        fd = open(name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        struct stat st;
        bool odd = fd < 0 ? errno == ELOOP || errno == EISDIR : fstat(fd, &st) != 0 || !S_ISREG(st.st_mode);
        if (!odd) break;
        if (fd >= 0) close(fd);
        fd = -1;
        // A lock that is no file of ours, such as a symbolic link out of the folder, is set
        // aside and made anew, never followed.
        if (keep_set_aside(name, why).empty()) return -1;
    }
    if (fd < 0) {
        *why = error_text("can't open", name);
        return -1;
    }
    struct timespec began;
    clock_gettime(CLOCK_MONOTONIC, &began);
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
        if (errno != EWOULDBLOCK && errno != EINTR) {
            *why = error_text("can't lock", name);
            close(fd);
            return -1;
        }
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long waited = (long)(now.tv_sec - began.tv_sec) * 1000 + (now.tv_nsec - began.tv_nsec) / 1000000;
        if (waited >= wait_ms) break;
        struct timespec pause = {0, 5 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    close(fd);
    *why = name + " is held by another game";
    return KEEP_LOCK_BUSY;
}

void keep_unlock(int handle) {
    if (handle < 0) return;
    flock(handle, LOCK_UN);
    close(handle);
}
