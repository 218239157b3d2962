/*
 * Checks the dashboard from the table it is given to what the user sees and clicks. Most tests
 * build a small DrugTable, call refresh() and compare the cards' figures and the two lists. Others
 * press the cards, measure where widgets stand in a right-to-left window, or lay a line out again
 * to see where its characters fall. List items hold plain text, while Dashboard::shown() gives the
 * text with its direction marks, so the two are checked apart. Dates count from a fixed day that
 * the test object holds for its whole life.
 */
#include "ui/dashboard.h"
#include "ui/figure_delegate.h"
#include "ui/theme.h"

#include <QApplication>
#include <QGlyphRun>
#include <QLabel>
#include <QListWidget>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextLayout>

#include <cmath>
#include <limits>
#include <optional>

#include "support/drugs.h"

using namespace Qt::StringLiterals;

namespace {

// A drug at cost `cost` (its price too), expiring `days` after the fixtures' day.
DrugRecord dated(const QString &name, qint64 qty, double cost, int days)
{
    return drug(name, qty, cost, cost, in_days(days));
}

// The date as text, `offset` days from the fixtures' day and negative for the past. Expected lines
// are built with it, so no date is written out by hand.
QString day(int offset)
{
    return date_text(FIXTURE_DAY.addDays(offset));
}

// The text the items hold, before shown() adds direction marks or a long name is shortened.
QStringList items(const QListWidget *list)
{
    QStringList result;
    for (int i = 0; i < list->count(); ++i)
        result << list->item(i)->text();
    return result;
}

// The same order as the "figures" column of refresh_data(). refresh() reads the cards in this
// order, so the two have to change together.
const QStringList KEYS_IN_ORDER = {u"total"_s, u"low"_s, u"soon"_s, u"expired"_s, u"value"_s};

constexpr qint64 I64_MAX = std::numeric_limits<qint64>::max();
constexpr qint64 I64_MIN = std::numeric_limits<qint64>::min();

} // namespace

class TestDashboard : public QObject
{
    Q_OBJECT

private slots:
    void figures_marked_data();
    void figures_marked();
    // QTest runs this before the other tests wherever it is declared, so the widgets are made with
    // the right-to-left direction already set.
    void initTestCase() { QApplication::setLayoutDirection(Qt::RightToLeft); }

    void refresh_data();
    void refresh();
    void stock_value_data();
    void stock_value();
    void card_press_data();
    void card_press();
    void layout_right_to_left();
    void names_isolated_data();
    void names_isolated();
    void negative_quantity_reads_as_written();
    void fit_line_data();
    void fit_line();
    void long_names_never_scroll_data();
    void long_names_never_scroll();

private:
    // Every fixture is written against FIXTURE_DAY.
    FixedToday m_today;
};

