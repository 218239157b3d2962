#include "ui/theme.h"

#include <QList>
#include <QTest>

#include <algorithm>
#include <array>

using namespace Qt::StringLiterals;

namespace {

// The colour table, role by role: light, dark.
const QList<std::array<QString, 3>> ROLES = {
    {u"bg"_s, u"#F4F6FA"_s, u"#0F172A"_s},     {u"surface"_s, u"#FFFFFF"_s, u"#1E293B"_s},
    {u"text"_s, u"#1E2433"_s, u"#E5E9F2"_s},   {u"muted"_s, u"#6B7385"_s, u"#94A3B8"_s},
    {u"border"_s, u"#E3E7EF"_s, u"#334155"_s}, {u"primary"_s, u"#2563EB"_s, u"#3B82F6"_s},
    {u"hover"_s, u"#EAF0FF"_s, u"#1E3A5F"_s},  {u"header"_s, u"#F0F3F9"_s, u"#273449"_s},
    {u"alt"_s, u"#F8FAFD"_s, u"#223047"_s},
};

// The sheet's rules, selector and declarations, in order; roles written as in the table.
const QList<QPair<QString, QString>> RULES = {
    {u"QWidget"_s, u"color: $text; font-size: 13px;"_s},
    {u"QMainWindow, #page, QDialog"_s, u"background: $bg;"_s},
    {u"#pageTitle"_s, u"font-size: 22px; font-weight: 700;"_s},
    {u"#muted"_s, u"color: $muted;"_s},
    {u"#sidebar"_s, u"background: #111827;"_s},
    {u"#sidebar QLabel"_s, u"color: #F8FAFC;"_s},
    {u"#sidebar QPushButton"_s,
     u"background: transparent; color: #CBD5E1; border: none; border-radius: 10px; "
     u"padding: 11px 14px; text-align: right; font-size: 14px;"_s},
    {u"#sidebar QPushButton:hover"_s, u"background: #1F2937;"_s},
    {u"#sidebar QPushButton:checked"_s, u"background: $primary; color: white;"_s},
    {u"#card"_s, u"background: $surface; border: 1px solid $border; border-radius: 14px;"_s},
    {u"#cardValue"_s, u"font-size: 26px; font-weight: 700;"_s},
    {u"#panelTitle"_s, u"font-size: 15px; font-weight: 600;"_s},
    {u"QLineEdit, QComboBox, QSpinBox, QDoubleSpinBox, QDateEdit"_s,
     u"background: $surface; border: 1px solid $border; border-radius: 8px; padding: 7px 10px;"_s},
    {u"QLineEdit:focus, QComboBox:focus, QSpinBox:focus, QDoubleSpinBox:focus, QDateEdit:focus"_s,
     u"border: 1px solid $primary;"_s},
    {u"QComboBox QAbstractItemView"_s,
     u"background: $surface; selection-background-color: $hover; selection-color: $text; "
     u"border: 1px solid $border;"_s},
    {u"QPushButton"_s,
     u"background: $surface; border: 1px solid $border; border-radius: 8px; padding: 8px 14px;"_s},
    {u"QPushButton:hover"_s, u"background: $hover;"_s},
    {u"QPushButton#primary"_s,
     u"background: $primary; color: white; border: none; font-weight: 600;"_s},
    {u"QPushButton#primary:hover"_s, u"background: $primary;"_s},
    {u"QPushButton#danger"_s, u"color: #DC2626;"_s},
    {u"QTableView"_s,
     u"background: $surface; alternate-background-color: $alt; border: 1px solid $border; "
     u"border-radius: 10px; gridline-color: transparent; selection-background-color: $hover; "
     u"selection-color: $text;"_s},
    {u"QTableView::item"_s, u"padding: 6px;"_s},
    {u"QHeaderView::section"_s,
     u"background: $header; color: $muted; border: none; border-bottom: 1px solid $border; "
     u"padding: 9px; font-weight: 600;"_s},
    {u"QListWidget"_s, u"background: $surface; border: none;"_s},
    {u"QListWidget::item"_s, u"padding: 8px; border-bottom: 1px solid $border;"_s},
    {u"QScrollBar:vertical"_s, u"width: 10px; background: transparent;"_s},
    {u"QScrollBar::handle:vertical"_s,
     u"background: $border; border-radius: 5px; min-height: 30px;"_s},
    {u"QScrollBar::add-line, QScrollBar::sub-line"_s, u"height: 0; width: 0;"_s},
    {u"QMessageBox"_s, u"background: $surface;"_s},
};

QString simplified(const QString &text)
{
    return text.simplified();
}

// "sel { decls }" pieces of a sheet, white space collapsed.
QList<QPair<QString, QString>> parse(const QString &sheet)
{
    QList<QPair<QString, QString>> rules;
    for (const QString &piece : sheet.split(u'}', Qt::SkipEmptyParts)) {
        if (piece.trimmed().isEmpty())
            continue;
        const qsizetype brace = piece.indexOf(u'{');
        if (brace < 0)
            return {{u"unparsed"_s, piece}};
        rules.append({simplified(piece.left(brace)), simplified(piece.mid(brace + 1))});
    }
    return rules;
}

} // namespace

class TestTheme : public QObject
{
    Q_OBJECT

private slots:
    void palettes();
    void filled_sheet_data();
    void filled_sheet();
};

void TestTheme::palettes()
{
    QCOMPARE(qsizetype(LIGHT.size()), ROLES.size());
    for (qsizetype i = 0; i < ROLES.size(); ++i) {
        QCOMPARE(LIGHT[i].first.toString(), ROLES[i][0]);
        QCOMPARE(DARK[i].first.toString(), ROLES[i][0]);
        QCOMPARE(LIGHT[i].second.toString(), ROLES[i][1]);
        QCOMPARE(DARK[i].second.toString(), ROLES[i][2]);
    }
}

void TestTheme::filled_sheet_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("palette"); // 1 light, 2 dark

    QTest::newRow("light") << u"light"_s << 1;
    QTest::newRow("dark") << u"dark"_s << 2;
    QTest::newRow("unknown mode is light") << u"sepia"_s << 1;
    QTest::newRow("empty mode is light") << QString() << 1;
    QTest::newRow("mode is case-sensitive") << u"Dark"_s << 1;
}

void TestTheme::filled_sheet()
{
    QFETCH(QString, mode);
    QFETCH(int, palette);

    const QString sheet = stylesheet(mode);
    QVERIFY(!sheet.contains(u'$'));

    // Every role is used and filled with its own colour.
    for (const auto &role : ROLES) {
        QVERIFY2(QSS.contains(u'$' + role[0]), qPrintable(role[0]));
        QVERIFY2(sheet.contains(role[palette]), qPrintable(role[0]));
    }

    QList<QPair<QString, QString>> expected;
    for (auto [selector, declarations] : RULES) {
        // Longest role names first, so that none is taken for the start of another.
        QList<std::array<QString, 3>> roles = ROLES;
        std::sort(roles.begin(), roles.end(),
                  [](const auto &a, const auto &b) { return a[0].size() > b[0].size(); });
        for (const auto &role : roles)
            declarations.replace(u'$' + role[0], role[palette]);
        expected.append({selector, declarations});
    }
    const QList<QPair<QString, QString>> rules = parse(sheet);
    QCOMPARE(rules.size(), 29);
    for (qsizetype i = 0; i < rules.size(); ++i) {
        QCOMPARE(rules[i].first, expected[i].first);
        QCOMPARE(rules[i].second, expected[i].second);
    }
}

QTEST_MAIN(TestTheme)
#include "test_theme.moc"
