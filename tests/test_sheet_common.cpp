/*
 * Checks the pieces that reading a sheet is built from: serial dates, number formats, cell types,
 * column names and text encodings, then the builder that collects cells into a table, the readers
 * for CSV and web pages, and the limits that refuse oversized input. Cells and tables are turned
 * into short texts first, so a failed comparison prints something readable. Refusals arrive as
 * VelmoraError, and the tests turn them into a flag or a message to compare. The text readers are
 * run on real files in a temporary folder.
 */
#include "core/sheets/sheet_reader.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <limits>

#include "support/cpu_time.h"

using namespace Qt::StringLiterals;

namespace {

// A cell as short text for comparisons: s:text, i:12, r:1.5, d:yyyy-MM-ddTHH:mm:ss, null.
QString show(const Cell &cell)
{
    // get_if gives a null pointer unless the cell holds that very type, so one branch at most is
    // taken, and a cell that holds none of the four types falls through to null.
    if (const auto *s = std::get_if<QString>(&cell))
        return u"s:"_s + *s;
    if (const auto *i = std::get_if<qint64>(&cell))
        return u"i:"_s + QString::number(*i);
    // 17 significant digits are enough to tell any two doubles apart, so rounding in the text
    // can't hide a wrong value.
    if (const auto *r = std::get_if<double>(&cell))
        return u"r:"_s + QString::number(*r, 'g', 17);
    if (const auto *d = std::get_if<Timestamp>(&cell))
        return u"d:"_s + d->toString(u"yyyy-MM-ddTHH:mm:ss"_s);
    return u"null"_s;
}

// Keeps the type prefixes: the number 7 and the text 7 come out as i:7 and s:7.
QStringList show(const std::vector<Cell> &cells)
{
    QStringList out;
    for (const Cell &cell : cells)
        out << show(cell);
    return out;
}

// A table as lines of cell texts joined by '|', the headings first.
QStringList lines(const RawTable &table)
{
    QStringList out;
    // Joins the plain cell texts without a type prefix, so tests using this check the layout and
    // not whether a 5 was read as a number or as text.
    const auto line = [](const std::vector<Cell> &cells) {
        QStringList texts;
        for (const Cell &cell : cells)
            texts << cell_text(cell);
        return texts.join(u'|');
    };
    out << line(table.columns);
    for (const auto &row : table.rows)
        out << line(row);
    return out;
}

// Reads bytes written to a file of the given name with one of the text readers; a refusal
// comes back as "refused: " and its message.
QStringList read_text_file(const QByteArray &bytes, const QString &name, qint64 size = -1)
{
    // Removes the folder with the file when the function returns, also on the early returns.
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {u"not written"_s};
    // Past its bytes a file is grown with zeros, sparse on disk: big, yet cheap to make.
    if (size >= 0 && !file.resize(size))
        return {u"not resized"_s};
    // Writes out what is still buffered; the reader opens the path on its own and could otherwise
    // find the file short.
    file.close();
    try {
        // The ending of the name picks the reader: .csv goes to read_csv, any other name to
        // read_html.
        return lines(name.endsWith(u".csv"_s) ? read_csv(path) : read_html(path));
    } catch (const VelmoraError &e) {
        return {u"refused: "_s + e.message()};
    }
}

} // namespace

// A slot with a _data partner runs once per data row. builtin_date_formats and builder_layout have
// none and run once, with their cases written in the body.
class TestSheetCommon : public QObject
{
    Q_OBJECT

private slots:
    void serial_dates_data();
    void serial_dates();
    void date_format_codes_data();
    void date_format_codes();
    void builtin_date_formats();
    void numbers_data();
    void numbers();
    void letters_data();
    void letters();
    void markers_data();
    void markers();
    void column_names_data();
    void column_names();
    void text_encodings_data();
    void text_encodings();
    void column_names_at_grid_width_data();
    void column_names_at_grid_width();
    void builder_layout();
    void builder_limits_data();
    void builder_limits();
    void builder_memory_data();
    void builder_memory();
    void web_pages_data();
    void web_pages();
    void text_limits_data();
    void text_limits();
    void string_table_budget_data();
    void string_table_budget();
};