void TestDashboard::refresh_data()
{
    QTest::addColumn<DrugTable>("table");
    QTest::addColumn<QStringList>("figures"); // total, low, soon, expired, value
    QTest::addColumn<QStringList>("low");
    QTest::addColumn<QStringList>("expiry");

    QTest::newRow("empty inventory")
        << DrugTable{} << QStringList{"0", "0", "0", "0", "0"} << QStringList{} << QStringList{};

    // The value is 11 × 2 + 10 × 1.5 = 37. Only the second drug is listed, since 10 is the highest
    // quantity that counts as low.
    QTest::newRow("10 is low, 11 is not")
        << DrugTable{drug(u"Amoxil"_s, 11, 2.0, 2.0), drug(u"بنادول"_s, 10, 1.5, 1.5)}
        << QStringList{"2", "1", "0", "0", "37"} << QStringList{u"بنادول  —  الكمية: 10"_s}
        << QStringList{};

    // Table order is not expiry order; 91 days and no expiry stay out of the list.
    QTest::newRow("expiry classes and order")
        << DrugTable{dated(u"Z90"_s, 50, 0, 90), dated(u"W91"_s, 50, 0, 91),
                     drug(u"NoDate"_s, 50, 0.0, 0.0), dated(u"فولتارين"_s, 50, 0, 0),
                     dated(u"X"_s, 50, 0, -5)}
        << QStringList{"5", "0", "2", "1", "0"} << QStringList{}
        << QStringList{u"X  —  "_s + day(-5) + u"  (منتهي منذ 5 يوم)"_s,
                       u"فولتارين  —  "_s + day(0) + u"  (بعد 0 يوم)"_s,
                       u"Z90  —  "_s + day(90) + u"  (بعد 90 يوم)"_s};

    DrugTable twelve;
    // The quantities -1 to 10, each once and out of order, so the list has to sort them itself.
    for (int q : {7, 3, -1, 0, 5, 9, 1, 10, 2, 8, 6, 4})
        twelve.push_back(drug(u"d%1"_s.arg(q), q, 0.0, 0.0));
    QStringList eight;
    // The eight lowest, -1 to 6. One arg() call fills both %1 places with the same number.
    for (int q = -1; q < 7; ++q)
        eight << u"d%1  —  الكمية: %1"_s.arg(q);
    // The card counts all 12 low drugs although the list stops at eight.
    QTest::newRow("12 low drugs, 8 listed")
        << twelve << QStringList{"12", "12", "0", "0", "0"} << eight << QStringList{};

    DrugTable expiring;
    for (int i = 0; i < 10; ++i)
        expiring.push_back(dated(u"e%1"_s.arg(i), 100, 0, 30 - 10 * i)); // 30, 20, …, -60
    // Days 30, 20, 10 and 0 make the 4 soon, and -10 to -60 the 6 expired. Sorted by date, the two
    // furthest ahead, e1 and e0, fall off the end of the list.
    QTest::newRow("10 expiring, 8 listed, longest expired first")
        << expiring << QStringList{"10", "0", "4", "6", "0"} << QStringList{}
        << QStringList{u"e9  —  "_s + day(-60) + u"  (منتهي منذ 60 يوم)"_s,
                       u"e8  —  "_s + day(-50) + u"  (منتهي منذ 50 يوم)"_s,
                       u"e7  —  "_s + day(-40) + u"  (منتهي منذ 40 يوم)"_s,
                       u"e6  —  "_s + day(-30) + u"  (منتهي منذ 30 يوم)"_s,
                       u"e5  —  "_s + day(-20) + u"  (منتهي منذ 20 يوم)"_s,
                       u"e4  —  "_s + day(-10) + u"  (منتهي منذ 10 يوم)"_s,
                       u"e3  —  "_s + day(0) + u"  (بعد 0 يوم)"_s,
                       u"e2  —  "_s + day(10) + u"  (بعد 10 يوم)"_s};

    // -3 × 2.5 + 20 × 1 = 12.5, which rounds to the even 12.
    QTest::newRow("negative quantity first, lowers value")
        << DrugTable{drug(u"Zero"_s, 0, 2.0, 2.0), drug(u"Minus"_s, -3, 2.5, 2.5),
                     drug(u"Plenty"_s, 20, 1.0, 1.0)}
        << QStringList{"3", "2", "0", "0", "12"}
        << QStringList{u"Minus  —  الكمية: -3"_s, u"Zero  —  الكمية: 0"_s} << QStringList{};

    // Chained arg() calls would take the %1 and %2 in the name for places to fill and put the
    // quantity or the date there.
    QTest::newRow("name with placeholders stays literal")
        << DrugTable{dated(u"A%2%1"_s, 1, 0, 3)} << QStringList{"1", "1", "1", "0", "0"}
        << QStringList{u"A%2%1  —  الكمية: 1"_s}
        << QStringList{u"A%2%1  —  "_s + day(3) + u"  (بعد 3 يوم)"_s};

    // 1,234 drugs of 1,000 each at cost 1 come to 1,234,000, so both the count and the value need
    // grouping.
    DrugTable many(1234, drug(u"x"_s, 1000, 1.0, 1.0));
    QTest::newRow("thousands") << many << QStringList{"1,234", "0", "0", "0", "1,234,000"}
                               << QStringList{} << QStringList{};
}

void TestDashboard::refresh()
{
    QFETCH(DrugTable, table);
    QFETCH(QStringList, figures);
    QFETCH(QStringList, low);
    QFETCH(QStringList, expiry);

    Dashboard dashboard;
    // A refresh replaces what an earlier one showed.
    dashboard.refresh(DrugTable(3, dated(u"old"_s, 1, 9.0, -1)));
    dashboard.refresh(table);

    QStringList shown;
    for (const QString &key : KEYS_IN_ORDER)
        shown << dashboard.card(key)->value_label()->text();
    QCOMPARE(shown, figures);
    QCOMPARE(items(dashboard.low_list()), low);
    QCOMPARE(items(dashboard.expiry_list()), expiry);
}

