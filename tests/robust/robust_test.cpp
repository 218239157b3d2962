// The store under hostile conditions: a process killed during a save, writes and syncs
// that fail, another process holding the file locked, folders and files that are not what
// they should be, a full disk. In every case a load gives a whole table, never a partial one.

#include "core/sheets/excel_io.h"
#include "core/store/storage.h"
#include "core/store/store.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <sqlite3.h>
#include <unistd.h>

#include <memory>

#include "../support/files.h"
#include "../support/mount.h"
#include "../support/sql.h"
#include "tables.h"

namespace {

// A VFS over the default one that fails the n-th write or sync after it is armed.
struct FaultFile
{
    sqlite3_file base;
    sqlite3_file *real;
};

sqlite3_vfs *g_real_vfs = nullptr;
sqlite3_vfs g_fault_vfs;
sqlite3_io_methods g_fault_methods;
int g_countdown = 0; // 0: disarmed
bool g_fired = false;

sqlite3_file *real(sqlite3_file *file)
{
    return reinterpret_cast<FaultFile *>(file)->real;
}

bool fault_now()
{
    if (g_countdown > 0 && --g_countdown == 0) {
        g_fired = true;
        return true;
    }
    return false;
}

int fault_close(sqlite3_file *f)
{
    return real(f)->pMethods->xClose(real(f));
}
int fault_read(sqlite3_file *f, void *buf, int n, sqlite3_int64 at)
{
    return real(f)->pMethods->xRead(real(f), buf, n, at);
}
int fault_write(sqlite3_file *f, const void *buf, int n, sqlite3_int64 at)
{
    return fault_now() ? SQLITE_IOERR_WRITE : real(f)->pMethods->xWrite(real(f), buf, n, at);
}
int fault_truncate(sqlite3_file *f, sqlite3_int64 size)
{
    return real(f)->pMethods->xTruncate(real(f), size);
}
int fault_sync(sqlite3_file *f, int flags)
{
    return fault_now() ? SQLITE_IOERR_FSYNC : real(f)->pMethods->xSync(real(f), flags);
}
int fault_size(sqlite3_file *f, sqlite3_int64 *size)
{
    return real(f)->pMethods->xFileSize(real(f), size);
}
int fault_lock(sqlite3_file *f, int level)
{
    return real(f)->pMethods->xLock(real(f), level);
}
int fault_unlock(sqlite3_file *f, int level)
{
    return real(f)->pMethods->xUnlock(real(f), level);
}
int fault_reserved(sqlite3_file *f, int *out)
{
    return real(f)->pMethods->xCheckReservedLock(real(f), out);
}
int fault_control(sqlite3_file *f, int op, void *arg)
{
    return real(f)->pMethods->xFileControl(real(f), op, arg);
}
int fault_sector(sqlite3_file *f)
{
    return real(f)->pMethods->xSectorSize(real(f));
}
int fault_device(sqlite3_file *f)
{
    return real(f)->pMethods->xDeviceCharacteristics(real(f));
}

int fault_open(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *file, int flags, int *out)
{
    auto *f = reinterpret_cast<FaultFile *>(file);
    f->real = reinterpret_cast<sqlite3_file *>(f + 1);
    const int rc = g_real_vfs->xOpen(g_real_vfs, name, f->real, flags, out);
    if (rc != SQLITE_OK) {
        if (f->real->pMethods)
            f->real->pMethods->xClose(f->real);
        f->base.pMethods = nullptr;
        return rc;
    }
    f->base.pMethods = &g_fault_methods;
    return rc;
}

void register_fault_vfs()
{
    g_real_vfs = sqlite3_vfs_find(nullptr);
    g_fault_vfs = *g_real_vfs;
    g_fault_vfs.zName = "velmora-fault";
    g_fault_vfs.szOsFile = int(sizeof(FaultFile)) + g_real_vfs->szOsFile;
    g_fault_vfs.xOpen = fault_open;
    g_fault_vfs.pNext = nullptr;
    // Version 1 methods: no shared memory and no memory mapping, which rollback journals
    // with mmap off (SQLite's default) never use.
    g_fault_methods = {1,
                       fault_close,
                       fault_read,
                       fault_write,
                       fault_truncate,
                       fault_sync,
                       fault_size,
                       fault_lock,
                       fault_unlock,
                       fault_reserved,
                       fault_control,
                       fault_sector,
                       fault_device,
                       nullptr,
                       nullptr,
                       nullptr,
                       nullptr,
                       nullptr,
                       nullptr};
    sqlite3_vfs_register(&g_fault_vfs, 1);
}

QString integrity(const QString &path)
{
    sqlite3 *raw = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
    sqlite3_stmt *st = nullptr;
    QString result;
    if (sqlite3_prepare_v2(db.get(), "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
        result = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
    else
        result = QString::fromUtf8(sqlite3_errmsg(db.get()));
    sqlite3_finalize(st);
    return result;
}

} // namespace

class TestRobust : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { register_fault_vfs(); }
    void cleanupTestCase() { sqlite3_vfs_unregister(&g_fault_vfs); }
    void init();
    void cleanup() { m_dir.reset(); }

    void killed_at_point_data();
    void killed_at_point();
    void killed_in_undo_or_reapply_data();
    void killed_in_undo_or_reapply();
    void killed_at_random_moments();
    void failed_writes();
    void locked_by_other_process_data();
    void locked_by_other_process();
    void folder_faults_data();
    void folder_faults();
    void full_disk();
    void companion_killed_data();
    void companion_killed();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestRobust::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    qputenv("APPDATA", QFile::encodeName(m_dir->path()));
    g_countdown = 0;
}

void TestRobust::killed_at_point_data()
{
    QTest::addColumn<QString>("point");
    QTest::addColumn<bool>("committed");
    QTest::newRow("at the first delete") << u"at-first-delete"_s << false;
    QTest::newRow("at the first insert") << u"at-first-insert"_s << false;
    QTest::newRow("after the first insert") << u"after-first-insert"_s << false;
    QTest::newRow("half-way") << u"half-way"_s << false;
    QTest::newRow("just before the commit") << u"before-commit"_s << false;
    QTest::newRow("inside the commit") << u"in-commit"_s << false;
    QTest::newRow("just after the commit") << u"after-commit"_s << true;
}

void TestRobust::killed_at_point()
{
    QFETCH(QString, point);
    QFETCH(bool, committed);
    const DrugTable before = tagged_table(u"old"_s, 2000);
    const DrugTable after = tagged_table(u"new"_s, 3000);
    QCOMPARE(save_error(before), QString());

    QProcess helper;
    helper.start(QStringLiteral(VELMORA_STORE_HELPER), {u"stop"_s, point, u"3000"_s});
    QVERIFY(helper.waitForFinished(20000));
    QVERIFY2(helper.exitStatus() == QProcess::CrashExit,
             qPrintable(u"helper ended with %1: %2"_s.arg(helper.exitCode())
                            .arg(QString::fromUtf8(helper.readAllStandardError()))));

    QCOMPARE(integrity(db_path()), u"ok"_s);
    const DrugTable loaded = load();
    QVERIFY(loaded == (committed ? after : before));
}

void TestRobust::killed_in_undo_or_reapply_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("point");
    QTest::addColumn<bool>("committed");
    for (const QString &mode : {u"undo"_s, u"reapply"_s}) {
        const QString write = mode == u"undo"_s ? u"at-first-insert"_s : u"at-first-update"_s;
        QTest::addRow("%s, at its write", qPrintable(mode)) << mode << write << false;
        QTest::addRow("%s, before the commit", qPrintable(mode))
            << mode << u"before-commit"_s << false;
        QTest::addRow("%s, inside the commit", qPrintable(mode)) << mode << u"in-commit"_s << false;
        QTest::addRow("%s, after the commit", qPrintable(mode))
            << mode << u"after-commit"_s << true;
    }
}

