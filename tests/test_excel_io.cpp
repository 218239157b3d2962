/*
 * Checks how stock tables are read from text and .xlsx files and how they are written out as
 * workbooks, using files in temporary folders. On the reading side a file goes through read_raw to
 * a raw table, the headings are matched to the six drug fields, and the mapping turns raw rows
 * into drug records. On the writing side export_excel makes a workbook, which read_export takes
 * apart with libzip and an XML reader, so that layout checks do not depend on the program's own
 * reader. A few tests close the circle and read an export back with read_raw. The _data functions
 * supply the rows that the test functions of the same name fetch.
 */
#include "core/sheets/excel_io.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <sys/stat.h>
#include <zip.h>

#include <cmath>
#include <map>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

using Mapping = QList<int>; // KEYS order, -1 for none

// Turns a mapping into plain ints so that QCOMPARE can compare it with an expected list; a field
// without a column becomes -1.
Mapping as_list(const ColumnMapping &m)
{
    Mapping result;
    for (const auto &column : m)
        result << (column ? *column : -1);
    return result;
}

// The reverse of as_list. The list must hold six entries, since the loop indexes it without a
// check.
ColumnMapping as_mapping(const Mapping &list)
{
    ColumnMapping m{};
    for (int key = 0; key < 6; ++key) {
        // A negative entry leaves the field empty, as the value-initialised mapping has it;
        // storing -1 would make it look like a chosen column.
        if (list[key] >= 0)
            m[key] = list[key];
    }
    return m;
}

// The cells hold text even for an empty string, which is not the same as the blank Cell{} used for
// missing values in the rows below.
std::vector<Cell> text_cells(const QStringList &texts)
{
    std::vector<Cell> cells;
    for (const QString &t : texts)
        cells.emplace_back(t);
    return cells;
}

// The defaults fill in a plausible record, so that a test spells out just the fields it is about.
// The expiry is absent unless given.
DrugRecord drug(const QString &name, qint64 qty = 1, double cost = 1.5, double price = 2.5,
                std::optional<Timestamp> expiry = std::nullopt, const QString &batch = u"B1"_s)
{
    return DrugRecord{name, qty, cost, price, expiry, batch};
}

// Unpacks one entry of a zip archive in full. Any failure, from a missing archive to a short read,
// gives an empty array; the XML loops in read_export then end at once and leave their defaults, so
// the failure shows up in the comparisons of the calling test.
QByteArray zip_entry(const QString &path, const char *name)
{
    int error = 0;
    // zip_discard closes the archive without writing anything back, which suits a read-only look.
    // The deleter is not run when zip_open gave null.
    std::unique_ptr<zip_t, decltype(&zip_discard)> archive(
        zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error), &zip_discard);
    if (!archive)
        return {};
    zip_stat_t stat;
    if (zip_stat(archive.get(), name, 0, &stat) != 0)
        return {};
    // Declared after the archive, so it is destroyed first: the entry has to be closed while its
    // archive is still open.
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(zip_fopen(archive.get(), name, 0),
                                                            &zip_fclose);
    if (!file)
        return {};
    // stat.size is the uncompressed size, which is what zip_fread delivers, so one read of that
    // length must fill the buffer exactly.
    QByteArray data(qsizetype(stat.size), '\0');
    if (zip_fread(file.get(), data.data(), stat.size) != zip_int64_t(stat.size))
        return {};
    return data;
}

// One <c> element of the sheet, with shared strings already resolved into value.
struct XmlCell
{
    QString type;  // the t attribute
    QString value; // <v> or the inline/shared string
    // Index into Exported::cell_formats, not a number format id.
    int style = 0;
    bool formula = false;
};

// The exported workbook as far as the export promises anything about it.
struct Exported
{
    QStringList sheets;
    bool right_to_left = false;
    std::map<QString, XmlCell> cells;  // by reference, "A1"
    std::map<int, double> widths;      // by 1-based column, as the <col> element has it
    std::vector<QString> cell_formats; // numFmt code of each cellXfs entry
    QByteArray sheet_xml;
};

