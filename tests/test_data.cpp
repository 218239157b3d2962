/*
 * Runs Qt Test checks on the stock data functions: turning numbers and cells into text, trimming,
 * reading dates, counting days left, and normalize(), which turns a raw table into typed drug
 * records. Slots ending in _data fill a table of named cases, and Qt calls the slot of the same
 * name once per case, where QFETCH reads the values by column name. Small helpers build raw tables
 * in KEYS order, so a case states just its cells. The slots share no state and can run alone or in
 * another order. The day-count cases are built from the current date; the other expectations are
 * fixed.
 */
#include "core/stock/data.h"

#include <QTest>

#include <cmath>
#include <limits>
#include <optional>

using namespace Qt::StringLiterals;

// Lets a Cell travel inside a QVariant, which addColumn<Cell> and QFETCH need. The macro has to
// stand at global scope, outside the unnamed namespace below.
Q_DECLARE_METATYPE(Cell)

namespace {

// The limits a quantity is clamped to: 1e30 is expected to read as I64_MAX and -1e30 as I64_MIN.
constexpr qint64 I64_MAX = std::numeric_limits<qint64>::max();
constexpr qint64 I64_MIN = std::numeric_limits<qint64>::min();
constexpr double INF = std::numeric_limits<double>::infinity();

// Takes char16_t so that u"" literals with Arabic letters or escaped spaces go in unchanged.
// fromUtf16 stops at the first null character. An empty literal still gives a text cell, which is
// a different case from the missing Cell().
Cell text(const char16_t *s)
{
    return Cell(QString::fromUtf16(s));
}

// A raw table with the six key columns in KEYS order.
RawTable six_columns(std::vector<std::vector<Cell>> rows)
{
    RawTable raw;
    // Headings come from KEYS itself, but the cells are placed by position: name, qty, cost,
    // price, expiry, batch. Row width is not checked here, so callers pass six cells per row.
    for (QStringView key : KEYS)
        raw.columns.emplace_back(key.toString());
    raw.rows = std::move(rows);
    return raw;
}

// One row named "x" with the given cells in the qty, cost and price columns.
RawTable numbers_row(const Cell &qty, const Cell &cost, const Cell &price)
{
    // The name must not be blank, because normalize() drops such rows and table[0] would then not
    // exist.
    return six_columns({{text(u"x"), qty, cost, price, Cell(), Cell()}});
}

RawTable names_only(const std::vector<Cell> &names)
{
    // With a single heading, the other five fields of each record come from absent columns.
    RawTable raw;
    raw.columns = {text(u"name")};
    for (const Cell &name : names)
        raw.rows.push_back({name});
    return raw;
}

// Keeps table order and duplicates, so comparing the list checks which rows survived as well as
// their order.
QStringList names(const DrugTable &table)
{
    QStringList result;
    for (const DrugRecord &r : table)
        result << r.name;
    return result;
}

// Expected timestamp, or an invalid QDateTime for an absent one.
QDateTime stamp(int y, int m, int d, int hh = 0, int mm = 0, int ss = 0, int ms = 0)
{
    // The time defaults to midnight, which is what the date cases expect for a cell without a time
    // part.
    return make_timestamp(QDate(y, m, d), QTime(hh, mm, ss, ms));
}

} // namespace

// Qt finds the tests through the private slots, so a test declared elsewhere in the class would
// not run. Several slots carry the name of the function they test; inside them the call needs a
// leading ::, or the name resolves to the slot itself.
class TestData : public QObject
{
    Q_OBJECT

private slots:
    void real_text_data();
    void real_text();
    void cell_text_data();
    void cell_text();
    void trim_and_lower();
    void numbers_data();
    void numbers();
    void infinite_data();
    void infinite();
    void text_fields_data();
    void text_fields();
    void normalize_twice();
    void columns();
    void blank_names();
    void parse_dates_data();
    void parse_dates();
    void parse_dates_column();
    void days_left_data();
    void days_left();
    void empty_table();
};

