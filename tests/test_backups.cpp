// Safety copies of the store: names, how many are kept, failures, restoring one.

#include "core/backups.h"
#include "support/files.h"
#include "core/storage.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

DrugTable table_of(const QString &name, int rows = 1)
{
    DrugTable table;
    for (int i = 0; i < rows; ++i)
        table.push_back(DrugRecord{name, i, 1.5, 2.5, std::nullopt, u"b"_s});
    return table;
}

// The distinct drug names in a database file, or the error that reading it gave.
QString names_in(const QString &path)
{
    sqlite3 *raw = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &raw, SQLITE_OPEN_READONLY, nullptr);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db.get(), "SELECT group_concat(DISTINCT name) FROM drugs", -1, &st,
                           nullptr) != SQLITE_OK)
        return u"error: "_s + QString::fromUtf8(sqlite3_errmsg(db.get()));
    QString names;
    if (sqlite3_step(st) == SQLITE_ROW)
        names = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    return names;
}

QString error_of(const std::function<void()> &action)
{
    try {
        action();
        return {};
    } catch (const VelmoraError &e) {
        return e.message();
    }
}

} // namespace

class TestBackups : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup() { m_dir.reset(); }

    void copy_name_and_content();
    void keeps_newest();
    void no_store_no_copy();
    void copy_failures_data();
    void copy_failures();
    void restore();
    void restore_oldest_copy();
    void restore_over_unreadable_store();
    void unreadable_store_kept_as_bytes();
    void restore_rejects_data();
    void restore_rejects();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestBackups::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    qputenv("APPDATA", QFile::encodeName(m_dir->path()));
}

void TestBackups::copy_name_and_content()
{
    save(table_of(u"A"_s, 50));
    const QDateTime before = QDateTime::currentDateTime();
    const QString copy = make_backup();
    const QDateTime after = QDateTime::currentDateTime();

    QCOMPARE(QFileInfo(copy).path(), QFileInfo(db_path()).path() + u"/backups"_s);
    const QRegularExpressionMatch m =
        QRegularExpression(u"^pharmacy-(\\d{8}-\\d{6})\\.db$"_s).match(QFileInfo(copy).fileName());
    QVERIFY2(m.hasMatch(), qPrintable(copy));
    const QDateTime stamp = QDateTime::fromString(m.captured(1), u"yyyyMMdd-HHmmss"_s);
    QVERIFY(stamp >= before.addMSecs(-before.time().msec()) && stamp <= after);
    QCOMPARE(names_in(copy), u"A"_s);
    QCOMPARE(load(), table_of(u"A"_s, 50)); // the store itself is untouched

    // Further copies within the same second get names of their own; newest listed first.
    QStringList made{copy};
    for (int i = 0; i < 3; ++i)
        made.prepend(make_backup());
    QCOMPARE(QSet<QString>(made.begin(), made.end()).size(), 4);
    QCOMPARE(list_backups(), made);
}

void TestBackups::keeps_newest()
{
    save(table_of(u"A"_s));
    const QDir dir(backups_dir());
    QVERIFY(dir.mkpath(u"."_s));
    for (const QString &name :
         {u"pharmacy-20200101-000000.db"_s, u"pharmacy-20200101-000000-2.db"_s,
          u"pharmacy-notes.db"_s, u"readme.txt"_s})
        QVERIFY(write_all(dir.filePath(name), "old"));

    QStringList made;
    for (int i = 0; i < KEEP_BACKUPS + 1; ++i)
        made.prepend(make_backup());
    made.removeLast();
    QCOMPARE(list_backups(), made);
    QVERIFY(!dir.exists(u"pharmacy-20200101-000000.db"_s));
    QVERIFY(!dir.exists(u"pharmacy-20200101-000000-2.db"_s));
    // Files that are not copies are neither listed nor removed.
    QVERIFY(dir.exists(u"pharmacy-notes.db"_s) && dir.exists(u"readme.txt"_s));
}

void TestBackups::no_store_no_copy()
{
    QCOMPARE(make_backup(), QString());
    QVERIFY(list_backups().isEmpty());
}

void TestBackups::copy_failures_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("backups folder is a file") << u"backups file"_s;
    QTest::newRow("store is a folder") << u"store folder"_s;
}