// Collects the parts in order of dependence: shared strings and styles come before the sheet,
// because cells refer to strings by index and to formats by position.
Exported read_export(const QString &path)
{
    Exported out;
    QXmlStreamReader book(zip_entry(path, "xl/workbook.xml"));
    while (!book.atEnd()) {
        book.readNext();
        if (book.isStartElement() && book.name() == u"sheet")
            out.sheets << book.attributes().value(QLatin1StringView("name")).toString();
    }

    // An <si> opens a new string and its <t> elements are appended to it, so text split into
    // several formatted runs comes out as one string. The index in this list is what a cell of
    // type "s" stores.
    QStringList shared;
    QXmlStreamReader sst(zip_entry(path, "xl/sharedStrings.xml"));
    while (!sst.atEnd()) {
        sst.readNext();
        if (sst.isStartElement() && sst.name() == u"si")
            shared << QString();
        if (sst.isStartElement() && sst.name() == u"t")
            shared.last() += sst.readElementText();
    }

    // Format id 0 is built into the format and need not be declared in styles.xml, so it is seeded
    // here. Another id without a <numFmt> yields an empty code through operator[].
    std::map<int, QString> codes{{0, u"General"_s}};
    QXmlStreamReader styles(zip_entry(path, "xl/styles.xml"));
    bool in_xfs = false;
    while (!styles.atEnd()) {
        styles.readNext();
        if (styles.isStartElement() && styles.name() == u"numFmt")
            codes[styles.attributes().value(QLatin1StringView("numFmtId")).toInt()] =
                styles.attributes().value(QLatin1StringView("formatCode")).toString();
        // True between the start and end tags of cellXfs. Without it the <xf> elements of
        // cellStyleXfs would be counted too and shift the positions that the cells' s attributes
        // point to.
        if (styles.name() == u"cellXfs")
            in_xfs = styles.isStartElement();
        if (in_xfs && styles.isStartElement() && styles.name() == u"xf")
            out.cell_formats.push_back(
                codes[styles.attributes().value(QLatin1StringView("numFmtId")).toInt()]);
    }

    out.sheet_xml = zip_entry(path, "xl/worksheets/sheet1.xml");
    QXmlStreamReader sheet(out.sheet_xml);
    // Reference of the latest <c>. It outlives the loop step because <f>, <v> and <t> arrive as
    // later elements and must find their cell again.
    QString ref;
    while (!sheet.atEnd()) {
        sheet.readNext();
        if (!sheet.isStartElement())
            continue;
        // One <col> can cover a run of columns: min 2 and max 4 give columns 2, 3 and 4 the same
        // width.
        const auto a = sheet.attributes();
        if (sheet.name() == u"sheetView")
            out.right_to_left = a.value(QLatin1StringView("rightToLeft")) == u"1";
        else if (sheet.name() == u"col")
            for (int c = a.value(QLatin1StringView("min")).toInt();
                 c <= a.value(QLatin1StringView("max")).toInt(); ++c)
                out.widths[c] = a.value(QLatin1StringView("width")).toDouble();
        else if (sheet.name() == u"c") {
            ref = a.value(QLatin1StringView("r")).toString();
            // A missing s attribute converts to 0, the first cell format. The value and the
            // formula mark are filled in by the child elements that follow.
            out.cells[ref] = XmlCell{a.value(QLatin1StringView("t")).toString(),
                                     {},
                                     a.value(QLatin1StringView("s")).toInt(),
                                     false};
        } else if (sheet.name() == u"f")
            out.cells[ref].formula = true;
        else if (sheet.name() == u"v") {
            XmlCell &cell = out.cells[ref];
            // For type "s" the element text is an index and is swapped for the shared string; an
            // index outside the list becomes an empty string. Other types keep the text as
            // written.
            cell.value = sheet.readElementText();
            if (cell.type == u"s")
                cell.value = shared.value(cell.value.toInt());
        } else if (sheet.name() == u"t")
            out.cells[ref].value += sheet.readElementText();
    }
    return out;
}

// The width a spreadsheet program shows for a <col width>, in characters of the default
// font (maximum digit width 7 pixels, 5 pixels of padding).
double shown_width(double xml_width)
{
    // Worked through for 14.7109375: 256 times that is 3766, plus 18 is 3784, divided by 256 and
    // times 7 is 103.47, cut to 103 pixels. Taking off 5 and dividing by 7 then gives 14
    // characters.
    const double pixels = std::trunc((256 * xml_width + std::trunc(128.0 / 7)) / 256 * 7);
    return std::trunc((pixels - 5) / 7 * 100 + 0.5) / 100;
}

// Accepts the three ways a cell can hold text. The type "str" is also used for the text result of
// a formula, hence the separate formula check.
bool is_text(const XmlCell &cell)
{
    return (cell.type == u"s" || cell.type == u"inlineStr" || cell.type == u"str") && !cell.formula;
}

double excel_serial(const Timestamp &t)
{
    return QDate(1899, 12, 30).daysTo(t.date()) + t.time().msecsSinceStartOfDay() / 86400000.0;
}

} // namespace

// Qt Test runs the private slots as tests and calls a slot ending in _data first to fill the table
// for its namesake, which then runs once per row. Some slots share their name with the free
// function they test, so calls to that function need the leading :: to avoid calling the slot
// itself.
class TestExcelIo : public QObject
{
    Q_OBJECT

private slots:
    void guess_mapping_data();
    void guess_mapping();
    void header_row_data();
    void header_row();
    void apply_mapping_data();
    void apply_mapping();
    void apply_mapping_passes_on_failure();
    void decimal_comma_file_data();
    void decimal_comma_file();
    void reader_by_content_data();
    void reader_by_content();