void TestSheetCommon::serial_dates_data()
{
    // Whole days since the epoch, with the time of day as the fraction: 45292.75 is 18:00 on day
    // 45292.
    QTest::addColumn<double>("serial");
    QTest::addColumn<bool>("date1904");
    QTest::addColumn<QString>("expected"); // empty: an invalid timestamp

    QTest::newRow("day 1 is 1900-01-01") << 1.0 << false << u"1900-01-01T00:00:00"_s;
    QTest::newRow("day 59 before the false leap day") << 59.0 << false << u"1900-02-28T00:00:00"_s;
    // Excel counts a 29 February 1900 that never existed. Counted from 1899-12-30, day 60 falls on
    // 28 February and day 61 on 1 March, so days 1 to 59 have to move one day later, and days 59
    // and 60 share a date.
    QTest::newRow("day 60, Excel's 1900-02-29") << 60.5 << false << u"1900-02-28T12:00:00"_s;
    QTest::newRow("day 61 after it") << 61.0 << false << u"1900-03-01T00:00:00"_s;
    QTest::newRow("modern date and time") << 45292.75 << false << u"2024-01-01T18:00:00"_s;
    // The one-day shift must not reach below day 1: a bare time stays on 1899-12-30 instead of
    // moving to the 31st.
    QTest::newRow("time alone on the epoch day") << 0.25 << false << u"1899-12-30T06:00:00"_s;
    // 1.2 days before 1899-12-30 00:00: one day back is the 29th, and 0.2 of a day, 4 h 48 min,
    // earlier is 19:12 on the 28th.
    QTest::newRow("negative serial") << -1.2 << false << u"1899-12-28T19:12:00"_s;
    QTest::newRow("half second rounds up")
        << 45292.0 + 0.5 / 86400 << false << u"2024-01-01T00:00:01"_s;
    // About 9 ms short of midnight. Rounding to the second gives 24:00:00, which must become the
    // next date, not an invalid time.
    QTest::newRow("rounding carries into the next day")
        << 45292.9999999 << false << u"2024-01-02T00:00:00"_s;
    QTest::newRow("1904 day 0") << 0.0 << true << u"1904-01-01T00:00:00"_s;
    // 1904 was a leap year, so 59 days after 1 January is a real 29 February and nothing is
    // shifted.
    QTest::newRow("1904 has no false leap day") << 59.0 << true << u"1904-02-29T00:00:00"_s;
    QTest::newRow("1904 modern") << 43831.0 << true << u"2024-01-02T00:00:00"_s;
    QTest::newRow("last day of 9999") << 2958465.0 << false << u"9999-12-31T00:00:00"_s;
    QTest::newRow("past year 9999") << 2958466.0 << false << QString();
    QTest::newRow("before year 1") << -700000.0 << false << QString();
    QTest::newRow("huge") << 1e300 << false << QString();
    // NaN fails each ordered comparison, so a check for too small or too large alone would let it
    // through.
    QTest::newRow("not a number") << std::nan("") << false << QString();
}

void TestSheetCommon::serial_dates()
{
    QFETCH(double, serial);
    QFETCH(bool, date1904);
    QFETCH(QString, expected);
    const Timestamp ts = serial_to_timestamp(serial, date1904);
    if (expected.isEmpty()) {
        QVERIFY(!ts.isValid());
    } else {
        QVERIFY(ts.isValid());
        QCOMPARE(ts.toString(u"yyyy-MM-ddTHH:mm:ss"_s), expected);
        // In UTC no hour is skipped or repeated by daylight saving, so any date and time read from
        // a sheet exists.
        QCOMPARE(ts.timeSpec(), Qt::UTC);
    }
}

void TestSheetCommon::date_format_codes_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("date");

    QTest::newRow("iso date") << u"yyyy-mm-dd"_s << true;
    QTest::newRow("upper case") << u"DD/MM/YYYY"_s << true;
    QTest::newRow("time with AM/PM") << u"h:mm AM/PM"_s << true;
    // The first of the bracket cases: elapsed time is a date format, while the colours, conditions
    // and currencies below are not.
    QTest::newRow("elapsed hours") << u"[h]:mm:ss"_s << true;
    QTest::newRow("locale prefix") << u"[$-409]mmm d, yyyy"_s << true;
    QTest::newRow("quoted literal beside a date") << u"dd\" de \"mmmm"_s << true;
    QTest::newRow("general") << u"General"_s << false;
    QTest::newRow("plain number") << u"#,##0.00"_s << false;
    QTest::newRow("scientific") << u"0.00E+00"_s << false;
    QTest::newRow("text") << u"@"_s << false;
    // The d, y and s would mark a date, but inside quotes they are printed as they stand.
    QTest::newRow("letters in quotes") << u"0 \"days\""_s << false;
    // Red holds a d, and USD in the next row an s and a d: letters inside such brackets must not
    // count.
    QTest::newRow("colour and condition") << u"[Red][<=100]0.0"_s << false;
    QTest::newRow("currency in brackets") << u"[$USD-409] #,##0"_s << false;
    // The code is 0.0\h\s; a backslash makes the letter after it a literal.
    QTest::newRow("escaped letters") << u"0.0\\h\\s"_s << false;
    // An underscore leaves the width of the next character and a star repeats it, so the m and the
    // s belong to those signs.
    QTest::newRow("padding and fill") << u"_m0*s"_s << false;
    // The quote runs to the end of the code, so its letters stay literal and the scan has to stop
    // there.
    QTest::newRow("unclosed quote") << u"0 \"day"_s << false;
}

