// velmora-cli run as a process, over a store in a temporary folder.

#include "core/sheets/excel_io.h"
#include "core/store/storage.h"
#include "core/text/fold.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <xlsxwriter.h>

#include <cmath>
#include <limits>

#include "../support/files.h"
#include "../support/pdf_text.h"
#include "../support/process.h"
#include "../support/sql.h"

using namespace Qt::StringLiterals;

namespace {

// Runs the program whose path was compiled in as VELMORA_CLI, so the tests judge that build and
// not whatever the shell's search path would find. Tests that need a working folder or a terminal
// of their own start a QProcess themselves instead.
Run cli(const QStringList &args)
{
    return run_process(QStringLiteral(VELMORA_CLI), args);
}

// A first sheet of any layout: strings, numbers and date-times; an invalid QVariant is an
// empty cell.
void write_workbook(const QString &path, const QList<QVariantList> &rows)
{
    // libxlsxwriter collects the cells in memory under this handle; the finished file is only on
    // disk once workbook_close has run at the end.
    lxw_workbook *book = workbook_new(QFile::encodeName(path).constData());
    lxw_worksheet *sheet = workbook_add_worksheet(book, nullptr);
    lxw_format *date = workbook_add_format(book);
    // A date in a workbook is a plain number whose format alone marks it as a date. Without this
    // format, a reader would see NOON's cell as a number and the dump could not give it back as a
    // date-time.
    format_set_num_format(date, "yyyy-mm-dd hh:mm:ss");
    for (int r = 0; r < rows.size(); ++r) {
        // Rows may differ in length, and an empty one writes no cell: the `{}` in the supplier's
        // invoice becomes the blank row 2 of that sheet.
        for (int c = 0; c < rows[r].size(); ++c) {
            const QVariant &v = rows[r][c];
            // The type picks the kind of cell. Whole numbers and reals both end in the number
            // branch, as a workbook has just one numeric type; 12 and 2.5 are told apart again
            // only by whoever reads the sheet.
            if (v.typeId() == QMetaType::QString) {
                worksheet_write_string(sheet, r, c, v.toString().toUtf8().constData(), nullptr);
            } else if (v.typeId() == QMetaType::QDateTime) {
                const QDateTime t = v.toDateTime();
                // Cells carry no time zone, so the date-time's own clock reading is copied. NOON
                // is in UTC and is written as 14:30:05 whatever zone the machine is in.
                lxw_datetime d{t.date().year(), t.date().month(),  t.date().day(),
                               t.time().hour(), t.time().minute(), double(t.time().second())};
                worksheet_write_datetime(sheet, r, c, &d, date);
            } else if (v.isValid()) {
                worksheet_write_number(sheet, r, c, v.toDouble(), nullptr);
            }
        }
    }
    // Closing writes the file and frees the book, so neither the book, the sheet nor the format
    // may be used afterwards. A failed comparison here returns from this helper only; the calling
    // test is marked as failed but runs on.
    QCOMPARE(workbook_close(book), LXW_NO_ERROR);
}

// The names in the table's own order, so a comparison with a list checks the order of the records
// as well as which ones are there.
QStringList names(const DrugTable &table)
{
    QStringList result;
    for (const DrugRecord &r : table)
        result << r.name;
    return result;
}

// `days` counts from today: 0 expires today, -1 expired yesterday, and no value means no expiry
// date at all. Cost and price are fixed at 1.5 and 2.25, and the figures expected from the summary
// are worked out from that cost.
DrugRecord drug(const QString &name, qint64 qty, std::optional<qint64> days,
                const QString &batch = QString())
{
    std::optional<Timestamp> expiry;
    if (days)
        expiry = make_timestamp(QDate::currentDate().addDays(*days));
    return DrugRecord{name, qty, 1.5, 2.25, expiry, batch};
}

// Hour, minute and second all differ and none is zero, so a part that is dropped or swapped on the
// way through the workbook shows in the dump.
const QDateTime NOON(QDate(2027, 5, 31), QTime(14, 30, 5), Qt::UTC);

// Headings that guess to name, qty, expiry and batch; "Code" fits no field.
const QList<QVariantList> SHEET = {
    {u"Code"_s, u" Item "_s, u"Qty"_s, u"Expiry"_s, u"Lot"_s},
    {u"C1"_s, u"Panadol"_s, 12, NOON, 815},
    {u"C2"_s, u"Brufen"_s, 2.5, QVariant(), u"-inf"_s},
    {u"C3"_s, QVariant(), 4, QVariant(), u"x"_s},
};

} // namespace

// Qt Test runs the private slots in the order declared, initTestCase once and init before each
// data row. A slot ending in _data supplies the rows for the slot of the same name. The tests
// prepare the store in this process with save(), run the program, then look at its output, its
// exit code and, where it matters, the store again through load().
class TestCli : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void usage_data();
    void usage();
    void version();
    void dump();
    void guess();
    void sheet_option_data();
    void sheet_option();
    void import_data();
    void import();
    void supplier_invoice_data();
    void supplier_invoice();
    void export_round_trip();
    void backups_and_restore();
    void list_data();
    void list();
    void summary();
    void report_data();
    void report();
    void report_failure();
    void unreadable_store_data();
    void unreadable_store();
    void report_targets_data();
    void report_targets();
    void terminal_output_data();
    void terminal_output();
    void quiet_without_runtime_folder();

private:
    // Holds the store and its backups. init() empties it before each row, so no test may count on
    // what an earlier one saved.
    QTemporaryDir m_appdata;
    // Workbooks and reports the tests write. It is not emptied between rows, so a test that checks
    // whether a file was created has to remove the old one first.
    QTemporaryDir m_files;
    // The workbook made from SHEET, written once by initTestCase and only read after that.
    QString m_sheet;
};

void TestCli::initTestCase()
{
    // A failure in this slot makes Qt Test skip the tests that follow, so none of them runs
    // against folders that were not created.
    QVERIFY(m_appdata.isValid() && m_files.isValid());
    // Set before the first use of the store. The tests' own save() and load() and the program they
    // start must see the same folder, or the two would work on different stores.
    qputenv("APPDATA", QFile::encodeName(m_appdata.path()));
    m_sheet = m_files.filePath(u"sheet.xlsx"_s);
    write_workbook(m_sheet, SHEET);
}

void TestCli::init()
{
    // Removing the whole folder takes the backups and anything else beside the database along with
    // it. It is made again at the same path, so APPDATA stays right.
    QDir(m_appdata.path()).removeRecursively();
    QVERIFY(QDir().mkpath(m_appdata.path()));
}

