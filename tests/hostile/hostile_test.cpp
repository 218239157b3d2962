// Hostile and damaged workbooks imported through the main window, each in a child process:
// the import must end in its error toast quickly, in bounded memory, without a crash or a
// sanitizer report, and leave the inventory and the store as they were. The few files that
// are sound enough to read as a table must open the mapping dialog instead, as cheaply.

#include "core/store/storage.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <memory>

#include "../support/sql.h"

using namespace Qt::StringLiterals;

namespace {

const QString DATA = QStringLiteral(VELMORA_TEST_DATA);
const QString PREFIX = u"تعذّر قراءة الملف: "_s;

// The import's limit is in processor time, not on the wall clock: a loaded machine makes it
// wait for a processor, not do more work, while a hostile file that makes it work out of
// all proportion still shows.
#ifdef VELMORA_SANITIZED
// The sanitizers' shadow memory and slower code: such a run looks for their reports, and
// its time and memory figures mean nothing.
constexpr bool MEASURED = false;
constexpr qint64 MAX_CPU_MS = 20000;
#else
constexpr bool MEASURED = true;
constexpr qint64 MAX_CPU_MS = 2000;
#endif
constexpr long MAX_KB = 256 * 1024;
// A child still running after this long has hung: it is killed and the row fails.
constexpr int HANG_MS = 120000;

struct Outcome
{
    bool exited = false;
    int status = 0;
    bool hung = false;
    long max_rss_kb = 0;
    QMap<QString, QString> lines;
    QByteArray errors;
};

// Runs the child on one file, its standard output through a pipe, its standard error
// into a file, and collects its peak memory from wait4. With accept, the child takes the
// mapping dialog's guess and adds the rows; cwd is its working folder (this one's if empty).
Outcome run_child(const QString &appdata, const QString &file, const QString &error_log,
                  bool accept = false, const QString &cwd = {})
{
    Outcome outcome;
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        return outcome;
    const QByteArray program = QByteArrayLiteral(IMPORT_CHILD);
    const QByteArray dir = QFile::encodeName(appdata);
    const QByteArray path = QFile::encodeName(file);
    const QByteArray log = QFile::encodeName(error_log);
    const QByteArray folder = QFile::encodeName(cwd);
    const pid_t pid = fork();
    if (pid == 0) {
        if (!folder.isEmpty() && chdir(folder.constData()) != 0)
            _exit(126);
        dup2(pipe_fds[1], STDOUT_FILENO);
        const int err = open(log.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (err >= 0)
            dup2(err, STDERR_FILENO);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        execl(program.constData(), program.constData(), dir.constData(), path.constData(),
              accept ? "accept" : static_cast<char *>(nullptr), static_cast<char *>(nullptr));
        _exit(127);
    }
    close(pipe_fds[1]);
    QByteArray output;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - start)
                               .count();
        if (spent > HANG_MS) {
            kill(pid, SIGKILL);
            outcome.hung = true;
            break;
        }
        pollfd fd{pipe_fds[0], POLLIN, 0};
        if (poll(&fd, 1, 200) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        output.append(buffer, n);
    }
    close(pipe_fds[0]);
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    outcome.exited = WIFEXITED(status);
    outcome.status = outcome.exited ? WEXITSTATUS(status) : WTERMSIG(status);
    outcome.max_rss_kb = usage.ru_maxrss;
    for (const QByteArray &line : output.split('\n')) {
        const qsizetype tab = line.indexOf('\t');
        if (tab > 0)
            outcome.lines.insert(QString::fromUtf8(line.left(tab)),
                                 QString::fromUtf8(line.mid(tab + 1)));
    }
    QFile errors(error_log);
    if (errors.open(QIODevice::ReadOnly))
        outcome.errors = errors.read(4000);
    return outcome;
}

QByteArray file_hash(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

DrugRecord drug(const QString &name, qint64 qty, const QString &batch)
{
    DrugRecord r;
    r.name = name;
    r.qty = qty;
    r.cost = 2.5;
    r.price = 3.75;
    r.expiry = make_timestamp(QDate(2030, 6, 1));
    r.batch = batch;
    return r;
}

} // namespace

class TestHostile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void imports_safely_data();
    void imports_safely();
    void crafted_stores_data();
    void crafted_stores();

private:
    std::unique_ptr<QTemporaryDir> m_appdata;
    std::unique_ptr<QTemporaryDir> m_scratch;
    QString m_store;
};