void TestSheetCommon::date_format_codes()
{
    QFETCH(QString, code);
    QFETCH(bool, date);
    QCOMPARE(is_date_format_code(code), date);
}

void TestSheetCommon::builtin_date_formats()
{
    // The ids Excel defines as dates or times, against their number and text neighbours.
    for (int id : {14, 17, 18, 22, 45, 46, 47})
        QVERIFY2(is_builtin_date_format(id), qPrintable(QString::number(id)));
    // 13 and 23 sit just outside 14 to 22, and 44 and 48 just outside 45 to 47, which catches a
    // range that is off by one. Ids from 164 on belong to custom formats, which only their code
    // can tell apart.
    for (int id : {0, 1, 4, 9, 10, 11, 12, 13, 23, 37, 44, 48, 49, 164})
        QVERIFY2(!is_builtin_date_format(id), qPrintable(QString::number(id)));
}

void TestSheetCommon::numbers_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("expected");

    QTest::newRow("whole") << 815.0 << u"i:815"_s;
    QTest::newRow("negative whole") << -3.0 << u"i:-3"_s;
    // A qint64 has no negative zero, so the sign goes.
    QTest::newRow("negative zero") << -0.0 << u"i:0"_s;
    QTest::newRow("fraction") << 1.5 << u"r:1.5"_s;
    // This is 2^53: up to here a double holds each whole number exactly.
    QTest::newRow("largest that fits") << 9007199254740992.0 << u"i:9007199254740992"_s;
    // One more than the largest qint64; casting such a double is undefined in C++, so the range
    // has to be checked before the cast.
    QTest::newRow("2^63 does not fit") << 9223372036854775808.0 << u"r:9.2233720368547758e+18"_s;
    // This value would fit in a qint64, yet it is expected to stay a real, as its positive twin
    // does.
    QTest::newRow("-2^63 does not either")
        << -9223372036854775808.0 << u"r:-9.2233720368547758e+18"_s;
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << u"r:inf"_s;
}

void TestSheetCommon::numbers()
{
    QFETCH(double, value);
    QFETCH(QString, expected);
    QCOMPARE(show(number_cell(value)), expected);
}

void TestSheetCommon::letters_data()
{
    // Counted from 0. The letters have no zero digit: after Z comes AA, not BA. One and two
    // letters cover 26 + 676 = 702 columns, 0 to 701, so 702 is the first with three.
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("letters");
    QTest::newRow("first") << 0 << u"A"_s;
    QTest::newRow("Z") << 25 << u"Z"_s;
    QTest::newRow("AA") << 26 << u"AA"_s;
    QTest::newRow("AB") << 27 << u"AB"_s;
    QTest::newRow("ZZ") << 701 << u"ZZ"_s;
    QTest::newRow("AAA") << 702 << u"AAA"_s;
    // X, F and D are 24, 6 and 4: 24 x 676 + 6 x 26 + 4 = 16384, which is index 16383.
    QTest::newRow("last column") << MAX_SHEET_COLUMNS - 1 << u"XFD"_s;
}

void TestSheetCommon::letters()
{
    QFETCH(int, column);
    QFETCH(QString, letters);
    QCOMPARE(column_letters(column), letters);
}

void TestSheetCommon::markers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("missing");
    // Each marker is also the name of its row, so a failure says which one. The match is exact:
    // NULL and null are listed, while Null below is ordinary text.
    for (const char *marker :
         {"", "#N/A", "#N/A N/A", "#NA", "-1.#IND", "-1.#QNAN", "-NaN", "-nan", "1.#IND", "1.#QNAN",
          "<NA>", "N/A", "NA", "NULL", "NaN", "None", "n/a", "nan", "null"})
        QTest::newRow(marker) << QString::fromUtf8(marker) << true;
    QTest::newRow("not trimmed") << u" NA"_s << false;
    QTest::newRow("other case") << u"Null"_s << false;
    QTest::newRow("space alone") << u" "_s << false;
    QTest::newRow("a word") << u"none at all"_s << false;
    QTest::newRow("dash") << u"--"_s << false;
}

void TestSheetCommon::markers()
{
    QFETCH(QString, text);
    QFETCH(bool, missing);
    QCOMPARE(is_missing_marker(text), missing);
}