void TestCli::usage_data()
{
    // Exit codes: 0 for help, 2 for a command line that makes no sense. Failures while a sensible
    // command runs give 1 and are covered by the other tests.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");

    QTest::newRow("help") << QStringList{u"--help"_s} << 0;
    QTest::newRow("short help") << QStringList{u"-h"_s} << 0;
    // Help wins over the missing file: `import` alone lacks its argument, but with --help it is no
    // error.
    QTest::newRow("command help") << QStringList{u"import"_s, u"--help"_s} << 0;
    QTest::newRow("short command help") << QStringList{u"list"_s, u"-h"_s} << 0;
    QTest::newRow("no command") << QStringList{} << 2;
    QTest::newRow("unknown command") << QStringList{u"frobnicate"_s} << 2;
    QTest::newRow("file missing") << QStringList{u"dump"_s} << 2;
    // a.xlsx and b.xlsx need not exist. The answer is 2 and not 1, so the arguments are judged
    // before a file is looked for.
    QTest::newRow("two files") << QStringList{u"export"_s, u"a.xlsx"_s, u"b.xlsx"_s} << 2;
    QTest::newRow("unknown field")
        << QStringList{u"import"_s, u"a.xlsx"_s, u"--map"_s, u"colour=Item"_s} << 2;
    QTest::newRow("map without column")
        << QStringList{u"import"_s, u"a.xlsx"_s, u"--map"_s, u"name"_s} << 2;
    // --ignore is the last argument, so nothing is left to be its value.
    QTest::newRow("option without value")
        << QStringList{u"import"_s, u"a.xlsx"_s, u"--ignore"_s} << 2;
    QTest::newRow("unknown filter") << QStringList{u"list"_s, u"--filter"_s, u"soon"_s} << 2;
    QTest::newRow("unknown option") << QStringList{u"list"_s, u"--all"_s} << 2;
    QTest::newRow("report missing") << QStringList{u"report"_s, u"--pdf"_s, u"r.pdf"_s} << 2;
    // The --pdf part is well formed, which leaves the report's name as the one thing wrong in this
    // row.
    QTest::newRow("unknown report") << QStringList{u"report"_s, u"stock"_s, u"--pdf=r.pdf"_s} << 2;
    QTest::newRow("report without --pdf") << QStringList{u"report"_s, u"expiry"_s} << 2;
    // "low" is a filter that `list` and the inventory report know; it is refused here because the
    // reorder report takes no filter.
    QTest::newRow("filter of the reorder list")
        << QStringList{u"report"_s, u"reorder"_s, u"--pdf=r.pdf"_s, u"--filter=low"_s} << 2;
    QTest::newRow("unknown filter of the inventory")
        << QStringList{u"report"_s, u"inventory"_s, u"--pdf=r.pdf"_s, u"--filter=soon"_s} << 2;
}

void TestCli::usage()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    const Run run = cli(args);
    QCOMPARE(run.code, code);
    // Help goes to stdout and names every command; a usage error explains on stderr.
    const QString text = code == 0 ? run.out : run.err;
    // The usage line is expected in both cases, in the help and in the explanation of an error.
    QVERIFY2(text.contains(u"Usage: velmora-cli"_s), qPrintable(text));
    QVERIFY(text.endsWith(u'\n'));
    // The other stream has to stay empty, so a script that reads stdout gets no error text in its
    // data.
    if (code == 0)
        QVERIFY(run.err.isEmpty());
    else
        QVERIFY(run.out.isEmpty());
    // Only the general help lists the commands; the rows asking for one command's help are left
    // out of this check.
    if (args == QStringList{u"--help"_s} || args == QStringList{u"-h"_s}) {
        // The line break and two blanks before the name match an entry at the start of an indented
        // line, so a command merely mentioned in a sentence does not count.
        for (const QString &command : {u"dump"_s, u"guess"_s, u"import"_s, u"export"_s, u"list"_s})
            QVERIFY(text.contains(u"\n  "_s + command));
    }
    // init() left the folder empty, so a database here could only have come from this run: neither
    // help nor a usage error may create the store.
    QVERIFY(!QFile::exists(QDir(m_appdata.path()).filePath(u"Velmora/pharmacy.db"_s)));
}

void TestCli::version()
{
    const Run run = cli({u"--version"_s});
    QCOMPARE(run.code, 0);
    QCOMPARE(run.out, u"velmora-cli %1\n"_s.arg(QString::fromLatin1(VELMORA_VERSION)));
    // The comparison above would hold for any text the program and the test were both built with;
    // this one checks that the text itself is three numbers joined by points.
    QVERIFY(QRegularExpression(u"^\\d+\\.\\d+\\.\\d+$"_s)
                .match(QString::fromLatin1(VELMORA_VERSION))
                .hasMatch());
    QVERIFY(run.err.isEmpty());
}

void TestCli::dump()
{
    const Run run = cli({u"dump"_s, m_sheet});
    QCOMPARE(run.code, 0);
    QJsonParseError error;
    // Text that does not parse yields an empty object, and the error is checked before the
    // contents so that the failure names the real cause.
    const QJsonObject json = QJsonDocument::fromJson(run.out.toUtf8(), &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);

    // A cell in the dump is an object with its type under "t" and its value under "v": "s" text,
    // "i" whole number, "r" real, "d" date-time. An empty cell is a bare null.
    auto cell = [](const QString &t, const QJsonValue &v) {
        return QJsonValue(QJsonObject{{u"t"_s, t}, {u"v"_s, v}});
    };
    QJsonArray columns;
    // The headings are expected exactly as typed, the blanks around " Item " included.
    for (const QVariant &heading : SHEET[0])
        columns << cell(u"s"_s, heading.toString());
    QCOMPARE(json[u"columns"_s].toArray(), columns);

    // The text "-inf" stays text here; it only becomes a number, and is then refused, when an
    // import maps its column to the quantity.
    const QJsonArray rows{
        QJsonArray{cell(u"s"_s, u"C1"_s), cell(u"s"_s, u"Panadol"_s), cell(u"i"_s, 12),
                   cell(u"d"_s, u"2027-05-31T14:30:05"_s), cell(u"i"_s, 815)},
        QJsonArray{cell(u"s"_s, u"C2"_s), cell(u"s"_s, u"Brufen"_s), cell(u"r"_s, 2.5),
                   QJsonValue::Null, cell(u"s"_s, u"-inf"_s)},
        QJsonArray{cell(u"s"_s, u"C3"_s), QJsonValue::Null, cell(u"i"_s, 4), QJsonValue::Null,
                   cell(u"s"_s, u"x"_s)},
    };
    // Parsed values do not show how a number was spelt, since 815 and 815.0 are the same value in
    // JSON. The two searches in the raw text that follow settle that.
    QCOMPARE(json[u"rows"_s].toArray(), rows);
    // Reals in their shortest form, whole numbers without a point.
    QVERIFY2(run.out.contains(u"{\"t\":\"r\",\"v\":2.5}"_s), qPrintable(run.out));
    QVERIFY2(run.out.contains(u"{\"t\":\"i\",\"v\":815}"_s), qPrintable(run.out));

    // A file that is not there is a failure at run time, so 1 and not 2, with nothing on stdout
    // that could be taken for a document.
    const Run missing = cli({u"dump"_s, m_files.filePath(u"none.xlsx"_s)});
    QCOMPARE(missing.code, 1);
    QVERIFY(missing.out.isEmpty());
    QVERIFY2(missing.err.startsWith(u"تعذّر قراءة الملف: "_s), qPrintable(missing.err));
}

