// The program run as a process, twice on one store, and the companion while it runs: one
// writer per store, and a second start hands over instead of opening a second window.

#include "core/sheets/excel_io.h"
#include "core/store/storage.h"
#include "core/store/store_lock.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/mount.h>

#include <memory>

#include "../support/copies.h"
#include "../support/files.h"
#include "../support/process.h"

using namespace Qt::StringLiterals;

namespace {

DrugTable stock(const QString &tag, int rows)
{
    DrugTable table;
    for (int i = 0; i < rows; ++i)
        table.push_back({tag + u'-' + QString::number(i), 20 + i, 1.5, 2.5, std::nullopt, u"B1"_s});
    return table;
}

// What a process writes on its error output until the end of its first line (or 15 s).
QString first_error_line(QProcess &process)
{
    QDeadlineTimer deadline(15000);
    QString err;
    while (!deadline.hasExpired() && !err.contains(u'\n')) {
        process.waitForReadyRead(200);
        err += QString::fromUtf8(process.readAllStandardError());
    }
    return err;
}

// Starts the program on the test's store.
std::unique_ptr<QProcess> start_program()
{
    auto process = std::make_unique<QProcess>();
    process->start(QStringLiteral(VELMORA_PROGRAM), {});
    process->waitForStarted(10000);
    return process;
}

// Waits until the process holds the store's lock and has had time to answer later starts.
bool holds_store(const QProcess &process, const QString &store)
{
    QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired()) {
        if (process.state() != QProcess::Running)
            return false;
        if (StoreLock::held_elsewhere(store) && StoreLock::holder(store).pid == process.processId())
            return true;
        QTest::qWait(50);
    }
    return false;
}

Run cli(const QStringList &args)
{
    return run_process(QStringLiteral(VELMORA_CLI), args);
}

void stop(QProcess &process)
{
    process.kill();
    process.waitForFinished(10000);
}

} // namespace

class TestInstances : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void second_start_hands_over();
    void lock_dies_with_the_program();
    void companion_refused_while_open_data();
    void companion_refused_while_open();
    void program_waits_for_no_one();
    void lock_file_removed_while_open();
    void lock_path_not_a_file();
    void appends_at_once();
    void companion_read_failures_data();
    void companion_read_failures();
    void export_into_the_store_folder_data();
    void export_into_the_store_folder();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_store;
};

void TestInstances::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    qputenv("APPDATA", QFile::encodeName(m_dir->path()));
    m_store = db_path();
    save(stock(u"kept"_s, 30));
}

void TestInstances::second_start_hands_over()
{
    const QByteArray before = read_all(m_store);
    auto first = start_program();
    QVERIFY(holds_store(*first, m_store));

    auto second = start_program();
    QVERIFY(second->waitForFinished(15000));
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);
    QCOMPARE(QString::fromUtf8(second->readAllStandardError()).contains(u"مفتوح"_s), false);

    // The first one is still there, still the holder, and nothing was written.
    QCOMPARE(first->state(), QProcess::Running);
    QCOMPARE(StoreLock::holder(m_store).pid, first->processId());
    QCOMPARE(read_all(m_store), before);
    stop(*first);
    QVERIFY(load() == stock(u"kept"_s, 30));
}

void TestInstances::lock_dies_with_the_program()
{
    auto first = start_program();
    QVERIFY(holds_store(*first, m_store));
    stop(*first); // SIGKILL: no clean-up of its own
    QVERIFY(!StoreLock::held_elsewhere(m_store));

    // The next start is the first one again: it takes the store, even with the socket the
    // killed run left behind.
    auto next = start_program();
    QVERIFY(holds_store(*next, m_store));
    auto third = start_program();
    QVERIFY(third->waitForFinished(15000));
    QCOMPARE(third->exitCode(), 0);
    QCOMPARE(next->state(), QProcess::Running);
    stop(*next);
}

void TestInstances::companion_refused_while_open_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::newRow("import") << QStringList{u"import"_s, u"SHEET"_s} << 1;
    QTest::newRow("import --append") << QStringList{u"import"_s, u"SHEET"_s, u"--append"_s} << 1;
    QTest::newRow("restore") << QStringList{u"restore"_s, u"COPY"_s} << 1;
    QTest::newRow("list still reads") << QStringList{u"list"_s} << 0;
    QTest::newRow("export still reads") << QStringList{u"export"_s, u"OUT"_s} << 0;
}