void TestSheetCommon::column_names_data()
{
    QTest::addColumn<std::vector<Cell>>("columns");
    QTest::addColumn<QStringList>("expected");

    const Cell none;
    QTest::newRow("distinct kept as they stand")
        << std::vector<Cell>{u" Name "_s, qint64(7), 1.5}
        << QStringList{u"s: Name "_s, u"i:7"_s, u"r:1.5"_s};
    // A default cell and an empty text both count as blank, and each takes the letter of its own
    // position.
    QTest::newRow("blank named after its column")
        << std::vector<Cell>{none, u"x"_s, u""_s}
        << QStringList{u"s:عمود A"_s, u"s:x"_s, u"s:عمود C"_s};
    QTest::newRow("repeats counted") << std::vector<Cell>{u"a"_s, u"a"_s, u"a"_s}
                                     << QStringList{u"s:a"_s, u"s:a (2)"_s, u"s:a (3)"_s};
    // The second heading would become a (2), but the third already holds that name, so it moves on
    // to a (3). The names present in the row have to be known before the first repeat is numbered.
    QTest::newRow("counter skips a name a heading holds")
        << std::vector<Cell>{u"a"_s, u"a"_s, u"a (2)"_s}
        << QStringList{u"s:a"_s, u"s:a (3)"_s, u"s:a (2)"_s};
    // Names are compared as text, so 7 and "7" clash. Only the repeat turns into text; the first 7
    // stays an integer and 3.0 a real.
    QTest::newRow("repeat of a number by its text form")
        << std::vector<Cell>{qint64(7), u"7"_s, 3.0}
        << QStringList{u"i:7"_s, u"s:7 (2)"_s, u"r:3"_s};
    QTest::newRow("repeat of a date by its text form")
        << std::vector<Cell>{make_timestamp(QDate(2000, 1, 1)), make_timestamp(QDate(2000, 1, 1))}
        << QStringList{u"d:2000-01-01T00:00:00"_s, u"s:2000-01-01 00:00:00 (2)"_s};
    // The name made for the blank in column B is taken by the heading in column A, so made names
    // need a counter too.
    QTest::newRow("blank beside a heading of the same name")
        << std::vector<Cell>{u"عمود B"_s, none} << QStringList{u"s:عمود B"_s, u"s:عمود B (2)"_s};
    // QString::arg replaces %1 wherever it finds it, also in text just inserted, so a heading put
    // in by one arg call could be altered by the next.
    QTest::newRow("placeholder in a heading stays itself")
        << std::vector<Cell>{u"x %1"_s, u"x %1"_s, u"%2 %1"_s, u"%2 %1"_s}
        << QStringList{u"s:x %1"_s, u"s:x %1 (2)"_s, u"s:%2 %1"_s, u"s:%2 %1 (2)"_s};
    // The second a takes (2), (3) belongs to a heading further on, and the last two take (4) and
    // (5). The counter continues from where it stood instead of starting again at 2.
    QTest::newRow("counters go on past names taken later")
        << std::vector<Cell>{u"a"_s, u"a"_s, u"a (3)"_s, u"a"_s, u"a"_s}
        << QStringList{u"s:a"_s, u"s:a (2)"_s, u"s:a (3)"_s, u"s:a (4)"_s, u"s:a (5)"_s};
}

void TestSheetCommon::text_encodings_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<int>("encoding");
    // Passed as int, so the enum needs no meta-type declaration.
    const int utf8 = int(TextEncoding::Utf8);
    const int arabic = int(TextEncoding::Windows1256);
    const QByteArray word = QStringLiteral("دواء").toUtf8();
    QTest::newRow("ASCII") << QByteArray("name,qty") << true << utf8;
    QTest::newRow("Arabic in UTF-8") << word << true << utf8;
    QTest::newRow("Arabic in Windows-1256") << QByteArray("\xCF\xE6\xC7\xC1") << true << arabic;
    // The same bytes are tried twice. When more may follow, a character cut at the end still
    // passes as UTF-8; at the end of a complete file it is an error and the answer is
    // Windows-1256.
    QTest::newRow("head cut in a character") << word.chopped(1) << false << utf8;
    QTest::newRow("file ending in half a character") << word.chopped(1) << true << arabic;
    // This form and the surrogate below have the outward shape of UTF-8 but are forbidden in it,
    // so checking lead and continuation bytes alone would accept them.
    QTest::newRow("overlong form") << QByteArray("\xC0\xAF") << true << arabic;
    QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << true << arabic;
    // The mark decides before the content is looked at: the lone byte after it is not valid UTF-8.
    QTest::newRow("UTF-8 mark") << QByteArray("\xEF\xBB\xBF\xCF") << true << utf8;
    // The literal is split because a hex escape takes all hex digits that follow, and a is one.
    // The length of 4 is given because the text holds a zero byte, where a plain C string would
    // end.
    QTest::newRow("UTF-16 LE mark") << QByteArray("\xFF\xFE"
                                                  "a\0",
                                                  4)
                                    << true << int(TextEncoding::Utf16LE);
    QTest::newRow("UTF-16 BE mark")
        << QByteArray("\xFE\xFF\0a", 4) << true << int(TextEncoding::Utf16BE);
}

void TestSheetCommon::text_encodings()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, complete);
    QFETCH(int, encoding);
    QCOMPARE(int(detect_encoding(bytes, complete)), encoding);
    // Only one row meets all three conditions, the Arabic word in Windows-1256; the other rows
    // stop at the encoding.
    if (complete && encoding == int(TextEncoding::Windows1256) && bytes.startsWith("\xCF"))
        QCOMPARE(decode_whole_text(bytes), u"دواء"_s);
}