// dump and guess read the sheet --sheet names or numbers; a sheet that is not there is a
// failure that names the sheets.
void TestCli::sheet_option_data()
{
    // A value starting with "--" is passed on as a single argument; any other becomes the argument
    // after --sheet. Between them the rows cover both ways of writing the option.
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("sheet");
    QTest::addColumn<QString>("expected"); // in the output; empty: fails
    QTest::newRow("dump by number") << u"dump"_s << u"2"_s << u"\"v\":\"Sheet2A1\""_s;
    QTest::newRow("dump by name") << u"dump"_s << u"--sheet=Sheet1"_s << u"\"v\":\"Sheet1A1\""_s;
    // Sheet2 has no heading that guesses to a name, hence the null. The blank after the colon
    // belongs to the output of guess; dump prints its JSON without one.
    QTest::newRow("guess by name") << u"guess"_s << u"Sheet2"_s << u"\"name\": null"_s;
    // The workbook has two sheets, so 3 is one past the last.
    QTest::newRow("no such sheet") << u"dump"_s << u"3"_s << QString();
}

void TestCli::sheet_option()
{
    QFETCH(QString, command);
    QFETCH(QString, sheet);
    QFETCH(QString, expected);
    const QString file =
        QStringLiteral(VELMORA_TEST_DATA) + u"/corpus/xlsx/poi-TwoSheetsOneHidden.xlsx"_s;
    const QStringList args = sheet.startsWith(u"--"_s)
                                 ? QStringList{command, file, sheet}
                                 : QStringList{command, file, u"--sheet"_s, sheet};
    const Run run = cli(args);
    if (expected.isEmpty()) {
        QCOMPARE(run.code, 1);
        // The names stand together with an Arabic comma between them, so one search proves that
        // both sheets are offered, in order.
        QVERIFY2(run.err.contains(u"Sheet1، Sheet2"_s), qPrintable(run.err));
        return;
    }
    QCOMPARE(run.code, 0);
    QVERIFY2(run.out.contains(expected), qPrintable(run.out));
}

void TestCli::guess()
{
    const Run run = cli({u"guess"_s, m_sheet});
    QCOMPARE(run.code, 0);
    const QJsonObject json = QJsonDocument::fromJson(run.out.toUtf8()).object();
    // " Item " is recognised in spite of its blanks but given back with them, as it has to match
    // the column in the file. No heading fits cost or price, so they are null, and header_row
    // counts from 1.
    const QJsonObject expected{{u"name"_s, u" Item "_s},      {u"qty"_s, u"Qty"_s},
                               {u"cost"_s, QJsonValue::Null}, {u"price"_s, QJsonValue::Null},
                               {u"expiry"_s, u"Expiry"_s},    {u"batch"_s, u"Lot"_s},
                               {u"header_row"_s, 1}};
    QCOMPARE(json, expected);
    // Keys in field order.
    qsizetype at = -1;
    // QJsonObject sorts its keys, so the order can only be seen in the raw text. Each key must be
    // found further on than the one before; a missing key gives -1, which is never greater than
    // `at`, and fails too.
    for (QStringView key : KEYS) {
        const qsizetype next = run.out.indexOf(u"\""_s + key.toString() + u"\":"_s);
        QVERIFY2(next > at, qPrintable(run.out));
        at = next;
    }
}

void TestCli::import_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message"); // stdout on success, beginning of stderr otherwise
    QTest::addColumn<QStringList>("stored");

    // import() saves this one drug before each run, so a row that fails has to leave exactly this
    // list behind.
    const QStringList old{u"Old"_s};
    // The counts of the mapping dialog's preview come first: the sheet's third row has no
    // name.
    const QString nameless = u"صفوف بلا اسم دواء لن تُستورد: 1\n"_s;
    // SHEET has three rows below its headings and C3 has no item, so two drugs come in and one row
    // is counted as nameless.
    QTest::newRow("replace") << QStringList{} << 0 << nameless + u"تم استيراد 2 دواء بنجاح"_s
                             << QStringList{u"Panadol"_s, u"Brufen"_s};
    QTest::newRow("append") << QStringList{u"--append"_s} << 0
                            << nameless + u"تم استيراد 2 دواء بنجاح"_s
                            << QStringList{u"Old"_s, u"Panadol"_s, u"Brufen"_s};
    // Options such as --file-without-names are unknown to the program. They are markers for
    // import(), which takes them out of the arguments and prepares the file or the store
    // accordingly.
    QTest::newRow("nothing to import replaces nothing")
        << QStringList{u"--file-without-names"_s} << 1 << u"لم يُستورد أي دواء: "_s << old;
    // All three rows have a code, so with the name taken from there none is nameless: the count
    // rises to 3 and the line about nameless rows is gone.
    QTest::newRow("name from another column")
        << QStringList{u"--map"_s, u"name=Code"_s, u"--ignore=batch"_s} << 0
        << u"تم استيراد 3 دواء بنجاح"_s << QStringList{u"C1"_s, u"C2"_s, u"C3"_s};
    QTest::newRow("name ignored") << QStringList{u"--ignore"_s, u"name"_s} << 1
                                  << u"يجب تعيين عمود اسم الدواء."_s << old;
    // The value holds an '=' of its own: only the first one ends the option's name, leaving
    // "qty=Count". The field is valid and the missing column shows only once the file is read,
    // hence 1 where an unknown field gives 2.
    QTest::newRow("no such column")
        << QStringList{u"--map=qty=Count"_s} << 1 << u"لا يوجد"_s << old;
    // "-inf" as a quantity: its row is refused with its reason, the others are imported.
    QTest::newRow("infinite quantity refuses its row")
        << QStringList{u"--map"_s, u"qty=Lot"_s} << 0
        << nameless + u"صفوف مرفوضة لن تُستورد: 1 (الصفوف 3؛ الكمية لا نهائية)\n"_s +
               u"تم استيراد 1 دواء بنجاح"_s
        << QStringList{u"Panadol"_s};
    QTest::newRow("unreadable file")
        << QStringList{u"--file-is-text"_s} << 1 << u"تعذّر قراءة الملف: "_s << old;
    // With the store turned into a folder there is no list to load afterwards, so `stored` is left
    // empty and not compared.
    QTest::newRow("store cannot be written") << QStringList{u"--store-is-folder"_s, u"--append"_s}
                                             << 1 << u"فشل الحفظ: "_s << QStringList{};
    // Replacing reads the store first, and one that cannot be read is not written over.
    QTest::newRow("store cannot be read") << QStringList{u"--store-is-folder"_s} << 1
                                          << u"ملف البيانات ليس على الشكل"_s << QStringList{};
}

