// The store's lock between two holders, as the program and the companion take it.

#include "core/store/store_lock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

using namespace Qt::StringLiterals;

// Both holders in these tests live in one process, so the lock has to refuse a second StoreLock
// object even when the process id is the same. QTest runs init() before each data row, which is
// why no row sees a lock file or store left by another.
class TestStoreLock : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void second_holder_data();
    void second_holder();
    void released_when_dropped();
    void folder_without_lock_file();
    void outlasts_its_file_data();
    void outlasts_its_file();
    void lock_path_not_a_file_data();
    void lock_path_not_a_file();
    void held_message_data();
    void held_message();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_store;
};

// Replacing m_dir destroys the previous temporary folder with its contents. m_store is only a path
// here: no store file exists until a test writes one, so most tests lock a store that is not there
// yet.
void TestStoreLock::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_store = m_dir->filePath(u"pharmacy.db"_s);
}

// The column "who" holds words the refusal must contain, so the message has to differ with the
// program that holds the lock.
void TestStoreLock::second_holder_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("who");
    QTest::newRow("program open") << StoreLock::PROGRAM.toString() << u"البرنامج مفتوح"_s;
    QTest::newRow("companion writing") << StoreLock::COMPANION.toString() << u"velmora-cli"_s;
}

void TestStoreLock::second_holder()
{
    QFETCH(QString, first);
    QFETCH(QString, who);
    // Asked before anything has been locked, when there is no lock file to look at: that counts as
    // free, not as an error.
    QVERIFY(!StoreLock::held_elsewhere(m_store));
    // This lock stays alive to the end of the function, so every check below runs while it is
    // held.
    const StoreLock a(m_store, first);
    QCOMPARE(a.state(), StoreLock::State::Held);
    QVERIFY(StoreLock::held_elsewhere(m_store));
    const StoreLock::Holder holder = StoreLock::holder(m_store);
    QCOMPARE(holder.pid, qint64(::getpid()));
    QCOMPARE(holder.program, first);

    // The second holder is the companion in both rows. In the second row the two programs have the
    // same name, and the refusal must still come.
    const StoreLock b(m_store, StoreLock::COMPANION);
    QCOMPARE(b.state(), StoreLock::State::HeldElsewhere);
    QVERIFY2(b.reason().contains(who) && b.reason().contains(QString::number(::getpid())),
             qPrintable(b.reason()));
    // The refused one did not write itself in as the holder.
    QCOMPARE(StoreLock::holder(m_store).program, first);
    // Another store is not concerned.
    const StoreLock other(m_dir->filePath(u"other.db"_s), StoreLock::PROGRAM);
    QVERIFY(other.held());
}

void TestStoreLock::released_when_dropped()
{
    auto first = std::make_unique<StoreLock>(m_store, StoreLock::PROGRAM);
    QVERIFY(first->held());
    // Dropping the object is the only release used here. It has to come before the query, which
    // would otherwise report the lock as held.
    first.reset();
    QVERIFY(!StoreLock::held_elsewhere(m_store));
    const StoreLock second(m_store, StoreLock::COMPANION);
    QVERIFY(second.held());
    // The second holder's name must replace the first one's, or a later refusal would blame a
    // program that has gone.
    QCOMPARE(StoreLock::holder(m_store).program, StoreLock::COMPANION.toString());
}

// A lock that cannot be made is Unavailable, a state apart from HeldElsewhere: nobody holds the
// store, and the reason gives the path that failed. The query for the same path answers false.
void TestStoreLock::folder_without_lock_file()
{
    const StoreLock lock(m_dir->filePath(u"missing/pharmacy.db"_s), StoreLock::PROGRAM);
    QCOMPARE(lock.state(), StoreLock::State::Unavailable);
    QVERIFY2(lock.reason().contains(u"missing/pharmacy.db.lock"_s), qPrintable(lock.reason()));
    QVERIFY(!StoreLock::held_elsewhere(m_dir->filePath(u"missing/pharmacy.db"_s)));
}

// The store stays locked however its lock file is gone round: removed while held, or another
// path to the store (a hard link) with a lock file of its own.
void TestStoreLock::outlasts_its_file_data()
{
    QTest::addColumn<QString>("way");
    QTest::newRow("lock file removed") << u"removed"_s;
    QTest::newRow("hard link to the store") << u"hard link"_s;
}

