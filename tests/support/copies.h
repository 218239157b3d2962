#pragma once

#include "core/store/storage.h"
#include "core/store/store.h"

#include <QString>
#include <QStringList>

// The safety copies of the local store of the test's environment, each call through a store
// of its own, as a command of the companion opens it.
inline QString backups_dir()
{
    return SqliteStore(db_path()).copies_dir();
}

inline QString make_backup()
{
    return SqliteStore(db_path()).make_copy();
}

inline QStringList list_backups()
{
    return SqliteStore(db_path()).list_copies();
}

inline void restore_backup(const QString &copy)
{
    SqliteStore(db_path()).restore_copy(copy);
}
