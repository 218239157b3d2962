#include "core/sheets/import_preview.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

using namespace Qt::StringLiterals;

namespace {

RawTable sheet(std::vector<std::vector<Cell>> rows)
{
    RawTable raw;
    raw.columns = {u"name"_s, u"qty"_s, u"cost"_s, u"price"_s, u"expiry"_s, u"batch"_s};
    for (auto &row : rows) {
        row.resize(raw.columns.size());
        raw.rows.push_back(std::move(row));
    }
    return raw;
}

const ColumnMapping ALL = {0, 1, 2, 3, 4, 5};

} // namespace

// The plan of an import names every value the rules change, and holds exactly the rows
// that will land in the inventory.
class TestImportPreview : public QObject
{
    Q_OBJECT

private slots:
    void counts_data();
    void counts();
    void plainly_meant_values_are_read();
    void decimal_comma_columns_data();
    void decimal_comma_columns();
    void closing_totals_data();
    void closing_totals();
    void refused_rows_are_left_out();
    void notes();
    void each_reason_named();
    void nul_byte_refuses_its_row();
};

void TestImportPreview::counts_data()
{
    QTest::addColumn<RawTable>("raw");
    QTest::addColumn<ColumnMapping>("mapping");
    // records, nameless, qty, money, expiry, read with the decimal comma
    QTest::addColumn<QList<int>>("expected");
    const Cell none;
    QTest::newRow("clean rows change nothing")
        << sheet({{u"A"_s, qint64(5), 1.5, u"2"_s, make_timestamp(QDate(2030, 1, 1)), u"L"_s},
                  {u"B"_s, u"١٬٢٠٠"_s, u"1,200.5"_s, none, u"31/05/2027"_s, none}})
        << ALL << QList<int>{2, 0, 0, 0, 0, 0};
    QTest::newRow("blanks are no faults")
        << sheet({{u"A"_s, none, none, none, none, none}, {u" "_s, u""_s, none, none, u" "_s}})
        << ALL << QList<int>{1, 1, 0, 0, 0, 0};
    QTest::newRow("unreadable values of named rows")
        << sheet({{u"A"_s, u"كثير"_s, u"1,5"_s, u"abc"_s, u"no date"_s},
                  {u"B"_s, make_timestamp(QDate(2024, 1, 1)), u"3"_s, u"4"_s, qint64(45)},
                  {none, u"x"_s, u"x"_s, u"x"_s, u"x"_s}})
        << ALL << QList<int>{2, 1, 2, 1, 2, 1}; // "1,5" can only be 1.5
    QTest::newRow("ignored fields count nothing")
        << sheet({{u"A"_s, u"x"_s, u"x"_s, u"x"_s, u"x"_s}})
        << ColumnMapping{0, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}
        << QList<int>{1, 0, 0, 0, 0, 0};
    QTest::newRow("no name column: every row left out")
        << sheet({{u"A"_s}, {u"B"_s}}) << ColumnMapping{std::nullopt, 1}
        << QList<int>{0, 2, 0, 0, 0, 0};
}

void TestImportPreview::counts()
{
    QFETCH(RawTable, raw);
    QFETCH(ColumnMapping, mapping);
    QFETCH(QList<int>, expected);
    const ImportPlan plan = plan_import(raw, mapping);
    const QList<int> got{int(plan.records.size()), plan.nameless,      plan.qty_unread,
                         plan.money_unread,        plan.expiry_unread, plan.decimal_comma};
    QCOMPARE(got, expected);
    // What the plan holds is what the rules make of the sheet.
    QCOMPARE(plan.records, apply_mapping(raw, mapping));
}