void TestCli::import()
{
    QFETCH(QStringList, options);
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(QStringList, stored);

    // Saving first gives the import something to replace or to append to, and creates the database
    // file that the folder variant removes below.
    save({drug(u"Old"_s, 50, std::nullopt)});
    QString file = m_sheet;
    // removeAll returns how many it took out, so the condition is true when the marker was there
    // and the program does not get to see it.
    if (options.removeAll(u"--file-without-names"_s)) {
        file = m_files.filePath(u"nameless.xlsx"_s);
        // One row has no item at all and the other only a blank; both have to count as nameless
        // for the import to find nothing.
        write_workbook(file, {{u"Item"_s, u"Qty"_s}, {QVariant(), 5}, {u" "_s, 6}});
    }
    if (options.removeAll(u"--file-is-text"_s)) {
        file = m_files.filePath(u"text.xlsx"_s);
        QFile text(file);
        QVERIFY(text.open(QIODevice::WriteOnly));
        // The length is given because the text starts with a zero byte; without it the array would
        // end there and the file would be empty. Four control bytes and the seven characters of "
        // binary" make 11.
        text.write(QByteArray("\x00\x01\x02\x03 binary", 11));
    }
    const bool store_is_folder = options.removeAll(u"--store-is-folder"_s);
    // A folder where the database belongs can be neither opened nor written as a file. The folder
    // inside keeps it from being empty, so it cannot simply be removed or renamed over, and serves
    // below as proof that it is still there.
    if (store_is_folder) {
        const QString db = db_path();
        QVERIFY(QFile::remove(db));
        QVERIFY(QDir().mkpath(db + u"/inside"_s));
    }

    const Run run = cli(QStringList{u"import"_s, file} + options);
    QCOMPARE(run.code, code);
    if (code == 0) {
        // The whole of stdout is compared, so the lines counting the rows left out must come
        // before the result and nothing else may be printed.
        QCOMPARE(run.out.trimmed(), message);
        QVERIFY(run.err.isEmpty());
    } else {
        // Only the beginning is fixed; the reason after it may depend on the system or the file.
        QVERIFY2(run.err.startsWith(message) &&
                     run.err.trimmed().size() >= message.trimmed().size(),
                 qPrintable(run.err));
        QVERIFY(run.out.isEmpty());
    }
    if (store_is_folder)
        QVERIFY(QFileInfo(db_path() + u"/inside"_s).isDir()); // nothing was put in its place
    else
        QCOMPARE(names(load()), stored);
}

// A supplier's invoice: a title naming the drugs, a blank row, the headings in row 3 and a
// total at the end. guess and import find the headings, or take the row --header-row names.
void TestCli::supplier_invoice_data()
{
    QTest::addColumn<QStringList>("args"); // the file comes second
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("output"); // in stdout on success, in stderr otherwise
    QTest::addColumn<QStringList>("stored");
    // Two lines the import prints ahead of its result: rows 1 and 2 stand above the headings in
    // row 3, and the last row is a total.
    const QString skipped = u"الصفوف 1–2 فوق صف العناوين (الصف 3) لن تُستورد\n"
                            "صفوف إجمالي في آخر الجدول لن تُستورد: 1\n"_s;
    // The text is compared as printed, so this row also fixes the order of the fields and the
    // spacing.
    QTest::newRow("guess finds the headings")
        << QStringList{u"guess"_s} << 0
        << u"{\"name\": \"الصنف\", \"qty\": \"الكمية\", \"cost\": \"سعر الشراء\", "
           "\"price\": \"سعر البيع\", \"expiry\": null, \"batch\": null, \"header_row\": 3}"_s
        << QStringList{};
    // Row 1 has a single cell, the title, which mentions drugs and is therefore taken for the name
    // column; the quantity finds no column.
    QTest::newRow("guess under row 1")
        << QStringList{u"guess"_s, u"--header-row"_s, u"1"_s} << 0
        << u"{\"name\": \"فاتورة مشتريات - مستودع الدواء\", \"qty\": null"_s << QStringList{};
    // The refusal lists the rows that could be chosen. Of the invoice's six rows only the second
    // has no cells, so it is the one missing from the list.
    QTest::newRow("a blank row has no headings")
        << QStringList{u"guess"_s, u"--header-row=2"_s} << 1
        << u"لا يمكن أن يكون الصف 2 صف العناوين؛ يُختار من أول صفوف الورقة التي فيها خلايا: 1، 3، "
           "4، 5، 6."_s
        << QStringList{};
    // A word instead of a number is a usage error, so 2, whereas row 2 above is a proper number
    // that this sheet cannot honour and gives 1.
    QTest::newRow("not a row number")
        << QStringList{u"import"_s, u"--header-row"_s, u"third"_s} << 2
        << u"--header-row wants a row number from 1, not 'third'"_s << QStringList{};
    QTest::newRow("import leaves the title and the total out")
        << QStringList{u"import"_s} << 0 << skipped + u"تم استيراد 2 دواء بنجاح"_s
        << QStringList{u"Panadol"_s, u"Brufen"_s};
    QTest::newRow("import under the row named")
        << QStringList{u"import"_s, u"--header-row=3"_s} << 0
        << skipped + u"تم استيراد 2 دواء بنجاح"_s << QStringList{u"Panadol"_s, u"Brufen"_s};
}

