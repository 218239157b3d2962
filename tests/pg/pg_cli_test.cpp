// velmora-cli's server commands through its process, against the throwaway server.

#include "core/store/storage.h"
#include "core/store/store_lock.h"

#include <QTemporaryDir>
#include <QTest>

#include "pg_support.h"
#include "support/process.h"

using namespace Qt::StringLiterals;

namespace {

Run cli(const QStringList &args, const QString &server)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (server.isNull())
        env.remove(u"VELMORA_SERVER"_s);
    else
        env.insert(u"VELMORA_SERVER"_s, server);
    return run_process(QStringLiteral(VELMORA_CLI), args, env);
}

} // namespace

class TestPgCli : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init_upload_history_restore();
    void import_beside_an_open_window();
    void refused_data();
    void refused();

private:
    QTemporaryDir m_home;
};

void TestPgCli::initTestCase()
{
    if (test_server().isEmpty())
        QFAIL("VELMORA_TEST_PG is unset: run this test under scripts/pg-test-server run");
    QVERIFY(m_home.isValid());
    qputenv("APPDATA", m_home.path().toUtf8()); // the local store, for this process and velmora-cli
}

void TestPgCli::init_upload_history_restore()
{
    const QString server = fresh_database(u"cli"_s) + u" application_name=counter1"_s;
    DrugRecord panadol;
    panadol.name = u"Panadol"_s;
    panadol.qty = 5;
    DrugRecord brufen = panadol;
    brufen.name = u"Brufen"_s;
    save({panadol, brufen});

    Run r = cli({u"server"_s, u"init"_s}, server);
    QVERIFY2(r.code == 0, qPrintable(r.err));
    QVERIFY(r.out.contains(u"جاهزة"_s));
    r = cli({u"server"_s, u"upload"_s}, server);
    QVERIFY2(r.code == 0, qPrintable(r.err));
    QVERIFY(r.out.contains(u"تم رفع 2 دواء"_s));
    QCOMPARE(PgStore(server).read(), (DrugTable{panadol, brufen}));

    // The other commands work on the server too.
    r = cli({u"list"_s, u"--json"_s}, server);
    QVERIFY2(r.code == 0, qPrintable(r.err));
    QVERIFY(r.out.contains(u"\"Brufen\""_s) && r.out.contains(u"\"Panadol\""_s));

    // A second upload would throw the server's stock away: only with --replace.
    save({brufen});
    r = cli({u"server"_s, u"upload"_s}, server);
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.contains(u"--replace"_s), qPrintable(r.err));
    QCOMPARE(PgStore(server).read().size(), 2u);
    r = cli({u"server"_s, u"upload"_s, u"--replace"_s}, server);
    QVERIFY2(r.code == 0, qPrintable(r.err));
    QCOMPARE(PgStore(server).read(), DrugTable{brufen});

    // A value another client wrote that cannot be kept as it is: read as no expiry, and said.
    PgConnection(server, u"test"_s).exec("UPDATE drugs SET expiry = '275760-09-13'");
    r = cli({u"list"_s, u"--json"_s}, server);
    QVERIFY2(r.code == 0, qPrintable(r.err));
    QVERIFY2(r.out.contains(u"\"expiry\": null"_s), qPrintable(r.out));
    QVERIFY2(r.err.contains(u"«Brufen»"_s) && r.err.contains(u"275760-09-13"_s), qPrintable(r.err));

    r = cli({u"history"_s}, server);
    QVERIFY2(r.code == 0, qPrintable(r.err));
    const QStringList lines = r.out.trimmed().split(u'\n');
    QCOMPARE(lines.size(), 2);
    const QStringList newest = lines[0].split(u'\t');
    QCOMPARE(newest.size(), 5);
    QCOMPARE(newest[2], u"velmora"_s);
    QCOMPARE(newest[3], u"counter1"_s);
    QVERIFY(newest[4].startsWith(u"upload 1"_s));
    QVERIFY(newest[4].contains(u"[server restore %1]"_s.arg(newest[0])));

    r = cli({u"server"_s, u"restore"_s, newest[0]}, server);
    QVERIFY2(r.code == 0, qPrintable(r.err));
    QCOMPARE(PgStore(server).read(), (DrugTable{panadol, brufen}));

    // The safety-copy commands read the history: the restore undone by its own entry.
    r = cli({u"backups"_s}, server);
    QVERIFY2(r.code == 0, qPrintable(r.err));
    const QString restore_entry = r.out.section(u'\n', 0, 0).section(u' ', 0, 0); // "#N"
    QVERIFY2(restore_entry.startsWith(u'#'), qPrintable(r.out));
    r = cli({u"restore"_s, restore_entry}, server);
    QVERIFY2(r.code == 0, qPrintable(r.err));
    QCOMPARE(PgStore(server).read(), DrugTable{brufen});

    // An edit's entry names the fields it changed.
    PgStore store(server);
    store.read();
    DrugRecord edited = brufen;
    edited.qty = 9;
    edited.batch = u"B7"_s;
    store.update(0, edited, {}, brufen);
    r = cli({u"history"_s, u"--limit"_s, u"1"_s}, server);
    QVERIFY2(r.code == 0, qPrintable(r.err));
    QVERIFY2(r.out.trimmed().endsWith(u"[qty, batch]"_s), qPrintable(r.out));
}

