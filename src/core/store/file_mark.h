#pragma once

#include "core/base/file_id.h"

#include <QByteArray>
#include <QString>

namespace sqlite {
class Connection;
}

// What tells the store file read from one written since by another program, the generation
// aside (which a program that knows nothing of it leaves alone): which file it is, and
// SQLite's own count of the writes to it.
struct FileMark
{
    bool known = false; // false: nothing was marked, and nothing is compared
    FileId id;
    // The header's file change counter (bytes 24-27), which every write transaction in
    // rollback mode advances.
    quint32 counter = 0;
    // A store in WAL mode leaves the counter alone: its log's header, size and time of change
    // stand for it.
    bool wal = false;
    QByteArray log;
};

// The mark of the store file at path, as the connection db has it open; within a
// transaction of the caller's, so that no other writer can commit meanwhile.
FileMark file_mark(sqlite::Connection &db, const QString &path);

// Why the store, marked now, is not the one marked as seen, in Arabic; empty when it is, or
// when seen is not known. A store read in rollback mode is compared within the write's
// transaction; one read in WAL mode as the write's connection opens, before its log is
// folded into the file.
QString changed_since(const FileMark &seen, const FileMark &now);

// The mark a store has after a write that found it as inside and committed.
FileMark after_write(const FileMark &inside);

// Who keeps the store at path open in WAL mode, as a message says it: each other process
// that has the file, its log or its shared memory open ("sqlite3 (العملية 4242)"), or,
// when none can be seen, what kind of program does so. In Arabic.
QString wal_holders_text(const QString &path);
