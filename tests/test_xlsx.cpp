#include "core/sheets/excel_io.h"
#include "core/sheets/sheet_reader.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

QString data_path(const QString &relative)
{
    return QStringLiteral(VELMORA_TEST_DATA "/") + relative;
}

// A cell in the notation of the expected tables: null, {"t":"s","v":...} and so on.
QJsonValue to_json(const Cell &cell)
{
    if (const auto *s = std::get_if<QString>(&cell))
        return QJsonObject{{u"t"_s, u"s"_s}, {u"v"_s, *s}};
    if (const auto *i = std::get_if<qint64>(&cell))
        return QJsonObject{{u"t"_s, u"i"_s}, {u"v"_s, *i}};
    if (const auto *r = std::get_if<double>(&cell))
        return QJsonObject{{u"t"_s, u"r"_s}, {u"v"_s, *r}};
    if (const auto *d = std::get_if<Timestamp>(&cell))
        return QJsonObject{{u"t"_s, u"d"_s}, {u"v"_s, d->toString(u"yyyy-MM-ddTHH:mm:ss"_s)}};
    return QJsonValue::Null;
}

QString show(const QJsonValue &value)
{
    return value.isNull()
               ? u"null"_s
               : QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
}

// Reals compare to the last bit but for the printing of the expected file.
bool same_cell(const QJsonValue &ours, const QJsonValue &expected)
{
    if (ours.isNull() || expected.isNull())
        return ours.isNull() && expected.isNull();
    const QJsonObject a = ours.toObject();
    const QJsonObject b = expected.toObject();
    if (a[u"t"] != b[u"t"])
        return false;
    if (a[u"t"] == u"r"_s)
        return a[u"v"].toDouble() == b[u"v"].toDouble() ||
               std::fabs(a[u"v"].toDouble() - b[u"v"].toDouble()) <=
                   1e-15 * std::fabs(b[u"v"].toDouble());
    if (a[u"t"] == u"i"_s)
        return a[u"v"].toInteger() == b[u"v"].toInteger();
    return a[u"v"] == b[u"v"];
}

} // namespace

class TestXlsx : public QObject
{
    Q_OBJECT

private slots:
    void corpus_data();
    void corpus();
    void refused_data();
    void refused();
    void cells_data();
    void cells();
    void large_sheet_read_whole();
};

void TestXlsx::corpus_data()
{
    QTest::addColumn<QString>("file");
    const QDir dir(data_path(u"corpus/xlsx"_s));
    const QStringList files = dir.entryList({u"*.xlsx"_s}, QDir::Files, QDir::Name);
    QVERIFY(!files.isEmpty());
    for (const QString &file : files)
        QTest::newRow(file.toUtf8().constData()) << file;
}

// Every corpus workbook gives the table its expected file holds, once wholly empty rows are
// dropped from both. The expected headings keep a blank heading as null and a repeated one
// as it stands; ours name them (see name_columns), so a null heading must come out as
// "عمود X" and a repeated one as its text form with a counter.
// Points where the expected tables had to choose, and which we follow because they are
// right for an import: an error cell or a formula without a stored result widens the table
// (the cell is there, only its value is not); a duration format such as [h]:mm counts from
// 1899-12-30 without Excel's false leap day (36 hours is 1899-12-31 12:00); a time alone
// falls on the epoch day; fractions of a second are rounded.
void TestXlsx::corpus()
{
    QFETCH(QString, file);
    QFile json(data_path(u"corpus/expected/xlsx/"_s + file + u".json"_s));
    QVERIFY2(json.open(QIODevice::ReadOnly), qPrintable(json.fileName()));
    const QJsonObject expected = QJsonDocument::fromJson(json.readAll()).object();

    RawTable table;
    try {
        table = read_xlsx(data_path(u"corpus/xlsx/"_s + file));
    } catch (const VelmoraError &e) {
        QFAIL(qPrintable(e.message()));
    }
    const QJsonArray columns = expected[u"columns"].toArray();
    QCOMPARE(table.columns.size(), std::size_t(columns.size()));
    QSet<QString> seen;
    for (qsizetype c = 0; c < columns.size(); ++c) {
        const Cell &ours = table.columns[c];
        const QJsonValue want = columns[c];
        if (want.isNull()) {
            QCOMPARE(to_json(ours), to_json(u"عمود "_s + column_letters(int(c))));
        } else {
            const QString text = cell_text(ours);
            if (!same_cell(to_json(ours), want)) {
                // Renamed as a repeat: the text must be a counted form of an earlier name.
                const auto *name = std::get_if<QString>(&ours);
                QVERIFY2(name && name->endsWith(u')') &&
                             seen.contains(name->section(u" ("_s, 0, -2)),
                         qPrintable(u"heading %1: %2, expected %3"_s.arg(c).arg(show(to_json(ours)),
                                                                                show(want))));
            }
            seen.insert(text);
        }
    }

    QJsonArray rows;
    for (const QJsonValue &row : expected[u"rows"].toArray()) {
        const QJsonArray cells = row.toArray();
        if (std::any_of(cells.begin(), cells.end(),
                        [](const QJsonValue &v) { return !v.isNull(); }))
            rows.append(row);
    }
    QCOMPARE(table.rows.size(), std::size_t(rows.size()));
    for (qsizetype r = 0; r < rows.size(); ++r) {
        const QJsonArray want = rows[r].toArray();
        QCOMPARE(table.rows[r].size(), std::size_t(want.size()));
        for (qsizetype c = 0; c < want.size(); ++c) {
            const QJsonValue ours = to_json(table.rows[r][c]);
            QVERIFY2(same_cell(ours, want[c]),
                     qPrintable(u"row %1 column %2: %3, expected %4"_s.arg(r).arg(c).arg(
                         show(ours), show(want[c]))));
        }
    }
}