void TestInstances::companion_refused_while_open()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    const QString sheet = m_dir->filePath(u"new.xlsx"_s);
    export_excel(stock(u"new"_s, 5), sheet);
    const QString copy = make_backup();
    QVERIFY(!copy.isEmpty());
    args.replaceInStrings(u"SHEET"_s, sheet);
    args.replaceInStrings(u"COPY"_s, copy);
    args.replaceInStrings(u"OUT"_s, m_dir->filePath(u"out.xlsx"_s));
    const QByteArray before = read_all(m_store);

    auto program = start_program();
    QVERIFY(holds_store(*program, m_store));
    const Run run = cli(args);
    QCOMPARE(run.code, code);
    if (code == 1) {
        QVERIFY2(run.err.contains(u"البرنامج مفتوح على ملف البيانات هذا (العملية %1)"_s.arg(
                     program->processId())),
                 qPrintable(run.err));
        QVERIFY(run.out.isEmpty());
    } else {
        QVERIFY2(run.err.isEmpty(), qPrintable(run.err));
    }
    QCOMPARE(read_all(m_store), before);
    stop(*program);

    // Once the program is closed, the same command goes through.
    if (code == 1)
        QCOMPARE(cli(args).code, 0);
}

void TestInstances::program_waits_for_no_one()
{
    // A writing command of the companion has the store: the program says so and opens
    // no window (it waits on its message box, which the test does not answer).
    const QByteArray before = read_all(m_store);
    const StoreLock companion(m_store, StoreLock::COMPANION);
    QVERIFY(companion.held());
    auto program = start_program();
    const QString err = first_error_line(*program);
    QVERIFY2(err.contains(u"أمر آخر من velmora-cli يكتب في ملف البيانات الآن"_s), qPrintable(err));
    stop(*program);
    QCOMPARE(read_all(m_store), before);
}

// The program holds the store, not only its lock file: with that file removed, a writing
// command is still refused and a second start still hands over.
void TestInstances::lock_file_removed_while_open()
{
    const QString sheet = m_dir->filePath(u"new.xlsx"_s);
    export_excel(stock(u"new"_s, 5), sheet);
    const QByteArray before = read_all(m_store);
    auto program = start_program();
    QVERIFY(holds_store(*program, m_store));
    QVERIFY(QFile::remove(StoreLock::lock_path(m_store)));

    const Run run = cli({u"import"_s, sheet});
    QCOMPARE(run.code, 1);
    QVERIFY2(run.err.contains(u"يكتب في ملف البيانات الآن"_s), qPrintable(run.err));
    QCOMPARE(read_all(m_store), before);

    auto second = start_program();
    QVERIFY(second->waitForFinished(15000));
    QCOMPARE(second->exitCode(), 0);
    QCOMPARE(program->state(), QProcess::Running);
    stop(*program);
    QCOMPARE(read_all(m_store), before);
}

// A lock path that is a folder gives no lock: the companion writes nothing and says why, the
// program says so as it starts (and waits on its message box, which the test does not answer).
void TestInstances::lock_path_not_a_file()
{
    const QString sheet = m_dir->filePath(u"new.xlsx"_s);
    export_excel(stock(u"new"_s, 5), sheet);
    QVERIFY(QDir().mkdir(StoreLock::lock_path(m_store)));
    const QByteArray before = read_all(m_store);

    const Run run = cli({u"import"_s, sheet});
    QCOMPARE(run.code, 1);
    QVERIFY2(run.err.contains(u"ليس ملفاً عادياً"_s), qPrintable(run.err));
    QCOMPARE(read_all(m_store), before);

    auto program = start_program();
    const QString err = first_error_line(*program);
    QVERIFY2(err.contains(u"لا يمكن قفل ملف البيانات"_s) && err.contains(u"ليس ملفاً عادياً"_s),
             qPrintable(err));
    stop(*program);
    QCOMPARE(read_all(m_store), before);
}

void TestInstances::appends_at_once()
{
    // Two appends started together on a large store: each adds all its rows or is refused
    // with the reason; none loses the other's.
    save(stock(u"kept"_s, 20000));
    const QString sheet = m_dir->filePath(u"new.xlsx"_s);
    export_excel(stock(u"new"_s, 3000), sheet);
    QProcess one, two;
    for (QProcess *p : {&one, &two})
        p->start(QStringLiteral(VELMORA_CLI), {u"import"_s, sheet, u"--append"_s});
    int done = 0;
    for (QProcess *p : {&one, &two}) {
        QVERIFY(p->waitForFinished(60000));
        if (p->exitCode() == 0) {
            ++done;
        } else {
            QCOMPARE(p->exitCode(), 1);
            const QString err = QString::fromUtf8(p->readAllStandardError());
            QVERIFY2(err.contains(u"velmora-cli"_s), qPrintable(err));
        }
    }
    QVERIFY(done >= 1);
    QCOMPARE(load().size(), std::size_t(20000 + 3000 * done));
}

