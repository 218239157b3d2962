#include "core/base/replace_file.h"

#include "core/base/durable.h"
#include "core/base/error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

// The permissions a program's new file gets: read and write for all, less the umask.
QFile::Permissions new_file_permissions()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const mode_t mode = 0666 & ~mask;
    QFile::Permissions p;
    const std::pair<mode_t, QFile::Permission> bits[] = {
        {S_IRUSR, QFile::ReadOwner},  {S_IWUSR, QFile::WriteOwner}, {S_IRGRP, QFile::ReadGroup},
        {S_IWGRP, QFile::WriteGroup}, {S_IROTH, QFile::ReadOther},  {S_IWOTH, QFile::WriteOther}};
    for (const auto &[bit, permission] : bits) {
        if (mode & bit)
            p |= permission;
    }
    return p;
}

} // namespace

void write_replacing(const QString &path, const std::function<void(const QString &)> &write)
{
    const QFileInfo target(real_target(path));
    if (target.isDir())
        throw VelmoraError(u"المسار مجلد وليس ملفًا: %1"_s.arg(path));
    // Replacing by rename would get past a file the user may not write to.
    if (target.exists() && !target.isWritable())
        throw VelmoraError(u"لا يمكن الكتابة في الملف %1: الملف للقراءة فقط."_s.arg(
            QDir::toNativeSeparators(path)));

    QTemporaryFile temp(target.absoluteDir().filePath(u".%1.XXXXXX"_s.arg(target.fileName())));
    if (!temp.open())
        throw VelmoraError(u"تعذّر إنشاء ملف في المجلد %1: %2"_s.arg(
            QDir::toNativeSeparators(target.absolutePath()), temp.errorString()));
    const QString temp_path = temp.fileName();
    temp.close();

    write(temp_path);

    // The temporary file is private to its owner; the document gets the permissions of the
    // file it replaces, or those the user's umask gives a new file.
    const QFile::Permissions permissions =
        target.exists() ? QFile::permissions(target.filePath()) : new_file_permissions();
    QFile::setPermissions(temp_path, permissions);

    // From here replace_file removes the temporary file itself if it cannot be put in place.
    temp.setAutoRemove(false);
    replace_file(temp_path, target.absoluteFilePath());
}