    void export_layout();
    void export_widths_data();
    void export_widths();
    void failed_export_keeps_file_data();
    void failed_export_keeps_file();
    void export_replaces_file();
    void export_through_link();
    void export_texts_read_back_data();
    void export_texts_read_back();
    void export_permissions_data();
    void export_permissions();
};

// Expected lists are in field order: name, quantity, cost, price, expiry, batch. An entry is the
// index of the heading chosen for that field.
void TestExcelIo::guess_mapping_data()
{
    QTest::addColumn<QStringList>("headers");
    QTest::addColumn<Mapping>("expected");

    QTest::newRow("arabic synonyms")
        << QStringList{u"اسم الصنف"_s,   u"الرصيد"_s,         u"سعر الشراء"_s,
                       u"سعر الجمهور"_s, u"تاريخ الصلاحية"_s, u"Lot"_s}
        << Mapping{0, 1, 2, 3, 4, 5};
    QTest::newRow("own headings, shuffled")
        << QStringList{u"رقم التشغيلة"_s, u"تاريخ الانتهاء"_s, u"سعر البيع"_s,
                       u"سعر التكلفة"_s,  u"الكمية"_s,         u"اسم الدواء"_s}
        << Mapping{5, 4, 3, 2, 1, 0};
    QTest::newRow("partial") << QStringList{u"Item"_s, u"Qty"_s, u"Expiry"_s}
                             << Mapping{0, 1, -1, -1, 2, -1};
    // Both headings would do for the name; the first one from the left wins.
    QTest::newRow("leftmost fitting column")
        << QStringList{u"Item Code"_s, u"Item Name"_s} << Mapping{0, -1, -1, -1, -1, -1};
    // This row and the next hold the same two headings in both orders. "Price" occurs in both, so
    // the result must come from the words before it and not from the position.
    QTest::newRow("purchase price first")
        << QStringList{u"Purchase Price"_s, u"Selling Price"_s} << Mapping{-1, -1, 0, 1, -1, -1};
    QTest::newRow("selling price first")
        << QStringList{u"Selling Price"_s, u"Purchase Price"_s} << Mapping{-1, -1, 1, 0, -1, -1};
    // "Product Price" is taken for the name, and although it would also suit the price, that field
    // then stays empty.
    QTest::newRow("taken column is not offered again")
        << QStringList{u"Product Price"_s, u"Product Name"_s} << Mapping{0, -1, -1, -1, -1, -1};
    // A match inside a longer word counts, so "Expense" is picked for the expiry. "NAME" shows
    // that case does not matter.
    QTest::newRow("substring, not word")
        << QStringList{u"Expense"_s, u"NAME"_s} << Mapping{1, -1, -1, -1, 0, -1};
    // The padding includes a no-break space and a tab, not just ordinary blanks.
    QTest::newRow("white space and case")
        << QStringList{u"\u00a0 QTY \t"_s, u" Drug "_s} << Mapping{1, 0, -1, -1, -1, -1};
    QTest::newRow("nothing fits") << QStringList{u"a"_s, u"b"_s, u""_s}
                                  << Mapping{-1, -1, -1, -1, -1, -1};
    QTest::newRow("no columns") << QStringList{} << Mapping{-1, -1, -1, -1, -1, -1};
}

void TestExcelIo::guess_mapping()
{
    QFETCH(QStringList, headers);
    QFETCH(Mapping, expected);
    QCOMPARE(as_list(::guess_mapping(text_cells(headers))), expected);
}

void TestExcelIo::header_row_data()
{
    // The rows of a text table from sheet row 1 on; an empty one is a blank row.
    QTest::addColumn<QList<QStringList>>("sheet");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<int>("found"); // the sheet row of the headings
    QTest::addColumn<Mapping>("mapping");
    const QStringList headings{u"الصنف"_s, u"الكمية"_s, u"سعر الشراء"_s, u"سعر البيع"_s};
    // The title contains the word for drug and so fits one field, while row 3 fits four and wins.
    // The expected 3 is a sheet row, so the blank row counts.
    QTest::newRow("invoice: a title naming the drugs, a blank row, the headings")
        << QList<QStringList>{{u"فاتورة مشتريات - مستودع الدواء"_s},
                              {},
                              headings,
                              {u"Panadol"_s, u"10"_s, u"1.5"_s, u"2"_s},
                              {u"الإجمالي"_s, u"10"_s}}
        << u","_s << 3 << Mapping{0, 1, 2, 3, -1, -1};
    QTest::newRow("invoice separated by semicolons")
        << QList<QStringList>{{u"فاتورة الدواء"_s},
                              {},
                              headings,
                              {u"Panadol"_s, u"10"_s, u"1,5"_s, u"2"_s},
                              {u"Brufen"_s, u"5"_s, u"2,25"_s, u"3"_s}}
        << u";"_s << 3 << Mapping{0, 1, 2, 3, -1, -1};
    // Rows 1 and 2 fit two fields each. On a tie the heading row stays at row 1.
    QTest::newRow("row 1 stays when no row fits more")
        << QList<QStringList>{{u"Item"_s, u"Qty"_s, u"x"_s}, {u"Drug name"_s, u"x"_s, u"Lot"_s}}
        << u","_s << 1 << Mapping{0, 1, -1, -1, -1, -1};
    // Row 2 fits one field and row 1 none, yet the heading row stays: a single hit may just be a
    // data row that names a drug.
    QTest::newRow("one fitting field does not move it")
        << QList<QStringList>{{u"a"_s, u"b"_s}, {u"Cough drug"_s, u"7"_s}} << u","_s << 1
        << Mapping{-1, -1, -1, -1, -1, -1};
    // One title and filler up to row HEADER_ROWS put the real headings at row HEADER_ROWS + 1, the
    // first row outside the search.
    QList<QStringList> late{{u"Report"_s}};
    for (int row = 2; row <= HEADER_ROWS; ++row)
        late << QStringList{u"x"_s};
    late << headings;
    QTest::newRow("headings below the first rows are not looked for")
        << late << u","_s << 1 << Mapping{-1, -1, -1, -1, -1, -1};
}