// Arabic digits and signs, and thousands in groups of three, are numbers and dates: not
// counted as unreadable, and read as what they say.
void TestImportPreview::plainly_meant_values_are_read()
{
    const ImportPlan plan =
        plan_import(sheet({{u"A"_s, u"١٬٢٠٠"_s, u"1,200.5"_s, u"٢٫٥"_s, u"٣١/٠٥/٢٠٢٧"_s}}), ALL);
    QCOMPARE(plan.qty_unread + plan.money_unread + plan.expiry_unread, 0);
    QCOMPARE(plan.records.size(), std::size_t(1));
    const DrugRecord &r = plan.records[0];
    QCOMPARE(r.qty, qint64(1200));
    QCOMPARE(r.cost, 1200.5);
    QCOMPARE(r.price, 2.5);
    QCOMPARE(r.expiry, std::optional<Timestamp>(make_timestamp(QDate(2027, 5, 31))));
}

// Each number column reads its texts with the decimal sign its own values settle, or the
// one the file leans to; the plan counts what that changed and names a column left in doubt.
void TestImportPreview::decimal_comma_columns_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<bool>("lean");
    QTest::addColumn<QList<double>>("read");
    QTest::addColumn<int>("changed");
    QTest::addColumn<QString>("doubt"); // the text quoted for a column in doubt
    QTest::newRow("dinars: a comma fraction settles")
        << int(COL_COST) << QStringList{u"12,5"_s, u"0,75"_s, u"1,250"_s} << false
        << QList<double>{12.5, 0.75, 1.25} << 3 << QString();
    QTest::newRow("a point fraction settles")
        << int(COL_PRICE) << QStringList{u"12.5"_s, u"1,250"_s} << true << QList<double>{12.5, 1250}
        << 0 << QString();
    QTest::newRow("in doubt, a semicolon file leans to the comma")
        << int(COL_PRICE) << QStringList{u"1,250"_s, u"2"_s} << true << QList<double>{1.25, 2} << 1
        << u"«1,250» على أنها 1.25"_s;
    QTest::newRow("in doubt, other files keep the point")
        << int(COL_COST) << QStringList{u"1,250"_s} << false << QList<double>{1250} << 0
        << u"«1,250» على أنها 1250"_s;
    QTest::newRow("counts keep their thousands")
        << int(COL_QTY) << QStringList{u"1,200"_s, u"2,5"_s, u"1.200"_s} << true
        << QList<double>{1200, 2, 1200} << 2 << QString();
}

void TestImportPreview::decimal_comma_columns()
{
    QFETCH(int, key);
    QFETCH(QStringList, texts);
    QFETCH(bool, lean);
    QFETCH(QList<double>, read);
    QFETCH(int, changed);
    QFETCH(QString, doubt);
    std::vector<std::vector<Cell>> rows;
    for (const QString &text : texts) {
        std::vector<Cell> row(6);
        row[COL_NAME] = u"A"_s;
        row[std::size_t(key)] = text;
        rows.push_back(std::move(row));
    }
    RawTable raw = sheet(std::move(rows));
    raw.decimal_comma_likely = lean;
    const ImportPlan plan = plan_import(raw, ALL);
    QList<double> got;
    for (const DrugRecord &r : plan.records)
        got << (key == COL_QTY ? double(r.qty) : key == COL_COST ? r.cost : r.price);
    QCOMPARE(got, read);
    QCOMPARE(plan.decimal_comma, changed);
    QCOMPARE(plan.qty_unread + plan.money_unread, 0);
    QCOMPARE(plan.records, apply_mapping(raw, ALL));

    const std::vector<QString> lines = plan_notes(plan);
    const QString notes = QStringList(lines.begin(), lines.end()).join(u'\n');
    QCOMPARE(notes.contains(u"قُرئت بها: %1"_s.arg(changed)), changed > 0);
    if (doubt.isEmpty()) {
        QVERIFY(plan.ambiguous.empty());
    } else {
        QCOMPARE(plan.ambiguous.size(), std::size_t(1));
        QCOMPARE(plan.ambiguous[0].column, KEYS[std::size_t(key)].toString());
        QVERIFY2(notes.contains(u"قيم العمود «%1»"_s.arg(KEYS[std::size_t(key)])) &&
                     notes.contains(doubt),
                 qPrintable(notes));
    }
}