// The rows ask for the exact sum of quantity times cost, rounded once at the end with halves going
// to the even number. A sum that is not a number or does not fit in an int64 shows a dash.
void TestDashboard::stock_value_data()
{
    using Rows = QList<QPair<qint64, double>>;
    QTest::addColumn<Rows>("rows"); // qty, cost
    QTest::addColumn<QString>("shown");

    // 0.5 is exact in binary, so these are true halves: 0.5 goes down to 0, 1.5 up to 2 and 2.5
    // down to 2.
    QTest::newRow("0.5 to even 0") << Rows{{1, 0.5}} << u"0"_s;
    QTest::newRow("1.5 to even 2") << Rows{{3, 0.5}} << u"2"_s;
    QTest::newRow("2.5 to even 2") << Rows{{5, 0.5}} << u"2"_s;
    QTest::newRow("-1.5 to even -2") << Rows{{-3, 0.5}} << u"-2"_s;
    // Rounds to zero from below, and has to show without a minus sign.
    QTest::newRow("-0.25 shows 0") << Rows{{-1, 0.25}} << u"0"_s;
    QTest::newRow("negative cost") << Rows{{3, -2.0}} << u"-6"_s;
    // 0.5 + 2^-60 needs more than the 53 bits of a double, so a sum kept in doubles would be 0.5
    // and round to 0. The exact sum is above one half and gives 1.
    QTest::newRow("a hair above one half") << Rows{{1, 0.5}, {1, std::ldexp(1.0, -60)}} << u"1"_s;
    // The same with the smallest positive double, so no fixed small margin is enough.
    QTest::newRow("a subnormal above one half")
        << Rows{{1, 0.5}, {1, std::numeric_limits<double>::denorm_min()}} << u"1"_s;
    QTest::newRow("999 and 1,000") << Rows{{999, 1.0}, {1, 1.0}} << u"1,000"_s;
    QTest::newRow("-1,234") << Rows{{-1234, 1.0}} << u"-1,234"_s;
    // 0.1 is a little above one tenth: 10^17 of it come to 10^16 + 0.555…
    QTest::newRow("10^17 x 0.1") << Rows{{100000000000000000, 0.1}} << u"10,000,000,000,000,001"_s;
    // Near 9 × 10^18 doubles are 1,024 apart, and the 7 would be lost in a floating sum.
    QTest::newRow("units beside a huge product")
        << Rows{{3000000000000000000, 3.0}, {7, 1.0}} << u"9,000,000,000,000,000,007"_s;
    // The first product is four times the int64 maximum. Only the final sum has to fit, so the
    // steps on the way need more room than an int64 has.
    QTest::newRow("products beyond int64 cancel")
        << Rows{{I64_MAX, 4.0}, {5, 1.0}, {-I64_MAX, 4.0}} << u"5"_s;
    // The two ends of the int64 range are still shown as numbers. The dash begins one step past
    // them.
    QTest::newRow("int64 max") << Rows{{I64_MAX, 1.0}} << u"9,223,372,036,854,775,807"_s;
    QTest::newRow("int64 min") << Rows{{I64_MIN, 1.0}} << u"-9,223,372,036,854,775,808"_s;
    QTest::newRow("beyond int64") << Rows{{I64_MAX, 2.0}} << u"—"_s;
    QTest::newRow("below int64") << Rows{{I64_MIN, 1.0}, {-1, 1.0}} << u"—"_s;
    // The sum is int64 max + 0.75, which rounds up to 2^63. The range has to be judged after
    // rounding.
    QTest::newRow("rounding past int64 max") << Rows{{I64_MAX, 1.0}, {1, 0.75}} << u"—"_s;
    // This product is past the range of a double as well, though both factors are finite.
    QTest::newRow("largest cost") << Rows{{I64_MAX, std::numeric_limits<double>::max()}} << u"—"_s;
    QTest::newRow("infinite cost") << Rows{{2, 1.0}, {1, HUGE_VAL}} << u"—"_s;
    QTest::newRow("NaN cost") << Rows{{1, std::nan("")}} << u"—"_s;
    // 0 × NaN is NaN and would spoil the whole sum, so a drug without stock has to be left out
    // whatever its cost. What remains is 2 × 1.5 = 3.
    QTest::newRow("no stock at a NaN cost") << Rows{{0, std::nan("")}, {2, 1.5}} << u"3"_s;
}

