// Kept files through POSIX calls: whole reads, writes by temporary file, flush and rename, a
// lock file beside the kept one, and setting aside by rename.
#include "files.h"

#include <errno.h>
#include <fcntl.h>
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

int keep_read(const std::string& path, size_t limit, std::string* text, std::string* why) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return KEPT_MISSING;
        *why = error_text("can't open", path);
        return KEPT_BAD;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *why = path + " is not a file";
        close(fd);
        return KEPT_BAD;
    }
    text->clear();
    char buffer[8192];
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            *why = error_text("can't read", path);
            close(fd);
            return KEPT_BAD;
        }
        if (got == 0) break;
        text->append(buffer, (size_t)got);
        if (text->size() > limit) {
            *why = path + " is too long";
            close(fd);
            return KEPT_BAD;
        }
    }
    close(fd);
    return KEPT_READ;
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

bool keep_write(const std::string& path, const std::string& text, std::string* why) {
    std::string folder = path.substr(0, path.rfind('/') + 1);
    if (folder.empty() || !make_folders(folder, why)) {
        if (folder.empty()) *why = "no folder to write " + path + " in";
        return false;
    }
    // A name of its own for each process, so that two games never write one temporary file.
    std::string temporary = path + ".tmp." + std::to_string((long)getpid());
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        *why = error_text("can't write", temporary);
        return false;
    }
    bool written = write_all(fd, text) && fsync(fd) == 0;
    if (!written) *why = error_text("can't write", temporary);
    if (close(fd) != 0 && written) {
        written = false;
        *why = error_text("can't write", temporary);
    }
    if (written && rename(temporary.c_str(), path.c_str()) != 0) {
        written = false;
        *why = error_text("can't replace", path);
    }
    if (!written) {
        unlink(temporary.c_str());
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

std::string keep_set_aside(const std::string& path, std::string* why) {
    for (int n = 1; n <= 99; n++) {
        std::string aside = path + ".bad" + (n == 1 ? std::string() : "." + std::to_string(n));
        struct stat st;
        if (lstat(aside.c_str(), &st) == 0) continue;
        if (rename(path.c_str(), aside.c_str()) == 0) return aside;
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

void keep_refuse(const std::string& path, const std::string& why, std::string* trouble) {
    std::string failed;
    std::string aside = keep_set_aside(path, &failed);
    if (aside.empty())
        *trouble += path + " can't be read (" + why + "), and can't be moved aside: " + failed + "\n";
    else
        *trouble += path + " can't be read (" + why + "); moved aside to " + aside + "\n";
}

bool keep_read_or_set_aside(const std::string& path, size_t limit, std::string* text, std::string* trouble) {
    std::string why;
    int found = path.empty() ? KEPT_MISSING : keep_read(path, limit, text, &why);
    if (found == KEPT_BAD) keep_refuse(path, why, trouble);
    return found == KEPT_READ;
}

int keep_lock(const std::string& path, std::string* why) {
    std::string folder = path.substr(0, path.rfind('/') + 1);
    if (folder.empty() || !make_folders(folder, why)) {
        if (folder.empty()) *why = "no folder to lock " + path + " in";
        return -1;
    }
    std::string name = path + ".lock";
    int fd = open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        *why = error_text("can't open", name);
        return -1;
    }
    // Another game holds it only while it reads and writes a small file: a second at most.
    for (int tries = 0; tries < 200; tries++) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
        if (errno != EWOULDBLOCK && errno != EINTR) break;
        struct timespec pause = {0, 5 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    *why = error_text("can't lock", name);
    close(fd);
    return -1;
}

void keep_unlock(int handle) {
    if (handle < 0) return;
    flock(handle, LOCK_UN);
    close(handle);
}
