// Replacing a file so that it survives a power cut, through links, and the clean-up of
// temporary files left by an interrupted run.

#include "core/base/durable.h"
#include "core/stock/data.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include "support/files.h"

using namespace Qt::StringLiterals;

// The tests that share m_dir use different names in it, so they do not disturb each other.
// real_target, run once a row, and stale_temporaries, which lists a whole folder, each make a
// folder of their own.
class TestDurable : public QObject
{
    Q_OBJECT

private slots:
    void real_target_data();
    void real_target();
    void replace_through_link();
    void failed_replace_keeps_target();
    void syncs_report_failures_data();
    void syncs_report_failures();
    void stale_temporaries();

private:
    QTemporaryDir m_dir;
};

void TestDurable::real_target_data()
{
    // links: "name->target" made in order in the work folder
    QTest::addColumn<QStringList>("links");
    // A path that is no link, even a missing one, comes back as it is.
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain file") << QStringList{} << u"plain"_s << u"plain"_s;
    QTest::newRow("missing file") << QStringList{} << u"none"_s << u"none"_s;
    QTest::newRow("relative link") << QStringList{u"a->plain"_s} << u"a"_s << u"plain"_s;
    QTest::newRow("chain of links")
        << QStringList{u"b->plain"_s, u"c->b"_s} << u"c"_s << u"plain"_s;
    // Nothing exists at the end of this link, yet the answer is still the place it points to and
    // not the link.
    QTest::newRow("dangling link") << QStringList{u"d->gone.xlsx"_s} << u"d"_s << u"gone.xlsx"_s;
    QTest::newRow("link into a folder") << QStringList{u"e->sub/real"_s} << u"e"_s << u"sub/real"_s;
}

void TestDurable::real_target()
{
    QFETCH(QStringList, links);
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    const QDir work(dir.path());
    QVERIFY(work.mkpath(u"sub"_s));
    QVERIFY(write_all(work.filePath(u"plain"_s), "x"));
    QVERIFY(write_all(work.filePath(u"sub/real"_s), "y"));
    for (const QString &link : links) {
        const QStringList parts = link.split(u"->"_s);
        // The target is passed as a relative path, so it is resolved from the folder of the link:
        // "a->plain" makes a link a that points to plain beside it.
        QVERIFY(QFile::link(parts[1], work.filePath(parts[0])));
    }
    // absoluteFilePath() does not follow links, so an unresolved link would differ from the
    // expected path, and it also works for files that do not exist. The leading :: picks the
    // function under test over the slot of the same name.
    QCOMPARE(QFileInfo(::real_target(work.filePath(path))).absoluteFilePath(),
             QFileInfo(work.filePath(expected)).absoluteFilePath());
}

void TestDurable::replace_through_link()
{
    const QDir work(m_dir.path());
    QVERIFY(work.mkpath(u"real"_s));
    const QString target = work.filePath(u"real/stock.xlsx"_s);
    const QString link = work.filePath(u"stock.xlsx"_s);
    QVERIFY(write_all(target, "old"));
    QVERIFY(QFile::link(target, link));
    // The temporary file lies beside the real file and not beside the link, since a rename works
    // only within one file system.
    const QString temp = work.filePath(u"real/.stock.xlsx.tmp"_s);
    QVERIFY(write_all(temp, "new"));

    replace_file(temp, link);
    // Renaming onto the link itself would turn it into a plain file and leave the old content in
    // the real one.
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(read_all(target), "new");
    QVERIFY(!QFileInfo::exists(temp));
}

void TestDurable::failed_replace_keeps_target()
{
    // A folder that is not empty cannot be replaced by a file.
    const QDir work(m_dir.path());
    QVERIFY(work.mkpath(u"busy/inside"_s));
    const QString temp = work.filePath(u"part"_s);
    QVERIFY(write_all(temp, "new"));
    QString error;
    // If nothing is thrown, error stays empty and the check for the folder name fails.
    try {
        replace_file(temp, work.filePath(u"busy"_s));
    } catch (const VelmoraError &e) {
        error = e.message();
    }
    QVERIFY2(error.contains(u"busy"_s), qPrintable(error));
    QVERIFY(QFileInfo(work.filePath(u"busy/inside"_s)).isDir());
    // The failed call must also clear away its temporary file, leaving only the untouched folder.
    QVERIFY(!QFileInfo::exists(temp));
}

void TestDurable::syncs_report_failures_data()
{
    QTest::addColumn<bool>("folder");
    QTest::addColumn<QString>("path");
    QTest::newRow("missing file") << false << u"nothing-here"_s;
    QTest::newRow("missing folder") << true << u"no-such-folder"_s;
    // The path exists here but is of the wrong kind, so checking for existence alone would not be
    // enough.
    QTest::newRow("file taken for a folder") << true << u"a-file"_s;
}

void TestDurable::syncs_report_failures()
{
    QFETCH(bool, folder);
    QFETCH(QString, path);
    const QDir work(m_dir.path());
    QVERIFY(write_all(work.filePath(u"a-file"_s), "x"));
    const QString full = work.filePath(path);
    QString error;
    try {
        folder ? sync_folder(full) : sync_file(full);
    } catch (const VelmoraError &e) {
        error = e.message();
    }
    // The message has to name the full path that could not be synced.
    QVERIFY2(error.contains(full), qPrintable(error));
    // What exists syncs without complaint.
    sync_file(work.filePath(u"a-file"_s));
    sync_folder(work.path());
}

void TestDurable::stale_temporaries()
{
    QTemporaryDir dir;
    const QDir work(dir.path());
    const QStringList names{u"pharmacy.db.restore"_s, u"pharmacy-20261218-120000.db.part"_s,
                            u"pharmacy.db"_s, u"pharmacy.db-journal"_s,
                            u"pharmacy-20261218-120000.db"_s};
    for (const QString &name : names)
        QVERIFY(write_all(work.filePath(name), "x"));
    // The patterns are a whole file name and a wildcard: "*.part" takes the unfinished copy but
    // not the finished one, whose name ends in .db.
    const QStringList removed =
        remove_stale_temporaries(work.path(), {u"pharmacy.db.restore"_s, u"*.part"_s});
    // Compared as sets because the order of removal does not matter. The extra brackets keep the
    // commas in the braces from splitting the macro's arguments.
    QCOMPARE(QSet<QString>(removed.begin(), removed.end()),
             (QSet<QString>{u"pharmacy.db.restore"_s, u"pharmacy-20261218-120000.db.part"_s}));
    // The store, its journal (which SQLite needs to roll back) and the copies stay.
    const QStringList left = work.entryList(QDir::Files);
    QCOMPARE(QSet<QString>(left.begin(), left.end()),
             (QSet<QString>{u"pharmacy.db"_s, u"pharmacy.db-journal"_s,
                            u"pharmacy-20261218-120000.db"_s}));
}

// Files need no widgets, so this runs with a QCoreApplication and without a display.
QTEST_GUILESS_MAIN(TestDurable)
#include "test_durable.moc"