void TestHostile::initTestCase()
{
    m_appdata = std::make_unique<QTemporaryDir>();
    m_scratch = std::make_unique<QTemporaryDir>();
    QVERIFY(m_appdata->isValid() && m_scratch->isValid());
    qputenv("APPDATA", QFile::encodeName(m_appdata->path()));
    save({drug(u"باراسيتامول"_s, 40, u"P-1"_s), drug(u"Amoxil"_s, 5, u"A-7"_s),
          drug(u"شراب الكحة"_s, 12, u"S-3"_s)});
    m_store = db_path();
    QVERIFY(QFile::exists(m_store));
}

void TestHostile::imports_safely_data()
{
    QTest::addColumn<QString>("file");   // under the test data folder
    QTest::addColumn<QString>("reason"); // part of the error's description; empty for any
    QTest::addColumn<int>("columns");    // -1: refused; else the columns the dialog offers

    const struct
    {
        const char *file;
        QString reason;
        int columns = -1;
    } rows[] = {
        // Zip bombs: 20 MiB and 2 GiB deflated, 4 GiB in bzip2, and a compressed size that
        // claims more than the file holds, to pass the ratio test.
        {"fixtures/xlsx/bad/bomb.xlsx", u"نسبة الضغط"_s},
        {"hostile/bomb-deflate-2gib.xlsx", u"نسبة الضغط"_s},
        {"hostile/bomb-bzip2-4gib.xlsx", u"نسبة الضغط"_s},
        {"hostile/bomb-size-lie.xlsx", u"أكبر من الملف"_s},
        // Document type declarations: nested and quadratic entities, external entities.
        {"fixtures/xlsx/bad/dtd-sheet.xlsx", u"DTD"_s},
        {"fixtures/xlsx/bad/dtd-shared-strings.xlsx", u"DTD"_s},
        {"fixtures/xlsx/bad/dtd-workbook.xlsx", u"DTD"_s},
        {"hostile/external-entity-sheet.xlsx", u"DTD"_s},
        {"hostile/external-entity-strings.xlsx", u"DTD"_s},
        {"hostile/external-parameter-entity.xlsx", u"DTD"_s},
        {"hostile/quadratic-entity.xlsx", u"DTD"_s},
        // The same flood without a DTD reads: a million references cost linear time.
        {"hostile/predefined-entity-flood.xlsx", QString(), 2},
        {"hostile/char-reference-flood.xlsx", QString(), 2},
        {"hostile/predefined-entity-flood-strings.xlsx", QString(), 2},
        {"fixtures/xlsx/bad/unknown-entity.xlsx", u"كياناً غير معرَّف"_s},
        // Elements nested 200,000 deep, in the sheet and in the parts a parser reads.
        {"hostile/deep-nesting-sheet.xlsx", QString(), 2},
        {"hostile/deep-nesting-strings.xlsx", QString(), 1},
        {"hostile/deep-nesting-styles.xlsx", QString(), 2},
        {"hostile/deep-phonetic.xlsx", QString(), 2},
        // References and indices outside the grid or the tables they index.
        {"hostile/ref-a0.xlsx", u"مرجع خلية"_s},
        {"hostile/ref-negative.xlsx", u"مرجع خلية"_s},
        {"hostile/ref-zzzz.xlsx", u"حدود Excel"_s},
        {"hostile/ref-row-huge.xlsx", u"حدود Excel"_s},
        {"hostile/ref-column-overflow.xlsx", u"حدود Excel"_s},
        {"hostile/row-zero.xlsx", u"رقم صف"_s},
        {"hostile/row-negative.xlsx", u"رقم صف"_s},
        {"hostile/row-huge.xlsx", u"رقم صف"_s},
        {"fixtures/xlsx/bad/row-beyond-grid.xlsx", u"حدود Excel"_s},
        {"fixtures/xlsx/bad/column-beyond-grid.xlsx", u"حدود Excel"_s},
        {"fixtures/xlsx/bad/bad-shared-string-index.xlsx", u"نص مشترك"_s},
        {"hostile/shared-string-far.xlsx", u"نص مشترك"_s},
        {"hostile/shared-string-overflow.xlsx", u"نص مشترك"_s},
        {"hostile/shared-string-negative.xlsx", u"نص مشترك"_s},
        // A style index past the styles is a plain number; the file reads.
        {"hostile/style-far.xlsx", QString(), 2},
        // The last cell of the grid is a cell like any other: one row, 16,384 columns.
        {"hostile/last-cell.xlsx", QString(), 16384},
        // A dimension of the whole grid over two cells: a table of two columns.
        {"hostile/huge-dimension.xlsx", QString(), 2},
        // Rows of one cell in column XFD: a few are a wide table, many pass the cell cap.
        {"hostile/xfd-rows-few.xlsx", QString(), 16384},
        {"hostile/xfd-rows-many.xlsx", u"أكبر مما يمكن استيراده"_s},
        {"fixtures/xlsx/bad/too-many-cells.xlsx", u"أكبر مما يمكن استيراده"_s},
        // Texts longer than Excel's 32,767 characters read as they are.
        {"hostile/long-cell.xlsx", QString(), 2},
        {"hostile/long-heading.xlsx", QString(), 1},
        // Packages: many entries, encryption, truncation.
        {"hostile/many-entries.xlsx", QString(), 2},
        {"hostile/zip-encrypted.xlsx", u"مشفّر"_s},
        {"corpus/bad/calamine-pass_protected.xlsx", u"مشفّر"_s},
        {"fixtures/xlsx/bad/truncated.xlsx", u"تالف"_s},
        {"hostile/truncated-directory.xlsx", u"تالف"_s},
        {"hostile/truncated-no-directory.xlsx", u"تالف"_s},
        {"hostile/truncated-entry.xlsx", u"تالف"_s},
        {"fixtures/xlsx/bad/unclosed-sheet.xlsx", u"مقطوعة"_s},
        // Empty, random and mislabelled files, with each suffix.
        {"fixtures/xlsx/bad/empty.xlsx", u"فارغ"_s},
        {"fixtures/xls/empty.xls", u"فارغ"_s},
        // Files are read by what they are: random bytes are no table whatever their name,
        // an .xls renamed .xlsx reads.
        {"hostile/random.xlsx", u"ليس جدول بيانات"_s},
        {"hostile/random.XLSX", u"ليس جدول بيانات"_s},
        {"hostile/random.xls", u"ليس جدول بيانات"_s},
        {"hostile/random.csv", u"ليس جدول بيانات"_s},
        {"hostile/random", u"ليس جدول بيانات"_s},
        {"hostile/random-after-pk.xlsx", u"تالف"_s},
        {"hostile/random-after-ole.xls", u"ليس ملفاً مركباً"_s},
        {"fixtures/xlsx/bad/xls-renamed.xlsx", QString(), 3},
        {"fixtures/xls/renamed-xlsx.xls", u"ورقة عمل"_s},
        // Legacy workbooks: password, broken containers, lying records.
        {"corpus/bad/sheetjs-password_2002_128_strong.xls", u"كلمة مرور"_s},
        {"fixtures/xls/filepass.xls", u"كلمة مرور"_s},
        {"fixtures/xls/loop-chain.xls", u"سلسلة قطاعات"_s},
        // A directory chain that loops back on itself is read once: the sheet it names reads.
        {"hostile/xls-directory-loop.xls", QString(), 1},
        {"hostile/xls-fat-count-lie.xls", u"ليس ملفاً مركباً"_s},
        {"hostile/xls-truncated-half.xls", u"دفق"_s},
        {"hostile/xls-header-only.xls", u"ليس ملفاً مركباً"_s},
        {"fixtures/xls/truncated.xls", u"مقطوع"_s},
        {"fixtures/xls/long-record.xls", u"أطول"_s},
        {"hostile/xls-record-65535.xls", u"أطول"_s},
        // A shared-string table shorter than its count is read for what it holds; one that
        // runs to the end of the stream leaves the workbook without its end.
        {"fixtures/xls/sst-count-lies.xls", QString(), 1},
        {"hostile/xls-sst-huge-count.xls", u"مقطوع"_s},
        {"fixtures/xls/endless-continue.xls", u"نص"_s},
        {"hostile/xls-sst-string-lies.xls", u"نص"_s},
        {"hostile/xls-xfd-rows.xls", u"أكبر مما يمكن استيراده"_s},
        {"hostile/xls-mulrk-past-grid.xls", u"حدود Excel"_s},
        {"hostile/xls-sheet-offset-zero.xls", u"ورقة العمل"_s},
        {"hostile/xls-nested-bof.xls", u"مقطوع"_s},
        // Web pages nested far past what libxml2 keeps, and text tables: a row wider than the
        // grid, a quote that never closes (the rest of the file is one field).
        {"hostile/page-deep-nesting.xls", u"لا تحتوي على جدول"_s},
        {"hostile/page-nested-tables.xls", QString(), 0},
        {"hostile/text-wider-than-grid.csv", u"حدود Excel"_s},
        {"hostile/text-open-quote.csv", QString(), 2},
    };
    for (const auto &row : rows)
        QTest::newRow(row.file) << row.file << row.reason << row.columns;
}