void TestCli::supplier_invoice()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, output);
    QFETCH(QStringList, stored);
    const QString file = m_files.filePath(u"invoice.xlsx"_s);
    // The last row repeats the sums, 10 + 5 = 15 for the quantity and 2 + 3 = 5 for the price.
    // Imported as a drug it would add a third name to the stored list.
    write_workbook(file, {{u"فاتورة مشتريات - مستودع الدواء"_s},
                          {},
                          {u"الصنف"_s, u"الكمية"_s, u"سعر الشراء"_s, u"سعر البيع"_s},
                          {u"Panadol"_s, 10, 1.5, 2},
                          {u"Brufen"_s, 5, 2, 3},
                          {u"الإجمالي"_s, 15, QVariant(), 5}});
    // The file goes straight after the command: "guess --header-row 1" becomes "guess invoice.xlsx
    // --header-row 1".
    args.insert(1, file);
    const Run run = cli(args);
    QCOMPARE(run.code, code);
    QVERIFY2((code == 0 ? run.out : run.err).contains(output), qPrintable(run.out + run.err));
    // The rows that run guess or fail expect an empty list: init() cleared the store and the
    // command must not have put anything into it.
    QCOMPARE(names(load()), stored);
}

void TestCli::export_round_trip()
{
    // "=SUM(A1)" and "+1" look like formulas and have to come back as the same text. The second
    // drug covers a quantity of 0 and a missing expiry date.
    DrugTable table{drug(u"=SUM(A1)"_s, 3, 10, u"+1"_s), drug(u"بنادول"_s, 0, std::nullopt)};
    // Three decimals, so an export that rounded to two would be noticed.
    table[1].cost = 12.345;
    save(table);
    const QString path = m_files.filePath(u"export.xlsx"_s);
    const Run run = cli({u"export"_s, path});
    QCOMPARE(run.code, 0);
    QCOMPARE(run.out.trimmed(), u"تم تصدير الملف بنجاح"_s);
    const RawTable raw = read_raw(path);
    // The exported headings must guess back to their own fields without help. The result is
    // compared with load() and not with `table`, so the export is measured against what the store
    // really holds.
    QCOMPARE(apply_mapping(raw, guess_mapping(raw.columns)), load());

    const Run failed = cli({u"export"_s, m_files.filePath(u"no/folder/x.xlsx"_s)});
    QCOMPARE(failed.code, 1);
    QVERIFY2(failed.err.startsWith(u"فشل التصدير: "_s), qPrintable(failed.err));
}

// An import that replaces the inventory keeps a copy of the store; restore puts it back and
// keeps a copy of the store it replaces.
void TestCli::backups_and_restore()
{
    // An empty store with no copies is an ordinary answer with code 0, not a failure.
    Run none = cli({u"backups"_s});
    QCOMPARE(none.code, 0);
    QVERIFY(none.out.startsWith(u"لا توجد نسخ احتياطية"_s));

    save({drug(u"Old"_s, 50, std::nullopt)});
    QCOMPARE(cli({u"import"_s, m_sheet, u"--append"_s}).code, 0);
    // appending keeps no copy
    QVERIFY(cli({u"backups"_s}).out.startsWith(u"لا توجد نسخ احتياطية"_s));
    // Old, Panadol and Brufen; the replacing import that follows leaves only the last two.
    const QStringList appended = names(load());
    QCOMPARE(cli({u"import"_s, m_sheet}).code, 0);
    const QStringList replaced = names(load());
    // Were both lists the same, the check after the restore would pass even if nothing had been
    // restored.
    QVERIFY(replaced != appended);

    const Run listed = cli({u"backups"_s});
    QCOMPARE(listed.code, 0);
    // One line per copy. Only the replacing import may have made one, hence exactly 1.
    const QStringList copies = listed.out.split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(copies.size(), 1);
    // Any folder in the line is cut off, so restore is given the bare file name and has to find it
    // among the copies by itself.
    const Run restored = cli({u"restore"_s, QFileInfo(copies.first()).fileName()});
    QCOMPARE(restored.code, 0);
    QCOMPARE(names(load()), appended);
    // The store that was replaced has become a copy of its own, beside the one that was restored.
    QCOMPARE(cli({u"backups"_s}).out.split(u'\n', Qt::SkipEmptyParts).size(), 2);

    const Run missing = cli({u"restore"_s, m_files.filePath(u"none.db"_s)});
    QCOMPARE(missing.code, 1);
    QVERIFY2(missing.err.startsWith(u"فشلت الاستعادة: "_s), qPrintable(missing.err));
    // A restore that fails leaves the inventory as it was.
    QCOMPARE(names(load()), appended);
    QCOMPARE(cli({u"restore"_s}).code, 2);

    // A database whose table "drugs" has no name column would restore as an empty stock.
    const QString other = m_files.filePath(u"other.db"_s);
    // An empty text means the statements ran, so the file really is a readable database and the
    // refusal below is about its columns.
    QCOMPARE(sql_error(other, "CREATE TABLE drugs (a, b); INSERT INTO drugs VALUES ('x', 1);"),
             QString());
    const Run foreign = cli({u"restore"_s, other});
    QCOMPARE(foreign.code, 1);
    QVERIFY2(foreign.err.contains(u"بلا عمود للاسم"_s), qPrintable(foreign.err));
    QCOMPARE(names(load()), appended);
}

void TestCli::list_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("shown");

    QTest::newRow("all") << QStringList{}
                         << QStringList{u"Panadol"_s, u"Brufen"_s, u"Aspirin"_s,
                                        u"Zinc"_s,    u"Iron"_s,   u"أموكسيسيلين"_s};
    // Panadol with 10 is in and Brufen with 11 is out, so the limit itself counts as low.
    // Aspirin's -5 is low too.
    QTest::newRow("low") << QStringList{u"--filter"_s, u"low"_s}
                         << QStringList{u"Panadol"_s, u"Aspirin"_s};
    // Both ends count: Aspirin expires today and Brufen in 90 days, while Iron with 91 is left
    // out. Zinc, expired yesterday, is not listed here either.
    QTest::newRow("expiring") << QStringList{u"--filter=expiring"_s}
                              << QStringList{u"Brufen"_s, u"Aspirin"_s};
    QTest::newRow("expired") << QStringList{u"--filter"_s, u"expired"_s} << QStringList{u"Zinc"_s};
    // "pan" is found in the name Panadol and in Iron's batch, JAPAN-1.
    QTest::newRow("search name or batch, trimmed and lowered")
        << QStringList{u"--search"_s, u" PAN "_s} << QStringList{u"Panadol"_s, u"Iron"_s};
    // Both conditions must hold: Iron matches the search through its batch but has 11 in stock and
    // drops out.
    QTest::newRow("search and filter")
        << QStringList{u"--search=pan"_s, u"--filter=low"_s} << QStringList{u"Panadol"_s};
    QTest::newRow("search folded: alef without hamza")
        << QStringList{u"--search"_s, u"اموكس"_s} << QStringList{u"أموكسيسيلين"_s};
    // The digits are folded to 815, which is the batch of the last drug.
    QTest::newRow("search folded: Arabic-Indic digits")
        << QStringList{u"--search=٨١٥"_s} << QStringList{u"أموكسيسيلين"_s};
    QTest::newRow("nothing matched") << QStringList{u"--search"_s, u"qq"_s} << QStringList{};
}

