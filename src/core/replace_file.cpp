/*
 * Saves a file by having a callback write all of it under a temporary name beside the old one,
 * then renaming that into place. The old file is not touched before the rename, so a failed write
 * leaves it as it was.
 */
#include "core/replace_file.h"

#include "core/error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <filesystem>
#include <system_error>

using namespace Qt::StringLiterals;

void write_replacing(const QString &path, const std::function<void(const QString &)> &write)
{
    const QFileInfo chosen(path);
    // A link is followed here so that the rename replaces the file it points to and the link stays
    // a link.
    const QFileInfo target(chosen.isSymLink() ? chosen.symLinkTarget() : path);
    if (target.isDir())
        throw VelmoraError(u"المسار مجلد وليس ملفًا: %1"_s.arg(path));
    // Replacing by rename would get past a file the user may not write to.
    if (target.exists() && !target.isWritable())
        throw VelmoraError(u"لا يمكن الكتابة في الملف %1: الملف للقراءة فقط."_s.arg(
            QDir::toNativeSeparators(path)));

    // In the target's own folder, since a rename cannot cross file systems: stock.xlsx gives the
    // template .stock.xlsx.XXXXXX.
    QTemporaryFile temp(target.absoluteDir().filePath(u".%1.XXXXXX"_s.arg(target.fileName())));
    if (!temp.open())
        throw VelmoraError(u"تعذّر إنشاء ملف في المجلد %1: %2"_s.arg(
            QDir::toNativeSeparators(target.absolutePath()), temp.errorString()));
    const QString temp_path = temp.fileName();
    temp.close();

    write(temp_path);

    // The temporary file is private to its owner.
    const QFile::Permissions permissions =
        target.exists()
            ? QFile::permissions(target.filePath())
            : QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    QFile::setPermissions(temp_path, permissions);

    std::error_code error;
    std::filesystem::rename(QFileInfo(temp_path).filesystemAbsoluteFilePath(),
                            target.filesystemAbsoluteFilePath(), error);
    if (error)
        throw VelmoraError(u"تعذّر حفظ الملف %1: %2"_s.arg(QDir::toNativeSeparators(path),
                                                          QString::fromStdString(error.message())));
    // Only after the rename has worked: until then an exception, one from write() too, leaves temp
    // to delete its file.
    temp.setAutoRemove(false);
}