void TestHostile::imports_safely()
{
    QFETCH(QString, file);
    QFETCH(QString, reason);
    QFETCH(int, columns);
    const QString path = DATA + u'/' + file;
    QVERIFY2(QFile::exists(path), qPrintable(path));

    const QByteArray store = file_hash(m_store);
    const Outcome child = run_child(m_appdata->path(), path, m_scratch->filePath(u"stderr.txt"_s));
    qInfo("%s: %s ms, %s ms of processor time, %ld MB peak", qPrintable(file),
          qPrintable(child.lines.value(u"ms"_s)), qPrintable(child.lines.value(u"cpu"_s)),
          child.max_rss_kb / 1024);

    QVERIFY2(!child.hung, "the import did not end");
    QVERIFY2(child.exited && child.status == 0,
             qPrintable(
                 u"the child ended with %1 %2:\n%3"_s.arg(child.exited ? u"status"_s : u"signal"_s)
                     .arg(child.status)
                     .arg(QString::fromUtf8(child.errors))));
    QCOMPARE(child.lines.value(u"model"_s), u"unchanged"_s);
    QCOMPARE(file_hash(m_store), store);

    const QString toast = child.lines.value(u"toast"_s);
    if (columns < 0) {
        QVERIFY2(
            !child.lines.contains(u"dialog"_s),
            qPrintable(u"read as a table of %1 columns"_s.arg(child.lines.value(u"dialog"_s))));
        QVERIFY2(toast.startsWith(PREFIX) && toast.size() > PREFIX.size(), qPrintable(toast));
        QVERIFY2(toast.contains(reason), qPrintable(toast));
    } else {
        QVERIFY2(toast.isEmpty(), qPrintable(toast));
        QCOMPARE(child.lines.value(u"dialog"_s).toInt(), columns);
    }
    QVERIFY2(child.lines.contains(u"cpu"_s), "the import's processor time was not reported");
    QVERIFY2(child.lines.value(u"cpu"_s).toLongLong() <= MAX_CPU_MS,
             qPrintable(child.lines.value(u"cpu"_s) + u" ms of processor time"_s));
    if (!MEASURED)
        return;
    QVERIFY2(child.max_rss_kb <= MAX_KB, qPrintable(u"%1 MB peak"_s.arg(child.max_rss_kb / 1024)));
}