// The cases pin where the form changes: fixed notation from 1e-4 up to but not including 1e16, an
// exponent outside that range. Whole numbers in fixed form keep ".0", and exponents have at least
// two digits.
void TestData::real_text_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("expected");
    QTest::newRow("whole") << 3.0 << u"3.0"_s;
    QTest::newRow("tenth") << 0.1 << u"0.1"_s;
    QTest::newRow("negative") << -2.5 << u"-2.5"_s;
    // The sum is not the same double as 0.3, so all 17 digits are needed to read it back, whereas
    // 0.1 needs one.
    QTest::newRow("sum of tenths") << 0.1 + 0.2 << u"0.30000000000000004"_s;
    QTest::newRow("1e15 fixed") << 1e15 << u"1000000000000000.0"_s;
    // Doubles of this size are 2 apart, so this is the last value before 1e16 and the last to be
    // written in fixed form.
    QTest::newRow("largest below 1e16") << 9999999999999998.0 << u"9999999999999998.0"_s;
    QTest::newRow("1e16 exponent") << 1e16 << u"1e+16"_s;
    QTest::newRow("large exponent") << 1.2345e20 << u"1.2345e+20"_s;
    QTest::newRow("three-digit exponent") << 1e100 << u"1e+100"_s;
    QTest::newRow("negative large") << -1e16 << u"-1e+16"_s;
    QTest::newRow("1e-4 fixed") << 0.0001 << u"0.0001"_s;
    QTest::newRow("below 1e-4") << 1.5e-5 << u"1.5e-05"_s;
    QTest::newRow("negative small") << -1.5e-5 << u"-1.5e-05"_s;
    QTest::newRow("smallest subnormal") << 5e-324 << u"5e-324"_s;
    QTest::newRow("largest") << std::numeric_limits<double>::max() << u"1.7976931348623157e+308"_s;
    QTest::newRow("zero") << 0.0 << u"0.0"_s;
    // Zero and negative zero compare equal as numbers, so the text comparison alone would notice a
    // lost sign.
    QTest::newRow("negative zero") << -0.0 << u"-0.0"_s;
    QTest::newRow("fraction with whole part") << 12345.678 << u"12345.678"_s;
    QTest::newRow("small fixed") << 0.00123 << u"0.00123"_s;
    QTest::newRow("infinity") << INF << u"inf"_s;
    QTest::newRow("negative infinity") << -INF << u"-inf"_s;
    QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << u"nan"_s;
}

void TestData::real_text()
{
    QFETCH(double, value);
    QFETCH(QString, expected);
    const QString result = ::real_text(value);
    QCOMPARE(result, expected);
    // Infinities and NaN have no round trip to check here. QCOMPARE on finite doubles allows a
    // tiny relative difference, so the exact digits are held by the text comparison above, while
    // this step shows that the text parses as a number.
    if (std::isfinite(value)) {
        bool ok = false;
        QCOMPARE(result.toDouble(&ok), value);
        QVERIFY(ok);
    }
}

void TestData::cell_text_data()
{
    QTest::addColumn<Cell>("cell");
    QTest::addColumn<QString>("expected");
    // Conversion to text does not trim; normalize() has to do that for its own fields.
    QTest::newRow("text unchanged") << text(u" a\t") << u" a\t"_s;
    QTest::newRow("integer") << Cell(qint64(-12)) << u"-12"_s;
    // A detour through double would round this value up to 9223372036854775808, so the digits must
    // come from the integer.
    QTest::newRow("largest integer") << Cell(I64_MAX) << u"9223372036854775807"_s;
    QTest::newRow("real") << Cell(815.0) << u"815.0"_s;
    QTest::newRow("date-time") << Cell(stamp(2027, 5, 31, 14, 30, 5)) << u"2027-05-31 14:30:05"_s;
    QTest::newRow("missing") << Cell() << QString();
}

void TestData::cell_text()
{
    QFETCH(Cell, cell);
    QFETCH(QString, expected);
    QCOMPARE(::cell_text(cell), expected);
}

void TestData::trim_and_lower()
{
    // No-break, em and ideographic spaces are trimmed at the ends just like tabs and line breaks.
    // The next check shows that inner spaces, even a no-break one, stay as they are.
    QCOMPARE(trimmed(u"\u00a0\t Paracetamol 500\u2003\n\u3000"), u"Paracetamol 500"_s);
    QCOMPARE(trimmed(u"a \u00a0b"), u"a \u00a0b"_s);
    QCOMPARE(trimmed(u" \t\r\n"), QString());
    // Lowering reaches letters beyond ASCII, such as Ü, and leaves Arabic, which has no case,
    // unchanged.
    QCOMPARE(lowered(u"PARACETAMOL Ünïcode اسم"), u"paracetamol ünïcode اسم"_s);
    QCOMPARE(date_text(QDate(2027, 5, 6)), u"2027-05-06"_s);
}

