/*
 * Checks the theme's palettes and generated style sheet, mostly by drawing real widgets into an
 * image and counting pixels of exact colours. A hand-written colour table gives the expected
 * values, apart from the tables the theme itself exports. For a drawing test the path is: install
 * the sheet on the application, build the widget under a host, draw it, then look up the expected
 * colour in the pixel counts. The application's style sheet is state shared by the tests, so the
 * sheet goes in before widgets are built and is cleared after each run.
 */
#include "ui/theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFrame>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <QVBoxLayout>

#include <array>
#include <functional>
#include <map>
#include <memory>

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

// Any mode other than "dark" reads the light column, so "muted" gives #94A3B8 for "dark" and
// #6B7385 for "light". A role missing from the table is parsed as a colour itself, which lets a
// data row name "#DC2626" directly; a misspelt role therefore falls through to that parse too.
QColor role_colour(const QString &mode, const QString &role)
{
    for (const auto &r : ROLES) {
        if (r[0] == role)
            return QColor(r[mode == u"dark"_s ? 2 : 1]);
    }
    return QColor(role); // a fixed colour, written out
}

// Blocks of solid ink: the inside of each is drawn in the text colour exactly.
const QString INK = u"\u2588\u2588\u2588\u2588"_s;

// Pixels of each colour in a picture of the widget, drawn with the sheet in force.
std::map<QRgb, int> colours_of(QWidget *widget)
{
    // The widgets from the data rows are never shown, so polishing is asked for here to have the
    // sheet applied before the picture is taken.
    widget->ensurePolished();
    // RGB32 stores pixels as 0xffRRGGBB. Masking off the top byte leaves keys such as 0x2563EB for
    // #2563EB, the same form that pixels() looks up.
    const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y) & 0xFFFFFF];
    }
    return counts;
}

// Matches are exact: an anti-aliased edge pixel that blends two colours counts for neither, so
// callers ask for a minimum, not a full area. A colour that was never drawn gives 0.
int pixels(const std::map<QRgb, int> &counts, const QColor &colour)
{
    const auto it = counts.find(colour.rgb() & 0xFFFFFF);
    return it == counts.end() ? 0 : it->second;
}

using Build = std::function<QWidget *(QWidget *parent)>;

// A style that puts icons on dialog buttons.
class IconsStyle : public QProxyStyle
{
public:
    // Answers 1 for the one hint and passes the rest to the base style, so the file dialog test
    // can tell whether the sheet overrides a style that wants icons.
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *data) const override
    {
        if (hint == SH_DialogButtonBox_ButtonsHaveIcons)
            return 1;
        return QProxyStyle::styleHint(hint, option, widget, data);
    }
};

// Style sheets select by object name with "#name", so the name must be set before the widget is
// drawn. Returning the same widget lets calls nest inside sized().
QWidget *named(QWidget *widget, const QString &name)
{
    widget->setObjectName(name);
    return widget;
}

// The four rows have no cell text, so row colours appear as plain fills and the ink sits in the
// headings alone. With alternation on, rows 1 and 3 take the alternate colour; selection uses row
// 0, which is not one of them. The model is a child of the view and is deleted with it.
QWidget *table(QWidget *parent, bool select)
{
    auto *view = new QTableView(parent);
    auto *model = new QStandardItemModel(4, 2, view);
    model->setHorizontalHeaderLabels({INK, INK});
    view->setModel(model);
    view->setAlternatingRowColors(true);
    view->verticalHeader()->hide();
    view->resize(300, 200);
    if (select)
        view->selectRow(0);
    return view;
}

} // namespace

// Lets a test data column hold a Build. The macro has to stand outside the unnamed namespace and
// before the first use of the type in addColumn or QFETCH.
Q_DECLARE_METATYPE(Build)

class TestTheme : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QApplication::setLayoutDirection(Qt::RightToLeft); }
    // Qt Test calls this after each data row as well as after each plain test, so a sheet never
    // carries over into the next one.
    void cleanup() { qApp->setStyleSheet(QString()); }
    void palettes();
    void colours_reach_widgets_data();
    void colours_reach_widgets();
    void boxes_draw_their_arrows_data();
    void boxes_draw_their_arrows();
    void unknown_modes_are_light_data();
    void unknown_modes_are_light();
    void file_dialog_readable_data();
    void file_dialog_readable();
    void added_rules_follow_the_design();
};