void TestXlsx::refused_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("reason"); // a part of the message that names the cause

    const QDir bad(data_path(u"corpus/bad"_s));
    // The encrypted workbook must be told apart from an .xls under a new name.
    for (const QString &file : bad.entryList(QDir::Files, QDir::Name))
        QTest::newRow(qPrintable(u"corpus "_s + file))
            << bad.filePath(file)
            << (file == u"calamine-pass_protected.xlsx"_s ? u"مشفّر"_s : QString());

    const struct
    {
        const char *file;
        QString reason;
    } fixtures[] = {
        {"dtd-sheet.xlsx", u"DTD"_s},
        {"dtd-shared-strings.xlsx", u"DTD"_s},
        {"dtd-workbook.xlsx", u"DTD"_s},
        {"bomb.xlsx", u"نسبة الضغط"_s},
        {"row-beyond-grid.xlsx", u"حدود Excel"_s},
        {"column-beyond-grid.xlsx", u"حدود Excel"_s},
        {"too-many-cells.xlsx", u"أكبر مما يمكن استيراده"_s},
        {"truncated.xlsx", u"تالف"_s},
        {"empty.xlsx", u"فارغ"_s},
        {"text.xlsx", u"ليس مصنف xlsx"_s},
        {"xls-renamed.xlsx", u"xls قديم"_s},
        {"no-workbook.xlsx", u"جزء المصنف"_s},
        {"unknown-entity.xlsx", u"كياناً غير معرَّف"_s},
        {"bad-shared-string-index.xlsx", u"نص مشترك"_s},
        {"unclosed-sheet.xlsx", u"مقطوعة"_s},
        {"long-shared-string.xlsx", u"أطول من 32767 حرفاً"_s},
    };
    for (const auto &f : fixtures)
        QTest::newRow(f.file) << data_path(u"fixtures/xlsx/bad/"_s + QString::fromUtf8(f.file))
                              << f.reason;
}

// Hostile, damaged and mislabelled files end in a VelmoraError that says what is wrong.
void TestXlsx::refused()
{
    QFETCH(QString, path);
    QFETCH(QString, reason);
    QVERIFY2(QFile::exists(path), qPrintable(path));
    try {
        read_xlsx(path);
        QFAIL("read without an error");
    } catch (const VelmoraError &e) {
        QVERIFY2(e.message().contains(reason), qPrintable(e.message()));
        QVERIFY(!e.message().isEmpty());
    }
}