// Each case gives one cell and two readings of it: a whole quantity, cut toward zero and clamped
// to 64 bits, and a real number for cost and price. A cell that can't be read gives 0 for both
// instead of an error.
void TestData::numbers_data()
{
    QTest::addColumn<Cell>("cell");
    QTest::addColumn<qint64>("qty");
    QTest::addColumn<double>("real");

    QTest::newRow("digits") << text(u"12") << qint64(12) << 12.0;
    QTest::newRow("spaces around") << text(u" 12 ") << qint64(12) << 12.0;
    QTest::newRow("tabs and line breaks") << text(u"\t12\r\n") << qint64(12) << 12.0;
    QTest::newRow("plus sign") << text(u"+5") << qint64(5) << 5.0;
    // Cutting toward zero gives -3 where rounding down would give -4.
    QTest::newRow("negative fraction") << text(u"-3.9") << qint64(-3) << -3.9;
    QTest::newRow("small negative") << text(u"-0.5") << qint64(0) << -0.5;
    QTest::newRow("exponent") << text(u"1e3") << qint64(1000) << 1000.0;
    QTest::newRow("fraction and exponent") << text(u"2.75E+1") << qint64(27) << 27.5;
    QTest::newRow("negative exponent") << text(u"25e-1") << qint64(2) << 2.5;
    // What a user plainly means is read: thousands in groups of three, Arabic digits.
    QTest::newRow("grouping separator") << text(u"1,200") << qint64(1200) << 1200.0;
    // A comma counts as a thousands separator only before a group of three digits. One digit
    // follows here, so the text is refused and reads as neither 12.5 nor 125.
    QTest::newRow("decimal comma") << text(u"12,5") << qint64(0) << 0.0;
    QTest::newRow("arabic-indic digits") << text(u"١٢") << qint64(12) << 12.0;
    // Arabic thousands and decimal signs are accepted together with Arabic digits: the text reads
    // as 1200.5, and the quantity drops the half.
    QTest::newRow("arabic signs") << text(u"١٬٢٠٠٫٥") << qint64(1200) << 1200.5;
    QTest::newRow("word") << text(u"abc") << qint64(0) << 0.0;
    // The whole text has to be a number; a readable start such as "12" is not taken on its own.
    QTest::newRow("digits then word") << text(u"12 units") << qint64(0) << 0.0;
    QTest::newRow("space inside") << text(u"1 2") << qint64(0) << 0.0;
    QTest::newRow("bare exponent") << text(u"1e") << qint64(0) << 0.0;
    QTest::newRow("sign alone") << text(u"-") << qint64(0) << 0.0;
    QTest::newRow("point alone") << text(u".") << qint64(0) << 0.0;
    QTest::newRow("double sign") << text(u"--5") << qint64(0) << 0.0;
    QTest::newRow("hexadecimal") << text(u"0x10") << qint64(0) << 0.0;
    // NaN counts as unreadable and gives 0, as text and as a real cell. Infinity is handled
    // differently and has its own test.
    QTest::newRow("nan") << text(u"nan") << qint64(0) << 0.0;
    QTest::newRow("empty text") << text(u"") << qint64(0) << 0.0;
    QTest::newRow("missing") << Cell() << qint64(0) << 0.0;
    QTest::newRow("date-time") << Cell(stamp(2027, 5, 31)) << qint64(0) << 0.0;
    QTest::newRow("integer cell") << Cell(qint64(-7)) << qint64(-7) << -7.0;
    QTest::newRow("real cell") << Cell(12.7) << qint64(12) << 12.7;
    QTest::newRow("negative real cell") << Cell(-3.9) << qint64(-3) << -3.9;
    QTest::newRow("nan cell") << Cell(std::numeric_limits<double>::quiet_NaN()) << qint64(0) << 0.0;
    QTest::newRow("huge text") << text(u"1e30") << I64_MAX << 1e30;
    QTest::newRow("huge negative text") << text(u"-1e30") << I64_MIN << -1e30;
    QTest::newRow("huge real cell") << Cell(1e30) << I64_MAX << 1e30;
    QTest::newRow("many digits") << text(u"99999999999999999999") << I64_MAX << 1e20;
    // As a double this value rounds up to 2^63, one past the largest quantity, so a plain cast
    // from double would be out of range.
    QTest::newRow("largest integer text")
        << text(u"9223372036854775807") << I64_MAX << 9223372036854775807.0;
    QTest::newRow("smallest integer text")
        << text(u"-9223372036854775808") << I64_MIN << -9223372036854775808.0;
    // Digits that overflow the double range give an infinite cost but still a clamped quantity.
    // The written word "inf" in the quantity column is an error instead.
    QTest::newRow("beyond the double range") << text(u"1e400") << I64_MAX << INF;
    QTest::newRow("below the double range") << text(u"-1e-400") << qint64(0) << -0.0;
}