void TestDashboard::stock_value()
{
    using Rows = QList<QPair<qint64, double>>;
    // The alias is needed here: the comma inside QPair<qint64, double> would split the macro's
    // argument in two.
    QFETCH(Rows, rows);
    QFETCH(QString, shown);

    DrugTable table;
    for (const auto &[qty, cost] : rows)
        table.push_back(drug(u"x"_s, qty, cost, cost));
    Dashboard dashboard;
    dashboard.refresh(table);
    QCOMPARE(dashboard.card(u"value"_s)->value_label()->text(), shown);
}

// Five cards, three mouse buttons and two places to press make 30 rows. The expected mode depends
// on the card alone, so any of the three buttons opens the filter.
void TestDashboard::card_press_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<bool>("on_figure");
    QTest::addColumn<QString>("mode"); // empty: nothing emitted

    const struct
    {
        const char *key;
        const char *mode;
    } cards[] = {{"total", "all"},
                 {"low", "low"},
                 {"soon", "expiring"},
                 {"expired", "expired"},
                 {"value", ""}};
    const struct
    {
        const char *name;
        Qt::MouseButton button;
    } buttons[] = {
        {"left", Qt::LeftButton}, {"right", Qt::RightButton}, {"middle", Qt::MiddleButton}};
    for (const auto &card : cards) {
        for (const auto &button : buttons) {
            for (bool on_figure : {false, true}) {
                QTest::addRow("%s %s%s", card.key, button.name, on_figure ? " on figure" : "")
                    << QString::fromLatin1(card.key) << button.button << on_figure
                    << QString::fromLatin1(card.mode);
            }
        }
    }
}

void TestDashboard::card_press()
{
    QFETCH(QString, key);
    QFETCH(Qt::MouseButton, button);
    QFETCH(bool, on_figure);
    QFETCH(QString, mode);

    Dashboard dashboard;
    dashboard.resize(900, 600);
    dashboard.show();
    // The card has to be on screen before the press.
    QVERIFY(QTest::qWaitForWindowExposed(&dashboard));
    StatCard *card = dashboard.card(key);
    // Both spies are set before the press. One sees the card's own signal, the other the filter
    // name that the dashboard makes of it.
    QSignalSpy filters(&dashboard, &Dashboard::open_filter);
    QSignalSpy clicks(card, &StatCard::clicked);

    // A press on the figure lands on the label, a child of the card. It has to reach the card as
    // if the card itself had been pressed.
    QWidget *target = on_figure ? static_cast<QWidget *>(card->value_label()) : card;
    // The press alone, without a release, is what counts.
    QTest::mousePress(target, button);

    QCOMPARE(card->clickable(), !mode.isEmpty());
    // The hand appears on the cards that open a filter, and the value card keeps the arrow.
    QCOMPARE(card->cursor().shape(), mode.isEmpty() ? Qt::ArrowCursor : Qt::PointingHandCursor);
    if (mode.isEmpty()) {
        QCOMPARE(clicks.count(), 0);
        QCOMPARE(filters.count(), 0);
    } else {
        QCOMPARE(clicks.count(), 1);
        QCOMPARE(filters.count(), 1);
        QCOMPARE(filters.at(0).at(0).toString(), mode);
    }
    // The release must not open the filter a second time, so the count stays as it was after the
    // press.
    QTest::mouseRelease(target, button);
    QCOMPARE(filters.count(), mode.isEmpty() ? 0 : 1);
}

