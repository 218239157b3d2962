/*
 * Passes every call on safety copies to the store default_store() gives at that moment, holding no
 * state.
 */
#include "core/store/backups.h"

#include "core/store/store.h"

QString backups_dir()
{
    return default_store().copies_dir();
}

QString make_backup()
{
    return default_store().make_copy();
}

QStringList list_backups()
{
    return default_store().list_copies();
}

void restore_backup(const QString &copy)
{
    default_store().restore_copy(copy);
}