// A sheet as wide as Excel's grid with one heading in every column, or none at all: each
// column takes one look-up, not a search from the first counter (which took 46 s).
void TestSheetCommon::column_names_at_grid_width_data()
{
    QTest::addColumn<Cell>("heading");
    // Repeats need counters up to 16384, while blank headings take their names from the column
    // letters and don't clash; the two rows take different paths through the naming.
    QTest::newRow("the same heading") << Cell(u"Name"_s);
    QTest::newRow("all blank") << Cell();
}

void TestSheetCommon::column_names_at_grid_width()
{
    QFETCH(Cell, heading);
    std::vector<Cell> columns(MAX_SHEET_COLUMNS, heading);
    // In processor time: a loaded machine or the sanitizers' slower code stay far below it.
    const qint64 before = cpu_ms();
    // Only this call lies between the two clock readings; filling the vector and checking the
    // names stay outside.
    name_columns(columns);
    const qint64 spent = cpu_ms() - before;
    QVERIFY2(spent < 2000, qPrintable(u"%1 ms of processor time"_s.arg(spent)));
    QSet<QString> names;
    for (const Cell &cell : columns)
        names.insert(cell_text(cell));
    // A set drops repeats, so the sizes agree only if all the names differ.
    QCOMPARE(names.size(), qsizetype(MAX_SHEET_COLUMNS));
    if (!is_missing(heading))
        QCOMPARE(cell_text(columns.back()), u"Name (16384)"_s);
}

void TestSheetCommon::column_names()
{
    QFETCH(std::vector<Cell>, columns);
    QFETCH(QStringList, expected);
    // Changes the vector in place, so the fetched copy is what gets compared.
    name_columns(columns);
    QCOMPARE(show(columns), expected);
}

// Rows in any order, a row left and resumed, empty rows, padding to the widest cell and
// markers turned missing below the heading only.
void TestSheetCommon::builder_layout()
{
    SheetBuilder sheet;
    // Row 4 comes first and is resumed at the end with a second cell; both must land in the same
    // row.
    sheet.begin_row(4);
    sheet.set(0, u"late"_s);
    sheet.begin_row(0);
    // A missing marker in row 0 is a heading and keeps its text; the N/A in row 2 becomes missing.
    sheet.set(0, u"NA"_s);
    sheet.set(1, Cell());
    sheet.begin_row(2);
    sheet.set(0, u"N/A"_s); // nothing left: the row goes
    sheet.begin_row(3);     // no cell at all
    sheet.begin_row(1);
    sheet.set(2, qint64(5));
    sheet.begin_row(4);
    sheet.set(1, 2.5);
    RawTable table = sheet.finish();
    // Three columns, since the widest cell is in column C of row 1. The heading row is padded to
    // that width and its blanks are named.
    QCOMPARE(show(table.columns), (QStringList{u"s:NA"_s, u"s:عمود B"_s, u"s:عمود C"_s}));
    // Rows 2 and 3 hold nothing and are dropped, so sheet rows 1 and 4 become table rows 0 and 1.
    QCOMPARE(table.rows.size(), std::size_t(2));
    QCOMPARE(show(table.rows[0]), (QStringList{u"null"_s, u"null"_s, u"i:5"_s}));
    QCOMPARE(show(table.rows[1]), (QStringList{u"s:late"_s, u"r:2.5"_s, u"null"_s}));

    // Data without a first row: the headings are blank, named by column.
    SheetBuilder headless;
    // Row 0 is never begun, and this row must not be taken for the heading: it stays data.
    headless.begin_row(2);
    headless.set(1, u"x"_s);
    table = headless.finish();
    QCOMPARE(show(table.columns), (QStringList{u"s:عمود A"_s, u"s:عمود B"_s}));
    QCOMPARE(show(table.rows.at(0)), (QStringList{u"null"_s, u"s:x"_s}));

    SheetBuilder heading_only;
    heading_only.begin_row(0);
    heading_only.set(0, u"h"_s);
    table = heading_only.finish();
    QCOMPARE(show(table.columns), QStringList{u"s:h"_s});
    QVERIFY(table.rows.empty());

    // Cells far to the right are held apart while collecting and land in their columns.
    SheetBuilder far;
    far.begin_row(0);
    far.set(0, u"h"_s);
    far.begin_row(1);
    far.set(MAX_SHEET_COLUMNS - 1, qint64(1));
    far.set(1, qint64(2));
    far.begin_row(2);
    far.set(40, u"x"_s);
    far.begin_row(1); // a row resumed later keeps its far cell
    far.set(2, qint64(3));
    table = far.finish();
    QCOMPARE(int(table.columns.size()), MAX_SHEET_COLUMNS);
    QCOMPARE(table.rows.size(), std::size_t(2));
    QCOMPARE(show({table.rows[0][1], table.rows[0][2], table.rows[0].back()}),
             (QStringList{u"i:2"_s, u"i:3"_s, u"i:1"_s}));
    // Row 2 reaches only column 40 but is padded with nulls to the full width, set by the far cell
    // of row 1.
    QCOMPARE(show({table.rows[1][40], table.rows[1].back()}), (QStringList{u"s:x"_s, u"null"_s}));

    SheetBuilder nothing;
    nothing.begin_row(0);
    // A null cell doesn't widen the table; otherwise the blank headings would be named and four
    // columns returned.
    nothing.set(3, Cell());
    table = nothing.finish();
    QVERIFY(table.columns.empty());
    QVERIFY(table.rows.empty());
}