// The same cell as quantity, cost and price.
void TestData::numbers()
{
    QFETCH(Cell, cell);
    QFETCH(qint64, qty);
    QFETCH(double, real);
    const DrugTable table = normalize(numbers_row(cell, cell, cell));
    // A failed QCOMPARE leaves the slot, so the size check also guards the table[0] accesses
    // below.
    QCOMPARE(table.size(), size_t(1));
    QCOMPARE(table[0].qty, qty);
    QCOMPARE(table[0].cost, real);
    QCOMPARE(table[0].price, real);
}

// The words are accepted in either length, in mixed case, with a sign and with white space around
// them.
void TestData::infinite_data()
{
    QTest::addColumn<Cell>("cell");
    QTest::addColumn<double>("real");
    QTest::newRow("inf") << text(u"inf") << INF;
    QTest::newRow("+Infinity") << text(u"+Infinity") << INF;
    QTest::newRow("-INF") << text(u"-INF") << -INF;
    QTest::newRow("spaced mixed case") << text(u" iNfInItY\n") << INF;
    QTest::newRow("real cell") << Cell(-INF) << -INF;
}

// An infinite quantity fails the whole table, even on a row dropped for its blank name;
// an infinite cost or price is kept.
void TestData::infinite()
{
    QFETCH(Cell, cell);
    QFETCH(double, real);

    // The quantity is a plain 1, so the infinite cost and price are tested without triggering the
    // quantity error.
    const DrugTable table = normalize(numbers_row(Cell(qint64(1)), cell, cell));
    QCOMPARE(table.size(), size_t(1));
    QCOMPARE(table[0].cost, real);
    QCOMPARE(table[0].price, real);

    QVERIFY_THROWS_EXCEPTION(VelmoraError, normalize(numbers_row(cell, Cell(), Cell())));

    // The first row is valid, which shows that one bad quantity rejects the entire call. The
    // second row would be dropped for its name, so the error can arise only if quantities are read
    // before blank rows are removed.
    const RawTable blank =
        six_columns({{text(u"Aspirin"), Cell(qint64(5)), Cell(), Cell(), Cell(), Cell()},
                     {text(u"  "), cell, Cell(), Cell(), Cell(), Cell()}});
    // Written out by hand because the message has to be inspected too. QFAIL returns from the slot
    // when nothing was thrown.
    try {
        normalize(blank);
        QFAIL("an infinite quantity on a blank-named row was accepted");
    } catch (const VelmoraError &e) {
        QVERIFY(!e.message().isEmpty());
    }
}

// Name and batch share the trimming and the folding of line breaks. The batch then also loses one
// ".0" ending, so the two expected columns differ where the trimmed text ends that way.
void TestData::text_fields_data()
{
    QTest::addColumn<Cell>("cell");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("batch");
    QTest::newRow("spaces around")
        << text(u"  Paracetamol 500 ") << u"Paracetamol 500"_s << u"Paracetamol 500"_s;
    QTest::newRow("unicode spaces")
        << text(u"\u00a0\u2003Panadol\u3000\t") << u"Panadol"_s << u"Panadol"_s;
    QTest::newRow("arabic") << text(u" باراسيتامول ") << u"باراسيتامول"_s << u"باراسيتامول"_s;
    // A whole real cell becomes the text "3.0", and removing the ending makes its batch equal to
    // that of the integer cell 3.
    QTest::newRow("real 3.0") << Cell(3.0) << u"3.0"_s << u"3"_s;
    QTest::newRow("integer 3") << Cell(qint64(3)) << u"3"_s << u"3"_s;
    QTest::newRow("real 815.0") << Cell(815.0) << u"815.0"_s << u"815"_s;
    QTest::newRow("real 1e16") << Cell(1e16) << u"1e+16"_s << u"1e+16"_s;
    // One ending is removed per pass, so "5.0.0" gives "5.0" and not "5".
    QTest::newRow("text 5.0.0") << text(u"5.0.0") << u"5.0.0"_s << u"5.0"_s;
    QTest::newRow("text 1.05") << text(u"1.05") << u"1.05"_s << u"1.05"_s;
    // The last two characters are "00", not ".0", so nothing is removed.
    QTest::newRow("text 12.00") << text(u"12.00") << u"12.00"_s << u"12.00"_s;
    // Trimming has to come first: with the trailing space still there, the text would not end in
    // ".0".
    QTest::newRow("trimmed before the ending") << text(u" 7.0 ") << u"7.0"_s << u"7"_s;
    QTest::newRow("only the ending") << text(u".0") << u".0"_s << QString();
    QTest::newRow("date-time") << Cell(stamp(2027, 5, 31, 8, 0)) << u"2027-05-31 08:00:00"_s
                               << u"2027-05-31 08:00:00"_s;
    // A line break inside the cell, with the white space around it, is one space.
    QTest::newRow("line break inside")
        << text(u"Panadol\n500 mg") << u"Panadol 500 mg"_s << u"Panadol 500 mg"_s;
    // The leading break is trimmed away, the run of breaks and spaces becomes one space, and
    // U+2028 counts as a line break. The tab and space before "tab" contain no break, so they
    // stay.
    QTest::newRow("line breaks and spaces inside")
        << text(u"\nPanadol \r\n\r\n 500\u2028mg\t tab") << u"Panadol 500 mg\t tab"_s
        << u"Panadol 500 mg\t tab"_s;
}

