#include "core/sheets/excel_io.h"
#include "core/sheets/sheet_reader.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include "support/tables.h"

using namespace Qt::StringLiterals;

namespace {

const QString DATA = QStringLiteral(VELMORA_TEST_DATA);

void write_file(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

// Every workbook of the corpus read the way an import reads it: by its content, whatever
// its name, through read_raw; and the files that are no table refused for what they are.
class TestCorpus : public QObject
{
    Q_OBJECT

private slots:
    void reads_by_content_data();
    void reads_by_content();
    void refuses_what_is_no_table_data();
    void refuses_what_is_no_table();
    void sheets_data();
    void sheets();
    void long_runs_of_one_text();
};

void TestCorpus::reads_by_content_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");
    // faults/: one small file for each kind of fault suppliers' files showed (see the
    // script that writes them), text tables and web pages in every encoding.
    for (const QString &folder : {u"xls"_s, u"xlsx"_s, u"faults"_s}) {
        const QDir dir(DATA + u"/corpus/"_s + folder);
        const QStringList names = dir.entryList(QDir::Files, QDir::Name);
        QVERIFY(!names.isEmpty());
        for (const QString &name : names)
            QTest::newRow(qPrintable(folder + u'/' + name)) << folder << name;
    }
}

void TestCorpus::reads_by_content()
{
    QFETCH(QString, folder);
    QFETCH(QString, name);
    const QString json = DATA + u"/corpus/expected/"_s + folder + u'/' + name + u".json"_s;
    QVERIFY2(QFile::exists(json), qPrintable(json));
    RawTable got;
    try {
        got = read_raw(DATA + u"/corpus/"_s + folder + u'/' + name);
    } catch (const VelmoraError &e) {
        QFAIL(qPrintable(e.message()));
    }
    const QString diff = difference(got, expected_table(json));
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
}

void TestCorpus::refuses_what_is_no_table_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");
    QTest::newRow("empty") << QByteArray() << u"فارغ"_s;
    QTest::newRow("pdf") << QByteArray("%PDF-1.7\n%\xE2\xE3") << u"PDF"_s;
    QTest::newRow("png") << QByteArray("\x89PNG\r\n\x1A\n\0\0", 10) << u"PNG"_s;
    QTest::newRow("binary") << QByteArray("\x01\x02\x00\x04\x05\x06\x07\x08", 8) << u"ثنائي"_s;
    QByteArray ods("PK\x03\x04", 4);
    ods += QByteArray(26, '\0') + "mimetypeapplication/vnd.oasis.opendocument.spreadsheet";
    QTest::newRow("OpenDocument") << ods << u"ods"_s;
    QTest::newRow("XML Spreadsheet 2003")
        << QByteArray("<?xml version=\"1.0\"?>\n<Workbook "
                      "xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\"></Workbook>")
        << u"XML Spreadsheet 2003"_s;
    QTest::newRow("web page without a table")
        << QByteArray("<html><body><p>nothing</p></body></html>") << u"لا تحتوي على جدول"_s;
}

void TestCorpus::refuses_what_is_no_table()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"stock.xlsx"_s);
    write_file(path, bytes);
    try {
        read_raw(path);
        QFAIL("the file was read as a table");
    } catch (const VelmoraError &e) {
        QVERIFY2(e.message().contains(reason), qPrintable(e.message()));
    }
}

void TestCorpus::sheets_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("names");     // "*" marks a hidden sheet
    QTest::addColumn<int>("sheet");             // read this one...
    QTest::addColumn<QString>("first_heading"); // ...whose first heading is this
    QTest::newRow("xlsx, first hidden")
        << u"xlsx/poi-TwoSheetsOneHidden.xlsx"_s << QStringList{u"Sheet1*"_s, u"Sheet2"_s} << 1
        << u"Sheet2A1"_s;
    QTest::newRow("xls, first hidden")
        << u"xls/poi-TwoSheetsOneHidden.xls"_s << QStringList{u"Sheet1*"_s, u"Sheet2"_s} << 1
        << u"Sheet2A1"_s;
    QTest::newRow("text table is one sheet")
        << u"faults/csv-utf8.csv"_s << QStringList{u"csv-utf8"_s} << 0 << u"اسم الدواء"_s;
}

void TestCorpus::sheets()
{
    QFETCH(QString, file);
    QFETCH(QStringList, names);
    QFETCH(int, sheet);
    QFETCH(QString, first_heading);
    const QString path = DATA + u"/corpus/"_s + file;
    QStringList got;
    const std::vector<SheetInfo> list = list_sheets(path);
    for (const SheetInfo &info : list)
        got << info.name + (info.hidden ? u"*"_s : QString());
    QCOMPARE(got, names);
    // The companion's --sheet: a name, or a number from 1.
    QCOMPARE(sheet_index(list, list.back().name), int(list.size()) - 1);
    QCOMPARE(sheet_index(list, QString::number(list.size())), int(list.size()) - 1);
    QVERIFY_THROWS_EXCEPTION(VelmoraError, sheet_index(list, u"0"_s));
    QVERIFY_THROWS_EXCEPTION(VelmoraError, sheet_index(list, u"no such sheet"_s));
    const RawTable table = read_raw(path, sheet);
    QVERIFY(!table.columns.empty());
    QCOMPARE(cell_text(table.columns.front()), first_heading);
    QVERIFY_THROWS_EXCEPTION(VelmoraError, read_raw(path, int(names.size())));
}

// A genuine sheet that deflates more than 100 to 1 (12 MB of one repeated text) reads;
// the bombs of the hostile test are still refused for their ratio.
void TestCorpus::long_runs_of_one_text()
{
    const RawTable table = read_raw(DATA + u"/fixtures/xlsx/long-runs.xlsx"_s);
    QCOMPARE(table.columns.size(), std::size_t(2));
    QCOMPARE(table.rows.size(), std::size_t(6016));
    const QString text = std::get<QString>(table.rows.back()[0]);
    QCOMPARE(text.size(), qsizetype(50 * 40));
    QVERIFY(text.startsWith(u"Paracetamol 500 mg"_s));
    QCOMPARE(table.rows.back()[1], Cell(qint64(6017 % 7)));
}

QTEST_GUILESS_MAIN(TestCorpus)
#include "test_corpus.moc"