void TestSheetCommon::builder_limits_data()
{
    QTest::addColumn<int>("rows"); // rows filled in column A, from row 1
    QTest::addColumn<int>("row");  // then one cell here
    QTest::addColumn<int>("column");
    QTest::addColumn<bool>("refused");

    QTest::newRow("last row") << 0 << MAX_SHEET_ROWS - 1 << 0 << false;
    QTest::newRow("past the last row") << 0 << MAX_SHEET_ROWS << 0 << true;
    QTest::newRow("negative row") << 0 << -1 << 0 << true;
    QTest::newRow("last column") << 0 << 0 << MAX_SHEET_COLUMNS - 1 << false;
    QTest::newRow("past the last column") << 0 << 0 << MAX_SHEET_COLUMNS << true;
    // 488 rows of 16,384 columns stay below MAX_TABLE_CELLS; one more row does not.
    const int wide_rows = int(MAX_TABLE_CELLS / MAX_SHEET_COLUMNS);
    // With the heading row this makes 488 rows of 16,384 columns, 7,995,392 cells. The filled rows
    // hold one cell each: it is the padded width that counts, not the cells set.
    QTest::newRow("wide table at the limit")
        << wide_rows - 1 << 0 << MAX_SHEET_COLUMNS - 1 << false;
    QTest::newRow("wide table past the limit") << wide_rows << 0 << MAX_SHEET_COLUMNS - 1 << true;
}

void TestSheetCommon::builder_limits()
{
    QFETCH(int, rows);
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(bool, refused);
    SheetBuilder sheet;
    bool threw = false;
    // The refusal may come from begin_row, set or finish; the test accepts each of them and asks
    // only for a message that isn't empty.
    try {
        for (int r = 1; r <= rows; ++r) {
            sheet.begin_row(r);
            sheet.set(0, qint64(r));
        }
        // In the wide cases row 0 is written last, so the table grows wide after its narrow rows
        // are in, and an estimate made from the earlier width would be too low.
        sheet.begin_row(row);
        sheet.set(column, u"x"_s);
        const RawTable table = sheet.finish();
        QCOMPARE(table.columns.size(), std::size_t(column + 1));
    } catch (const VelmoraError &e) {
        threw = true;
        QVERIFY(!e.message().isEmpty());
    }
    QCOMPARE(threw, refused);
}

