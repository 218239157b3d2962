#include "core/base/file_id.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

std::optional<FileId> file_id(const QString &path)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return FileId{quint64(info.st_dev), quint64(info.st_ino)};
}

bool inside_by_identity(const QString &path, const QString &folder)
{
    const std::optional<FileId> outer = file_id(folder);
    if (!outer)
        return false;
    // Up from path by its own names (".." cleaned away first): each existing folder on the way
    // is compared with folder.
    QString current = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    for (int depth = 0; depth < 4096; ++depth) {
        if (file_id(current) == outer)
            return true;
        const QString parent = QFileInfo(current).path();
        if (parent == current)
            return false;
        current = parent;
    }
    return false;
}
