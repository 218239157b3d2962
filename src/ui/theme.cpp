#include "ui/theme.h"

using namespace Qt::StringLiterals;

const Palette LIGHT = {{
    {u"bg", u"#F4F6FA"},
    {u"surface", u"#FFFFFF"},
    {u"text", u"#1E2433"},
    {u"muted", u"#6B7385"},
    {u"border", u"#E3E7EF"},
    {u"primary", u"#2563EB"},
    {u"hover", u"#EAF0FF"},
    {u"header", u"#F0F3F9"},
    {u"alt", u"#F8FAFD"},
}};

const Palette DARK = {{
    {u"bg", u"#0F172A"},
    {u"surface", u"#1E293B"},
    {u"text", u"#E5E9F2"},
    {u"muted", u"#94A3B8"},
    {u"border", u"#334155"},
    {u"primary", u"#3B82F6"},
    {u"hover", u"#1E3A5F"},
    {u"header", u"#273449"},
    {u"alt", u"#223047"},
}};

// One rule a line. Colours that stay the same in both themes (the sidebar, white text on
// primary buttons, the danger red) are written out; everything else is a role. The 29 rules
// of the program's look come first, as they were designed; the rules after them draw what a
// style sheet otherwise leaves to chance once a box has a border of its own: the spin boxes'
// arrows, the combo and date boxes' drop-down arrow (small triangles in the muted colour, the
// border colour when they can do nothing; one picture per colour under :/arrows/, named by
// the colour), disabled inputs, the selected line of a list (which would otherwise take the
// system's highlighted text colour on the light hover colour and vanish), the horizontal
// scroll bar as the vertical one (a narrow window scrolls the table sideways); and the standard
// file dialog, whose places pane is named "sidebar" like the window's and whose file list would
// otherwise keep the system's white under the dark theme's light text, and whose buttons' icons
// would cover their Arabic text. Menus (the print button's, a text field's right-click menu),
// the part of a table's heading past its last column and the check box's mark would likewise
// keep the system's white or draw the mark in the text colour on it: they take the roles too,
// the mark white on the primary colour. The progress bar of long work would keep the
// system's white groove under the dark theme's light text.
const QString QSS = uR"(QWidget { color: $text; font-size: 13px; }
QMainWindow, #page, QDialog { background: $bg; }
#pageTitle { font-size: 22px; font-weight: 700; }
#muted { color: $muted; }
#sidebar { background: #111827; }
#sidebar QLabel { color: #F8FAFC; }
#sidebar QPushButton { background: transparent; color: #CBD5E1; border: none; border-radius: 10px; padding: 11px 14px; text-align: right; font-size: 14px; }
#sidebar QPushButton:hover { background: #1F2937; }
#sidebar QPushButton:checked { background: $primary; color: white; }
#card { background: $surface; border: 1px solid $border; border-radius: 14px; }
#cardValue { font-size: 26px; font-weight: 700; }
#panelTitle { font-size: 15px; font-weight: 600; }
QLineEdit, QComboBox, QSpinBox, QDoubleSpinBox, QDateEdit { background: $surface; border: 1px solid $border; border-radius: 8px; padding: 7px 10px; }
QLineEdit:focus, QComboBox:focus, QSpinBox:focus, QDoubleSpinBox:focus, QDateEdit:focus { border: 1px solid $primary; }
QComboBox QAbstractItemView { background: $surface; selection-background-color: $hover; selection-color: $text; border: 1px solid $border; }
QPushButton { background: $surface; border: 1px solid $border; border-radius: 8px; padding: 8px 14px; }
QPushButton:hover { background: $hover; }
QPushButton#primary { background: $primary; color: white; border: none; font-weight: 600; }
QPushButton#primary:hover { background: $primary; }
QPushButton#danger { color: #DC2626; }
QTableView { background: $surface; alternate-background-color: $alt; border: 1px solid $border; border-radius: 10px; gridline-color: transparent; selection-background-color: $hover; selection-color: $text; }
QTableView::item { padding: 6px; }
QHeaderView::section { background: $header; color: $muted; border: none; border-bottom: 1px solid $border; padding: 9px; font-weight: 600; }
QListWidget { background: $surface; border: none; }
QListWidget::item { padding: 8px; border-bottom: 1px solid $border; }
QScrollBar:vertical { width: 10px; background: transparent; }
QScrollBar::handle:vertical { background: $border; border-radius: 5px; min-height: 30px; }
QScrollBar::add-line, QScrollBar::sub-line { height: 0; width: 0; }
QMessageBox { background: $surface; }
QSpinBox::up-button, QDoubleSpinBox::up-button, QSpinBox::down-button, QDoubleSpinBox::down-button { subcontrol-origin: border; width: 22px; border: none; background: transparent; }
QSpinBox::up-button, QDoubleSpinBox::up-button { subcontrol-position: top right; }
QSpinBox::down-button, QDoubleSpinBox::down-button { subcontrol-position: bottom right; }
QSpinBox::up-button:hover, QDoubleSpinBox::up-button:hover, QSpinBox::down-button:hover, QDoubleSpinBox::down-button:hover { background: $hover; }
QSpinBox::up-arrow, QDoubleSpinBox::up-arrow { image: url(:/arrows/up-$muted.svg); width: 8px; height: 5px; }
QSpinBox::down-arrow, QDoubleSpinBox::down-arrow, QComboBox::down-arrow, QDateEdit::down-arrow { image: url(:/arrows/down-$muted.svg); width: 8px; height: 5px; }
QSpinBox::up-arrow:disabled, QDoubleSpinBox::up-arrow:disabled, QSpinBox::up-arrow:off, QDoubleSpinBox::up-arrow:off { image: url(:/arrows/up-$border.svg); }
QSpinBox::down-arrow:disabled, QDoubleSpinBox::down-arrow:disabled, QSpinBox::down-arrow:off, QDoubleSpinBox::down-arrow:off, QComboBox::down-arrow:disabled, QDateEdit::down-arrow:disabled { image: url(:/arrows/down-$border.svg); }
QComboBox::drop-down, QDateEdit::drop-down { subcontrol-origin: border; subcontrol-position: center right; width: 24px; border: none; background: transparent; }
QLineEdit:disabled, QComboBox:disabled, QSpinBox:disabled, QDoubleSpinBox:disabled, QDateEdit:disabled { background: $bg; color: $muted; }
QListWidget::item:selected { background: $hover; color: $text; }
QPushButton::menu-indicator { image: url(:/arrows/down-$muted.svg); subcontrol-origin: border; subcontrol-position: center right; width: 8px; height: 5px; margin: 0 6px; }
QScrollBar:horizontal { height: 10px; background: transparent; }
QScrollBar::handle:horizontal { background: $border; border-radius: 5px; min-width: 30px; }
QFileDialog #sidebar, QFileDialog QTreeView, QFileDialog QListView { background: $surface; alternate-background-color: $alt; selection-background-color: $hover; selection-color: $text; }
QFileDialog QHeaderView { background: $header; }
QDialogButtonBox { dialogbuttonbox-buttons-have-icons: 0; }
QMenu { background: $surface; border: 1px solid $border; padding: 4px 0; }
QMenu::item { background: transparent; padding: 6px 14px; }
QMenu::item:selected { background: $hover; color: $text; }
QMenu::item:disabled { color: $muted; }
QMenu::separator { height: 1px; background: $border; margin: 4px 8px; }
QHeaderView { background: $header; border: none; }
QTableCornerButton::section { background: $header; border: none; }
QCheckBox::indicator { width: 14px; height: 14px; border: 1px solid $muted; border-radius: 4px; background: $surface; }
QCheckBox::indicator:checked { background: $primary; border: 1px solid $primary; image: url(:/arrows/check.svg); }
QCheckBox::indicator:disabled { background: $bg; border: 1px solid $border; }
QProgressBar { background: $bg; border: 1px solid $border; border-radius: 6px; color: $text; text-align: center; min-height: 18px; }
QProgressBar::chunk { background: $primary; border-radius: 5px; }
)"_s;

namespace {

QStringView colour_of(const Palette &palette, QStringView role)
{
    for (const auto &[name, colour] : palette) {
        if (name == role)
            return colour;
    }
    return {};
}

} // namespace

QString stylesheet(const QString &mode)
{
    const Palette &palette = mode == u"dark"_s ? DARK : LIGHT;
    // A placeholder is '$' and the role's letters; scanning them (rather than replacing
    // role by role) keeps a role that begins another role's name from clobbering it.
    QString sheet;
    sheet.reserve(QSS.size() + QSS.size() / 4);
    qsizetype i = 0;
    while (i < QSS.size()) {
        const QChar c = QSS.at(i);
        if (c != u'$') {
            sheet.append(c);
            ++i;
            continue;
        }
        qsizetype end = i + 1;
        while (end < QSS.size() && QSS.at(end).isLetter())
            ++end;
        const QStringView role = QStringView(QSS).sliced(i + 1, end - i - 1);
        const QStringView colour = colour_of(palette, role);
        Q_ASSERT_X(!colour.isEmpty(), "stylesheet", "unknown colour role");
        sheet.append(colour);
        i = end;
    }
    return sheet;
}