void TestDashboard::layout_right_to_left()
{
    Dashboard dashboard;
    dashboard.resize(980, 700);
    dashboard.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dashboard));

    // Maps each card into the dashboard's coordinates, so that cards can be compared whatever
    // widgets stand between them and the dashboard.
    auto rect = [&](const QString &key) {
        StatCard *card = dashboard.card(key);
        return QRect(card->mapTo(&dashboard, QPoint(0, 0)), card->size());
    };
    // First row right to left: total, low, soon; below total expired, below low value.
    QVERIFY(rect(u"total"_s).left() > rect(u"low"_s).right());
    QVERIFY(rect(u"low"_s).left() > rect(u"soon"_s).right());
    QCOMPARE(rect(u"soon"_s).top(), rect(u"total"_s).top());
    // Equal left edges show that the second row keeps the columns of the first, and equal tops
    // that the cards of a row are level.
    QVERIFY(rect(u"expired"_s).top() > rect(u"total"_s).bottom());
    QCOMPARE(rect(u"expired"_s).left(), rect(u"total"_s).left());
    QCOMPARE(rect(u"value"_s).left(), rect(u"low"_s).left());
    QCOMPARE(rect(u"value"_s).top(), rect(u"expired"_s).top());

    // The icon sits at the card's left-hand edge, the figure spans to its right edge.
    for (const QString &key : KEYS_IN_ORDER) {
        StatCard *card = dashboard.card(key);
        QLabel *icon = nullptr;
        // The icon is recognised as the label that has a pixmap, since the other labels of the
        // card hold text.
        for (QLabel *label : card->findChildren<QLabel *>()) {
            if (!label->pixmap().isNull())
                icon = label;
        }
        QVERIFY(icon);
        QCOMPARE(icon->pixmap().size(), QSize(30, 30));
        // The icon's middle has to lie in the left quarter of the card and the figure's right edge
        // in the last quarter, which leaves room for margins to change.
        QVERIFY2(icon->geometry().center().x() < card->width() / 4, qPrintable(key));
        QVERIFY(card->value_label()->geometry().right() > card->width() * 3 / 4);
    }

    // The low-stock panel stands at the right of the expiry panel.
    QWidget *low_panel = dashboard.low_list()->parentWidget();
    QWidget *expiry_panel = dashboard.expiry_list()->parentWidget();
    QCOMPARE(low_panel->objectName(), u"card"_s);
    // x() counts from the parent widget, so the comparison needs both panels to have the same
    // parent. x + width - 1 is the expiry panel's last column.
    QVERIFY(low_panel->x() > expiry_panel->x() + expiry_panel->width() - 1);
}

void TestDashboard::figures_marked_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("marked"); // [ for the left-to-right mark

    QTest::newRow("negative quantity") << u"-5"_s << u"[-5"_s;
    QTest::newRow("money") << u"-1,234.50"_s << u"[-1,234.50"_s;
    // The date gets one mark at its start, since the hyphens inside it belong to the same figure.
    // The 3 after the Arabic word is a new figure and gets its own.
    QTest::newRow("date after a name")
        << u"بانادول  —  2026-12-06  (بعد 3 يوم)"_s << u"بانادول  —  [2026-12-06  (بعد [3 يوم)"_s;
    // A hyphen counts as a sign only right before a digit: the one between the letters and the one
    // after the 7 get no mark.
    QTest::newRow("a hyphen without a digit after it") << u"a - b 7-"_s << u"a - b [7-"_s;
    QTest::newRow("no figures") << u"اسم"_s << u"اسم"_s;
    QTest::newRow("empty") << QString() << QString();
}

void TestDashboard::figures_marked()
{
    QFETCH(QString, text);
    QFETCH(QString, marked);
    // The mark is invisible, so the rows write [ for it. The swap is made in the expected text
    // alone.
    marked.replace(u'[', QChar(0x200E));
    QCOMPARE(FigureDelegate::marked(text), marked);
}