// The cell as name and as batch (the batch of a row named "x" when the name is blank).
void TestData::text_fields()
{
    QFETCH(Cell, cell);
    QFETCH(QString, name);
    QFETCH(QString, batch);
    const DrugTable as_name =
        normalize(six_columns({{cell, Cell(), Cell(), Cell(), Cell(), Cell()}}));
    QCOMPARE(as_name.size(), size_t(1));
    QCOMPARE(as_name[0].name, name);
    QCOMPARE(as_name[0].batch, QString());
    // The name "x" keeps the row in the table even when the cell under test gives an empty batch.
    const DrugTable as_batch =
        normalize(six_columns({{text(u"x"), Cell(), Cell(), Cell(), Cell(), cell}}));
    QCOMPARE(as_batch.size(), size_t(1));
    QCOMPARE(as_batch[0].batch, batch);
}

// Each pass over the table takes one more '.0' off a batch number.
void TestData::normalize_twice()
{
    // Turns records back into raw cells in KEYS order, keeping their kinds: text, integer, real
    // and date-time. An absent expiry becomes a missing cell, so a second pass sees it as absent
    // again.
    const auto round = [](const DrugTable &table) {
        std::vector<std::vector<Cell>> rows;
        for (const DrugRecord &r : table)
            rows.push_back(
                {r.name, r.qty, r.cost, r.price, r.expiry ? Cell(*r.expiry) : Cell(), r.batch});
        return normalize(six_columns(std::move(rows)));
    };
    const DrugTable once =
        normalize(six_columns({{text(u" Panadol "), text(u"4"), Cell(1.5), text(u"2"),
                                text(u"2027-05-31"), text(u"5.0.0")}}));
    QCOMPARE(once.size(), size_t(1));
    QCOMPARE(once[0].batch, u"5.0"_s);
    const DrugTable twice = round(once);
    QCOMPARE(twice.size(), size_t(1));
    QCOMPARE(twice[0].batch, u"5"_s);
    // Comparing the whole record shows that the second pass changes the batch and leaves the other
    // five fields alone.
    DrugRecord expected = once[0];
    expected.batch = u"5"_s;
    QCOMPARE(twice[0], expected);
    // With no ".0" left on the batch, another pass gives back an equal table.
    QCOMPARE(round(twice), twice);
}

void TestData::columns()
{
    // Columns in another order, an extra one, three missing; headings are matched exactly.
    RawTable raw;
    // "Qty" differs in case and "qty " by a trailing space, so neither feeds the quantity: it
    // stays at its default despite the cells 9 and 7. The integer heading matches no key either.
    raw.columns = {text(u"batch"),  text(u"extra"), text(u"Qty"), text(u"name"),
                   Cell(qint64(1)), text(u"price"), text(u"qty ")};
    raw.rows = {{text(u"B1"), text(u"dropped"), text(u"9"), text(u"Aspirin"), text(u"8"),
                 text(u"2.5"), text(u"7")}};
    // A copy taken before the call, compared afterwards to show that normalize() leaves its input
    // unchanged.
    const RawTable copy = raw;
    const DrugTable table = normalize(raw);
    QCOMPARE(table.size(), size_t(1));
    // Fields whose columns are absent must equal those of a default DrugRecord, so they are left
    // unset here.
    DrugRecord expected;
    expected.name = u"Aspirin"_s;
    expected.price = 2.5;
    expected.batch = u"B1"_s;
    QCOMPARE(table[0], expected);
    QCOMPARE(raw.columns, copy.columns);
    QCOMPARE(raw.rows, copy.rows);

    // None of the six columns: every name is empty, so every row goes.
    RawTable none;
    none.columns = {text(u"Name"), text(u"اسم الدواء"), Cell(3.0)};
    none.rows = {{text(u"a"), text(u"b"), text(u"c")}, {text(u"d"), text(u"e"), text(u"f")}};
    QVERIFY(normalize(none).empty());
}