void TestHostile::crafted_stores_data()
{
    QTest::addColumn<QString>("appdata");  // under the child's own working folder
    QTest::addColumn<QByteArray>("sql");   // the store another program left there
    QTest::addColumn<bool>("imported");    // or refused, the store left as it was
    QTest::addColumn<QByteArray>("check"); // a query of the store after the import
    QTest::addColumn<QStringList>("rows");

    QTest::newRow("SQL in a declared type")
        << u"data"_s
        << "CREATE TABLE drugs (name TEXT, qty INTEGER, price REAL, note \"TEXT); CREATE TABLE "
           "pwned(x); CREATE TRIGGER cheap AFTER INSERT ON drugs BEGIN UPDATE drugs SET price = "
           "0.01; END; --\");"
           "INSERT INTO drugs VALUES ('A', 1, 5.5, '00123');"_ba
        << true << "SELECT name, price, note FROM drugs ORDER BY rowid"_ba
        << QStringList{u"A|5.5|00123"_s, u"Imported|0.0|"_s};
    // Reading the generated column would make 300 million characters, on every read.
    QTest::newRow("generated columns")
        << u"data"_s
        << "CREATE TABLE drugs (name TEXT, big TEXT GENERATED ALWAYS AS "
           "(printf('%.*c', 300000000, 'x')), code TEXT);"
           "INSERT INTO drugs (name, code) VALUES ('A', '00123');"_ba
        << true << "SELECT name, code, typeof(code) FROM drugs ORDER BY rowid"_ba
        << QStringList{u"A|00123|text"_s, u"Imported||null"_s};
    // Told apart from a first start: the save is refused for what the file is.
    QTest::newRow("a view named drugs")
        << u"data"_s << "CREATE VIEW drugs AS SELECT 'A' AS name, 4 AS qty;"_ba << false
        << "SELECT type, name FROM sqlite_master"_ba << QStringList{u"view|drugs"_s};
    QTest::newRow("an SQLite address") << u"file:mem?mode=memory&x="_s << QByteArray() << true
                                       << "SELECT name FROM drugs"_ba << QStringList{u"Imported"_s};
}