void TestCli::list()
{
    QFETCH(QStringList, options);
    QFETCH(QStringList, shown);

    // Quantities and days sit on the edges of the filters, 10 and 11 for low, -1, 0, 90 and 91 for
    // expiry. Changing one of them changes the lists expected in list_data().
    DrugTable table{drug(u"Panadol"_s, 10, std::nullopt),
                    drug(u"Brufen"_s, 11, 90),
                    drug(u"Aspirin"_s, -5, 0),
                    drug(u"Zinc"_s, 40, -1),
                    drug(u"Iron"_s, 11, 91, u"JAPAN-1"_s),
                    drug(u"أموكسيسيلين"_s, 40, 200, u"815"_s)};
    // JSON has no infinity, so this cost has to be printed as the text "inf"; the loop below looks
    // for it in that form.
    table[0].cost = std::numeric_limits<double>::infinity();
    // 0.1 has no exact binary form. It is compared with == further down, so the output needs
    // enough digits to give the very same number back.
    table[1].price = 0.1;
    save(table);
    // The output is checked against what the store returns and not against `table`, so a change
    // made while saving is not blamed on the listing.
    const DrugTable stored = load();

    const Run run = cli(QStringList{u"list"_s, u"--json"_s} + options);
    QCOMPARE(run.code, 0);
    QJsonParseError error;
    const QJsonArray json = QJsonDocument::fromJson(run.out.toUtf8(), &error).array();
    QCOMPARE(error.error, QJsonParseError::NoError);
    QStringList listed;
    for (const QJsonValue &v : json) {
        const QJsonObject o = v.toObject();
        listed << o[u"name"_s].toString();
        // Looked up by name, which works because no two drugs in the table share one.
        const auto r = std::find_if(stored.begin(), stored.end(), [&](const DrugRecord &d) {
            return d.name == o[u"name"_s].toString();
        });
        QVERIFY(r != stored.end());
        QCOMPARE(o[u"qty"_s].toInteger(), r->qty);
        if (std::isinf(r->cost))
            QCOMPARE(o[u"cost"_s].toString(), u"inf"_s);
        else
            QVERIFY(o[u"cost"_s].toDouble() == r->cost);
        QVERIFY(o[u"price"_s].toDouble() == r->price);
        // The date is expected with its time, as in the dump. A drug without one gives null, which
        // turns into an empty text and equals the empty QString.
        QCOMPARE(o[u"expiry"_s].toVariant().toString(),
                 r->expiry ? r->expiry->toString(u"yyyy-MM-ddTHH:mm:ss"_s) : QString());
        QCOMPARE(o[u"batch"_s].toString(), r->batch);
    }
    // Filters and searches keep the order of the store; they only leave drugs out.
    QCOMPARE(listed, shown);

    // The table for a terminal: the headings, then one line per drug in the same order; one
    // line saying so when no drug is shown.
    const Run plain = cli(QStringList{u"list"_s} + options);
    QCOMPARE(plain.code, 0);
    const QStringList lines = plain.out.split(u'\n', Qt::SkipEmptyParts);
    if (shown.isEmpty()) {
        // Here the exit code is still 0, as a search that finds nothing is no error; in JSON the
        // same case is an empty array.
        QCOMPARE(lines, QStringList{NOTHING_MATCHED.toString()});
        return;
    }
    QCOMPARE(lines.size(), shown.size() + 1);
    for (QStringView label : FIELDS)
        QVERIFY(lines[0].contains(label));
    for (int i = 0; i < shown.size(); ++i)
        QVERIFY2(lines[i + 1].startsWith(shown[i]), qPrintable(lines[i + 1]));
}

// The dashboard's figures and lists, as JSON and as text.
void TestCli::summary()
{
    // 10 and -5 are low; 0 and 90 days are soon; -1 is expired; 11 pieces and 91 days fall just
    // outside. The counts below follow from this.
    save({drug(u"Panadol"_s, 10, std::nullopt), drug(u"Brufen"_s, 11, 90),
          drug(u"Aspirin"_s, -5, 0), drug(u"Zinc"_s, 40, -1), drug(u"Iron"_s, 11, 91)});

    const Run run = cli({u"summary"_s, u"--json"_s});
    QCOMPARE(run.code, 0);
    QJsonParseError error;
    const QJsonObject json = QJsonDocument::fromJson(run.out.toUtf8(), &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(json[u"total"_s].toInteger(), 5);
    QCOMPARE(json[u"low"_s].toInteger(), 2);
    QCOMPARE(json[u"soon"_s].toInteger(), 2);
    // Aspirin expires today and is counted here as soon, not as expired.
    QCOMPARE(json[u"expired"_s].toInteger(), 1);
    // 1.5 × 67 = 100.5: halves go to the even neighbour.
    QCOMPARE(json[u"value"_s].toInteger(), 100);
    // The quantities add up to 10 + 11 - 5 + 40 + 11 = 67: the negative one is subtracted and the
    // expired one still counts.
    QCOMPARE(json[u"exact_value"_s].toDouble(), 100.5);
    QStringList low, expiry;
    for (const QJsonValue &v : json[u"low_list"_s].toArray())
        low << v[u"name"_s].toString() + u' ' + QString::number(v[u"qty"_s].toInteger());
    for (const QJsonValue &v : json[u"expiry_list"_s].toArray())
        expiry << v[u"name"_s].toString() + u' ' + QString::number(v[u"days"_s].toInteger());
    // The smallest quantity comes first, so the most pressing shortage leads the list.
    QCOMPARE(low, (QStringList{u"Aspirin -5"_s, u"Panadol 10"_s}));
    // Sorted by the days left, with what has already expired in front. Iron is missing because 91
    // days is beyond the limit.
    QCOMPARE(expiry, (QStringList{u"Zinc -1"_s, u"Aspirin 0"_s, u"Brufen 90"_s}));

    const Run plain = cli({u"summary"_s});
    QCOMPARE(plain.code, 0);
    const QStringList lines = plain.out.split(u'\n', Qt::SkipEmptyParts);
    const auto date = [](int days) { return date_text(QDate::currentDate().addDays(days)); };
    // Empty lines are dropped before the comparison, so blank lines between the sections are not
    // checked. The value is the rounded 100, and days past are shown without a sign.
    QCOMPARE(lines,
             (QStringList{u"إجمالي الأدوية: 5"_s, u"نواقص المخزون: 2"_s, u"قريبة الانتهاء: 2"_s,
                          u"منتهية الصلاحية: 1"_s, u"قيمة المخزون (بالتكلفة): 100"_s,
                          u"أكثر النواقص إلحاحاً"_s, u"  Aspirin  —  الكمية: -5"_s,
                          u"  Panadol  —  الكمية: 10"_s, u"الأقرب انتهاءً"_s,
                          u"  Zinc  —  %1  (منتهي منذ 1 يوم)"_s.arg(date(-1)),
                          u"  Aspirin  —  %1  (بعد 0 يوم)"_s.arg(date(0)),
                          u"  Brufen  —  %1  (بعد 90 يوم)"_s.arg(date(90))}));
    QCOMPARE(cli({u"summary"_s, u"--all"_s}).code, 2);
}

void TestCli::report_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("names");
    // Aspirin with -5 stands before Panadol with 10, the order of the summary's list of shortages.
    QTest::newRow("reorder") << QStringList{u"reorder"_s} << QStringList{u"أسبرين"_s, u"بانادول"_s};
    QTest::newRow("expiry") << QStringList{u"expiry"_s}
                            << QStringList{u"زنك"_s, u"أسبرين"_s, u"بروفين"_s};
    // Both names contain the searched letters and both expire within the limit. They stay in the
    // store's order, whereas the expiry report puts the earlier date first.
    QTest::newRow("inventory, filtered and searched")
        << QStringList{u"inventory"_s, u"--filter=expiring"_s, u"--search"_s, u"ين"_s}
        << QStringList{u"بروفين"_s, u"أسبرين"_s};
    QTest::newRow("inventory") << QStringList{u"inventory"_s}
                               << QStringList{u"بانادول"_s, u"بروفين"_s, u"أسبرين"_s, u"زنك"_s};
}