// An undo that puts a removed row back, and an edit applied again over a store another
// writer changed, killed at each point of their write: the store holds the state before the
// write or after it, the row under its own rowid with its other cells exactly as they were,
// the edit on that row and not on its twin.
void TestRobust::killed_in_undo_or_reapply()
{
    QFETCH(QString, mode);
    QFETCH(QString, point);
    QFETCH(bool, committed);
    constexpr int ROWS = 1000;
    const DrugTable before = tagged_table(u"old"_s, ROWS);
    QCOMPARE(save_error(before), QString());
    QCOMPARE(sql_error(db_path(), "ALTER TABLE drugs ADD COLUMN photo BLOB;"
                                  "UPDATE drugs SET photo = randomblob(12);"),
             QString());
    const QStringList photos = query(db_path(), "SELECT rowid, hex(photo) FROM drugs");
    const qint64 middle_id =
        query(db_path(), "SELECT rowid FROM drugs ORDER BY rowid").value(ROWS / 2).toLongLong();

    QProcess helper;
    helper.start(QStringLiteral(VELMORA_STORE_HELPER), {mode, point, QString::number(ROWS)});
    QVERIFY(helper.waitForFinished(20000));
    QVERIFY2(helper.exitStatus() == QProcess::CrashExit,
             qPrintable(u"helper ended with %1: %2"_s.arg(helper.exitCode())
                            .arg(QString::fromUtf8(helper.readAllStandardError()))));
    QCOMPARE(integrity(db_path()), u"ok"_s);

    DrugTable expected = before;
    if (mode == u"undo"_s) {
        if (!committed)
            expected.erase(expected.begin() + ROWS / 2);
    } else {
        // The other writer's change is in either way, the edit only when committed, and on
        // the row itself, not on the twin that took its place.
        const DrugRecord twin = expected[ROWS / 2];
        if (committed)
            expected[ROWS / 2].qty = 123456;
        expected.erase(expected.begin());
        expected[ROWS / 2] = twin;
    }
    QVERIFY(load() == expected);
    const QStringList now = query(db_path(), "SELECT rowid, hex(photo) FROM drugs");
    // Every row of before, where it still is, with its cells as they were.
    for (const QString &row : now)
        QVERIFY2(photos.contains(row), qPrintable(row));
    const bool back = mode == u"reapply"_s || committed;
    QCOMPARE(query(db_path(),
                   ("SELECT count(*) FROM drugs WHERE rowid = " + QByteArray::number(middle_id))
                       .constData()),
             QStringList{back ? u"1"_s : u"0"_s});
    if (back)
        QVERIFY(photos.contains(query(db_path(), ("SELECT rowid, hex(photo) FROM drugs WHERE "
                                                  "rowid = " +
                                                  QByteArray::number(middle_id))
                                                     .constData())
                                    .value(0)));
}

