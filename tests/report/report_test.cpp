// The reports laid out as PDF pages and read back with pdftotext.

#include "core/base/error.h"
#include "report/report_render.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPdfWriter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

#include "../support/pdf_text.h"

using namespace Qt::StringLiterals;

using Rows = std::vector<std::size_t>;
Q_DECLARE_METATYPE(ReportKind)
Q_DECLARE_METATYPE(Rows)

namespace {

const QDate TODAY(2026, 12, 18);
const QDateTime MADE(TODAY, QTime(9, 5));

DrugRecord drug(const QString &name, qint64 qty, double cost, double price,
                std::optional<qint64> days, const QString &batch)
{
    DrugRecord r{name, qty, cost, price, std::nullopt, batch};
    if (days)
        r.expiry = make_timestamp(TODAY.addDays(*days));
    return r;
}

// A small store: every stock class, a name with markup, an Arabic name.
const DrugTable STORE = {
    drug(u"Panadol"_s, 25, 1234.5, 1500, 200, u"P-1"_s),
    drug(u"بانادول إكسترا"_s, 4, 10.25, 12, 10, u"B7"_s),
    drug(u"Brufen"_s, 10, 3, 4, -5, u"BR"_s),
    drug(u"<b>Bold</b> & Co"_s, -2, 7, 8, std::nullopt, u"H1"_s),
    drug(u"فولتارين"_s, 11, 2.5, 3, 90, u"F4"_s),
    drug(u"Zyrtec"_s, 0, 1, 2, 91, u"Z9"_s),
};

const QStringList FOOT = {u"صفحة 1 من 1"_s};

// The rows below the table's headings on every page, without the foot; fails the test
// (returning what it has) when a page lacks the headings or its "page i of n" foot.
QList<QStringList> table_rows(const QList<PdfPage> &pages, const QStringList &headings)
{
    QList<QStringList> rows;
    for (int p = 0; p < pages.size(); ++p) {
        const PdfPage &page = pages[p];
        const qsizetype heading = page.indexOf(squeezed(headings));
        const QStringList foot = {squeezed(u"صفحة %1 من %2"_s.arg(p + 1).arg(pages.size()))};
        if (heading < 0 || page.last() != foot) {
            qWarning() << "page" << p + 1 << "lacks its headings or foot:" << page;
            return {};
        }
        rows << page.mid(heading + 1, page.size() - heading - 2);
    }
    return rows;
}

QList<QStringList> squeezed_rows(const QList<QStringList> &rows)
{
    QList<QStringList> out;
    for (const QStringList &row : rows)
        out << squeezed(row);
    return out;
}

// A cell's marks after its text: pdftotext puts a mark that follows a figure on a
// right-to-left page before it.
QStringList marks_last(const QStringList &cells)
{
    QStringList out;
    for (QString cell : cells) {
        const qsizetype marks = cell.count(u'!');
        out << cell.remove(u'!') + QString(marks, u'!');
    }
    return out;
}

// Everything above the table on the first page, as one list of pieces.
QStringList head_pieces(const PdfPage &page, const QStringList &headings)
{
    QStringList pieces;
    for (const PdfLine &line : page.mid(0, page.indexOf(squeezed(headings))))
        pieces << line;
    return pieces;
}

// The colour a word of the page is printed in, as poppler draws the page: the darkest pixel
// inside the box pdftotext gives the word. Invalid when the word is not found.
QColor word_colour(const QString &path, const QString &word)
{
    const double dpi = 288;
    QProcess boxes;
    boxes.start(u"pdftotext"_s, {u"-bbox"_s, u"-f"_s, u"1"_s, u"-l"_s, u"1"_s, path, u"-"_s});
    if (!boxes.waitForFinished(60000) || boxes.exitCode() != 0)
        return {};
    const QString number = uR"re("([\d.]+)")re"_s;
    const QRegularExpression pattern(u"<word xMin=%1 yMin=%1 xMax=%1 yMax=%1>"_s.arg(number) +
                                     QRegularExpression::escape(word) + u"</word>"_s);
    const QRegularExpressionMatch box =
        pattern.match(QString::fromUtf8(boxes.readAllStandardOutput()));
    const QString picture = path + u".page"_s;
    QProcess page;
    page.start(u"pdftoppm"_s, {u"-r"_s, QString::number(dpi), u"-f"_s, u"1"_s, u"-l"_s, u"1"_s,
                               u"-png"_s, u"-singlefile"_s, path, picture});
    if (!box.hasMatch() || !page.waitForFinished(60000) || page.exitCode() != 0)
        return {};
    const QImage image(picture + u".png"_s);
    const QRect area =
        QRectF(QPointF(box.captured(1).toDouble(), box.captured(2).toDouble()) * dpi / 72,
               QPointF(box.captured(3).toDouble(), box.captured(4).toDouble()) * dpi / 72)
            .toAlignedRect() &
        image.rect();
    QColor darkest(Qt::white);
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.red() + pixel.green() + pixel.blue() <
                darkest.red() + darkest.green() + darkest.blue())
                darkest = pixel;
        }
    }
    return darkest;
}

} // namespace