void TestXlsx::cells_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("row"); // in the table: -1 for the headings
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("expected"); // the JSON cell notation of the corpus, or null

    const auto row = [](const char *name, const char *file, int r, int c, const char *json) {
        QTest::newRow(name) << QString::fromUtf8(file) << r << c << QString::fromUtf8(json);
    };
    // The sheet data scanner: markup real sheets contain.
    row("prefixed elements", "markup.xlsx", 0, 0, R"j({"t":"s","v":"prefixed"})j");
    row("entities and references", "markup.xlsx", 0, 1, R"j({"t":"s","v":"a<b>&\"'é€😀"})j");
    row("CDATA in an inline string", "markup.xlsx", 0, 2, R"j({"t":"s","v":"<raw & text>"})j");
    row("comment inside a value", "markup.xlsx", 0, 3, R"j({"t":"i","v":42})j");
    row("attributes in any order, single quotes", "markup.xlsx", 0, 4, R"j({"t":"r","v":2.5})j");
    row("preserved space and line ends", "markup.xlsx", 1, 0, R"j({"t":"s","v":"  two\nlines "})j");
    row("rich runs joined, phonetic run left out", "markup.xlsx", 1, 1,
        R"j({"t":"s","v":"漢字 kanji"})j");
    row("office escapes decoded", "markup.xlsx", 1, 2, R"j({"t":"s","v":"a\rb_x0041_"})j");
    row("cell without r after its neighbour", "markup.xlsx", 1, 3, R"j({"t":"s","v":"next"})j");
    row("row without r after the previous", "markup.xlsx", 2, 1, R"j({"t":"i","v":7})j");
    row("gap is missing", "markup.xlsx", 2, 0, "null");
    row("boolean", "markup.xlsx", 3, 0, R"j({"t":"s","v":"TRUE"})j");
    row("error", "markup.xlsx", 3, 1, "null");
    row("formula without a stored value", "markup.xlsx", 3, 2, "null");
    row("formula string result", "markup.xlsx", 3, 3, R"j({"t":"s","v":"joined"})j");
    row("marker text below the heading", "markup.xlsx", 3, 4, "null");
    row("marker text in the heading stays", "markup.xlsx", -1, 1, R"j({"t":"s","v":"NA"})j");
    row("blank heading named", "markup.xlsx", -1, 2, R"j({"t":"s","v":"عمود C"})j");
    row("repeated heading counted", "markup.xlsx", -1, 3, R"j({"t":"s","v":"h (2)"})j");
    row("ISO date cell", "markup.xlsx", 4, 0, R"j({"t":"d","v":"2024-02-29T23:59:59"})j");
    row("custom date format", "markup.xlsx", 4, 1, R"j({"t":"d","v":"2020-01-01T00:00:00"})j");
    row("quoted letters are no date", "markup.xlsx", 4, 2, R"j({"t":"i","v":43831})j");
    row("whole real is an integer", "markup.xlsx", 4, 3, R"j({"t":"i","v":1000})j");

    // The package: parts found through relationships, not by their usual names.
    row("first sheet in workbook order", "structure.xlsx", -1, 0, R"j({"t":"s","v":"first"})j");
    row("1904 date system", "structure.xlsx", 0, 0, R"j({"t":"d","v":"1904-01-02T12:00:00"})j");
    row("shared string from a moved part", "structure.xlsx", 0, 1, R"j({"t":"s","v":"shared"})j");
}

// Single cells of our own fixtures, each showing one rule of the reader.
void TestXlsx::cells()
{
    QFETCH(QString, file);
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(QString, expected);
    const RawTable table = read_xlsx(data_path(u"fixtures/xlsx/"_s + file));
    const std::vector<Cell> &cells = row < 0 ? table.columns : table.rows.at(row);
    QVERIFY(std::size_t(column) < cells.size());
    const QJsonValue want = expected == u"null"_s
                                ? QJsonValue(QJsonValue::Null)
                                : QJsonValue(QJsonDocument::fromJson(expected.toUtf8()).object());
    QVERIFY2(!want.isObject() || !want.toObject().isEmpty(), "bad expectation");
    QVERIFY2(same_cell(to_json(cells[column]), want),
             qPrintable(show(to_json(cells[column])) + u" != "_s + show(want)));
}

QTEST_GUILESS_MAIN(TestXlsx)
// A sheet of several megabytes is read a piece at a time: every cell must come out whole
// wherever the pieces end, inside a multi-byte character, an escaped '&' or '<', a tag, or
// a long text.
void TestXlsx::large_sheet_read_whole()
{
    DrugTable table;
    for (int i = 0; i < 40000; ++i) {
        DrugRecord r;
        r.name = u"بانادول & <Co> \"%1\""_s.arg(i);
        r.qty = i % 500 - 3;
        r.cost = i / 7.0;
        r.batch = i % 3 ? u"L-%1"_s.arg(i) : QString(i % 13, u'ز');
        table.push_back(r);
    }
    table[777].name = QString(32000, u'x') + u"ع"_s; // near Excel's longest cell text
    QTemporaryDir dir;
    const QString path = dir.filePath(u"large.xlsx"_s);
    export_excel(table, path);

    const RawTable raw = read_raw(path);
    QCOMPARE(raw.rows.size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        const std::vector<Cell> &row = raw.rows[i];
        QCOMPARE(std::get<QString>(row[COL_NAME]), table[i].name);
        QCOMPARE(std::get<qint64>(row[COL_QTY]), table[i].qty);
        if (table[i].batch.isEmpty())
            QVERIFY(is_missing(row[COL_BATCH]));
        else
            QCOMPARE(std::get<QString>(row[COL_BATCH]), table[i].batch);
    }
}

#include "test_xlsx.moc"