// A table is refused once its cells, rows and own texts, with a string table it holds,
// pass the builder's memory; a text shared with the string table is counted there once.
void TestSheetCommon::builder_memory_data()
{
    QTest::addColumn<int>("texts");   // texts of the longest cell, one a row
    QTest::addColumn<bool>("shared"); // all one text, or each a copy of its own
    QTest::addColumn<qint64>("held"); // bytes held beside the table
    QTest::addColumn<bool>("refused");

    // The limit is 1 MiB; a text of 32,767 characters takes 65,568 bytes.
    QTest::newRow("own texts within") << 15 << false << qint64(0) << false;
    // 15 texts take 983,520 bytes and 16 take 1,049,088, just over the limit of 1,048,576 by the
    // texts alone.
    QTest::newRow("own texts past") << 16 << false << qint64(0) << true;
    // Counted once per cell, these would come to over 65 million bytes.
    QTest::newRow("a shared text counts once") << 1000 << true << qint64(0) << false;
    // 900,000 + 65,568 = 965,568 bytes fit. The 1,100,000 of the next row exceed the limit before
    // a cell is added.
    QTest::newRow("string table within") << 1 << true << qint64(900'000) << false;
    QTest::newRow("string table past") << 1 << true << qint64(1'100'000) << true;
}

void TestSheetCommon::builder_memory()
{
    QFETCH(int, texts);
    QFETCH(bool, shared);
    QFETCH(qint64, held);
    QFETCH(bool, refused);
    const QString longest(MAX_CELL_CHARS, u'x');
    SheetBuilder sheet(1 << 20);
    QString reason;
    try {
        // Inside the try because the bytes held may pass the limit on their own.
        sheet.hold(held);
        for (int r = 0; r < texts; ++r) {
            sheet.begin_row(r);
            // Copying a QString shares its buffer, while building one from a pointer and a length
            // allocates a new one. That difference alone separates the shared rows from the rest.
            sheet.set(0,
                      shared ? Cell(longest) : Cell(QString(longest.constData(), longest.size())));
        }
        // The first text becomes the heading, so one row fewer is left; with a single text that is
        // none.
        QCOMPARE(sheet.finish().rows.size(), std::size_t(texts - 1));
    } catch (const VelmoraError &e) {
        reason = e.message();
    }
    QCOMPARE(!reason.isEmpty(), refused);
    if (refused)
        QVERIFY2(reason.contains(u"أكثر من 1 ميغابايت في الذاكرة"_s), qPrintable(reason));
}

// Web pages are laid out as a browser lays them out: a cell or a row closes whatever the
// one before left open, however deep the page nests.
void TestSheetCommon::web_pages_data()
{
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<QStringList>("expected");

    // No cell and no div is closed here. Taken literally, each cell would lie inside the one
    // before, and its text would be counted there too.
    QTest::newRow("cells and divs left open")
        << QByteArray("<table><tr><th>name<th>qty</tr>"
                      "<tr><td><div>drug1<td><div>5</tr>"
                      "<tr><td><div><span>drug2<td><div><b>6</tr></table>")
        << QStringList{u"name|qty"_s, u"drug1|5"_s, u"drug2|6"_s};
    QTest::newRow("rows left open")
        << QByteArray("<table><tr><td>name<td>qty<tr><td><p>drug1<td>5<tr><td>drug2<td>6</table>")
        << QStringList{u"name|qty"_s, u"drug1|5"_s, u"drug2|6"_s};
    QTest::newRow("cells without a row")
        << QByteArray("<table><td>name<td>qty</table>") << QStringList{u"name|qty"_s};
    // The inner cells make no columns; their texts run together into xinside. The second table on
    // the page is left out of the result.
    QTest::newRow("nested table gives its text to its cell")
        << QByteArray("<table><tr><td>a<td>b</tr><tr><td>x<table><tr><td>in<td>side</table>"
                      "</td><td>y</td></tr></table><table><tr><td>second</table>")
        << QStringList{u"a|b"_s, u"xinside|y"_s};
    // The cell spanning two columns puts its text in A and leaves B blank, to be named, so c lands
    // in C. Spaces around the break vanish, the break becomes a newline and the script's text is
    // dropped.
    QTest::newRow("spans, line breaks and scripts")
        << QByteArray("<table><tr><td colspan=2>a  <br> b<script>x</script><td>c</tr></table>")
        << QStringList{u"a\nb|عمود B|c"_s};
    QByteArray deep = "<table><tr><td>name<td>qty</tr><tr><td>";
    deep += QByteArray("<div>").repeated(300) + "drug1" + QByteArray("</div>").repeated(300);
    deep += "<td>5</tr><tr><td>drug2<td>6</tr></table>";
    QTest::newRow("an element 300 deep")
        << deep << QStringList{u"name|qty"_s, u"drug1|5"_s, u"drug2|6"_s};
    // 800 divs are left open. If cells didn't close them, the nesting would grow with each row.
    QByteArray soup = "<table><tr><td>name<td>qty</tr>";
    soup += QByteArray("<tr><td><div>drug<td><div>5</tr>").repeated(400) + "</table>";
    QStringList rows{u"name|qty"_s};
    for (int i = 0; i < 400; ++i)
        rows << u"drug|5"_s;
    QTest::newRow("400 rows of soup") << soup << rows;
    QTest::newRow("cell at the longest")
        << "<table><tr><td>" + QByteArray(MAX_CELL_CHARS, 'x') + "</table>"
        << QStringList{QString(MAX_CELL_CHARS, u'x')};
    // The heading takes row 1, so the text of 32,768 characters is in A2, and the message has to
    // name that cell.
    QTest::newRow("cell one longer")
        << "<table><tr><td>a<tr><td><p>" + QByteArray(MAX_CELL_CHARS + 1, 'x') + "</table>"
        << QStringList{u"refused: في الملف خلية أطول من 32767 حرفاً (الخلية A2)، "
                       u"وهو أكثر مما تحمله خلية في Excel."_s};
}

void TestSheetCommon::web_pages()
{
    QFETCH(QByteArray, page);
    QFETCH(QStringList, expected);
    QCOMPARE(read_text_file(page, u"page.html"_s), expected);
}

// Text tables and web pages past 64 MB are refused unread, and a field past the longest
// cell as soon as the reader has seen that much of it, even a quote that never closes.
void TestSheetCommon::text_limits_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("size"); // grown to this size; -1: as written
    QTest::addColumn<QString>("reason");

    // 67,108,864 bytes. A file of exactly this size is read and one byte more is refused, so the
    // comparison has to be strict.
    const qint64 cap = 64ll << 20;
    const QByteArray page = "<table><tr><td>name<td>qty</table>";
    QTest::newRow("page at 64 MB") << page << u"page.html"_s << cap << QString();
    QTest::newRow("page past 64 MB")
        << page << u"page.html"_s << cap + 1 << u"أكثر من 64 ميغابايت"_s;
    QTest::newRow("text table past 64 MB")
        << QByteArray("name,qty\n") << u"stock.csv"_s << cap + 1 << u"أكثر من 64 ميغابايت"_s;
    const QByteArray longest(MAX_CELL_CHARS, 'x');
    QTest::newRow("field at the longest") << "name,qty\n" + longest + ",1\n"
                                          << u"stock.csv"_s << qint64(-1) << QString();
    QTest::newRow("field one longer") << "name,qty\n" + longest + "x,1\n"
                                      << u"stock.csv"_s << qint64(-1) << u"(الخلية A2)"_s;
    // The doubled quote before the closing one stands for a single character: 32,767 + 1 is one
    // too many. The length is that of the value, not of the bytes in the file.
    QTest::newRow("quoted field one longer") << "name,qty\n\"" + longest + "\"\"\",1\n"
                                             << u"stock.csv"_s << qint64(-1) << u"(الخلية A2)"_s;
    // Commas and line ends inside quotes are data, so these 80,000 bytes form a single field that
    // starts in A2.
    QTest::newRow("quote that never closes") << "name,qty\n\"" + QByteArray("a,b\n").repeated(20000)
                                             << u"stock.csv"_s << qint64(-1) << u"(الخلية A2)"_s;
}

