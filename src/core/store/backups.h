#pragma once

#include "core/store/store.h"

#include <QString>
#include <QStringList>

// Safety copies of the store of this environment (default_store()), kept in the folder "backups"
// beside it and named after the local time they were made: "pharmacy-20261218-143005.db", with
// "-2", "-3", ... for further copies made within the same second.

// The folder of the copies, beside db_path(). Not created.
QString backups_dir();

// Copies the store (a consistent snapshot, taken under SQLite's own locking) into the
// backups folder and removes the oldest copies beyond KEEP_BACKUPS. Returns the new copy's
// path, or empty text when there is no store yet (no file, or an empty one). Throws
// VelmoraError naming the copy when it cannot be made.
QString make_backup();

// Paths of the copies, newest first. Other files in the folder are not listed.
QStringList list_backups();

// Puts a copy in place of the store. The copy must be an SQLite database with a table
// "drugs"; the current store is kept as a safety copy of its own first. The store is never
// left half-written: the copy is put in place by renaming a complete file. Throws
// VelmoraError, and then the store is unchanged.
void restore_backup(const QString &copy);