void TestPgCli::import_beside_an_open_window()
{
    const QString server = fresh_database(u"cli_lock"_s);
    PgStore(server).init();
    // A window of the program at this counter holds the local file's lock for its whole run.
    const StoreLock window(db_path(), StoreLock::PROGRAM);
    QVERIFY(window.held());
    const QString sheet = m_home.filePath(u"stock.csv"_s);
    QFile file(sheet);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("name,qty,cost,price,expiry,batch\nPanadol,5,1,2,2027-01-31,B1\n");
    file.close();

    Run r = cli({u"import"_s, sheet, u"--append"_s}, server);
    QVERIFY2(r.code == 0, qPrintable(r.err));
    const DrugTable held = PgStore(server).read();
    QCOMPARE(held.size(), 1u);
    QCOMPARE(held[0].name, u"Panadol"_s);
    // The local file itself stays guarded by the lock.
    r = cli({u"import"_s, sheet, u"--append"_s}, QString());
    QCOMPARE(r.code, 1);
}

void TestPgCli::refused_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("server");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::newRow("no server named")
        << QStringList{u"server"_s, u"init"_s} << QString() << 1 << u"VELMORA_SERVER"_s;
    QTest::newRow("bad connection string")
        << QStringList{u"history"_s} << u"host=office-pc dbname"_s << 1 << u"غير صالح"_s;
    QTest::newRow("list on a bad connection string")
        << QStringList{u"list"_s} << u"host=office-pc dbname"_s << 1 << u"غير صالح"_s;
    QTest::newRow("not initialised")
        << QStringList{u"history"_s} << u"fresh"_s << 1 << u"velmora-cli server init"_s;
    QTest::newRow("unknown subcommand")
        << QStringList{u"server"_s, u"wipe"_s} << u"fresh"_s << 2 << u"server upload"_s;
    QTest::newRow("restore without change")
        << QStringList{u"server"_s, u"restore"_s} << u"fresh"_s << 2 << u"CHANGE"_s;
}

void TestPgCli::refused()
{
    QFETCH(QStringList, args);
    QFETCH(QString, server);
    QFETCH(int, status);
    QFETCH(QString, message);
    if (server == u"fresh")
        server = fresh_database(u"cli_refused"_s);
    const Run r = cli(args, server);
    QCOMPARE(r.code, status);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
}

QTEST_GUILESS_MAIN(TestPgCli)
#include "pg_cli_test.moc"