// Rows with a blank name go after all fields were read; the rest keep their order.
void TestData::blank_names()
{
    // The three blank forms are white space including a no-break space, a missing cell and empty
    // text. The two identical "A" rows both survive, since rows are not merged.
    const DrugTable table = normalize(six_columns(
        {{text(u"A"), text(u"1"), text(u"1"), text(u"1"), text(u"2027-01-01"), text(u"b")},
         {text(u" \t\u00a0"), text(u"5"), text(u"5"), text(u"5"), text(u"2027-01-01"), text(u"b")},
         {Cell(), text(u"5"), Cell(), Cell(), Cell(), Cell()},
         {text(u""), text(u"5"), Cell(), Cell(), Cell(), Cell()},
         {text(u"B"), Cell(), Cell(), Cell(), Cell(), Cell()},
         {text(u"A"), text(u"1"), text(u"1"), text(u"1"), text(u"2027-01-01"), text(u"b")}}));
    QCOMPARE(names(table), (QStringList{u"A"_s, u"B"_s, u"A"_s}));
    QCOMPARE(table[0], table[2]);
    QCOMPARE(table[1].qty, qint64(0));
    QVERIFY(!table[1].expiry);

    // Zero is not blank: the cells become the names "0" and "0.0", while a lone line break is
    // trimmed to nothing and its row goes.
    QCOMPARE(names(normalize(names_only({Cell(qint64(0)), Cell(0.0), text(u"\n")}))),
             (QStringList{u"0"_s, u"0.0"_s}));
}