class TestReport : public QObject
{
    Q_OBJECT

private slots:
    void reports_data();
    void reports();
    void expiry_chart();
    void page_break_repeats_headings_data();
    void page_break_repeats_headings();
    void long_name_cut();
    void direction_controls_data();
    void direction_controls();
    void marks_without_colour();
    void cell_colours_data();
    void cell_colours();
    void text_found_by_search_data();
    void text_found_by_search();
    void pdf_file_replaced_whole();
    void pdf_suffix_data();
    void pdf_suffix();

private:
    QTemporaryDir m_dir;
};

void TestReport::reports_data()
{
    QTest::addColumn<ReportKind>("kind");
    QTest::addColumn<Rows>("shown"); // the inventory's rows in view order
    QTest::addColumn<QStringList>("headings");
    QTest::addColumn<QList<QStringList>>("rows");
    QTest::addColumn<QStringList>("figures"); // caption and value pairs

    QTest::newRow("reorder: lowest first, markup as text")
        << ReportKind::Reorder << Rows{}
        << QStringList{u"اسم الدواء"_s, u"الكمية"_s, u"رقم التشغيلة"_s, u"سعر التكلفة"_s}
        << QList<QStringList>{{u"<b>Bold</b> & Co"_s, u"-2"_s, u"H1"_s, u"7.00"_s},
                              {u"Zyrtec"_s, u"0"_s, u"Z9"_s, u"1.00"_s},
                              {u"بانادول إكسترا"_s, u"4"_s, u"B7"_s, u"10.25"_s},
                              {u"Brufen"_s, u"10"_s, u"BR"_s, u"3.00"_s}}
        << QStringList{u"عدد الأدوية"_s, u"4"_s, u"حد إعادة الطلب"_s, u"الكمية 10 أو أقل"_s};
    QTest::newRow("expiry: soonest first, with the days")
        << ReportKind::Expiry << Rows{}
        << QStringList{u"اسم الدواء"_s, u"الكمية"_s, u"رقم التشغيلة"_s, u"تاريخ الانتهاء"_s,
                       u"المدة"_s}
        << QList<QStringList>{{u"Brufen"_s, u"10"_s, u"BR"_s, u"2026-12-13"_s,
                               u"منتهي منذ 5 يوم"_s},
                              {u"بانادول إكسترا"_s, u"4"_s, u"B7"_s, u"2026-12-28"_s,
                               u"بعد 10 يوم"_s},
                              {u"فولتارين"_s, u"11"_s, u"F4"_s, u"2027-03-18"_s, u"بعد 90 يوم"_s}}
        // 10 x 3 + 4 x 10.25 + 11 x 2.5 = 98.5, to the even 98.
        << QStringList{u"منتهية الصلاحية"_s,   u"1"_s, u"قريبة الانتهاء"_s, u"2"_s,
                       u"قيمتها (بالتكلفة)"_s, u"98"_s};
    QTest::newRow("inventory: the rows in view order")
        << ReportKind::Inventory << Rows{5, 0, 2}
        << QStringList{u"اسم الدواء"_s, u"الكمية"_s,         u"سعر التكلفة"_s,
                       u"سعر البيع"_s,  u"تاريخ الانتهاء"_s, u"رقم التشغيلة"_s}
        << QList<QStringList>{{u"Zyrtec"_s, u"0"_s, u"1.00"_s, u"2.00"_s, u"2027-03-19"_s, u"Z9"_s},
                              {u"Panadol"_s, u"25"_s, u"1,234.50"_s, u"1,500.00"_s, u"2027-07-06"_s,
                               u"P-1"_s},
                              {u"Brufen"_s, u"10"_s, u"3.00"_s, u"4.00"_s, u"2026-12-13"_s,
                               u"BR"_s}}
        << QStringList{u"عرض 3 من 6 دواء"_s,
                       u"إجمالي الأدوية"_s,
                       u"6"_s,
                       u"نواقص المخزون"_s,
                       u"4"_s,
                       u"قريبة الانتهاء"_s,
                       u"2"_s,
                       u"منتهية الصلاحية"_s,
                       u"1"_s,
                       u"قيمة المخزون (بالتكلفة)"_s,
                       u"30,947"_s};
}

