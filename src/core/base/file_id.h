#pragma once

#include <QString>

#include <optional>

// Which file a path names, whatever path leads to it (a symbolic link, a bind mount of its
// folder, a hard link): its device and inode.
struct FileId
{
    quint64 device = 0;
    quint64 inode = 0;
    bool operator==(const FileId &) const = default;
};

// The file at path, links followed; nothing when there is none.
std::optional<FileId> file_id(const QString &path);

// Whether path is folder itself or lies in it or below it, by the identity of the folders on
// the way up rather than by their names: another path to the same folder is inside too.
bool inside_by_identity(const QString &path, const QString &folder);
