/*
 * Replaces files so that the change lasts through a power cut: a finished temporary is flushed to
 * disk, renamed over its target, and then the target's folder is flushed to keep the new name.
 * Links are followed first, so the file behind a link is replaced and not the link. The same walk
 * lets paths be compared by their real place. Failures are thrown as VelmoraError with the
 * system's reason, except where a caller asks for a quiet flush.
 */
#include "core/base/durable.h"

#include "core/base/error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

[[noreturn]] void fail(const QString &what, const QString &path, int error)
{
    throw VelmoraError(what + u" "_s + path + u": "_s +
                       QString::fromLocal8Bit(std::strerror(error)));
}

void sync_path(const QString &path, int flags, bool folder)
{
    int fd;
    do {
        fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        fail(u"تعذّر فتح"_s, path, errno);
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    // Saved at once, because close may change errno.
    const int error = errno;
    ::close(fd);
    // Some file systems can't flush a folder and answer EINVAL; that is accepted for folders but
    // not for files.
    if (rc != 0 && !(folder && error == EINVAL))
        fail(u"تعذّر حفظ ما كُتب على القرص في"_s, path, error);
}

} // namespace

void sync_file(const QString &path)
{
    sync_path(path, O_RDONLY, false);
}

void sync_folder(const QString &folder)
{
    sync_path(folder.isEmpty() ? u"."_s : folder, O_RDONLY | O_DIRECTORY, true);
}

void sync_folder_quietly(const QString &folder)
{
    try {
        sync_folder(folder);
    } catch (const VelmoraError &) {
    }
}

QString real_target(const QString &path)
{
    QString current = path;
    // A loop of links ends the walk; the rename then fails with the system's reason.
    for (int hops = 0; hops < 40; ++hops) {
        const QFileInfo info(current);
        if (!info.isSymLink())
            return current;
        // symLinkTarget is absolute, also for a relative link and for a dangling one.
        current = info.symLinkTarget();
    }
    return current;
}

namespace {

// The absolute path with every link and ".." of its existing part resolved.
QString resolved(const QString &path)
{
    const QFileInfo info(real_target(path));
    const QString canonical = info.canonicalFilePath();
    if (!canonical.isEmpty())
        return canonical;
    // A file that does not exist yet has no canonical path, so its parent is resolved instead:
    // with /link pointing to /data, a new /link/a.db becomes /data/a.db.
    const QString parent = QFileInfo(info.absolutePath()).canonicalFilePath();
    return parent.isEmpty() ? info.absoluteFilePath() : parent + u'/' + info.fileName();
}

} // namespace

bool is_inside(const QString &path, const QString &folder)
{
    const QString inner = resolved(path);
    const QString outer = resolved(folder);
    // The added slash keeps /data/backups2 from counting as inside /data/backups.
    return inner == outer || inner.startsWith(outer + u'/');
}

// The temporary must be on the target's file system, since rename can't cross to another. It is
// gone afterwards, whether renamed or removed on failure.
void replace_file(const QString &temp, const QString &target)
{
    const QString real = real_target(target);
    try {
        sync_file(temp);
        if (std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(real).constData()) !=
            0)
            fail(u"تعذّر وضع الملف مكان"_s, real, errno);
    } catch (...) {
        QFile::remove(temp);
        throw;
    }
    // If this throws, the target has already been replaced.
    sync_folder(QFileInfo(real).absolutePath());
}

QStringList remove_stale_temporaries(const QString &folder, const QStringList &patterns)
{
    QStringList removed;
    QDir dir(folder);
    for (const QString &name : dir.entryList(patterns, QDir::Files | QDir::Hidden | QDir::System)) {
        if (dir.remove(name))
            removed << name;
    }
    // A removal that does not survive a power cut is removed again at the next start.
    if (!removed.isEmpty())
        sync_folder_quietly(folder);
    return removed;
}