void TestReport::reports()
{
    QFETCH(ReportKind, kind);
    QFETCH(Rows, shown);
    QFETCH(QStringList, headings);
    QFETCH(QList<QStringList>, rows);
    QFETCH(QStringList, figures);

    const QString path = m_dir.filePath(report_key(kind) + u".pdf"_s);
    write_report_pdf(make_report(kind, STORE, shown, TODAY, MADE), path);
    const QList<PdfPage> pages = pdf_pages(path);
    QCOMPARE(pages.size(), 1);
    QCOMPARE(table_rows(pages, headings), squeezed_rows(rows));

    const PdfPage &page = pages.first();
    QCOMPARE(page.first().first(), squeezed(report_title(kind)));
    QVERIFY2(page.first().last().contains(u"2026-12-1809:05"_s), qPrintable(page.first().last()));
    const QStringList head = head_pieces(page, headings);
    for (const QString &figure : figures)
        QVERIFY2(head.contains(squeezed(figure)), qPrintable(figure));
}

void TestReport::expiry_chart()
{
    const QString path = m_dir.filePath(u"chart.pdf"_s);
    write_report_pdf(expiry_report(STORE, TODAY, MADE), path);
    const QList<PdfPage> pages = pdf_pages(path);
    QVERIFY(!pages.isEmpty());
    // The bars from the right: past expiries, then this month and the eleven after it,
    // each with the value at cost under its month.
    const QStringList months = {u"منتهية"_s,  u"2026-12"_s, u"2027-01"_s, u"2027-02"_s,
                                u"2027-03"_s, u"2027-04"_s, u"2027-05"_s, u"2027-06"_s,
                                u"2027-07"_s, u"2027-08"_s, u"2027-09"_s, u"2027-10"_s,
                                u"2027-11"_s};
    const qsizetype at = pages.first().indexOf(squeezed(months));
    QVERIFY2(at >= 0, "no line of month labels");
    // 27.5 + 0 in March, to the even 28; 30,862.5 in July, to the even 30,862.
    QCOMPARE(pages.first().value(at + 1),
             (QStringList{u"30"_s, u"41"_s, u"0"_s, u"0"_s, u"28"_s, u"0"_s, u"0"_s, u"0"_s,
                          u"30,862"_s, u"0"_s, u"0"_s, u"0"_s, u"0"_s}));
}

void TestReport::page_break_repeats_headings_data()
{
    QTest::addColumn<int>("drugs");
    QTest::addColumn<int>("least_pages");
    QTest::newRow("two pages") << 70 << 2;
    // More pages than are laid out together ahead of the painting, more than once.
    QTest::newRow("pages laid out in batches") << 1200 << 20;
}

void TestReport::page_break_repeats_headings()
{
    QFETCH(int, drugs);
    QFETCH(int, least_pages);
    // Arabic names: pdftotext reads a page of mostly Latin letters left to right.
    const int digits = int(QString::number(drugs - 1).size());
    DrugTable table;
    QList<QStringList> expected;
    for (int i = 0; i < drugs; ++i) {
        const QString name = u"دواء %1"_s.arg(i, digits, 10, QChar(u'0'));
        table.push_back(drug(name, i % 10, 1, 1, std::nullopt, u"L%1"_s.arg(i)));
    }
    // Lowest first; equal quantities in table order.
    for (int qty = 0; qty < 10; ++qty) {
        for (int i = qty; i < drugs; i += 10)
            expected << QStringList{u"دواء %1"_s.arg(i, digits, 10, QChar(u'0')),
                                    QString::number(qty), u"L%1"_s.arg(i), u"1.00"_s};
    }
    const QString path = m_dir.filePath(u"long.pdf"_s);
    write_report_pdf(reorder_report(table, MADE), path);
    const QList<PdfPage> pages = pdf_pages(path);
    QVERIFY2(pages.size() >= least_pages, qPrintable(QString::number(pages.size())));
    const QStringList headings = {u"اسم الدواء"_s, u"الكمية"_s, u"رقم التشغيلة"_s,
                                  u"سعر التكلفة"_s};
    // Every page has the title, the headings and its number; no row is lost or doubled.
    for (const PdfPage &page : pages)
        QCOMPARE(page.first().first(), squeezed(u"قائمة إعادة الطلب"_s));
    QCOMPARE(table_rows(pages, headings), squeezed_rows(expected));
}