void TestData::parse_dates_data()
{
    QTest::addColumn<Cell>("cell");
    QTest::addColumn<QDateTime>("expected");
    // A default QDateTime is invalid, and parse_dates() takes that as the mark for a cell that
    // must give no date.
    const QDateTime absent;
    const QDateTime may31 = stamp(2027, 5, 31);

    // Year first.
    QTest::newRow("iso") << text(u"2027-05-31") << may31;
    QTest::newRow("arabic-indic digits") << text(u"٣١/٠٥/٢٠٢٧") << may31;
    QTest::newRow("eastern arabic-indic, iso") << text(u"۲۰۲۷-۰۵-۳۱") << may31;
    QTest::newRow("slashes") << text(u"2027/05/31") << may31;
    QTest::newRow("one-digit month") << text(u"2027/5/31") << may31;
    QTest::newRow("points") << text(u"2027.05.31") << may31;
    QTest::newRow("spaces") << text(u"2027 05 31") << may31;
    QTest::newRow("one-digit month and day") << text(u"2027-5-6") << stamp(2027, 5, 6);
    // A leading year fixes the order, so this is 6 May, while "05/06/2027" further down is 5 June.
    QTest::newRow("year first reads y m d") << text(u"2027/05/06") << stamp(2027, 5, 6);
    QTest::newRow("eight digits") << text(u"20270531") << may31;
    QTest::newRow("surrounding spaces") << text(u"  2027-05-31\t") << may31;
    QTest::newRow("time after space") << text(u"2027-05-31 14:30:00") << stamp(2027, 5, 31, 14, 30);
    QTest::newRow("time after T") << text(u"2027-05-31T14:30") << stamp(2027, 5, 31, 14, 30);
    QTest::newRow("fraction of seconds")
        << text(u"2027-05-31T14:30:15.250") << stamp(2027, 5, 31, 14, 30, 15, 250);
    QTest::newRow("eight digits with time") << text(u"20270531T08:15") << stamp(2027, 5, 31, 8, 15);
    // Without a day, the first of the month is used.
    QTest::newRow("year and month") << text(u"2027-05") << stamp(2027, 5, 1);
    QTest::newRow("zone Z") << text(u"2027-05-31T23:30:00Z") << stamp(2027, 5, 31, 23, 30);
    // The zone is accepted but not applied. Converting to UTC would give 22:00 on 30 May; the
    // written day and time are kept, so the expiry date doesn't shift.
    QTest::newRow("zone +03:00") << text(u"2027-05-31T01:00+03:00") << stamp(2027, 5, 31, 1, 0);
    QTest::newRow("zone -0500") << text(u"2027-05-31 22:00-0500") << stamp(2027, 5, 31, 22, 0);
    // Both separators have to be the same character.
    QTest::newRow("mixed separators") << text(u"2027-05/31") << absent;
    QTest::newRow("month 13") << text(u"2027-13-01") << absent;
    QTest::newRow("hour 25") << text(u"2027-05-31 25:00") << absent;
    QTest::newRow("february 29 of a common year") << text(u"2027-02-29") << absent;
    QTest::newRow("february 29 of a leap year") << text(u"2028-02-29") << stamp(2028, 2, 29);
    // A zone is accepted only after a time.
    QTest::newRow("zone without a time") << text(u"2027-05-31Z") << absent;
    QTest::newRow("text after the zone") << text(u"2027-05-31T10:00Z1") << absent;

    // Day first.
    QTest::newRow("d/m/y") << text(u"31/05/2027") << may31;
    QTest::newRow("d-m-y") << text(u"31-05-2027") << may31;
    QTest::newRow("d.m.y") << text(u"31.05.2027") << may31;
    QTest::newRow("d m y") << text(u"31 05 2027") << may31;
    QTest::newRow("day first preferred") << text(u"05/06/2027") << stamp(2027, 6, 5);
    QTest::newRow("one-digit day first") << text(u"5/6/2027") << stamp(2027, 6, 5);
    // Day first would need month 31, so the two numbers swap and the date is 31 May. The swap is a
    // fallback: "05/06/2027" works day first and stays 5 June.
    QTest::newRow("month first when it must") << text(u"05/31/2027") << may31;
    QTest::newRow("month and year") << text(u"05/2027") << stamp(2027, 5, 1);
    QTest::newRow("month and year, hyphen") << text(u"05-2027") << stamp(2027, 5, 1);
    QTest::newRow("day first with time") << text(u"31/05/2027 14:30") << stamp(2027, 5, 31, 14, 30);
    // Neither order works: February has no day 31, and swapping asks for month 31.
    QTest::newRow("impossible day") << text(u"31/02/2027") << absent;
    QTest::newRow("no month either way") << text(u"13/13/2027") << absent;
    QTest::newRow("month 13 alone") << text(u"13/2027") << absent;
    QTest::newRow("two-digit year") << text(u"31/05/27") << absent;
    QTest::newRow("month name") << text(u"31 May 2027") << absent;
    QTest::newRow("words around") << text(u"expires 31/05/2027") << absent;

    // Not dates at all.
    QTest::newRow("empty text") << text(u"") << absent;
    QTest::newRow("blank text") << text(u"   ") << absent;
    QTest::newRow("words") << text(u"no date") << absent;
    QTest::newRow("missing") << Cell() << absent;

    // Cells of other kinds.
    QTest::newRow("date-time cell") << Cell(stamp(2027, 5, 31, 9, 45)) << stamp(2027, 5, 31, 9, 45);
    // A whole number with eight digits is read as year, month and day, whether the cell holds an
    // integer or a real. Shorter, negative or fractional numbers give no date.
    QTest::newRow("eight-digit integer") << Cell(qint64(20270531)) << may31;
    QTest::newRow("eight-digit real") << Cell(20270531.0) << may31;
    QTest::newRow("invalid eight-digit integer") << Cell(qint64(20271331)) << absent;
    QTest::newRow("fractional real") << Cell(20270531.5) << absent;
    QTest::newRow("short integer") << Cell(qint64(2027)) << absent;
    QTest::newRow("seven-digit integer") << Cell(qint64(1010101)) << absent;
    QTest::newRow("spreadsheet serial") << Cell(qint64(46538)) << absent;
    QTest::newRow("negative integer") << Cell(qint64(-20270531)) << absent;
    // An infinite value here means no date; it does not raise the error that it causes in the
    // quantity column.
    QTest::newRow("infinite real") << Cell(INF) << absent;
}

void TestData::parse_dates()
{
    QFETCH(Cell, cell);
    QFETCH(QDateTime, expected);
    const std::vector<std::optional<Timestamp>> result = ::parse_dates({cell});
    QCOMPARE(result.size(), size_t(1));
    // An empty optional has to match an invalid expected value. Date and time are compared just
    // for valid ones, because result[0] can't be dereferenced otherwise.
    QCOMPARE(result[0].has_value(), expected.isValid());
    if (expected.isValid()) {
        QCOMPARE(result[0]->date(), expected.date());
        QCOMPARE(result[0]->time(), expected.time());
        QCOMPARE(result[0]->timeSpec(), Qt::UTC);
    }
}