// The heading row is the one of the first rows that fits the most fields; it can be moved
// and moved back, the rows above it leaving the table.
void TestExcelIo::header_row()
{
    QFETCH(QList<QStringList>, sheet);
    QFETCH(QString, separator);
    QFETCH(int, found);
    QFETCH(Mapping, mapping);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"invoice.csv"_s);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    for (const QStringList &row : sheet)
        file.write((row.join(separator) + u'\n').toUtf8());
    file.close();
    std::vector<int> rows;
    // Fills rows with the sheet row of each table row, so the two run in parallel. Copies of both
    // are kept because move_header_row changes them in place.
    RawTable raw = read_raw(path, 0, &rows);
    const RawTable as_read = raw;
    const std::vector<int> rows_as_read = rows;

    // The sheet rows that should remain as data once the given sheet row holds the headings.
    const auto below = [&](int sheet_row) {
        std::vector<int> result;
        for (int row : rows_as_read) {
            if (row > sheet_row)
                result.push_back(row);
        }
        return result;
    };

    const SheetTop top = sheet_top(raw, &rows);
    // An index into the top, not a sheet row. top.sheet_rows translates it one way and
    // header_index the other.
    const int header = find_header_row(top);
    QCOMPARE(top.sheet_rows[std::size_t(header)], found);
    QCOMPARE(header_index(top, found), header);
    // The table as read has its headings at index 0, so the first move starts from there. Later
    // moves must likewise name the index that currently holds the headings.
    move_header_row(raw, rows, top, 0, header);
    QCOMPARE(as_list(::guess_mapping(raw.columns)), mapping);
    QCOMPARE(rows, below(found));
    QCOMPARE(raw.rows.size(), rows.size());

    // Every row of the top may be chosen, from any other; row 1 again gives the table as read.
    for (int to = int(top.rows.size()) - 1; to >= 0; --to) {
        move_header_row(raw, rows, top, header, to);
        QCOMPARE(rows, below(top.sheet_rows[std::size_t(to)]));
        QCOMPARE(raw.rows.size(), rows.size());
        // Moving the headings down drops rows from the front only, so what remains is the tail of
        // the table as read and its first row sits at the difference of the two sizes. The last
        // row of the top may leave no data at all, hence the check.
        if (!rows.empty())
            QCOMPARE(raw.rows.front(), as_read.rows[as_read.rows.size() - rows.size()]);
        move_header_row(raw, rows, top, to, header);
    }
    // After all the moves there and back, headings, rows and sheet rows must equal the first
    // reading exactly, so nothing may be lost on the way.
    move_header_row(raw, rows, top, header, 0);
    QCOMPARE(raw.columns, as_read.columns);
    QCOMPARE(raw.rows, as_read.rows);
    QCOMPARE(rows, rows_as_read);
    // A sheet row outside the top has no index and is refused with an exception.
    QVERIFY_THROWS_EXCEPTION(VelmoraError, header_index(top, 2 * HEADER_ROWS));
}