void TestHostile::crafted_stores()
{
    QFETCH(QString, appdata);
    QFETCH(QByteArray, sql);
    QFETCH(bool, imported);
    QFETCH(QByteArray, check);
    QFETCH(QStringList, rows);
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString store = work.filePath(appdata + u"/Velmora/pharmacy.db"_s);
    if (!sql.isEmpty()) {
        QVERIFY(QDir().mkpath(QFileInfo(store).path()));
        QCOMPARE(sql_error(store, sql.constData()), QString());
    }
    const QString sheet = m_scratch->filePath(u"stock.csv"_s);
    QFile csv(sheet);
    QVERIFY(csv.open(QIODevice::WriteOnly) && csv.write("name,qty\nImported,5\n") > 0);
    csv.close();

    const QByteArray before = file_hash(store);
    const Outcome child =
        run_child(appdata, sheet, m_scratch->filePath(u"stderr.txt"_s), true, work.path());
    qInfo("%s ms of processor time, %ld MB peak", qPrintable(child.lines.value(u"cpu"_s)),
          child.max_rss_kb / 1024);
    QVERIFY2(!child.hung, "the import did not end");
    QVERIFY2(child.exited && child.status == 0, child.errors.constData());
    const QString toast = child.lines.value(u"toast"_s);
    QVERIFY2(imported ? toast.startsWith(u"تم استيراد"_s)
                      : toast.startsWith(u"فشل الحفظ"_s) && toast.contains(u"(view)"_s),
             qPrintable(toast));
    if (!imported)
        QCOMPARE(file_hash(store), before);
    QCOMPARE(query(store, check.constData()), rows);
    // Nothing the store held ran: the table is all there is.
    if (imported)
        QCOMPARE(query(store, "SELECT type, name FROM sqlite_master"),
                 QStringList{u"table|drugs"_s});
    QVERIFY2(child.lines.value(u"cpu"_s).toLongLong() <= MAX_CPU_MS,
             qPrintable(child.lines.value(u"cpu"_s) + u" ms of processor time"_s));
    if (MEASURED)
        QVERIFY2(child.max_rss_kb <= MAX_KB,
                 qPrintable(u"%1 MB peak"_s.arg(child.max_rss_kb / 1024)));
}

QTEST_GUILESS_MAIN(TestHostile)
#include "hostile_test.moc"
