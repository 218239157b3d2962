#pragma once

#include <QString>
#include <QStringList>

// What makes a file's new content survive a power cut: its data synced before it is put
// in place, and the folder synced after the rename that puts it there (the rename itself
// lives in the folder). All throw VelmoraError with the path and the system's reason.

// Flushes a file's content to the disk.
void sync_file(const QString &path);

// Flushes a folder's entries (names created, renamed or removed in it) to the disk.
// A file system that cannot sync a folder (EINVAL) is taken as having nothing to sync.
void sync_folder(const QString &folder);

// sync_folder for removals, whose failure is not worth reporting: a removal lost to a
// power cut only brings the removed file back.
void sync_folder_quietly(const QString &folder);

// The file a write to path really changes: path itself, or, when path is a symbolic link
// (possibly to another link, possibly dangling), the file at the end of the links. Writing
// through a rename onto the link itself would replace the link by a file.
QString real_target(const QString &path);

// Whether writing to path would write inside folder (or onto folder itself), links on
// either side followed.
bool is_inside(const QString &path, const QString &folder);

// Puts the complete file temp in place of target in one step: syncs temp, renames it over
// the real file behind target (real_target) and syncs that file's folder. temp must be in
// the same folder as the real target. On failure temp is removed and target is unchanged.
void replace_file(const QString &temp, const QString &target);

// Removes the files in folder whose names match one of the wildcard patterns ("*.part"):
// temporary files left by a run that was interrupted before it could rename or remove
// them. Only call it while holding the store's lock, so that no other run is still
// writing them. Returns the names removed.
QStringList remove_stale_temporaries(const QString &folder, const QStringList &patterns);
