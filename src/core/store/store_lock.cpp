#include "core/store/store_lock.h"

#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

QString errno_text(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// O_CLOEXEC: a process the program starts must not inherit the lock and keep it after the
// program ends. O_NOFOLLOW: the lock is a file of ours, never a link to elsewhere. O_NONBLOCK:
// a FIFO put in its place does not hang the open.
int open_lock_file(const QString &path, int flags)
{
    const QByteArray name = QFile::encodeName(path);
    int fd;
    do {
        fd = ::open(name.constData(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The store file itself, links followed, for reading alone; -1 when there is none (the first
// start) or it is no regular file.
int open_store_file(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    int fd;
    do {
        fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    struct stat info;
    if (fd >= 0 && (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
        ::close(fd);
        fd = -1;
    }
    return fd;
}

int try_flock(int fd, int operation)
{
    int rc;
    do {
        rc = ::flock(fd, operation | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

// What stands at the lock's path instead of a regular file, in Arabic; empty for a regular
// file or nothing.
QString not_a_lock_file(const struct stat &info)
{
    if (S_ISREG(info.st_mode))
        return {};
    if (S_ISDIR(info.st_mode))
        return u"مجلد"_s;
    if (S_ISLNK(info.st_mode))
        return u"رابط رمزي"_s;
    return u"ملف خاص"_s;
}

QString refused_text(const QString &path, const QString &what)
{
    return u"في مكان ملف القفل %1 %2 وليس ملفاً عادياً، فلا يُقفل به ملف البيانات؛ أزله ثم أعد "
           "المحاولة."_s.arg(path, what);
}

} // namespace

StoreLock::StoreLock(const QString &store_path, QStringView holder_name)
{
    const QString path = lock_path(store_path);
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) == 0) {
        if (const QString what = not_a_lock_file(info); !what.isEmpty()) {
            m_reason = refused_text(path, what);
            return;
        }
    }
    m_fd = open_lock_file(path, O_RDWR | O_CREAT);
    bool writable = true;
    if (m_fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        // A folder the user cannot write to may still hold a lock file from before:
        // a shared flock works on a descriptor opened for reading alone.
        m_fd = open_lock_file(path, O_RDONLY);
        writable = false;
    }
    if (m_fd < 0) {
        m_reason = errno == ELOOP ? refused_text(path, u"رابط رمزي"_s)
                                  : u"تعذّر فتح ملف القفل %1: %2"_s.arg(path, errno_text(errno));
        return;
    }
    // Put there between the look and the open.
    if (::fstat(m_fd, &info) != 0 || !not_a_lock_file(info).isEmpty()) {
        m_reason = refused_text(path, not_a_lock_file(info));
        _release();
        return;
    }
    if (try_flock(m_fd, LOCK_EX) != 0) {
        const int error = errno;
        _release();
        if (error == EWOULDBLOCK) {
            m_state = State::HeldElsewhere;
            m_reason = held_message(holder(store_path));
        } else {
            m_reason = u"تعذّر قفل ملف البيانات %1: %2"_s.arg(path, errno_text(error));
        }
        return;
    }
    // The store itself is locked too, by its identity: a lock file removed while held, or the
    // lock file of another path to the same store (a hard link), leaves it locked.
    m_store_fd = open_store_file(store_path);
    if (m_store_fd >= 0 && try_flock(m_store_fd, LOCK_EX) != 0) {
        const int error = errno;
        _release();
        if (error == EWOULDBLOCK) {
            m_state = State::HeldElsewhere;
            m_reason = held_message({});
        } else {
            m_reason = u"تعذّر قفل ملف البيانات %1: %2"_s.arg(store_path, errno_text(error));
        }
        return;
    }
    m_state = State::Held;
    if (writable) {
        const QByteArray line =
            QByteArray::number(qint64(::getpid())) + ' ' + holder_name.toUtf8() + '\n';
        // Who holds the lock is only a courtesy for the message of the next one.
        const bool written =
            ::ftruncate(m_fd, 0) == 0 &&
            ::pwrite(m_fd, line.constData(), size_t(line.size()), 0) == ssize_t(line.size());
        Q_UNUSED(written)
    }
}

void StoreLock::_release()
{
    if (m_store_fd >= 0)
        ::close(m_store_fd);
    if (m_fd >= 0)
        ::close(m_fd); // closing the descriptor releases the lock
    m_store_fd = -1;
    m_fd = -1;
}

StoreLock::~StoreLock()
{
    _release();
}

QString StoreLock::lock_path(const QString &store_path)
{
    return store_path + u".lock"_s;
}

bool StoreLock::held_elsewhere(const QString &store_path)
{
    for (const int fd :
         {open_lock_file(lock_path(store_path), O_RDONLY), open_store_file(store_path)}) {
        if (fd < 0)
            continue; // no lock file, or no store: nobody holds that one
        const bool held = try_flock(fd, LOCK_SH) != 0 && errno == EWOULDBLOCK;
        ::close(fd);
        if (held)
            return true;
    }
    return false;
}

StoreLock::Holder StoreLock::holder(const QString &store_path)
{
    // A holder writes its line just after it took the lock: a reader that comes in between
    // finds the file empty for a moment, and waits a little for the line.
    for (int attempt = 0; attempt < 40; ++attempt) {
        QFile file(lock_path(store_path));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QList<QByteArray> parts = file.readLine(200).trimmed().split(' ');
        if (parts.size() == 2) {
            Holder holder;
            holder.pid = parts[0].toLongLong();
            holder.program = QString::fromUtf8(parts[1]);
            return holder;
        }
        ::usleep(5000);
    }
    return {};
}

QString StoreLock::held_message(const Holder &holder)
{
    if (holder.program == COMPANION)
        return u"أمر آخر من velmora-cli يكتب في ملف البيانات الآن (العملية %1)؛ أعد المحاولة "
               "بعد انتهائه."_s.arg(holder.pid);
    if (holder.pid > 0)
        return u"البرنامج مفتوح على ملف البيانات هذا (العملية %1)؛ أغلقه ثم أعد المحاولة."_s.arg(
            holder.pid);
    return u"برنامج آخر يكتب في ملف البيانات الآن؛ أعد المحاولة بعد انتهائه."_s;
}