void TestBackups::copy_failures()
{
    QFETCH(QString, fault);
    save(table_of(u"A"_s));
    const QString store = db_path();
    if (fault == u"backups file")
        QVERIFY(write_all(backups_dir(), "not a folder"));
    if (fault == u"store folder")
        QVERIFY(QFile::remove(store) && QDir().mkpath(store + u"/inside"_s));
    const QByteArray kept = read_all(store);

    const QString error = error_of([] { make_backup(); });
    QVERIFY2(error.contains(backups_dir()), qPrintable(error));
    QCOMPARE(read_all(store), kept);
    if (QFileInfo(backups_dir()).isDir())
        QCOMPARE(QDir(backups_dir()).entryList(QDir::Files), QStringList());
}

void TestBackups::restore()
{
    save(table_of(u"A"_s, 3));
    const QString copy_a = make_backup();
    save(table_of(u"B"_s, 5));

    QCOMPARE(error_of([&] { restore_backup(copy_a); }), QString());
    QCOMPARE(load(), table_of(u"A"_s, 3));
    const QStringList copies = list_backups();
    QCOMPARE(copies.size(), 2);
    QCOMPARE(names_in(copies[0]), u"B"_s); // the store it replaced
    QCOMPARE(copies[1], copy_a);
    QCOMPARE(names_in(copy_a), u"A"_s);
    QVERIFY(!QFileInfo::exists(db_path() + u".restore"_s));
}

void TestBackups::restore_oldest_copy()
{
    // With every place taken, keeping the current store removes the oldest copy: the one
    // being restored must still come back.
    save(table_of(u"old"_s));
    const QString oldest = make_backup();
    save(table_of(u"new"_s));
    for (int i = 1; i < KEEP_BACKUPS; ++i)
        make_backup();
    QCOMPARE(list_backups().last(), oldest);

    QCOMPARE(error_of([&] { restore_backup(oldest); }), QString());
    QCOMPARE(load(), table_of(u"old"_s));
    QCOMPARE(list_backups().size(), KEEP_BACKUPS);
    QCOMPARE(names_in(list_backups().first()), u"new"_s);
}

void TestBackups::restore_over_unreadable_store()
{
    save(table_of(u"A"_s));
    const QString copy = make_backup();
    const QByteArray garbage = QByteArray("not sqlite at all ").repeated(100);
    QVERIFY(write_all(db_path(), garbage));

    QCOMPARE(error_of([&] { restore_backup(copy); }), QString());
    QCOMPARE(load(), table_of(u"A"_s));
    const QStringList copies = list_backups();
    QCOMPARE(copies.size(), 2);
    QCOMPARE(read_all(copies[0]), garbage);
}

// A store SQLite cannot read is copied byte for byte, so that replacing it by an import or
// deleting from it is not blocked and nothing of it is lost.
void TestBackups::unreadable_store_kept_as_bytes()
{
    save(table_of(u"A"_s));
    const QByteArray garbage(4096, 'x');
    QVERIFY(write_all(db_path(), garbage));
    const QString copy = make_backup();
    QVERIFY(!copy.isEmpty());
    QCOMPARE(read_all(copy), garbage);
    QCOMPARE(read_all(db_path()), garbage);
    QCOMPARE(list_backups(), QStringList{copy});
}

void TestBackups::restore_rejects_data()
{
    QTest::addColumn<QByteArray>("content"); // "<none>": no file; "<other>": no drugs table
    QTest::newRow("missing file") << "<none>"_ba;
    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("garbage") << QByteArray(3000, 'g');
    QTest::newRow("database without drugs table") << "<other>"_ba;
    QTest::newRow("truncated database") << "<truncated>"_ba;
}

void TestBackups::restore_rejects()
{
    QFETCH(QByteArray, content);
    save(table_of(u"good"_s, 2000));
    const QString candidate = m_dir->filePath(u"candidate.db"_s);
    if (content == "<other>") {
        sqlite3 *db = nullptr;
        sqlite3_open(QFile::encodeName(candidate).constData(), &db);
        sqlite3_exec(db, "CREATE TABLE stock (name TEXT)", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    } else if (content == "<truncated>") {
        const QByteArray whole = read_all(db_path());
        QVERIFY(write_all(candidate, whole.left(whole.size() / 2)));
    } else if (content != "<none>") {
        QVERIFY(write_all(candidate, content));
    }
    const QByteArray before = read_all(db_path());

    const QString error = error_of([&] { restore_backup(candidate); });
    QVERIFY2(error.contains(candidate), qPrintable(error));
    QCOMPARE(read_all(db_path()), before);
    QVERIFY(list_backups().isEmpty());
    QVERIFY(!QFileInfo::exists(db_path() + u".restore"_s));
}

QTEST_GUILESS_MAIN(TestBackups)
#include "test_backups.moc"