// Year-first and day-first cells mixed in one column keep their positions; normalize
// reads the expiry column the same way.
void TestData::parse_dates_column()
{
    // Each cell is read by its own form, so the first gives 5 June and the third 6 May. Cells
    // without a date leave an empty entry, which keeps result i tied to row i.
    const std::vector<Cell> column = {text(u"05/06/2027"), Cell(), text(u"2027/05/06"), text(u"x"),
                                      Cell(qint64(20270506))};
    const auto result = ::parse_dates(column);
    QCOMPARE(result.size(), column.size());
    QCOMPARE(result[0], std::optional(stamp(2027, 6, 5)));
    QVERIFY(!result[1]);
    QCOMPARE(result[2], std::optional(stamp(2027, 5, 6)));
    QVERIFY(!result[3]);
    QCOMPARE(result[4], std::optional(stamp(2027, 5, 6)));

    std::vector<std::vector<Cell>> rows;
    // Naming each row "x" stops normalize() from dropping rows, so table[i] still lines up with
    // result[i].
    for (const Cell &c : column)
        rows.push_back({text(u"x"), Cell(), Cell(), Cell(), c, Cell()});
    const DrugTable table = normalize(six_columns(rows));
    QCOMPARE(table.size(), column.size());
    for (size_t i = 0; i < table.size(); ++i)
        QCOMPARE(table[i].expiry, result[i]);
}

// Offsets are days from today. A negative count is expired, 0 to 90 inclusive is near expiry, and
// the two never overlap: an item expiring today is near, not expired.
void TestData::days_left_data()
{
    QTest::addColumn<int>("offset");
    QTest::addColumn<QTime>("time");
    QTest::addColumn<qint64>("days");
    QTest::addColumn<bool>("expired");
    QTest::addColumn<bool>("near");
    QTest::newRow("today") << 0 << QTime(0, 0) << qint64(0) << false << true;
    // The time of day doesn't count: one second before midnight is still 0 days, and yesterday at
    // 23:59 is still -1.
    QTest::newRow("today 23:59") << 0 << QTime(23, 59, 59) << qint64(0) << false << true;
    QTest::newRow("yesterday") << -1 << QTime(0, 0) << qint64(-1) << true << false;
    QTest::newRow("yesterday 23:59") << -1 << QTime(23, 59) << qint64(-1) << true << false;
    QTest::newRow("90 days") << 90 << QTime(23, 59) << qint64(90) << false << true;
    QTest::newRow("91 days") << 91 << QTime(0, 0) << qint64(91) << false << false;
    QTest::newRow("a year back") << -365 << QTime(12, 0) << qint64(-365) << true << false;
}

void TestData::days_left()
{
    QFETCH(int, offset);
    QFETCH(QTime, time);
    QFETCH(qint64, days);
    QFETCH(bool, expired);
    QFETCH(bool, near);
    // Cases are placed relative to the running day because days_left() is first called without a
    // reference date.
    const QDate now = QDate::currentDate();
    QCOMPARE(today(), now);
    const std::optional<Timestamp> expiry = make_timestamp(now.addDays(offset), time);
    const std::optional<qint64> d = ::days_left(expiry);
    QCOMPARE(d, std::optional(days));
    QCOMPARE(is_expired(d), expired);
    QCOMPARE(is_near_expiry(d), near);
    // Moving the reference date back 10 days adds 10 to the count, so the 90-day case gives 100
    // and yesterday gives 9.
    QCOMPARE(::days_left(expiry, now.addDays(-10)), std::optional(days + 10));

    DrugRecord with, without;
    with.expiry = expiry;
    // The series keeps one entry per record in order, with an empty one for the record that has no
    // expiry.
    const auto series = days_series({with, without});
    QCOMPARE(series.size(), size_t(2));
    QCOMPARE(series[0], d);
    QVERIFY(!series[1]);
    QVERIFY(!::days_left(std::nullopt));
    // An unknown count is neither expired nor near, so a drug without a date falls in neither
    // group.
    QVERIFY(!is_expired(std::nullopt) && !is_near_expiry(std::nullopt));
}

void TestData::empty_table()
{
    QVERIFY(empty_df().empty());
    // Headings without rows are valid input and give an empty table, not an error.
    QCOMPARE(normalize(six_columns({})), empty_df());
    DrugRecord r;
    // The limit itself counts as low; one more does not.
    r.qty = LOW_STOCK;
    QVERIFY(is_low(r));
    r.qty = LOW_STOCK + 1;
    QVERIFY(!is_low(r));
}

// Supplies main() with a core application, so the tests run without a display. The moc file is
// included below because the Q_OBJECT class is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestData)
#include "test_data.moc"