void TestSheetCommon::text_limits()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, name);
    QFETCH(qint64, size);
    QFETCH(QString, reason);
    const QStringList got = read_text_file(bytes, name, size);
    if (reason.isEmpty()) {
        QVERIFY2(!got.value(0).startsWith(u"refused"_s), qPrintable(got.value(0)));
        // The heading and one row at most: the zeros that fill the page up to 64 MB must not add
        // lines.
        QVERIFY(got.size() <= 2);
    } else {
        QCOMPARE(got.size(), 1);
        QVERIFY2(got[0].startsWith(u"refused: "_s) && got[0].contains(reason), qPrintable(got[0]));
    }
}

// A string table is refused past its count or its memory, whichever comes first: many
// one-character texts cost their handles, not only their characters.
void TestSheetCommon::string_table_budget_data()
{
    QTest::addColumn<qint64>("max_bytes"); // 0: the default
    QTest::addColumn<qint64>("max_count"); // 0: the default
    QTest::addColumn<int>("texts");
    QTest::addColumn<int>("chars"); // of each text
    QTest::addColumn<QString>("reason");

    const qint64 plenty = 1ll << 30;
    // Texts of no characters keep the memory small, so only the count can refuse here.
    QTest::newRow("at the count") << plenty << qint64(3) << 3 << 0 << u"ok"_s;
    QTest::newRow("past the count") << plenty << qint64(3) << 4 << 0 << u"أكثر من 3 نص"_s;
    // 1,000 one-character texts take 56,000 bytes, not 2,000.
    QTest::newRow("short texts within the memory")
        << qint64(56000) << qint64(0) << 1000 << 1 << u"ok"_s;
    // The same 1,000 texts at 56 bytes each, with one byte less allowed: exactly at the limit is
    // accepted, one past it is not.
    QTest::newRow("short texts past the memory")
        << qint64(55999) << qint64(0) << 1000 << 1 << u"ميغابايت"_s;
    // The characters alone take 60 million bytes, and their handles must still fit beside them.
    QTest::newRow("default: a million drug names")
        << qint64(0) << qint64(0) << 1'000'000 << 30 << u"ok"_s;
    // 4,000,000 x 56 = 224,000,000 bytes, over the 201,326,592 of 192 MiB, while the count is
    // still within its default. The memory refuses first.
    QTest::newRow("default: millions of one-character texts")
        << qint64(0) << qint64(0) << 4'000'000 << 1 << u"أكثر من 192 ميغابايت"_s;
}

void TestSheetCommon::string_table_budget()
{
    QFETCH(qint64, max_bytes);
    QFETCH(qint64, max_count);
    QFETCH(int, texts);
    QFETCH(int, chars);
    QFETCH(QString, reason);
    // A zero in the data row selects the default, so zero itself can't be tried as a limit.
    StringTableBudget budget(max_bytes ? max_bytes : StringTableBudget::MAX_BYTES,
                             max_count ? max_count : MAX_TABLE_CELLS);
    QString got = u"ok"_s;
    try {
        // The budget adds up over the calls, and the first one that passes a limit throws and ends
        // the loop.
        for (int i = 0; i < texts; ++i)
            budget.add(chars);
    } catch (const VelmoraError &e) {
        got = e.message();
    }
    QVERIFY2(got.contains(reason), qPrintable(got));
}

QTEST_GUILESS_MAIN(TestSheetCommon)
#include "test_sheet_common.moc"