void TestRobust::killed_at_random_moments()
{
    constexpr int ROWS = 10000;
    constexpr int KILLS = 200;
    const DrugTable a = tagged_table(u"A"_s, ROWS), b = tagged_table(u"B"_s, ROWS);
    QCOMPARE(save_error(a), QString());
    const QString journal = db_path() + u"-journal"_s;
    int mid_save = 0, gave_a = 0;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < KILLS; ++i) {
        QProcess helper;
        helper.start(QStringLiteral(VELMORA_STORE_HELPER), {u"loop"_s, QString::number(ROWS)});
        QVERIFY(helper.waitForStarted());
        // Once it has read the store: a sanitized build starts slowly.
        while (!helper.canReadLine() && helper.waitForReadyRead(20000)) {
        }
        QCOMPARE(helper.readLine(), QByteArray("ready\n"));
        QThread::usleep(QRandomGenerator::global()->bounded(5000, 120000));
        helper.kill();
        QVERIFY(helper.waitForFinished());
        if (QFileInfo::exists(journal))
            ++mid_save;

        QCOMPARE(integrity(db_path()), u"ok"_s);
        const DrugTable loaded = load();
        const bool is_a = loaded == a;
        QVERIFY2(is_a || loaded == b, qPrintable(u"kill %1: %2 rows"_s.arg(i).arg(loaded.size())));
        gave_a += is_a;
    }
    qInfo("%d kills in %lld ms: %d during a transaction, %d left A, %d left B", KILLS,
          clock.elapsed(), mid_save, gave_a, KILLS - gave_a);
    // Kills that all fell between saves would prove nothing.
    QVERIFY(mid_save > 0);
}

void TestRobust::failed_writes()
{
    const DrugTable before = tagged_table(u"old"_s, 2000);
    const DrugTable after = tagged_table(u"new"_s, 3000);
    int failures = 0;
    for (int n = 1;; ++n) {
        QVERIFY2(n < 100000, "no save ever got through");
        g_countdown = 0;
        QCOMPARE(save_error(before), QString());
        g_countdown = n;
        g_fired = false;
        const QString error = save_error(after);
        g_countdown = 0;
        if (!g_fired) {
            QCOMPARE(error, QString());
            QVERIFY(load() == after);
            break;
        }
        ++failures;
        QVERIFY2(!error.isEmpty(), qPrintable(u"write or sync %1 failed, save succeeded"_s.arg(n)));
        QCOMPARE(integrity(db_path()), u"ok"_s);
        QVERIFY2(load() == before, qPrintable(u"after failing write or sync %1"_s.arg(n)));
    }
    qInfo("%d saves failed at their n-th write or sync; the next one got through", failures);
    QVERIFY(failures > 0);
}

void TestRobust::locked_by_other_process_data()
{
    QTest::addColumn<int>("held");
    QTest::newRow("held 6 s: save gives up after 5 s") << 6;
    QTest::newRow("held 2 s: save waits") << 2;
}