void TestTheme::palettes()
{
    // A failed QCOMPARE returns from the test, so a table of another length stops here before the
    // loop indexes LIGHT out of range.
    QCOMPARE(qsizetype(LIGHT.size()), ROLES.size());
    for (qsizetype i = 0; i < ROLES.size(); ++i) {
        // Position matters as well as content: entry i must be the same role in all three tables.
        // Colours are compared as text, so "#ffffff" would not match "#FFFFFF".
        QCOMPARE(LIGHT[i].first.toString(), ROLES[i][0]);
        QCOMPARE(DARK[i].first.toString(), ROLES[i][0]);
        QCOMPARE(LIGHT[i].second.toString(), ROLES[i][1]);
        QCOMPARE(DARK[i].second.toString(), ROLES[i][2]);
    }
}

void TestTheme::colours_reach_widgets_data()
{
    QTest::addColumn<Build>("build");
    QTest::addColumn<QString>("role"); // a role, or a fixed colour
    QTest::addColumn<int>("least");    // pixels of that colour at least

    // Runs once per mode and adds the same set of rows each time. The builders are called later,
    // after this function has returned, so they capture by value; row() may capture by reference
    // because it is used at once.
    const auto rows = [](const QString &mode) {
        // The tag becomes, for example, "dark: sidebar", and colours_reach_widgets() takes the
        // mode back out of it. Keep the colon after the mode, and keep colons out of the mode.
        const auto row = [&](const char *what) {
            return &QTest::newRow(qPrintable(mode + u": "_s + QString::fromUtf8(what)));
        };
        // 200 by 80 is 16000 pixels, so a minimum of 10000 asks for well over half the widget
        // while leaving room for borders, rounded corners and text.
        const auto sized = [](QWidget *w) {
            w->resize(200, 80);
            return w;
        };
        *row("page background") << Build([=](QWidget *p) {
            return sized(named(new QWidget(p), u"page"_s));
        }) << u"bg"_s << 10000;
        *row("card background") << Build([=](QWidget *p) {
            return sized(named(new QFrame(p), u"card"_s));
        }) << u"surface"_s << 10000;
        *row("card border") << Build([=](QWidget *p) {
            // A one-pixel line round 200 by 80 is 2 × 200 + 2 × 78 = 556 pixels, so 300 still
            // passes when the corners are rounded or blended.
            return sized(named(new QFrame(p), u"card"_s));
        }) << u"border"_s << 300;
        *row("primary button") << Build([=](QWidget *p) {
            return sized(named(new QPushButton(u"x"_s, p), u"primary"_s));
        }) << u"primary"_s << 10000;
        *row("ordinary button") << Build([=](QWidget *p) {
            return sized(new QPushButton(u"x"_s, p));
        }) << u"surface"_s << 10000;
        *row("danger button text")
            << Build([=](QWidget *p) { return sized(named(new QPushButton(INK, p), u"danger"_s)); })
            << u"#DC2626"_s << 100;
        *row("label text") << Build([=](QWidget *p) { return sized(new QLabel(INK, p)); })
                           << u"text"_s << 100;
        *row("muted label text") << Build([=](QWidget *p) {
            return sized(named(new QLabel(INK, p), u"muted"_s));
        }) << u"muted"_s << 100;
        *row("sidebar") << Build([=](QWidget *p) {
            auto *bar = sized(named(new QWidget(p), u"sidebar"_s));
            // Has the style draw this widget's background, which is where the sheet's colour comes
            // from.
            bar->setAttribute(Qt::WA_StyledBackground);
            return bar;
        }) << u"#111827"_s
                        << 10000;
        *row("checked sidebar button") << Build([=](QWidget *p) {
            auto *bar = sized(named(new QWidget(p), u"sidebar"_s));
            auto *button = new QPushButton(u"x"_s, bar);
            // Must come before setChecked(), which does nothing on a button that is not checkable.
            button->setCheckable(true);
            button->setChecked(true);
            button->resize(200, 80);
            // The bar is returned, not the button: its picture includes the child, which covers it
            // fully at 200 by 80.
            return bar;
        }) << u"primary"_s << 10000;
        *row("input field") << Build([=](QWidget *p) { return sized(new QLineEdit(p)); })
                            << u"surface"_s << 10000;
        *row("table header background")
            << Build([=](QWidget *p) { return table(p, false); }) << u"header"_s << 2000;
        *row("table header text") << Build([=](QWidget *p) { return table(p, false); })
                                  << u"muted"_s << 100;
        *row("alternate table rows")
            << Build([=](QWidget *p) { return table(p, false); }) << u"alt"_s << 2000;
        *row("selected table row")
            << Build([=](QWidget *p) { return table(p, true); }) << u"hover"_s << 2000;
        const auto list = [](QWidget *p) {
            auto *view = new QListWidget(p);
            view->addItems({INK, INK});
            view->resize(200, 120);
            // Making the row current also selects it, which is the state both list rows measure.
            view->setCurrentRow(0);
            return view;
        };
        *row("selected list line") << Build(list) << u"hover"_s << 1000;
        *row("selected list line text") << Build(list) << u"text"_s << 100;
        *row("horizontal scroll bar handle") << Build([=](QWidget *p) {
            auto *bar = new QScrollBar(Qt::Horizontal, p);
            bar->setRange(0, 100);
            // The handle's share is page step over range plus page step: 50 / (100 + 50), a third
            // of the groove. On a bar 300 by 10 that is up to about 1000 pixels, against the 500
            // asked for.
            bar->setPageStep(50);
            bar->resize(300, 10);
            return bar;
        }) << u"border"_s << 500;
        const auto menu = [](QWidget *p) {
            auto *m = new QMenu(p);
            for (int i = 0; i < 3; ++i)
                m->addAction(INK);
            // The menu is never popped up, so it has to be given a size by hand.
            m->resize(200, m->sizeHint().height());
            return m;
        };
        *row("menu background") << Build(menu) << u"surface"_s << 4000;
        *row("menu text") << Build(menu) << u"text"_s << 100;
        *row("text field's right-click menu") << Build([=](QWidget *p) {
            auto *field = new QLineEdit(INK, p);
            QMenu *m = field->createStandardContextMenu();
            // Moves the menu to the host, which then deletes it. The flags are passed on because
            // setParent() with the parent alone would reset them, and the menu would lose its
            // popup window type.
            m->setParent(p, m->windowFlags());
            m->resize(m->sizeHint());
            return m;
        }) << u"surface"_s << 4000;
        *row("table heading past its last column") << Build([=](QWidget *p) {
            QWidget *view = table(p, false);
            view->resize(600, 200);
            // The cast holds because table() always builds a QTableView. Just the heading is
            // measured, and 12000 pixels across a width of 600 equals 20 full lines of it.
            return static_cast<QTableView *>(view)->horizontalHeader();
        }) << u"header"_s << 12000;
        *row("checked box") << Build([=](QWidget *p) {
            auto *box = new QCheckBox(u"x"_s, p);
            box->setChecked(true);
            box->resize(box->sizeHint());
            return box;
        }) << u"primary"_s << 120;
        *row("progress bar groove") << Build([=](QWidget *p) {
            auto *bar = new QProgressBar(p);
            // At 0 no chunk is drawn, so the groove is left uncovered.
            bar->setValue(0);
            return sized(bar);
        }) << u"bg"_s << 8000;
        *row("progress bar chunk") << Build([=](QWidget *p) {
            auto *bar = new QProgressBar(p);
            // 100 is the top of the default range, so the chunk fills the bar; hiding the text
            // keeps it from being drawn over the colour.
            bar->setValue(100);
            bar->setTextVisible(false);
            return sized(bar);
        }) << u"primary"_s << 8000;
        *row("disabled date box") << Build([=](QWidget *p) {
            auto *box = sized(new QDateEdit(p));
            box->setEnabled(false);
            return box;
        }) << u"bg"_s << 5000;
    };
    for (const QString &mode : {u"light"_s, u"dark"_s})
        rows(mode);
}