void TestCli::report()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, names);
    save({drug(u"بانادول"_s, 10, std::nullopt), drug(u"بروفين"_s, 11, 90), drug(u"أسبرين"_s, -5, 0),
          drug(u"زنك"_s, 40, -1)});
    const QString pdf = m_files.filePath(u"report.pdf"_s);
    // The previous row wrote to the same path. Without this, a run that produced nothing could be
    // judged by the old report.
    QFile::remove(pdf);
    const Run run = cli(QStringList{u"report"_s} + args + QStringList{u"--pdf"_s, pdf});
    QCOMPARE(run.code, 0);
    QCOMPARE(run.out.trimmed(), u"تم حفظ التقرير في "_s + pdf);
    const QList<PdfPage> pages = pdf_pages(pdf);
    QCOMPARE(pages.size(), 1);
    QStringList listed;
    bool table = false;
    // The page's last line is left out, as it does not belong to the table.
    for (const PdfLine &line : pages.first().mid(0, pages.first().size() - 1)) {
        if (table)
            listed << line.first();
        // Lines count as drugs only after the one that starts with the name heading. The flag is
        // set after the line has been handled, so the heading itself does not get into the list.
        table = table || line.first() == squeezed(FIELDS[COL_NAME].toString());
    }
    // Both sides go through squeezed(), as the heading did above, so they are compared in the same
    // form.
    QCOMPARE(listed, squeezed(names));
}

void TestCli::report_failure()
{
    save({drug(u"بانادول"_s, 10, std::nullopt)});
    // The folder "no" does not exist. The command line is in order and the store readable, so
    // writing the file is what fails.
    const Run run = cli({u"report"_s, u"reorder"_s, u"--pdf"_s, m_files.filePath(u"no/r.pdf"_s)});
    QCOMPARE(run.code, 1);
    QVERIFY2(run.err.startsWith(u"فشل إنشاء التقرير: "_s), qPrintable(run.err));
}

void TestCli::unreadable_store_data()
{
    QTest::addColumn<QStringList>("args");
    // <out> stands for a path known only at run time; the test puts it in before starting the
    // program.
    QTest::newRow("report") << QStringList{u"report"_s, u"inventory"_s, u"--pdf"_s, u"<out>"_s};
    QTest::newRow("list") << QStringList{u"list"_s};
    QTest::newRow("list as JSON") << QStringList{u"list"_s, u"--json"_s};
    QTest::newRow("summary") << QStringList{u"summary"_s};
    QTest::newRow("export") << QStringList{u"export"_s, u"<out>"_s};
}

// A damaged store is a failure with its reason at every command that reads it, never an
// empty inventory, and nothing is written for it.
void TestCli::unreadable_store()
{
    QFETCH(QStringList, args);
    const QString out = m_files.filePath(u"out.file"_s);
    // Several rows use this path, and its absence is checked below.
    QFile::remove(out);
    args.replaceInStrings(u"<out>"_s, out);
    // 22 characters repeated 200 times give 4400 bytes, so the file is neither empty nor tiny,
    // just not a database.
    const QByteArray garbage = QByteArray("not a database at all\n").repeated(200);
    QVERIFY(write_all(db_path(), garbage));

    const Run run = cli(args);
    QCOMPARE(run.code, 1);
    QVERIFY2(run.err.contains(u"ملف البيانات تالف"_s), qPrintable(run.err));
    QVERIFY2(run.out.isEmpty(), qPrintable(run.out));
    QVERIFY(!QFileInfo::exists(out));
    // A command that reads must not repair, empty or replace the damaged file; its bytes stay as
    // they were.
    QCOMPARE(read_all(db_path()), garbage);
}

void TestCli::report_targets_data()
{
    QTest::addColumn<QStringList>("args"); // after "report inventory"; <store> is its folder
    QTest::addColumn<int>("code");
    QTest::newRow("the store itself") << QStringList{u"--pdf"_s, u"<store>/pharmacy.db"_s} << 1;
    QTest::newRow("beside the store") << QStringList{u"--pdf=<store>/r.pdf"_s} << 1;
    QTest::newRow("among the copies") << QStringList{u"--pdf"_s, u"<store>/backups/r.pdf"_s} << 1;
    // The path leads through a link in another folder, so comparing the written paths is not
    // enough to notice that it ends in the store.
    QTest::newRow("through a link") << QStringList{u"--pdf"_s, u"<link>/pharmacy.db"_s} << 1;
    // The argument after --pdf looks like an option, so the file counts as missing and the answer
    // is a usage error. Joined with '=' in the next row, the same kind of name is accepted.
    QTest::newRow("an option as the file") << QStringList{u"--pdf"_s, u"--filter=low"_s} << 2;
    QTest::newRow("a file named like an option, said so") << QStringList{u"--pdf=--filter"_s} << 0;
}