void TestRobust::locked_by_other_process()
{
    QFETCH(int, held);
    const DrugTable before = tagged_table(u"old"_s, 100), after = tagged_table(u"new"_s, 500);
    QCOMPARE(save_error(before), QString());
    QProcess helper;
    helper.start(QStringLiteral(VELMORA_STORE_HELPER), {u"lock"_s, QString::number(held)});
    QVERIFY(helper.waitForReadyRead(10000));
    QCOMPARE(helper.readLine().trimmed(), "locked");

    QElapsedTimer clock;
    clock.start();
    const QString error = save_error(after);
    const qint64 waited = clock.elapsed();
    if (held > 5) {
        QVERIFY2(waited >= 4500 && waited <= 5500, qPrintable(QString::number(waited)));
        QVERIFY2(error.contains(u"مستخدم من برنامج آخر"_s) && error.contains(u"locked"_s),
                 qPrintable(error));
        QVERIFY(helper.waitForFinished(10000));
        QVERIFY(load() == before);
        QCOMPARE(save_error(after), QString());
    } else {
        QCOMPARE(error, QString());
        QVERIFY2(waited >= held * 1000 - 500, qPrintable(QString::number(waited)));
        QVERIFY(helper.waitForFinished(10000));
    }
    QVERIFY(load() == after);
}

void TestRobust::folder_faults_data()
{
    QTest::addColumn<QString>("appdata"); // under the work folder
    QTest::addColumn<QString>("file");    // a file made first, kept whole
    QTest::newRow("APPDATA is a file") << u"plain"_s << u"plain"_s;
    QTest::newRow("path under a regular file") << u"plain/sub"_s << u"plain"_s;
    QTest::newRow("store is a folder") << u"."_s << u"Velmora/pharmacy.db/inside"_s;
}

void TestRobust::folder_faults()
{
    QFETCH(QString, appdata);
    QFETCH(QString, file);
    const QDir dir(m_dir->path());
    QVERIFY(dir.mkpath(QFileInfo(dir.filePath(file)).path()));
    QVERIFY(write_all(dir.filePath(file), "keep me"));
    qputenv("APPDATA", QFile::encodeName(dir.filePath(appdata)));

    QVERIFY_THROWS_EXCEPTION(VelmoraError, load());
    const QString error = save_error(tagged_table(u"A"_s, 10));
    QVERIFY2(!error.isEmpty(), "save reported success");
    QCOMPARE(read_all(dir.filePath(file)), "keep me");
}

void TestRobust::full_disk()
{
    if (geteuid() != 0)
        QSKIP("mounting a small file system needs root");
    Mount disk{m_dir->filePath(u"disk"_s)};
    QVERIFY(QDir().mkpath(disk.point));
    disk.mounted =
        run(u"mount"_s, {u"-t"_s, u"tmpfs"_s, u"-o"_s, u"size=256k"_s, u"tmpfs"_s, disk.point});
    if (!disk.mounted)
        QSKIP("could not mount a tmpfs here");
    qputenv("APPDATA", QFile::encodeName(disk.point));

    // A save that does not fit fails and leaves the previous table.
    const DrugTable small = tagged_table(u"small"_s, 20);
    QCOMPARE(save_error(small), QString());
    QVERIFY(!save_error(tagged_table(u"big"_s, 20000)).isEmpty());
    QCOMPARE(integrity(db_path()), u"ok"_s);
    QVERIFY(load() == small);

    // An unreadable store is not written over until it is put aside, room or no room.
    const QByteArray garbage = QByteArray("garbage ").repeated(150 * 1024 / 8);
    QVERIFY(write_all(db_path(), garbage));
    QVERIFY_THROWS_EXCEPTION(VelmoraError, load());
    QVERIFY(!save_error(small).isEmpty());
    QCOMPARE(read_all(db_path()), garbage);
    QCOMPARE(QDir(disk.point + u"/Velmora"_s).entryList(QDir::Files),
             QStringList{u"pharmacy.db"_s});

    // Put aside, it is moved whole, which needs no room for a copy; the save goes through.
    SqliteStore store(db_path());
    QVERIFY(!readable(store.load().state));
    const QString aside = store.put_aside();
    QCOMPARE(read_all(aside), garbage);
    QCOMPARE(save_error(small), QString());
    QVERIFY(load() == small);
}

void TestRobust::companion_killed_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("import") << u"import"_s;
    QTest::newRow("import --append") << u"append"_s;
    QTest::newRow("restore") << u"restore"_s;
}