void TestInstances::companion_read_failures_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("list") << QStringList{u"list"_s};
    QTest::newRow("summary") << QStringList{u"summary"_s};
    QTest::newRow("export") << QStringList{u"export"_s, u"OUT"_s};
    QTest::newRow("import --append") << QStringList{u"import"_s, u"SHEET"_s, u"--append"_s};
    QTest::newRow("import") << QStringList{u"import"_s, u"SHEET"_s};
}

void TestInstances::companion_read_failures()
{
    // A damaged store is never an empty inventory: each command says so, exits 1 and
    // writes nothing, neither the store nor the workbook it was asked to write over.
    QFETCH(QStringList, args);
    const QString sheet = m_dir->filePath(u"new.xlsx"_s);
    export_excel(stock(u"new"_s, 5), sheet);
    const QString target = m_dir->filePath(u"out.xlsx"_s);
    QVERIFY(write_all(target, "yesterday's sheet"));
    args.replaceInStrings(u"SHEET"_s, sheet);
    args.replaceInStrings(u"OUT"_s, target);
    const QByteArray damaged = QByteArray("damaged ").repeated(512);
    QVERIFY(write_all(m_store, damaged));

    const Run run = cli(args);
    QCOMPARE(run.code, 1);
    QVERIFY2(run.err.contains(u"ملف البيانات تالف"_s), qPrintable(run.err));
    QVERIFY(run.out.isEmpty());
    QCOMPARE(read_all(m_store), damaged);
    QCOMPARE(read_all(target), "yesterday's sheet");
}

void TestInstances::export_into_the_store_folder_data()
{
    QTest::addColumn<QString>("target"); // under the work folder; STORE is the store's folder
    QTest::addColumn<bool>("refused");
    QTest::newRow("the store itself") << u"STORE/pharmacy.db"_s << true;
    QTest::newRow("beside the store") << u"STORE/stock.xlsx"_s << true;
    QTest::newRow("among the copies") << u"STORE/backups/stock.xlsx"_s << true;
    QTest::newRow("through a link to the store") << u"link.xlsx"_s << true;
    QTest::newRow("through a link to its folder") << u"LINKED/stock.xlsx"_s << true;
    QTest::newRow("through a bind mount of its folder") << u"BOUND/stock.xlsx"_s << true;
    QTest::newRow("among the copies, through a bind mount")
        << u"BOUND/backups/stock.xlsx"_s << true;
    QTest::newRow("elsewhere") << u"stock.xlsx"_s << false;
}

void TestInstances::export_into_the_store_folder()
{
    QFETCH(QString, target);
    QFETCH(bool, refused);
    const QString folder = QFileInfo(m_store).path();
    QVERIFY(QDir(folder).mkpath(u"backups"_s));
    QVERIFY(QFile::link(m_store, m_dir->filePath(u"link.xlsx"_s)));
    target.replace(u"STORE"_s, QDir(m_dir->path()).relativeFilePath(folder));
    QVERIFY(QFile::link(folder, m_dir->filePath(u"LINKED"_s)));
    // The store's folder seen at another path, as a bind mount shows it; only root may make
    // one, and it is undone whatever the end of the test.
    std::unique_ptr<const QString, void (*)(const QString *)> bound(nullptr, [](const QString *at) {
        ::umount2(QFile::encodeName(*at).constData(), MNT_DETACH);
        delete at;
    });
    if (target.startsWith(u"BOUND/"_s)) {
        const QString at = m_dir->filePath(u"BOUND"_s);
        QVERIFY(QDir().mkpath(at));
        if (::mount(QFile::encodeName(folder).constData(), QFile::encodeName(at).constData(),
                    nullptr, MS_BIND, nullptr) != 0)
            QSKIP("a bind mount needs root");
        bound.reset(new QString(at));
    }
    const QString path = m_dir->filePath(target);
    const QByteArray before = read_all(m_store);

    const Run run = cli({u"export"_s, path});
    if (refused) {
        QCOMPARE(run.code, 1);
        QVERIFY2(run.err.contains(u"لا يُصدَّر إلى مجلد ملف البيانات"_s), qPrintable(run.err));
        QVERIFY(!QFileInfo(path).isFile() || path.endsWith(u"pharmacy.db") ||
                path.endsWith(u"link.xlsx"));
    } else {
        QCOMPARE(run.code, 0);
        QVERIFY(QFileInfo(path).isFile());
    }
    QCOMPARE(read_all(m_store), before);
    QVERIFY(load() == stock(u"kept"_s, 30));
}

QTEST_GUILESS_MAIN(TestInstances)
#include "instances_test.moc"