void TestExcelIo::apply_mapping_data()
{
    // Sheet: 0 "code" (integers), 1 "title", 2 "count", 3 "when", 4 "extra"
    QTest::addColumn<Mapping>("mapping");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<qint64>>("qtys");
    QTest::addColumn<QStringList>("batches");
    QTest::addColumn<int>("dated"); // rows with an expiry

    // Two names for three rows, as the third has no title and is left out. The count "x" reads as
    // 0, and the integer code 815 becomes the text "815" in the batch.
    QTest::newRow("plain") << Mapping{1, 2, -1, -1, 3, 0} << QStringList{u"Panadol"_s, u"Brufen"_s}
                           << QList<qint64>{5, 0} << QStringList{u"815"_s, u"7"_s} << 1;
    // Fields without a column get 0, an empty text or no expiry; they do not cause a failure.
    QTest::newRow("name only") << Mapping{1, -1, -1, -1, -1, -1}
                               << QStringList{u"Panadol"_s, u"Brufen"_s} << QList<qint64>{0, 0}
                               << QStringList{u""_s, u""_s} << 0;
    QTest::newRow("one column for two fields")
        << Mapping{1, -1, -1, -1, -1, 1} << QStringList{u"Panadol"_s, u"Brufen"_s}
        << QList<qint64>{0, 0} << QStringList{u"Panadol"_s, u"Brufen"_s} << 0;
    // With integers as names all three rows stay, including the one without a title, and its count
    // 3.0 is accepted as 3.
    QTest::newRow("numeric names")
        << Mapping{0, 2, -1, -1, -1, -1} << QStringList{u"815"_s, u"7"_s, u"9"_s}
        << QList<qint64>{5, 0, 3} << QStringList{u""_s, u""_s, u""_s} << 0;
    // The "extra" column is blank in all rows, so no row has a name and the table comes out empty.
    QTest::newRow("empty name column")
        << Mapping{4, 2, -1, -1, -1, -1} << QStringList{} << QList<qint64>{} << QStringList{} << 0;
}

void TestExcelIo::apply_mapping()
{
    QFETCH(Mapping, mapping);
    QFETCH(QStringList, names);
    QFETCH(QList<qint64>, qtys);
    QFETCH(QStringList, batches);
    QFETCH(int, dated);

    RawTable raw;
    raw.columns = text_cells({u"code"_s, u"title"_s, u"count"_s, u"when"_s, u"extra"_s});
    // The rows mix what a sheet can deliver: integers, a whole number stored as a double, padded
    // text, text that is no number or date, and blanks.
    raw.rows = {
        {qint64(815), u" Panadol "_s, qint64(5), u"2027-05-31"_s, Cell{}},
        {qint64(7), u"Brufen"_s, u"x"_s, Cell{}, Cell{}},
        {qint64(9), Cell{}, 3.0, u"no date"_s, Cell{}},
    };
    const RawTable before = raw;
    const DrugTable table = ::apply_mapping(raw, as_mapping(mapping));

    QCOMPARE(raw.rows, before.rows);
    // A mismatch ends the test here, which keeps the lookups by index in the loop below within the
    // expected lists.
    QCOMPARE(qsizetype(table.size()), names.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        QCOMPARE(table[i].name, names[qsizetype(i)]);
        QCOMPARE(table[i].qty, qtys[qsizetype(i)]);
        QCOMPARE(table[i].batch, batches[qsizetype(i)]);
        // None of the mappings gives the cost a column, so it must stay at its default.
        QCOMPARE(table[i].cost, 0.0);
    }
    const auto with_expiry = std::count_if(
        table.begin(), table.end(), [](const DrugRecord &r) { return r.expiry.has_value(); });
    QCOMPARE(int(with_expiry), dated);
}

// A quantity of "-Infinity" throws, unlike the "x" above that reads as 0. It does so even in a row
// whose blank name would leave it out.
void TestExcelIo::apply_mapping_passes_on_failure()
{
    RawTable raw;
    raw.columns = text_cells({u"name"_s, u"qty"_s});
    raw.rows = {{u"Panadol"_s, qint64(3)}, {Cell{}, u"-Infinity"_s}};
    QVERIFY_THROWS_EXCEPTION(VelmoraError,
                             ::apply_mapping(raw, as_mapping({0, 1, -1, -1, -1, -1})));
    // The failing quantity is in an ignored column: nothing to fail on.
    QCOMPARE(::apply_mapping(raw, as_mapping({0, -1, -1, -1, -1, -1})).size(), std::size_t(1));
}

// Text tables from systems whose decimal sign is the comma: each number column reads as its
// own values, or the semicolon separator, say; a count's thousands stay thousands.
void TestExcelIo::decimal_comma_file_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<double>>("read"); // quantity, cost, price of each drug
    // Here the columns settle themselves: 12,5 and 0,75 can only be fractions, so 1,250 in the
    // same column is 1.25. The count 1,200 stays 1200, and 1.250,500 is 1250.5 with the point as
    // thousands sign.
    QTest::newRow("dinars with three decimals")
        << u"الصنف;الكمية;سعر الشراء;سعر البيع\n"
           "Panadol;1,200;12,5;1.250,500\n"
           "Brufen;2;0,75;3\n"
           "Zinc;3;1,250;4\n"_s
        << QList<double>{1200, 12.5, 1250.5, 2, 0.75, 3, 3, 1.25, 4};
    // 1,250 could be read either way. With semicolons between fields it is 1.25; the same figure
    // in the comma-separated row below is 1250.
    QTest::newRow("semicolons, nothing else settles")
        << u"name;qty;cost;price\nPanadol;1;1,250;2\n"_s << QList<double>{1, 1.25, 2};
    QTest::newRow("named separator")
        << u"sep=;\nname;qty;cost;price\nPanadol;1;1,250;2\n"_s << QList<double>{1, 1.25, 2};
    QTest::newRow("commas, nothing else settles")
        << u"name,qty,cost,price\nPanadol,1,\"1,250\",2\n"_s << QList<double>{1, 1250, 2};
    // The tab says nothing about the decimal sign, so the columns decide: 2,5 in the price column
    // makes 1,250 there 1.25.
    QTest::newRow("tabs, comma fractions")
        << u"name\tqty\tcost\tprice\nPanadol\t1\t0,5\t\"1,250\"\nBrufen\t2\t1\t2,5\n"_s
        << QList<double>{1, 0.5, 1.25, 2, 1, 2.5};
}