// The report writes nowhere the export may not, and never takes an option for its file.
void TestCli::report_targets()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    save({drug(u"Panadol"_s, 10, std::nullopt)});
    const QString store = QFileInfo(db_path()).path();
    // The folder must exist, or a report aimed at it would fail merely because there is nowhere to
    // write.
    QVERIFY(QDir(store).mkpath(u"backups"_s));
    const QString link = m_files.filePath(u"to-store"_s);
    // The link is left over from the row before, and a new one cannot be made while the name is
    // taken. Only the link goes, not the folder it points to.
    QFile::remove(link);
    QVERIFY(QFile::link(store, link));
    args.replaceInStrings(u"<store>"_s, store);
    args.replaceInStrings(u"<link>"_s, link);
    const QByteArray before = read_all(db_path());

    QProcess process;
    // The report called "--filter" has no folder in its name and lands wherever the program runs;
    // here that is the temporary folder, where it is looked for below.
    process.setWorkingDirectory(m_files.path());
    process.start(QStringLiteral(VELMORA_CLI), QStringList{u"report"_s, u"inventory"_s} + args);
    QVERIFY(process.waitForFinished(60000));
    const QString err = QString::fromUtf8(process.readAllStandardError());
    QCOMPARE(process.exitCode(), code);
    QCOMPARE(read_all(db_path()), before);
    // Exactly one file may be left beside the copies: no report and no half-written remains of
    // one.
    QCOMPARE(QDir(store).entryList(QDir::Files), QStringList{u"pharmacy.db"_s});
    QVERIFY(QDir(store + u"/backups"_s).isEmpty());
    if (code == 1)
        QVERIFY2(err.startsWith(u"فشل إنشاء التقرير: "_s), qPrintable(err));
    // Only a file asked for as --pdf=NAME is named like an option.
    const QStringList options = QDir(m_files.path()).entryList({u"--*"_s}, QDir::Files);
    QCOMPARE(options, code == 0 ? QStringList{u"--filter"_s} : QStringList{});
    // Removed again, so that later rows do not take it for a file of their own.
    for (const QString &name : options)
        QFile::remove(m_files.filePath(name));
}

void TestCli::terminal_output_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("terminal");
    QTest::addColumn<QString>("shows");
    // The doubled backslashes stand for visible characters: the terminal is to show a backslash,
    // "x1B" and so on in place of the control character.
    const QString esc = u"Panadol\\x1B]0;owned\\x07\\x1B[2J"_s;
    QTest::newRow("list on a terminal") << QStringList{u"list"_s} << true << esc;
    QTest::newRow("summary on a terminal") << QStringList{u"summary"_s} << true << esc;
    QTest::newRow("list as JSON on a terminal")
        << QStringList{u"list"_s, u"--json"_s} << true
        << u"Panadol\\u001b]0;owned\\u0007\\u001b[2J\\u009b"_s;
    // The same text as on a terminal: JSON is escaped wherever it goes, since a file or pipe may
    // be shown on a terminal later.
    QTest::newRow("list as JSON into a pipe")
        << QStringList{u"list"_s, u"--json"_s} << false
        << u"Panadol\\u001b]0;owned\\u0007\\u001b[2J\\u009b"_s;
    // <server> is a marker for the test, not an argument. It makes the run use a server setting
    // with an escape sequence in it, which the error message then repeats.
    QTest::newRow("an error with the server's address")
        << QStringList{u"<server>"_s, u"list"_s} << true << u"\\x1B[2J"_s;
}

// Names (and a server's address) that hold escape sequences print them visibly on a
// terminal and as JSON escapes in JSON, never as the sequences themselves.
void TestCli::terminal_output()
{
    QFETCH(QStringList, args);
    QFETCH(bool, terminal);
    QFETCH(QString, shows);
    // Retitles the window, rings the bell, clears the screen; then a C1 CSI.
    save({drug(u"Panadol\x1b]0;owned\x07\x1b[2J\u009b"_s, 3, 30)});
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (args.removeAll(u"<server>"_s))
        env.insert(u"VELMORA_SERVER"_s, u"host=\x1b[2J"_s);
    // For the terminal case the parts are joined with blanks and handed to a shell as one line, so
    // neither the program's path nor an argument may contain a blank.
    QStringList command{QStringLiteral(VELMORA_CLI)};
    command += args;
    QProcess process;
    process.setProcessEnvironment(env);
    if (terminal) // a pseudo-terminal for the companion's output, as in a shell
        process.start(u"script"_s, {u"-qefc"_s, command.join(u' '), u"/dev/null"_s});
    else
        process.start(command.first(), command.mid(1));
    QVERIFY(process.waitForFinished(60000));
    // Both streams are joined because the text may come on either: the lists on stdout, the error
    // on stderr. On a pseudo-terminal the two arrive together anyway. The exit code is not
    // compared, as the server row is meant to fail.
    const QString out =
        QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
    QVERIFY2(out.contains(shows), qPrintable(out));
    // Showing the escaped form is not enough, as the raw one might be printed as well; none of the
    // three control characters used in the name may be left.
    QVERIFY2(!out.contains(QChar(0x1b)) && !out.contains(QChar(0x07)) && !out.contains(QChar(0x9b)),
             qPrintable(out));
}

// Under cron, ssh or root there is no session's runtime folder; Qt's graphical side, which
// the report starts, then has its say, but standard error stays the companion's own.
void TestCli::quiet_without_runtime_folder()
{
    save({drug(u"بانادول"_s, 10, std::nullopt)});
    // A copy of this process's environment, so APPDATA still points to the test's store and only
    // the runtime folder is missing.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(u"XDG_RUNTIME_DIR"_s);
    const QString pdf = m_files.filePath(u"quiet.pdf"_s);
    const Run run =
        run_process(QStringLiteral(VELMORA_CLI), {u"report"_s, u"reorder"_s, u"--pdf"_s, pdf}, env);
    QCOMPARE(run.code, 0);
    // Compared with nothing at all, so even a harmless warning from Qt fails the test.
    QCOMPARE(run.err, QString());
    QVERIFY(QFileInfo(pdf).size() > 0);
}

// The main function starts without Qt's graphical side, so the tests need no display. The file
// included after it holds the code moc generates for TestCli, needed because the class is declared
// in a .cpp file.
QTEST_GUILESS_MAIN(TestCli)
#include "cli_test.moc"
