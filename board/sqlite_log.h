// A way for SQLite's one writer to write its log in a few writes a commit, not two a page.
#pragma once

// The name of a SQLite file system that holds back the writes to a database's write-ahead log
// and writes them at once when SQLite asks for a flush; null when SQLite could not take it.
// A flush at a commit (SQLITE_SYNC_NORMAL) only writes: the connection's owner flushes the
// log's file itself before it answers for the commit. A flush asked with SQLITE_SYNC_FULL
// (the log's header and checkpoints, with PRAGMA checkpoint_fullfsync) reaches the disk.
const char* sqlite_held_log();