void TestExcelIo::decimal_comma_file()
{
    QFETCH(QString, text);
    QFETCH(QList<double>, read);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"stock.csv"_s);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text.toUtf8());
    file.close();
    const RawTable raw = read_raw(path);
    QList<double> got;
    // Runs the whole reading path, from guessed headings to records, and flattens the result to
    // three numbers per drug in file order.
    for (const DrugRecord &r : ::apply_mapping(raw, ::guess_mapping(raw.columns)))
        got << double(r.qty) << r.cost << r.price;
    QCOMPARE(got, read);
}

void TestExcelIo::reader_by_content_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("lower case") << u"stock.xlsx"_s;
    QTest::newRow("upper case") << u"stock.XLSX"_s;
    QTest::newRow("legacy suffix") << u"stock.xls"_s;
    QTest::newRow("macro-enabled suffix") << u"stock.xlsm"_s;
    QTest::newRow("template suffix") << u"stock.xltx"_s;
    QTest::newRow("other suffix") << u"stock.xlsx.bak"_s;
    QTest::newRow("no suffix") << u"stock"_s;
    QTest::newRow("suffix only in the folder") << u"book.xlsx/stock"_s;
}

// The same .xlsx workbook under several names: its first bytes, not its name, decide
// which reader runs.
void TestExcelIo::reader_by_content()
{
    QFETCH(QString, name);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    // Creates the book.xlsx folder for the last row. For the other names the folder is there
    // already, which mkpath counts as success.
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    export_excel({DrugRecord{u"Panadol"_s, 3, 1.0, 2.0, std::nullopt, u"L1"_s}}, path);
    QCOMPARE(file_kind(path), FileKind::Xlsx);
    QCOMPARE(read_raw(path).rows.size(), std::size_t(1));
}

void TestExcelIo::export_layout()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"stock.xlsx"_s);
    const Timestamp afternoon = make_timestamp(QDate(2027, 5, 31), QTime(14, 30, 15, 250));
    const Timestamp plain = make_timestamp(QDate(2026, 1, 2));
    // The names and batches begin with =, + and @, which a spreadsheet could take for formulas, or
    // carry outer spaces that must survive. The numbers range from 1e-7 to 1e16 to show a loss of
    // digits.
    const DrugTable table = {
        drug(u"=SUM(A1)"_s, -3, 12.345, 0.1, plain, u"+1"_s),
        drug(u"بنادول"_s, 1234567890123, 1e-7, 1e16, afternoon, u"@x"_s),
        drug(u" spaced "_s, 0, -2.5, 1234567.891, std::nullopt, u""_s),
    };
    export_excel(table, path);
    const Exported x = read_export(path);

    QCOMPARE(x.sheets, QStringList{u"المخزون"_s});
    QVERIFY(x.right_to_left);
    // Looks for the start tag of a formula both bare and with attributes, in the raw XML and so
    // independent of how the cells were parsed.
    QVERIFY(!x.sheet_xml.contains("<f>") && !x.sheet_xml.contains("<f "));

    const QString columns = u"ABCDEF"_s;
    for (int c = 0; c < 6; ++c) {
        const XmlCell &heading = x.cells.at(columns[c] + u"1"_s);
        QVERIFY(is_text(heading));
        QCOMPARE(heading.value, FIELDS[c].toString());
    }
    for (std::size_t i = 0; i < table.size(); ++i) {
        const DrugRecord &r = table[i];
        // Row 1 holds the headings, so record 0 is in sheet row 2.
        const QString row = QString::number(i + 2);
        QVERIFY(is_text(x.cells.at(u"A"_s + row)));
        QCOMPARE(x.cells.at(u"A"_s + row).value, r.name);
        const XmlCell &qty = x.cells.at(u"B"_s + row);
        // A cell without a type attribute is a number by default; "n" says the same explicitly.
        QVERIFY(qty.type.isEmpty() || qty.type == u"n");
        QCOMPARE(qty.value.toLongLong(), r.qty);
        // Exactly, not within QCOMPARE's tolerance for doubles.
        QVERIFY(x.cells.at(u"C"_s + row).value.toDouble() == r.cost);
        QVERIFY(x.cells.at(u"D"_s + row).value.toDouble() == r.price);
        const auto expiry = x.cells.find(u"E"_s + row);
        if (r.expiry) {
            QVERIFY(expiry != x.cells.end());
            // The tolerance of 1e-8 days is a little under a millisecond, so the time of day must
            // be kept although the format shows just the date.
            QVERIFY(std::abs(expiry->second.value.toDouble() - excel_serial(*r.expiry)) < 1e-8);
            QCOMPARE(x.cell_formats.at(std::size_t(expiry->second.style)), u"yyyy-mm-dd"_s);
        } else {
            QVERIFY(expiry == x.cells.end() || expiry->second.value.isEmpty());
        }
        // An empty batch may be left out or written as an empty text; never anything else.
        const auto batch = x.cells.find(u"F"_s + row);
        if (batch != x.cells.end() || !r.batch.isEmpty()) {
            QVERIFY(is_text(batch->second));
            QCOMPARE(batch->second.value, r.batch);
        }
    }
    // Three records end at row 4; a cell in A5 would mean something was written below the data.
    QVERIFY(x.cells.find(u"A5"_s) == x.cells.end());
}