void TestStoreLock::outlasts_its_file()
{
    QFETCH(QString, way);
    QFile store(m_store);
    // The store must exist as a real file here, because the hard link below needs something to
    // link to.
    QVERIFY(store.open(QIODevice::WriteOnly) && store.write("store") == 5);
    store.close();
    // With the lock file removed the second holder uses the same path; the hard link row changes
    // this to the new one.
    QString second = m_store;
    auto first = std::make_unique<StoreLock>(m_store, StoreLock::PROGRAM);
    QVERIFY(first->held());
    if (way == u"removed") {
        // On Unix the removed file lives on for its holder, while the next open with creation
        // makes a new one at that path. A lock on the lock file alone would therefore let a second
        // holder in.
        QVERIFY(QFile::remove(StoreLock::lock_path(m_store)));
    } else {
        QVERIFY(QDir(m_dir->path()).mkdir(u"other"_s));
        second = m_dir->filePath(u"other/pharmacy.db"_s);
        QCOMPARE(
            ::link(QFile::encodeName(m_store).constData(), QFile::encodeName(second).constData()),
            0);
    }
    // Holds for both rows: the query has to recognise the store itself, not just the file at
    // lock_path(second).
    QVERIFY(StoreLock::held_elsewhere(second));
    {
        // The refused lock is dropped at the end of this block while the first is still held, so
        // the checks after the release also show that it left nothing locked.
        const StoreLock other(second, StoreLock::COMPANION);
        QCOMPARE(other.state(), StoreLock::State::HeldElsewhere);
        QVERIFY(!other.reason().isEmpty());
    }
    first.reset();
    QVERIFY(!StoreLock::held_elsewhere(second));
    const StoreLock other(second, StoreLock::COMPANION);
    QVERIFY(other.held());
}

// Something other than a regular file at the lock's path gives no lock, and says why; what it
// points to is left alone.
void TestStoreLock::lock_path_not_a_file_data()
{
    QTest::addColumn<QString>("what");
    QTest::newRow("folder") << u"folder"_s;
    QTest::newRow("link to a file") << u"link"_s;
    QTest::newRow("dangling link") << u"dangling"_s;
    QTest::newRow("fifo") << u"fifo"_s;
}

// The obstacle is put at the lock's path before the lock is tried, so StoreLock meets it on its
// first open.
void TestStoreLock::lock_path_not_a_file()
{
    QFETCH(QString, what);
    const QString path = StoreLock::lock_path(m_store);
    const QString elsewhere = m_dir->filePath(u"elsewhere"_s);
    if (what == u"folder") {
        QVERIFY(QDir().mkdir(path));
    } else if (what == u"fifo") {
        // Opening a fifo for one direction normally blocks until the other end is opened, so this
        // row also requires the lock to answer without waiting.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else {
        // Both link rows share the symbolic link made below; only "link" gives it a target, and
        // "dangling" leaves it pointing to nothing.
        if (what == u"link") {
            QFile file(elsewhere);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("mine") == 4);
        }
        QVERIFY(QFile::link(elsewhere, path));
    }
    const StoreLock lock(m_store, StoreLock::PROGRAM);
    QCOMPARE(lock.state(), StoreLock::State::Unavailable);
    QVERIFY2(lock.reason().contains(path) && lock.reason().contains(u"ليس ملفاً عادياً"_s),
             qPrintable(lock.reason()));
    if (what == u"link") {
        QFile file(elsewhere);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("mine"));
    } else if (what == u"dangling") {
        // An open that followed the link and created the file would have made the target appear
        // here.
        QVERIFY(!QFileInfo::exists(elsewhere));
    }
}

void TestStoreLock::held_message_data()
{
    QTest::addColumn<qint64>("pid");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("expected");
    QTest::newRow("program")
        << qint64(42) << u"velmora"_s
        << u"البرنامج مفتوح على ملف البيانات هذا (العملية 42)؛ أغلقه ثم أعد المحاولة."_s;
    QTest::newRow("companion") << qint64(7) << u"velmora-cli"_s
                               << u"أمر آخر من velmora-cli يكتب في ملف البيانات الآن (العملية "
                                  "7)؛ أعد المحاولة بعد انتهائه."_s;
    // Process id 0 with an empty name means the holder could not be told; the message then gives
    // neither a number nor a name.
    QTest::newRow("unknown holder")
        << qint64(0) << QString()
        << u"برنامج آخر يكتب في ملف البيانات الآن؛ أعد المحاولة بعد انتهائه."_s;
}

void TestStoreLock::held_message()
{
    QFETCH(qint64, pid);
    QFETCH(QString, program);
    QFETCH(QString, expected);
    QCOMPARE(StoreLock::held_message({pid, program}), expected);
}

QTEST_GUILESS_MAIN(TestStoreLock)
#include "test_store_lock.moc"
