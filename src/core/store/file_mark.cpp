#include "core/store/file_mark.h"

#include "core/store/sqlite.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

quint32 big_endian(const unsigned char *at)
{
    return quint32(at[0]) << 24 | quint32(at[1]) << 16 | quint32(at[2]) << 8 | quint32(at[3]);
}

// Identity, size and time of change of a file, empty when there is none or it is empty.
QByteArray stat_state(const QString &path)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || info.st_size == 0)
        return {};
    return QByteArray::number(quint64(info.st_ino)) + ' ' +
           QByteArray::number(qint64(info.st_size)) + ' ' +
           QByteArray::number(qint64(info.st_mtim.tv_sec)) + '.' +
           QByteArray::number(qint64(info.st_mtim.tv_nsec));
}

// A store in WAL mode as it stands: the file, which a checkpoint writes, and a log that holds
// commits, with its header (the checkpoint's sequence and salts, which change whenever the
// log starts again). A reader changes neither; the empty log it makes and the closing of the
// last connection removes are the same as none.
QByteArray log_state(const QString &path)
{
    const QString wal = path + u"-wal"_s;
    QByteArray state = stat_state(path) + " | ";
    const QByteArray log = stat_state(wal);
    if (log.isEmpty())
        return state;
    state += log + ' ';
    // The log holds no lock of SQLite's: reading it through a descriptor of our own is safe.
    QFile file(wal);
    if (file.open(QIODevice::ReadOnly))
        state += file.read(32).toHex();
    return state;
}

} // namespace

FileMark file_mark(sqlite::Connection &db, const QString &path)
{
    FileMark mark;
    const std::optional<FileId> id = file_id(path);
    if (!id)
        return mark;
    mark.known = true;
    mark.id = *id;
    // The header through SQLite's own open file: a descriptor of ours, once closed, would
    // release the locks SQLite holds on the file in this process.
    sqlite3_file *file = nullptr;
    if (sqlite3_file_control(db.handle(), "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
        !file || !file->pMethods)
        return mark;
    unsigned char header[100] = {};
    const int rc = file->pMethods->xRead(file, header, sizeof header, 0);
    if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ)
        return mark;
    mark.counter = big_endian(header + 24);
    mark.wal = header[18] == 2 || header[19] == 2;
    if (mark.wal)
        mark.log = log_state(path);
    return mark;
}

QString changed_since(const FileMark &seen, const FileMark &now)
{
    if (!seen.known)
        return {};
    if (!now.known || !(now.id == seen.id))
        return u"في مكانه الآن ملف آخر غير الذي قُرئ"_s;
    const bool same = seen.wal ? now.wal && now.counter == seen.counter && now.log == seen.log
                               : now.counter == seen.counter;
    if (!same)
        return u"عُدّل بأداة لا تعرف جيله (sqlite3 أو متصفح لقواعد البيانات مثلاً)"_s;
    return {};
}

FileMark after_write(const FileMark &inside)
{
    FileMark mark = inside;
    ++mark.counter; // the one write transaction this program committed
    mark.wal = false;
    mark.log.clear();
    return mark;
}

QString wal_holders_text(const QString &path)
{
    const QString real = QFileInfo(path).canonicalFilePath();
    const QStringList files{real, real + u"-wal"_s, real + u"-shm"_s};
    const qint64 self = QCoreApplication::applicationPid();
    QStringList holders;
    const QDir proc(u"/proc"_s);
    for (const QString &pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 id = pid.toLongLong(&number);
        if (!number || id == self)
            continue;
        const QDir fds(proc.filePath(pid + u"/fd"_s));
        bool holds = false;
        for (const QString &fd : fds.entryList(QDir::Files | QDir::System)) {
            if (files.contains(QFile::symLinkTarget(fds.filePath(fd)))) {
                holds = true;
                break;
            }
        }
        if (!holds)
            continue;
        QFile comm(proc.filePath(pid + u"/comm"_s));
        const QString name = comm.open(QIODevice::ReadOnly)
                                 ? QString::fromUtf8(comm.readAll().trimmed())
                                 : QString();
        holders << u"%1 (العملية %2)"_s.arg(name.isEmpty() ? u"?"_s : name).arg(id);
    }
    const QString who = holders.isEmpty() ? u"برنامج آخر (مثل sqlite3 أو متصفح لقواعد البيانات)"_s
                                          : holders.join(u"، "_s);
    return u"ملف البيانات في وضع WAL ويبقيه مفتوحاً %1، فلا يُكتب فيه حتى يُغلق؛ أغلقه ثم أعد "
           "المحاولة"_s.arg(who);
}