void TestExcelIo::export_widths_data()
{
    QTest::addColumn<DrugTable>("table");
    QTest::addColumn<QList<double>>("widths");

    const QString emoji = u"\U0001F48A"_s;
    const Timestamp noon = make_timestamp(QDate(2027, 1, 1), QTime(12, 0));
    // The widths follow the longest text of a column plus 4, held between 14 and 40: 20 characters
    // give 24, 50 are capped at 40, and 5 stay at 14.
    QTest::newRow("empty") << DrugTable{} << QList<double>{14, 14, 14, 14, 14, 14};
    QTest::newRow("long name capped")
        << DrugTable{drug(QString(50, u'x'))} << QList<double>{40, 14, 14, 14, 14, 14};
    QTest::newRow("name of 20, longest wins")
        << DrugTable{drug(u"abc"_s), drug(QString(20, u'س')), drug(u"abcd"_s)}
        << QList<double>{24, 14, 14, 14, 14, 14};
    QTest::newRow("name of 5") << DrugTable{drug(u"abcde"_s)}
                               << QList<double>{14, 14, 14, 14, 14, 14};
    // The emoji takes two UTF-16 units, so counting units would give 28 for the twelve in the name
    // instead of 16.
    QTest::newRow("code points, not UTF-16 units")
        << DrugTable{drug(emoji.repeated(12), 1, 1.5, 2.5, std::nullopt, emoji.repeated(11))}
        << QList<double>{16, 14, 14, 14, 14, 15};
    // -1234567890123 and 1234567890.125 are both 14 characters long with sign and point, giving
    // 18.
    QTest::newRow("numbers by their text")
        << DrugTable{drug(u"a"_s, -1234567890123, 0.1, 1234567890.125)}
        << QList<double>{14, 18, 14, 18, 14, 14};
    // A date of 10 characters gives exactly 14; counting the time as well would widen the column.
    QTest::newRow("expiry with a time of day counts as a date")
        << DrugTable{drug(u"a"_s, 1, 1.5, 2.5, noon)} << QList<double>{14, 14, 14, 14, 14, 14};
}

void TestExcelIo::export_widths()
{
    QFETCH(DrugTable, table);
    QFETCH(QList<double>, widths);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"w.xlsx"_s);
    export_excel(table, path);
    const Exported x = read_export(path);
    QList<double> shown;
    // A column without a <col> element shows as -1, which matches no expected width.
    for (int c = 1; c <= 6; ++c)
        shown << (x.widths.count(c) ? shown_width(x.widths.at(c)) : -1);
    QCOMPARE(shown, widths);
}

void TestExcelIo::failed_export_keeps_file_data()
{
    QTest::addColumn<QString>("target"); // relative to a fresh folder
    QTest::addColumn<DrugTable>("table");
    QTest::addColumn<bool>("existing");

    // 40000 characters exceed the 32767 a cell may hold. The first record is fine, so the failure
    // comes from the content and not from the path, with a user's file already at the target.
    QTest::newRow("cell text beyond the format's limit")
        << u"stock.xlsx"_s << DrugTable{drug(u"a"_s), drug(QString(40000, u'x'))} << true;
    QTest::newRow("missing folder") << u"no/such/stock.xlsx"_s << DrugTable{drug(u"a"_s)} << false;
    QTest::newRow("path is a folder") << u"folder"_s << DrugTable{drug(u"a"_s)} << false;
}

void TestExcelIo::failed_export_keeps_file()
{
    QFETCH(QString, target);
    QFETCH(DrugTable, table);
    QFETCH(bool, existing);

    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(u"folder"_s));
    const QString path = dir.filePath(target);
    const QByteArray before = "not a workbook, but the user's file";
    // The scope closes the file and so flushes its content before the export runs.
    if (existing) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(before);
    }
    try {
        export_excel(table, path);
        QFAIL("the export did not fail");
    } catch (const VelmoraError &e) {
        QVERIFY(!e.message().isEmpty());
    }
    if (existing) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
    }
    // Nothing is left behind beside the target.
    const QStringList left =
        QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    const QStringList expected =
        existing ? QStringList{u"folder"_s, target} : QStringList{u"folder"_s};
    QCOMPARE(left, expected);
}