void TestReport::long_name_cut()
{
    // The longest name a drug may have fills a few lines, not pages.
    const DrugTable table = {
        drug(QString(32767 / 5, u'ب') + u" دواء"_s, 1, 1, 1, std::nullopt, u"L1"_s),
        drug(u"زنك"_s, 2, 1, 1, std::nullopt, u"L2"_s)};
    const QString path = m_dir.filePath(u"cut.pdf"_s);
    write_report_pdf(reorder_report(table, MADE), path);
    const QList<PdfPage> pages = pdf_pages(path);
    QCOMPARE(pages.size(), 1);
    const QList<QStringList> rows =
        table_rows(pages, {u"اسم الدواء"_s, u"الكمية"_s, u"رقم التشغيلة"_s, u"سعر التكلفة"_s});
    // Six lines of the name, one more where the centred figures stand, then the next drug.
    QCOMPARE(rows.size(), 8);
    QCOMPARE(rows.last(), squeezed(QStringList{u"زنك"_s, u"2"_s, u"L2"_s, u"1.00"_s}));
    QString name;
    for (const QStringList &line : rows.mid(0, rows.size() - 1))
        name += line.join(QString());
    QVERIFY(name.endsWith(squeezed(u"…"_s)));
}

void TestReport::direction_controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("batch");
    QTest::addColumn<QStringList>("printed"); // name, quantity, batch, cost

    QTest::newRow("override inside a name")
        << u"Panadol\u202Egnp.exe"_s << u"P1"_s
        << QStringList{u"Panadolgnp.exe"_s, u"3"_s, u"P1"_s, u"1.00"_s};
    QTest::newRow("override opening a batch")
        << u"Zinc"_s << u"\u202E1-LOT"_s << QStringList{u"Zinc"_s, u"3"_s, u"1-LOT"_s, u"1.00"_s};
}

// A name or batch prints in the order it was written, whatever direction controls it holds.
void TestReport::direction_controls()
{
    QFETCH(QString, name);
    QFETCH(QString, batch);
    QFETCH(QStringList, printed);

    const QString path = m_dir.filePath(u"controls.pdf"_s);
    write_report_pdf(reorder_report({drug(name, 3, 1, 1, std::nullopt, batch)}, MADE), path);
    const QList<PdfPage> pages = pdf_pages(path);
    QCOMPARE(pages.size(), 1);
    QCOMPARE(table_rows(pages, {u"اسم الدواء"_s, u"الكمية"_s, u"رقم التشغيلة"_s, u"سعر التكلفة"_s}),
             QList<QStringList>{squeezed(printed)});
}

void TestReport::marks_without_colour()
{
    const QString path = m_dir.filePath(u"grey.pdf"_s);
    {
        QPdfWriter writer(path);
        writer.setPageLayout(report_page_layout());
        QCOMPARE(render_report(expiry_report(STORE, TODAY, MADE), writer, false), 1);
    }
    const QList<PdfPage> pages = pdf_pages(path);
    QVERIFY(!pages.isEmpty());
    const QList<QStringList> rows = table_rows(
        pages, {u"اسم الدواء"_s, u"الكمية"_s, u"رقم التشغيلة"_s, u"تاريخ الانتهاء"_s, u"المدة"_s});
    QCOMPARE(rows.size(), 3);
    // Red: low stock, expired; orange: expiring; no mark on what the table leaves black.
    QCOMPARE(marks_last(rows[0]),
             squeezed(QStringList{u"Brufen"_s, u"10 !!"_s, u"BR"_s, u"2026-12-13 !!"_s,
                                  u"منتهي منذ 5 يوم !!"_s}));
    QCOMPARE(marks_last(rows[2]), squeezed(QStringList{u"فولتارين"_s, u"11"_s, u"F4"_s,
                                                       u"2027-03-18 !"_s, u"بعد 90 يوم !"_s}));
    const QStringList head = head_pieces(pages.first(), {u"اسم الدواء"_s});
    QVERIFY(std::any_of(head.begin(), head.end(),
                        [](const QString &piece) { return piece.startsWith(u"العلامة!!"_s); }));
}