// Each palette colour reaches the widgets it is meant for, as drawn on the screen.
void TestTheme::colours_reach_widgets()
{
    QFETCH(Build, build);
    QFETCH(QString, role);
    QFETCH(int, least);

    // Everything before the first colon of the tag: "light: card border" gives "light".
    const QString mode = QString::fromUtf8(QTest::currentDataTag()).section(u':', 0, 0);
    qApp->setStyleSheet(stylesheet(mode));
    // Owns the widget under test and is never shown itself; colours_of() draws the widget without
    // a window on screen.
    QWidget host;
    QWidget *widget = build(&host);
    const int found = pixels(colours_of(widget), role_colour(mode, role));
    QVERIFY2(found >= least, qPrintable(u"%1 pixels of %2"_s.arg(found).arg(role)));
}

void TestTheme::boxes_draw_their_arrows_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("kind");
    for (const QString &mode : {u"light"_s, u"dark"_s}) {
        for (const QString &kind : {u"spin"_s, u"decimal"_s, u"combo"_s, u"date"_s, u"menu"_s})
            QTest::newRow(qPrintable(mode + u" "_s + kind)) << mode << kind;
    }
}

// Spin boxes show both arrows, combo and date boxes and buttons with a menu their drop-down
// arrow, in the muted colour, and no box draws black squares around them.
void TestTheme::boxes_draw_their_arrows()
{
    QFETCH(QString, mode);
    QFETCH(QString, kind);

    qApp->setStyleSheet(stylesheet(mode));
    QWidget host;
    // Set just for the two number boxes. It stays null for the date box, although that is a spin
    // box by class, because with a calendar popup it shows a single drop-down arrow.
    QAbstractSpinBox *spin = nullptr;
    QWidget *box = nullptr;
    if (kind == u"spin") {
        auto *b = new QSpinBox(&host);
        // 5 lies strictly between the limits, so both arrows start enabled. The decimal box gets
        // the same from its default range of 0 to 99.99.
        b->setRange(0, 10);
        b->setValue(5);
        box = spin = b;
    } else if (kind == u"decimal") {
        auto *b = new QDoubleSpinBox(&host);
        b->setValue(5);
        box = spin = b;
    } else if (kind == u"combo") {
        auto *b = new QComboBox(&host);
        b->addItems({u"a"_s, u"b"_s});
        box = b;
    } else if (kind == u"menu") {
        auto *b = new QPushButton(u"x"_s, &host);
        b->setMenu(new QMenu(b));
        box = b;
    } else {
        auto *b = new QDateEdit(&host);
        b->setCalendarPopup(true);
        box = b;
    }
    box->resize(200, 40);
    const QColor arrow = role_colour(mode, u"muted"_s);
    const std::map<QRgb, int> counts = colours_of(box);
    // Two arrows of 8 by 5, or one, drawn exactly in the colour inside their edges.
    QVERIFY2(pixels(counts, arrow) >= (spin ? 12 : 6),
             qPrintable(QString::number(pixels(counts, arrow))));
    // Neither theme's text colour is pure black (#1E2433 and #E5E9F2), so the letters and digits
    // in the box do not upset this count.
    QCOMPARE(pixels(counts, Qt::black), 0);

    if (spin) {
        // At its floor the down arrow fades to the border colour; the up arrow stays.
        spin->stepBy(-1000);
        // The step is clamped at the minimum, so 5 becomes 0 and stepping down is disabled. The
        // muted count must then drop, yet keep at least the 6 pixels asked of a single arrow.
        const std::map<QRgb, int> floor = colours_of(box);
        QVERIFY(pixels(floor, arrow) >= 6);
        QVERIFY(pixels(floor, arrow) < pixels(counts, arrow));
    }
}