void TestImportPreview::closing_totals_data()
{
    QTest::addColumn<QStringList>("names"); // of the sheet's rows; "" for a row without one
    QTest::addColumn<QStringList>("imported");
    QTest::addColumn<int>("totals");
    QTest::newRow("Arabic total") << QStringList{u"Panadol"_s, u"Brufen"_s, u"الإجمالي"_s}
                                  << QStringList{u"Panadol"_s, u"Brufen"_s} << 1;
    QTest::newRow("with a colon, then blank rows")
        << QStringList{u"Panadol"_s, u" الإجمالي : "_s, u""_s, u""_s} << QStringList{u"Panadol"_s}
        << 1;
    QTest::newRow("sum and total, in any case")
        << QStringList{u"Panadol"_s, u"المجموع:"_s, u"الاجمالي"_s, u"TOTAL:"_s, u"sum"_s}
        << QStringList{u"Panadol"_s} << 4;
    QTest::newRow("only closing rows")
        << QStringList{u"Total"_s, u"Panadol"_s} << QStringList{u"Total"_s, u"Panadol"_s} << 0;
    QTest::newRow("a name that holds the word")
        << QStringList{u"Panadol"_s, u"Total Care Mouthwash"_s}
        << QStringList{u"Panadol"_s, u"Total Care Mouthwash"_s} << 0;
}

// A supplier's invoice ends with the rows that sum it up: they are left out and counted.
void TestImportPreview::closing_totals()
{
    QFETCH(QStringList, names);
    QFETCH(QStringList, imported);
    QFETCH(int, totals);
    std::vector<std::vector<Cell>> rows;
    for (const QString &name : names)
        rows.push_back({name.isEmpty() ? Cell() : Cell(name), u"x"_s, u"3,5"_s});
    const ImportPlan plan = plan_import(sheet(std::move(rows)), ALL);
    QStringList got;
    for (const DrugRecord &r : plan.records)
        got << r.name;
    QCOMPARE(got, imported);
    QCOMPARE(plan.totals, totals);
    // A total's values are not the drugs' values to count.
    QCOMPARE(plan.qty_unread, int(imported.size()));
    QCOMPARE(plan.decimal_comma, int(imported.size()));
    const std::vector<QString> notes = plan_notes(plan);
    QCOMPARE(std::count(notes.begin(), notes.end(),
                        u"صفوف إجمالي في آخر الجدول لن تُستورد: %1"_s.arg(totals)),
             totals > 0 ? 1 : 0);
}

void TestImportPreview::refused_rows_are_left_out()
{
    const Cell none;
    RawTable raw = sheet({{u"Good"_s, qint64(1)},
                          {u"Huge"_s, qint64(20'000'000)},
                          {none},
                          {u"Bad\tname"_s, qint64(2)},
                          {u"Also good"_s, none, 2e9},
                          {u"Panadol\n500 mg"_s, qint64(3), none, none, none, u"L\r\n7"_s}});
    const std::vector<int> sheet_rows{2, 3, 5, 6, 9, 10};
    const ImportPlan plan = plan_import(raw, ALL, &sheet_rows);
    // A line break inside a name or batch (a cell written on two lines) is no control
    // character to refuse: it reads as a space.
    QCOMPARE(plan.records.size(), std::size_t(2));
    QCOMPARE(plan.records[0].name, u"Good"_s);
    QCOMPARE(plan.records[1].name, u"Panadol 500 mg"_s);
    QCOMPARE(plan.records[1].batch, u"L 7"_s);
    QCOMPARE(plan.rows, (std::vector<int>{2, 10}));
    QCOMPARE(plan.refused.size(), std::size_t(3));
    QCOMPARE(plan.refused[0].row, 3);
    QVERIFY(plan.refused[0].reason.contains(u"الكمية"_s));
    QCOMPARE(plan.refused[1].row, 6);
    QCOMPARE(plan.refused[2].row, 9);
    QVERIFY(plan.refused[2].reason.contains(u"السعر"_s));
    QCOMPARE(plan.nameless, 1);
}