// velmora-cli killed at random moments of a writing command: the store is always whole,
// either as before or as the command would leave it, and the next writing command removes
// what the killed one left half-made.
void TestRobust::companion_killed()
{
    QFETCH(QString, command);
    constexpr int ROWS = 6000;
    const QString path = db_path();
    const DrugTable before = tagged_table(u"A"_s, ROWS);
    const auto reset = [&] { SqliteStore(path).save(before); };
    reset();

    QStringList args;
    if (command == u"restore") {
        SqliteStore(path).save(tagged_table(u"B"_s, ROWS));
        const QString copy = SqliteStore(path).make_copy();
        QVERIFY(!copy.isEmpty());
        // Every restore keeps the store it replaces as a copy of its own, and rotation would
        // in time remove this one: the copy restored from lies outside the copies' folder.
        const QString chosen = m_dir->filePath(u"chosen.db"_s);
        QVERIFY(QFile::copy(copy, chosen));
        reset();
        args = {u"restore"_s, chosen};
    } else {
        const QString sheet = m_dir->filePath(u"stock.xlsx"_s);
        export_excel(tagged_table(u"S"_s, ROWS), sheet);
        args = {u"import"_s, sheet};
        if (command == u"append")
            args << u"--append"_s;
    }
    // What the command leaves when nothing stops it, and how long it takes: the kills
    // fall anywhere within that time.
    QElapsedTimer whole;
    whole.start();
    QCOMPARE(QProcess::execute(QStringLiteral(VELMORA_CLI), args), 0);
    const int run_us = int(whole.nsecsElapsed() / 1000);
    const DrugTable after = load();
    QVERIFY(after != before && after.size() >= std::size_t(ROWS));
    reset();

    const QString journal = path + u"-journal"_s;
    const QDir folder = QFileInfo(path).dir();
    const QStringList half_made{u"*.restore"_s, u"*.part"_s, u"*.part-journal"_s};
    int kills = 0, mid_write = 0, gave_after = 0;
    // The kills fall at random within [early, late], which follows the write as the runs
    // show it: a loaded machine makes a run slower or faster than the one measured.
    int early = run_us / 3, late = run_us;
    QElapsedTimer clock;
    clock.start();
    // Enough kills, some of them inside the write, within a bound.
    while (kills < 150 && (kills < 30 || mid_write < 2)) {
        QProcess cli;
        cli.start(QStringLiteral(VELMORA_CLI), args);
        QVERIFY(cli.waitForStarted());
        const int delay = QRandomGenerator::global()->bounded(early, late + 1);
        QThread::usleep(delay);
        cli.kill();
        QVERIFY(cli.waitForFinished());
        ++kills;
        const bool finished = cli.exitStatus() == QProcess::NormalExit;
        const bool inside =
            !finished &&
            (QFileInfo::exists(journal) || !folder.entryList(half_made, QDir::Files).isEmpty() ||
             !QDir(folder.filePath(u"backups"_s)).entryList(half_made).isEmpty());
        mid_write += inside;

        QCOMPARE(integrity(path), u"ok"_s);
        const DrugTable loaded = load();
        const bool is_after = loaded == after;
        QVERIFY2(is_after || loaded == before,
                 qPrintable(u"kill %1: %2 rows"_s.arg(kills).arg(loaded.size())));
        if (is_after) {
            ++gave_after;
            reset();
        }
        // Killed before the write began: later from now on; done or written before the
        // kill: earlier.
        if (!finished && !inside && !is_after)
            early = std::min(delay, late);
        else if (finished || is_after)
            late = std::max(delay, early);
        // A window shrunk to a point would bet every kill on one moment of a machine whose
        // speed varies: keep a margin around where the write was last seen to begin.
        const int margin = std::max(run_us / 20, 1);
        if (late - early < 2 * margin) {
            early = std::max(early - margin, 0);
            late += margin;
        }
    }
    qInfo("%s: %d kills in %lld ms, %d inside the write, %d left the command's result, "
          "last kills between %d and %d us of %d",
          qPrintable(command), kills, clock.elapsed(), mid_write, gave_after, early, late, run_us);
    QVERIFY(mid_write > 0);

    // The next writing command goes through and leaves nothing half-made behind.
    QCOMPARE(QProcess::execute(QStringLiteral(VELMORA_CLI), args), 0);
    QCOMPARE(load(), after);
    QCOMPARE(folder.entryList(half_made, QDir::Files | QDir::Hidden), QStringList{});
    QCOMPARE(QDir(folder.filePath(u"backups"_s)).entryList(half_made, QDir::Files), QStringList{});
}

QTEST_GUILESS_MAIN(TestRobust)
#include "robust_test.moc"