namespace {

// Where each character of a line stands when it is laid out right to left, as the list does.
struct LaidOut
{
    explicit LaidOut(const QString &text)
        : layout(text, QApplication::font())
    {
        QTextOption option;
        // Set outright, because a direction guessed from the text would be left to right for a
        // line that begins with a Latin name.
        option.setTextDirection(Qt::RightToLeft);
        layout.setTextOption(option);
        layout.beginLayout();
        line = layout.createLine();
        // Wide enough that the text does not wrap, so a single line holds all of it.
        line.setLineWidth(100000);
        layout.endLayout();
    }
    // Whether the part, found in the text, reads left to right: each of its characters
    // stands to the right of the one before.
    bool left_to_right(const QString &part) const
    {
        const qsizetype at = layout.text().indexOf(part);
        // A direction control still inside the part keeps it from being found, so this also
        // catches a line that holds the name unfiltered.
        if (at < 0)
            return false;
        // The first character is passed over: where the direction changes, the cursor may stand at
        // the edge of either run. For "Zinc" the pairs compared are i-n and n-c.
        for (qsizetype i = at + 1; i + 1 < at + part.size(); ++i) {
            if (line.cursorToX(int(i)) >= line.cursorToX(int(i + 1)))
                return false;
        }
        return true;
    }
    // The left-hand edge of the part's middle character.
    qreal x(const QString &part) const
    {
        // Does not look for a missing part, so call it after left_to_right() has found the same
        // part.
        const qsizetype at = layout.text().indexOf(part);
        // The middle character is well inside the part, away from the edges where the direction
        // changes.
        return line.cursorToX(int(at + part.size() / 2));
    }
    QTextLayout layout;
    QTextLine line;
};

} // namespace

void TestDashboard::names_isolated_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("read"); // the name as it reads, left to right

    // Left open, the override would run on into the dash, the date and the figures after the name.
    QTest::newRow("unclosed right-to-left override at the end") << u"Zinc\u202E"_s << u"Zinc"_s;
    // Left in place, it would show the rest backwards, as "exe.png". `read` is the name without
    // the control.
    QTest::newRow("override inside the name") << u"Panadol\u202Egnp.exe"_s << u"Panadolgnp.exe"_s;
    QTest::newRow("unclosed left-to-right override") << u"Brufen\u202D"_s << u"Brufen"_s;
    QTest::newRow("unclosed right-to-left embedding") << u"Aspirin\u202B"_s << u"Aspirin"_s;
}

// Whatever direction controls a name holds, it reads as it was written and stands at the
// right of its line, the date and the figures after it in their own order.
void TestDashboard::names_isolated()
{
    QFETCH(QString, name);
    QFETCH(QString, read);

    Dashboard dashboard;
    // With -10 in stock and 3 days to go, the drug is both low and expiring, so one row fills both
    // lists.
    dashboard.refresh({dated(name, -10, 1.0, 3)});
    // The item keeps the name as given, controls included. Only the text from shown() is changed.
    QCOMPARE(items(dashboard.expiry_list()),
             QStringList{name + u"  —  "_s + day(3) + u"  (بعد 3 يوم)"_s});
    const QList<std::pair<QListWidget *, QString>> lists = {{dashboard.low_list(), u"-10"_s},
                                                            {dashboard.expiry_list(), day(3)}};
    for (const auto &[list, figure] : lists) {
        // Laid out from shown(), not from the item's text, since that is where the name is kept
        // apart from the rest.
        const LaidOut line(Dashboard::shown(list->model()->index(0, 0)));
        QVERIFY2(line.left_to_right(read), qPrintable(line.layout.text()));
        QVERIFY2(line.left_to_right(figure), qPrintable(figure));
        // In a right-to-left line the name comes first, so it has to stand to the right of the
        // figure.
        QVERIFY2(line.x(read) > line.x(figure), qPrintable(figure));
    }
}

// A negative quantity reads as written ('-5', the minus at the left of the digits) in the
// right-to-left line, whatever the name's script.
void TestDashboard::negative_quantity_reads_as_written()
{
    Dashboard dashboard;
    // One Arabic and one Latin name, because the letters before a minus sign can change the side
    // it is drawn on.
    dashboard.refresh({drug(u"باراسيتامول"_s, -5), drug(u"Panadol"_s, -35)});
    for (int i = 0; i < 2; ++i) {
        const QString line = Dashboard::shown(dashboard.low_list()->model()->index(i, 0));
        QTextLayout layout(line, dashboard.low_list()->font());
        QTextOption option;
        option.setTextDirection(Qt::RightToLeft);
        layout.setTextOption(option);
        layout.beginLayout();
        layout.createLine().setLineWidth(1000);
        layout.endLayout();
        // Where the glyph of the character at i stands.
        const auto x = [&](qsizetype at) {
            // Asks for the glyph, not the cursor, because at a change of direction the cursor may
            // stand away from the character. A character without a glyph gives -1, which the check
            // below refuses.
            const QList<QGlyphRun> runs = layout.glyphRuns(int(at), 1);
            return runs.isEmpty() ? -1.0 : runs.first().boundingRect().center().x();
        };
        // The dash after the name is another character, so the last plain hyphen is the quantity's
        // sign and the character after it is the first digit.
        const qsizetype minus = line.lastIndexOf(u'-');
        QVERIFY(minus >= 0);
        QVERIFY2(x(minus) >= 0 && x(minus) < x(minus + 1), qPrintable(line));
    }
}