void TestExcelIo::export_replaces_file()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"stock.xlsx"_s);
    // The first table is longer than the second, so a row left over from the old file would show
    // up in A3.
    export_excel({drug(u"first"_s), drug(u"second"_s)}, path);
    export_excel({drug(u"third"_s)}, path);
    const Exported x = read_export(path);
    QCOMPARE(x.cells.at(u"A2"_s).value, u"third"_s);
    QVERIFY(x.cells.find(u"A3"_s) == x.cells.end());
    const QStringList files = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    QCOMPARE(files, QStringList{u"stock.xlsx"_s});
}

// Exporting to a link replaces the file it points at and leaves the link in place.
void TestExcelIo::export_through_link()
{
    QTemporaryDir dir;
    const QString real = dir.filePath(u"real.xlsx"_s), link = dir.filePath(u"link.xlsx"_s);
    export_excel({drug(u"first"_s)}, real);
    QVERIFY(QFile::link(real, link));
    export_excel({drug(u"second"_s)}, link);
    // A new file moved onto the link's own name would turn the link into a regular file and leave
    // real.xlsx with the first table.
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(read_export(real).cells.at(u"A2"_s).value, u"second"_s);
}

void TestExcelIo::export_texts_read_back_data()
{
    QTest::addColumn<QString>("text");
    // The format writes special characters as _xHHHH_, so this text stored as it stands would be
    // read back as "A".
    QTest::newRow("an escape") << u"_x0041_"_s;
    // The middle underscore can close the first escape or open the second, so protecting one of
    // them is not enough.
    QTest::newRow("escapes sharing an underscore") << u"_x0041_x0042_"_s;
    // _x005F_ stands for an underscore; stored unprotected, this text would come back as
    // "_x0041_".
    QTest::newRow("an escaped underscore") << u"_x005F_x0041_"_s;
    QTest::newRow("doubled underscores") << u"__x0041__"_s;
    // Three hex digits do not form an escape, so the text must pass unchanged.
    QTest::newRow("too short to be one") << u"_x004_"_s;
    QTest::newRow("unclosed") << u"a_x0041"_s;
    QTest::newRow("Arabic beside one") << u"دواء_x0627_"_s;
}

// Texts that read like the format's escapes come back as they went out.
void TestExcelIo::export_texts_read_back()
{
    QFETCH(QString, text);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"t.xlsx"_s);
    // The text goes out as both name and batch, the first and last columns, so that both text
    // fields are checked.
    export_excel({drug(text, 1, 1.0, 1.0, std::nullopt, text)}, path);
    const RawTable raw = read_raw(path);
    QCOMPARE(raw.rows.size(), std::size_t(1));
    QCOMPARE(std::get<QString>(raw.rows[0][0]), text);
    QCOMPARE(std::get<QString>(raw.rows[0][5]), text);
}

void TestExcelIo::export_permissions_data()
{
    QTest::addColumn<int>("umask");
    QTest::addColumn<int>("mode");
    // The mode is 0666 without the bits of the umask: 022 leaves 0644, 002 leaves 0664 and 077
    // leaves 0600.
    QTest::newRow("usual") << 022 << 0644;
    QTest::newRow("group may write") << 002 << 0664;
    QTest::newRow("private") << 077 << 0600;
}

// A new workbook gets what the user's umask leaves; a replaced one keeps its own mode.
void TestExcelIo::export_permissions()
{
    QFETCH(int, umask);
    QFETCH(int, mode);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"p.xlsx"_s), kept = dir.filePath(u"kept.xlsx"_s);
    export_excel({drug(u"a"_s)}, kept);
    // 0640 equals none of the modes expected for a new file, so a replacement that took its mode
    // from the umask would be noticed.
    QVERIFY(::chmod(QFile::encodeName(kept).constData(), 0640) == 0);
    // The umask belongs to the whole process. It is put back before the checks, since a failing
    // check returns from the test at once. The :: is needed because the fetched variable hides the
    // function.
    const mode_t old = ::umask(mode_t(umask));
    export_excel({drug(u"a"_s)}, path);
    export_excel({drug(u"b"_s)}, kept);
    ::umask(old);
    struct stat st;
    QVERIFY(::stat(QFile::encodeName(path).constData(), &st) == 0);
    // Masks off the file type bits, which st_mode holds beside the permissions.
    QCOMPARE(int(st.st_mode & 0777), mode);
    QVERIFY(::stat(QFile::encodeName(kept).constData(), &st) == 0);
    QCOMPARE(int(st.st_mode & 0777), 0640);
}

// Runs the tests with a QCoreApplication, so no display is needed. The .moc include after it is
// required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestExcelIo)
#include "test_excel_io.moc"