void TestTheme::unknown_modes_are_light_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << u"light"_s << false;
    QTest::newRow("dark") << u"dark"_s << true;
    QTest::newRow("unknown mode") << u"sepia"_s << false;
    QTest::newRow("empty mode") << QString() << false;
    QTest::newRow("modes are case-sensitive") << u"Dark"_s << false;
}

// Compares whole sheets, so a mode that is not exactly "dark" must give the light sheet character
// for character.
void TestTheme::unknown_modes_are_light()
{
    QFETCH(QString, mode);
    QFETCH(bool, dark);

    const QString sheet = stylesheet(mode);
    QVERIFY(!sheet.contains(u'$'));
    QCOMPARE(sheet, stylesheet(dark ? u"dark"_s : u"light"_s));
    const Palette &palette = dark ? DARK : LIGHT;
    const Palette &other = dark ? LIGHT : DARK;
    for (std::size_t i = 0; i < palette.size(); ++i) {
        QVERIFY2(sheet.contains(palette[i].second), qPrintable(palette[i].first.toString()));
        // Works because the two palettes share no colour. A fixed colour written into the sheet
        // that equals one from the other palette would fail here too.
        QVERIFY2(!sheet.contains(other[i].second), qPrintable(other[i].first.toString()));
    }
}

void TestTheme::file_dialog_readable_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("light") << u"light"_s;
    QTest::newRow("dark") << u"dark"_s;
}