void TestImportPreview::notes()
{
    ImportPlan plan;
    QVERIFY(plan_notes(plan).empty());
    // The rows above the headings of an invoice are skipped.
    plan.header_row = 2;
    QCOMPARE(plan_notes(plan),
             std::vector<QString>{u"الصف 1 فوق صف العناوين (الصف 2) لن يُستورد"_s});
    plan.header_row = 3;
    QCOMPARE(plan_notes(plan),
             std::vector<QString>{u"الصفوف 1–2 فوق صف العناوين (الصف 3) لن تُستورد"_s});
    plan.header_row = 1;
    plan.nameless = 2;
    plan.expiry_unread = 1;
    for (int row = 2; row < 15; ++row)
        plan.refused.push_back({row, u"reason"_s});
    const std::vector<QString> notes = plan_notes(plan, 3);
    QCOMPARE(notes.size(), std::size_t(3));
    QVERIFY(notes[0].contains(u"2"_s));
    QVERIFY2(notes[2].contains(u"13"_s) && notes[2].contains(u"2، 3، 4، …"_s),
             qPrintable(notes[2]));
    // The refused rows stay the last note, which an import of nothing quotes.
    plan.decimal_comma = 4;
    plan.ambiguous.push_back({u"price"_s, u"1,250"_s, u"1.25"_s});
    const std::vector<QString> more = plan_notes(plan, 3);
    QCOMPARE(more.size(), std::size_t(5));
    QCOMPARE(more.back(), notes.back());
}

// Rows normalize cannot read (an infinite quantity) are refused as the checks' rows are, each
// refused row names every reason it has, and the refused-rows line names every reason.
void TestImportPreview::each_reason_named()
{
    RawTable raw = sheet({{u"Good"_s, qint64(1)},
                          {u"Endless"_s, u"inf"_s},
                          {u"Endless too"_s, -std::numeric_limits<double>::infinity()},
                          {u"Bad\tname"_s, qint64(20'000'000)},
                          {u"Huge"_s, qint64(20'000'000)}});
    const ImportPlan plan = plan_import(raw, ALL);
    QCOMPARE(plan.records.size(), std::size_t(1));
    QCOMPARE(plan.records[0].name, u"Good"_s);
    QCOMPARE(plan.rows, std::vector<int>{2});
    QCOMPARE(plan.refused.size(), std::size_t(4));
    QCOMPARE(plan.refused[0].row, 3);
    QCOMPARE(plan.refused[0].reason, u"الكمية لا نهائية"_s);
    QCOMPARE(plan.refused[1].row, 4);
    QCOMPARE(plan.refused[1].reason, u"الكمية لا نهائية"_s);
    QCOMPARE(plan.refused[2].row, 5);
    QVERIFY2(plan.refused[2].reason.contains(u"رمز تحكم"_s) &&
                 plan.refused[2].reason.contains(u"الكمية خارج الحدود"_s),
             qPrintable(plan.refused[2].reason));
    QCOMPARE(plan.refused[3].row, 6);

    const QString line = plan_notes(plan).back();
    QVERIFY2(line.contains(u"الكمية لا نهائية: 3، 4"_s) &&
                 line.contains(u"الكمية خارج الحدود المسموحة (±10,000,000): 6"_s) &&
                 line.contains(u"رمز تحكم"_s),
             qPrintable(line));
}

// One NUL byte in a text table refuses the row that holds it, not the file.
void TestImportPreview::nul_byte_refuses_its_row()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(u"stock.csv"_s);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    const QByteArray text("name,qty\nGood,1\nBa\0d,2\nAlso good,3\n", 35);
    QCOMPARE(file.write(text), qint64(text.size()));
    file.close();

    const RawTable raw = read_raw(path);
    const ImportPlan plan = plan_import(raw, guess_mapping(raw.columns));
    QCOMPARE(plan.records.size(), std::size_t(2));
    QCOMPARE(plan.records[1].name, u"Also good"_s);
    QCOMPARE(plan.refused.size(), std::size_t(1));
    QCOMPARE(plan.refused[0].row, 3);
    QVERIFY2(plan.refused[0].reason.contains(u"رمز تحكم"_s), qPrintable(plan.refused[0].reason));
}

QTEST_GUILESS_MAIN(TestImportPreview)
#include "test_import_preview.moc"
