#pragma once

#include "core/store/sqlite.h"

#include <QString>

// What the store's own source files share (the store, its safety copies); nothing else
// includes it.
namespace store_files {

// The generation (PRAGMA user_version) counts up to this and starts again at 1.
inline constexpr int MAX_GENERATION = 0x7fffffff;

// The generation the open database holds.
int read_generation(sqlite::Connection &db);

// Whether there is a store at path worth reading or keeping: a file with content, or
// something else that is there (a folder) and will fail the reading.
bool has_content(const QString &path);

// Copies the database at source into a new file at target with the online backup API,
// inside a read transaction of the source: the snapshot is consistent even when another
// process writes, and a journal left by an interrupted save is rolled back first. A
// partial target is removed. Throws SqliteError (busy() when another program holds the
// source) or VelmoraError.
void copy_database(const QString &source, const QString &target, sqlite::OpenMode source_mode,
                   int busy_ms);

} // namespace store_files
