// The held log: a SQLite file system that gathers the writer's writes to the write-ahead log.
// SQLite writes each page of a commit to the log in two writes (its frame's header, then the
// page), some ten a post; each write is a call into the kernel that walks the page cache.
// Gathered, a batch's frames go in writes of up to 96 KB, before SQLite lets readers see the
// commit.
#include "board/sqlite_log.h"

#include <sqlite3.h>

#include <cstring>

namespace {

// The most bytes held back: past it, what is held is written and holding starts again. SQLite's
// own file system writes at most 128 KB a call (it takes the length's low 17 bits), so what is
// held goes in one.
constexpr int HELD_MOST = 96 * 1024;

// A log file as SQLite sees it: our methods, then the real file just after.
struct LogFile {
    sqlite3_file file;      // what SQLite calls: log_methods
    sqlite3_file* real;     // SQLite's own file, in the bytes after this
    unsigned char* held;    // the writes not yet made, one run of bytes
    sqlite3_int64 held_at;  // where in the file they go
    int held_bytes;         // how many
};

sqlite3_vfs* real_vfs;  // SQLite's own file system, which the held log wraps

LogFile* log_of(sqlite3_file* file) { return reinterpret_cast<LogFile*>(file); }

// Writes what is held. On a failure it is dropped: SQLite fails the commit that wrote it, and
// writes those frames again at the next.
int write_held(LogFile* f) {
    if (f->held_bytes == 0) return SQLITE_OK;
    int bytes = f->held_bytes;
    f->held_bytes = 0;
    return f->real->pMethods->xWrite(f->real, f->held, bytes, f->held_at);
}

int log_close(sqlite3_file* file) {
    LogFile* f = log_of(file);
    int written = write_held(f);
    sqlite3_free(f->held);
    f->held = nullptr;
    int closed = f->real->pMethods->xClose(f->real);
    return written != SQLITE_OK ? written : closed;
}

// A read of bytes still held writes them first, so that the file answers it.
int log_read(sqlite3_file* file, void* into, int amount, sqlite3_int64 at) {
    LogFile* f = log_of(file);
    if (f->held_bytes > 0 && at < f->held_at + f->held_bytes && at + amount > f->held_at) {
        int rc = write_held(f);
        if (rc != SQLITE_OK) return rc;
    }
    return f->real->pMethods->xRead(f->real, into, amount, at);
}

// A write just after what is held is held with it; any other is made after what is held, so
// that the file sees the writes in SQLite's order.
int log_write(sqlite3_file* file, const void* from, int amount, sqlite3_int64 at) {
    LogFile* f = log_of(file);
    if (f->held_bytes > 0 && at == f->held_at + f->held_bytes && f->held_bytes + amount <= HELD_MOST) {
        memcpy(f->held + f->held_bytes, from, amount);
        f->held_bytes += amount;
        return SQLITE_OK;
    }
    int rc = write_held(f);
    if (rc != SQLITE_OK) return rc;
    if (!f->held) f->held = static_cast<unsigned char*>(sqlite3_malloc(HELD_MOST));
    if (!f->held || amount > HELD_MOST) return f->real->pMethods->xWrite(f->real, from, amount, at);
    memcpy(f->held, from, amount);
    f->held_at = at;
    f->held_bytes = amount;
    return SQLITE_OK;
}

int log_truncate(sqlite3_file* file, sqlite3_int64 size) {
    LogFile* f = log_of(file);
    int rc = write_held(f);
    return rc != SQLITE_OK ? rc : f->real->pMethods->xTruncate(f->real, size);
}

// A commit's flush writes what is held, before SQLite lets readers see the commit; the board's
// syncer takes it to the disk. Any other flush reaches the disk here.
int log_sync(sqlite3_file* file, int flags) {
    LogFile* f = log_of(file);
    int rc = write_held(f);
    if (rc != SQLITE_OK || (flags & 0x0f) != SQLITE_SYNC_FULL) return rc;
    return f->real->pMethods->xSync(f->real, flags);
}

int log_size(sqlite3_file* file, sqlite3_int64* size) {
    LogFile* f = log_of(file);
    int rc = write_held(f);
    return rc != SQLITE_OK ? rc : f->real->pMethods->xFileSize(f->real, size);
}

int log_lock(sqlite3_file* file, int lock) { return log_of(file)->real->pMethods->xLock(log_of(file)->real, lock); }
int log_unlock(sqlite3_file* file, int lock) {
    return log_of(file)->real->pMethods->xUnlock(log_of(file)->real, lock);
}
int log_reserved(sqlite3_file* file, int* out) {
    return log_of(file)->real->pMethods->xCheckReservedLock(log_of(file)->real, out);
}
int log_control(sqlite3_file* file, int op, void* arg) {
    return log_of(file)->real->pMethods->xFileControl(log_of(file)->real, op, arg);
}
int log_sector(sqlite3_file* file) { return log_of(file)->real->pMethods->xSectorSize(log_of(file)->real); }
int log_device(sqlite3_file* file) {
    return log_of(file)->real->pMethods->xDeviceCharacteristics(log_of(file)->real);
}

// The log needs no shared memory and no mapping: those are the database file's.
const sqlite3_io_methods log_methods = {
    1,           log_close,   log_read,     log_write,   log_truncate, log_sync,   log_size,
    log_lock,    log_unlock,  log_reserved, log_control, log_sector,   log_device,
    nullptr,     nullptr,     nullptr,      nullptr,     nullptr,      nullptr};

// Every file but the log is the real file system's own.
int open_file(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* out_flags) {
    if (!(flags & SQLITE_OPEN_WAL)) return real_vfs->xOpen(real_vfs, name, file, flags, out_flags);
    LogFile* f = log_of(file);
    f->real = reinterpret_cast<sqlite3_file*>(f + 1);
    f->held = nullptr;
    f->held_at = 0;
    f->held_bytes = 0;
    int rc = real_vfs->xOpen(real_vfs, name, f->real, flags, out_flags);
    f->file.pMethods = rc == SQLITE_OK ? &log_methods : nullptr;
    return rc;
}

}  // namespace

const char* sqlite_held_log() {
    static sqlite3_vfs vfs;
    static const bool registered = [] {
        real_vfs = sqlite3_vfs_find(nullptr);
        if (!real_vfs) return false;
        vfs = *real_vfs;  // the rest works as the real one's, whose data it keeps
        vfs.pNext = nullptr;
        vfs.zName = "murvo-held-log";
        vfs.szOsFile = static_cast<int>(sizeof(LogFile)) + real_vfs->szOsFile;
        vfs.xOpen = open_file;
        return sqlite3_vfs_register(&vfs, 0) == SQLITE_OK;
    }();
    return registered ? vfs.zName : nullptr;
}