void TestReport::cell_colours_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<QColor>("colour");
    // The inventory table's red, orange and ink, on one page with their cells side by side.
    QTest::newRow("expired") << u"2026-12-13"_s << QColor(0xDC, 0x26, 0x26);
    QTest::newRow("expiring") << u"2027-03-18"_s << QColor(0xD9, 0x77, 0x06);
    QTest::newRow("name beside them") << u"Brufen"_s << QColor(0x0F, 0x17, 0x2A);
    QTest::newRow("batch beside them") << u"BR"_s << QColor(0x0F, 0x17, 0x2A);
}

void TestReport::cell_colours()
{
    QFETCH(QString, word);
    QFETCH(QColor, colour);
    const QString path = m_dir.filePath(u"colours.pdf"_s);
    if (!QFile::exists(path))
        write_report_pdf(expiry_report(STORE, TODAY, MADE), path);
    const QColor printed = word_colour(path, word);
    QVERIFY2(printed.isValid(), qPrintable(word));
    const int off = std::max({std::abs(printed.red() - colour.red()),
                              std::abs(printed.green() - colour.green()),
                              std::abs(printed.blue() - colour.blue())});
    QVERIFY2(off <= 40, qPrintable(word + u" printed in "_s + printed.name()));
}

void TestReport::text_found_by_search_data()
{
    QTest::addColumn<ReportKind>("kind");
    QTest::addColumn<QStringList>("words");
    // Joined letters, the lam-alef ligature, a name in a cell, Latin and figures beside.
    QTest::newRow("reorder") << ReportKind::Reorder
                             << QStringList{u"قائمة إعادة الطلب"_s, u"بانادول إكسترا"_s,
                                            u"عدد الأدوية"_s, u"اسم الدواء"_s, u"Brufen"_s};
    QTest::newRow("expiry") << ReportKind::Expiry
                            << QStringList{u"الصلاحية"_s, u"تاريخ الانتهاء"_s, u"فولتارين"_s,
                                           u"منتهي منذ"_s, u"2027-03-18"_s};
}

void TestReport::text_found_by_search()
{
    QFETCH(ReportKind, kind);
    QFETCH(QStringList, words);
    const QString path = m_dir.filePath(u"search-"_s + report_key(kind) + u".pdf"_s);
    write_report_pdf(make_report(kind, STORE, {}, TODAY, MADE), path);
    for (const QString &word : words)
        QVERIFY2(pdf_grep(path, word), qPrintable(word));
    // What the search finds is the text itself, not any text at all.
    QVERIFY(!pdf_grep(path, u"قائمة المخزون"_s));
}

void TestReport::pdf_file_replaced_whole()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"kept.pdf"_s);
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    write_report_pdf(reorder_report(STORE, MADE), path);
    QCOMPARE(pdf_pages(path).size(), 1);
    // A folder in the way: nothing is written and the error says so.
    const QString folder = dir.filePath(u"folder.pdf"_s);
    QVERIFY(QDir().mkpath(folder));
    QVERIFY_THROWS_EXCEPTION(VelmoraError, write_report_pdf(reorder_report(STORE, MADE), folder));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{u"kept.pdf"_s});
}

void TestReport::pdf_suffix_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("path");
    QTest::newRow("added") << u"/tmp/stock"_s << u"/tmp/stock.pdf"_s;
    QTest::newRow("kept") << u"/tmp/stock.pdf"_s << u"/tmp/stock.pdf"_s;
    QTest::newRow("kept in capitals") << u"/tmp/stock.PDF"_s << u"/tmp/stock.PDF"_s;
    QTest::newRow("another suffix") << u"/tmp/stock.xlsx"_s << u"/tmp/stock.xlsx.pdf"_s;
}

void TestReport::pdf_suffix()
{
    QFETCH(QString, chosen);
    QFETCH(QString, path);
    QCOMPARE(with_pdf_suffix(chosen), path);
}

QTEST_MAIN(TestReport)
#include "report_test.moc"