void TestDashboard::fit_line_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("rest");
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("shortened");

    const QString qty = u"  —  الكمية: 3"_s;
    const QString when = u"  —  2026-06-20  (بعد 5 يوم)"_s;
    QTest::newRow("fits") << u"فيتامين سي"_s << qty << 400 << false;
    QTest::newRow("long Arabic name")
        << u"أموكسيسيلين كبسولات 500 ملغ علبة من 24 كبسولة للاستعمال الفموي"_s << qty << 240
        << true;
    QTest::newRow("long Latin name, date and days")
        << u"Panadol Extra 500mg tablets blister pack of twenty four"_s << when << 260 << true;
    // The date and days may be wider than these 60 pixels by themselves. The row asks that they
    // stay whole even then.
    QTest::newRow("barely any room") << u"Panadol Extra 500mg"_s << when << 60 << true;
}

// Only the name is shortened: what follows it stays whole.
void TestDashboard::fit_line()
{
    QFETCH(QString, name);
    QFETCH(QString, rest);
    QFETCH(int, width);
    QFETCH(bool, shortened);

    const QFontMetrics metrics(QApplication::font());
    const QString line = name + rest;
    // The name is passed beside the line so that fit_line() can tell which part may be cut.
    const QString fitted = Dashboard::fit_line(line, name, metrics, width);
    QVERIFY(fitted.endsWith(rest));
    // A line that fits has to come back unchanged, and one that does not has to differ.
    QCOMPARE(fitted == line, !shortened);
    if (shortened) {
        QVERIFY(fitted.contains(u'…'));
        // When the rest alone fills the width, no cut of the name can make the line fit, so the
        // width is checked only where it can be kept.
        if (metrics.horizontalAdvance(rest) < width)
            QVERIFY(metrics.horizontalAdvance(fitted) <= width);
    }
}

// Both themes are tried, since a stylesheet can change the fonts and padding that decide how much
// room a line has.
void TestDashboard::long_names_never_scroll_data()
{
    QTest::addColumn<QString>("theme");
    QTest::newRow("light") << u"light"_s;
    QTest::newRow("dark") << u"dark"_s;
}

// Lines with long names fit the lists: no sideways scrolling, every line within its list.
void TestDashboard::long_names_never_scroll()
{
    QFETCH(QString, theme);
    qApp->setStyleSheet(stylesheet(theme));
    // A failed QVERIFY returns from the function at once. The guard takes the theme off then too,
    // so later tests start without it.
    const auto plain = qScopeGuard([] { qApp->setStyleSheet({}); });
    const QString long_name =
        u"أموكسيسيلين كبسولات 500 ملغ علبة من 24 كبسولة للاستعمال الفموي عند البالغين"_s;
    Dashboard dashboard;
    // All three are low and within 90 days or expired, so each list shows three lines. The long
    // names are one Arabic and one Latin.
    dashboard.refresh({dated(long_name, 3, 1.0, 5),
                       dated(u"Panadol Extra "_s.repeated(8), 2, 1.0, -18),
                       dated(u"Short"_s, 1, 1.0, 9)});
    dashboard.resize(900, 640);
    dashboard.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dashboard));
    for (QListWidget *list : {dashboard.low_list(), dashboard.expiry_list()}) {
        QCOMPARE(list->count(), 3);
        // Tried again for a while, because a list may lay out its items and set its scroll bar
        // only after the window is exposed. A maximum of 0 means there is nothing to scroll.
        QTRY_COMPARE(list->horizontalScrollBar()->maximum(), 0);
        for (int i = 0; i < list->count(); ++i)
            QVERIFY(list->visualItemRect(list->item(i)).width() <= list->viewport()->width());
    }
}

// Makes a QApplication, which the widgets and fonts used here need.
QTEST_MAIN(TestDashboard)
#include "test_dashboard.moc"