// The standard file dialog's places pane and file list are drawn on the surface colour, under
// the theme's text colour, and its buttons show their words without icons over them.
void TestTheme::file_dialog_readable()
{
    QFETCH(QString, mode);
    qApp->setStyleSheet(stylesheet(mode));
    QFileDialog dialog(nullptr, u"x"_s, QDir::tempPath());
    // A native dialog would be drawn by the platform and have no Qt child views to find, so this
    // is set before the dialog is shown.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.resize(700, 450);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // These are object names Qt gives to views inside its own dialog, not names set here; the null
    // check below reports one that cannot be found.
    for (const QString &name : {u"sidebar"_s, u"treeView"_s}) {
        auto *view = dialog.findChild<QAbstractItemView *>(name);
        QVERIFY2(view, qPrintable(name));
        // Draws the viewport alone, so frames, headings and scroll bars add nothing to the count.
        QVERIFY2(pixels(colours_of(view->viewport()), role_colour(mode, u"surface"_s)) > 2000,
                 qPrintable(name));
        QCOMPARE(view->palette().color(QPalette::Text), role_colour(mode, u"text"_s));
    }
    // Button boxes put no icons on their buttons, even under a style that would (as desktop
    // styles do, and the off-screen one does not).
    IconsStyle icons; // outlives the box, which does not own its style
    QDialogButtonBox box;
    box.setStyle(&icons); // wrapped by the sheet's own style
    // IconsStyle by itself would answer 1 here, so a 0 shows that the sheet's rule wins over the
    // style it wraps. The box is passed in so that rules for its class can apply.
    QCOMPARE(box.style()->styleHint(QStyle::SH_DialogButtonBox_ButtonsHaveIcons, nullptr, &box), 0);
}

// The sheet keeps its designed rules first, the last of them for message boxes; the rules
// added after them only reach sub-controls, disabled inputs and what the design left to the
// system (menus, a heading past its last column), so they change nothing it already settled.
void TestTheme::added_rules_follow_the_design()
{
    QStringList selectors;
    // Each piece runs up to a closing brace, and the text before its opening brace is the
    // selector: "QMenu { ... }" gives "QMenu". The blank tail after the last rule is dropped.
    for (const QString &piece : stylesheet(u"light"_s).split(u'}', Qt::SkipEmptyParts)) {
        if (!piece.trimmed().isEmpty())
            selectors.append(piece.section(u'{', 0, 0).simplified());
    }
    // Guards the fixed indexes below and requires at least one added rule. Designed rules take
    // places 0 to 28; adding or removing one there means changing 28 and 29 in this test together.
    QVERIFY(selectors.size() > 29);
    QCOMPARE(selectors.first(), u"QWidget"_s);
    QCOMPARE(selectors.at(28), u"QMessageBox"_s);
    for (qsizetype i = 29; i < selectors.size(); ++i) {
        // Grouped selectors are checked one by one, so a broad one cannot hide behind a narrow
        // one: "QSpinBox::up-button, QLabel" fails on "QLabel". The space after "QFileDialog"
        // admits rules for widgets inside the dialog but not for the dialog itself.
        for (QString selector : selectors[i].split(u',')) {
            selector = selector.trimmed();
            QVERIFY2(selector.contains(u"::"_s) || selector.contains(u":disabled"_s) ||
                         selector == u"QScrollBar:horizontal"_s ||
                         selector.startsWith(u"QFileDialog "_s) ||
                         selector == u"QDialogButtonBox"_s || selector == u"QMenu"_s ||
                         selector == u"QHeaderView"_s || selector == u"QProgressBar"_s,
                     qPrintable(selector));
        }
    }
}

// Creates the QApplication that widgets need, then runs the private slots. The moc output is
// included below because the Q_OBJECT class is declared in a source file, not a header.
QTEST_MAIN(TestTheme)
#include "test_theme.moc"
