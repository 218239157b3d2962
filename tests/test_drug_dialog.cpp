/*
 * Drives the drug dialog from outside as a user would. Each test builds a DrugDialog, blank or
 * from a DrugRecord, finds its widgets by object name, changes them through setters or key events,
 * and then checks values(), the dialog result, the warnings and the note labels. Much of it turns
 * on stored values that a box cannot show: they must come back unchanged until the user edits that
 * field. A warning is a modal box that blocks the code raising it, so the closure that reads and
 * closes it has to be queued on a timer before the click or key press.
 */
#include "ui/drug_dialog.h"
#include "ui/theme.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QSpinBox>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <limits>

using namespace Qt::StringLiterals;

// QTest keeps its data cells by metatype, so DrugRecord has to be known to that system for
// addColumn and QFETCH to carry whole records.
Q_DECLARE_METATYPE(DrugRecord)

namespace {

// Raw pointers into one dialog, which owns the widgets; a Form must not be used after its dialog
// is gone. form_of fills it by position, and cost and price share a type, so swapping two such
// members would still compile and test the wrong box.
struct Form
{
    QLineEdit *name;
    QSpinBox *qty;
    QDoubleSpinBox *cost;
    QDoubleSpinBox *price;
    QCheckBox *has_expiry;
    QDateEdit *expiry;
    QLineEdit *batch;
    QPushButton *save;
    QPushButton *cancel;
};

// Finds the widgets by object name, Save under the name "primary" and Cancel through its standard
// role in the button box. findChild gives null for a name it does not find, so renaming a widget
// in the dialog means renaming it here too.
Form form_of(QDialog &dialog)
{
    auto *buttons = dialog.findChild<QDialogButtonBox *>();
    return {dialog.findChild<QLineEdit *>(u"nameEdit"_s),
            dialog.findChild<QSpinBox *>(u"qtyBox"_s),
            dialog.findChild<QDoubleSpinBox *>(u"costBox"_s),
            dialog.findChild<QDoubleSpinBox *>(u"priceBox"_s),
            dialog.findChild<QCheckBox *>(u"hasExpiry"_s),
            dialog.findChild<QDateEdit *>(u"expiryEdit"_s),
            dialog.findChild<QLineEdit *>(u"batchEdit"_s),
            dialog.findChild<QPushButton *>(u"primary"_s),
            buttons ? buttons->button(QDialogButtonBox::Cancel) : nullptr};
}

// Stands for stored prices that no box can show, with either sign.
constexpr double INF = std::numeric_limits<double>::infinity();

// Types a text key by key, Arabic letters and digits included (keyClicks takes Latin-1 only).
void type(QWidget *widget, const QString &text)
{
    // The line edit inserts the text of the event, so the character needs no key code of its own.
    for (QChar c : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

} // namespace

// QTest runs each private slot as a test and feeds a slot from the one with the same name plus
// _data, once a row. Each test builds its own dialog, so no widget state passes between them.
class TestDrugDialog : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the first test, so every dialog here is built right to left.
    void initTestCase() { QApplication::setLayoutDirection(Qt::RightToLeft); }
    void layout_data();
    void layout();
    void blank_name_warns_and_keeps_typing();
    void typed_values_data();
    void typed_values();
    void arabic_digits_typed_data();
    void arabic_digits_typed();
    void filled_from_row_data();
    void filled_from_row();
    void changed_field_takes_the_box();
    void refused_texts_data();
    void refused_texts();
    void typed_numbers_data();
    void typed_numbers();
    void refused_text_outlives_focus_data();
    void refused_text_outlives_focus();
    void enter_keeps_stored_value_data();
    void enter_keeps_stored_value();
    void cancel_rejects();
    void calendar_in_arabic_and_whole_data();
    void calendar_in_arabic_and_whole();
};

void TestDrugDialog::layout_data()
{
    QTest::addColumn<bool>("edit");
    QTest::addColumn<QString>("title");
    QTest::newRow("add") << false << u"إضافة دواء"_s;
    QTest::newRow("edit") << true << u"تعديل دواء"_s;
}

// Checks the form row by row, then the limits of the boxes, the defaults of a new record and the
// tie between the check box and the date.
void TestDrugDialog::layout()
{
    QFETCH(bool, edit);
    QFETCH(QString, title);

    // Left empty, the optional makes the dialog one for adding; with a record it is one for
    // editing.
    std::optional<DrugRecord> row;
    if (edit)
        row = DrugRecord{u"x"_s, 1, 1, 1, make_timestamp(QDate(2030, 1, 2)), u"b"_s};
    DrugDialog dialog(nullptr, row);
    const Form f = form_of(dialog);
    QCOMPARE(dialog.windowTitle(), title);
    QCOMPARE(dialog.minimumWidth(), 380);

    auto *form = dialog.findChild<QFormLayout *>();
    QVERIFY(form);
    const QStringList labels = {u"اسم الدواء"_s, u"الكمية"_s,          u"سعر التكلفة"_s,
                                u"سعر البيع"_s,  u"له تاريخ انتهاء"_s, u"رقم التشغيلة"_s};
    // In step with labels, index by index. The check box is missing here because it serves as the
    // label of the expiry row.
    const QList<QWidget *> fields = {f.name, f.qty, f.cost, f.price, f.expiry, f.batch};
    // The six labelled rows in order; between them the notes of the number and date boxes,
    // hidden while a filled form has nothing to say.
    int field = 0;
    // field counts the labelled rows already passed, so a note belongs to fields[field - 1]. After
    // the name and quantity rows field is 2, and a note found next must carry the object name of
    // fields[1], the quantity box.
    for (int r = 0; r < form->rowCount(); ++r) {
        QWidget *widget = form->itemAt(r, QFormLayout::FieldRole)->widget();
        if (widget->property("note_of").isValid()) {
            QVERIFY(!form->isRowVisible(r));
            QCOMPARE(widget->property("note_of").toString(), fields[field - 1]->objectName());
            continue;
        }
        // The label is a QLabel on every row but expiry, where it is the check box; qobject_cast
        // gives null for the wrong one of the two.
        QWidget *label = form->itemAt(r, QFormLayout::LabelRole)->widget();
        const QString text = qobject_cast<QLabel *>(label)
                                 ? qobject_cast<QLabel *>(label)->text()
                                 : qobject_cast<QCheckBox *>(label)->text();
        QCOMPARE(text, labels[field]);
        QCOMPARE(widget, fields[field]);
        ++field;
    }
    // Without this count, a form that had lost its last rows would pass the loop unnoticed.
    QCOMPARE(field, 6);
    QCOMPARE(form->labelForField(f.expiry), f.has_expiry);

    QCOMPARE(f.save->text(), u"حفظ"_s);
    QCOMPARE(f.cancel->text(), u"إلغاء"_s);
    QCOMPARE(f.qty->minimum(), 0);
    // A stored quantity outside 0 to 10,000,000 cannot be shown by the box; filled_from_row covers
    // what happens to it.
    QCOMPARE(f.qty->maximum(), 10'000'000);
    for (QDoubleSpinBox *box : {f.cost, f.price}) {
        QCOMPARE(box->decimals(), 2);
        QCOMPARE(box->minimum(), 0.0);
        QCOMPARE(box->maximum(), 1e9);
    }
    QVERIFY(f.expiry->calendarPopup());
    QCOMPARE(f.expiry->displayFormat(), u"yyyy-MM-dd"_s);
    // Only a new record has these defaults: an expiry one year from today, switched on, with an
    // empty name and a quantity of 0.
    if (!edit) {
        QCOMPARE(f.expiry->date(), QDate::currentDate().addYears(1));
        QVERIFY(f.has_expiry->isChecked());
        QVERIFY(f.expiry->isEnabled());
        QCOMPARE(f.name->text(), QString());
        QCOMPARE(f.qty->value(), 0);
    }
    // The date edit follows the check box both ways.
    f.has_expiry->setChecked(false);
    QVERIFY(!f.expiry->isEnabled());
    f.has_expiry->setChecked(true);
    QVERIFY(f.expiry->isEnabled());
}

// A name of nothing but white space is refused with a warning, and everything typed stays as it
// was, so the user can correct the name and save from the same dialog.
void TestDrugDialog::blank_name_warns_and_keeps_typing()
{
    DrugDialog dialog;
    dialog.show();
    const Form f = form_of(dialog);
    // The no-break space U+00A0 counts as blank too, along with the plain spaces and the tab.
    f.name->setText(u" \t\u00A0 "_s);
    f.qty->setValue(7);
    f.batch->setText(u"B-7"_s);

    QString title, text;
    // Queued before the click, because the click does not return while the message box is open.
    // The timer fires inside the box's own event loop, reads it and closes it, which lets
    // mouseClick return.
    QTimer::singleShot(0, &dialog, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            title = box->windowTitle();
            text = box->text();
            box->close();
        }
    });
    QTest::mouseClick(f.save, Qt::LeftButton);

    QCOMPARE(title, u"تنبيه"_s);
    QCOMPARE(text, u"اسم الدواء مطلوب."_s);
    QVERIFY(dialog.isVisible());
    // An unfinished dialog reports Rejected as well, so it takes the visibility check beside this
    // one to tell "still open" from "cancelled".
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QCOMPARE(f.name->text(), u" \t\u00A0 "_s);
    QCOMPARE(f.qty->value(), 7);
    QCOMPARE(f.batch->text(), u"B-7"_s);

    // The earlier refusal must leave nothing behind: with a real name the same dialog accepts and
    // closes.
    f.name->setText(u"Aspirin"_s);
    QTest::mouseClick(f.save, Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QVERIFY(!dialog.isVisible());
}

void TestDrugDialog::typed_values_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("batch");
    QTest::addColumn<bool>("has_expiry");
    QTest::addColumn<DrugRecord>("expected");

    // The same day that typed_values sets in the date box; the two have to change together. It is
    // a leap day, so a date rebuilt wrongly would show.
    const QDate day(2028, 2, 29);
    // The spaces and the tab around the texts go, but the batch stays text: "12.0" must not turn
    // into 12.
    QTest::newRow("trimmed texts, dated")
        << u"  Aspirin "_s << u" 12.0\t"_s << true
        << DrugRecord{u"Aspirin"_s, 25, 3.5, 4.25, make_timestamp(day), u"12.0"_s};
    QTest::newRow("no expiry") << u"Zinc"_s << u""_s << false
                               << DrugRecord{u"Zinc"_s, 25, 3.5, 4.25, std::nullopt, u""_s};
}

// Numbers and dates typed with Arabic-Indic digits and the Arabic signs are what they say.
void TestDrugDialog::arabic_digits_typed_data()
{
    QTest::addColumn<QString>("qty");
    QTest::addColumn<QString>("money");
    // Each row spells 31 May 2027 in its own digits, since the test compares with that one date.
    QTest::addColumn<QString>("date");
    QTest::addColumn<qint64>("qty_value");
    QTest::addColumn<double>("money_value");
    QTest::newRow("Arabic-Indic") << u"١٢٠٠"_s << u"٢٫٥"_s << u"٢٠٢٧-٠٥-٣١"_s << qint64(1200)
                                  << 2.5;
    QTest::newRow("Eastern Arabic-Indic")
        << u"۳۴"_s << u"۱۰٫۲۵"_s << u"۲۰۲۷-۰۵-۳۱"_s << qint64(34) << 10.25;
    QTest::newRow("Western") << u"7"_s << u"1.5"_s << u"2027-05-31"_s << qint64(7) << 1.5;
}

// Types into the quantity, cost and date boxes of a visible dialog and reads back what each
// understood.
void TestDrugDialog::arabic_digits_typed()
{
    QFETCH(QString, qty);
    QFETCH(QString, money);
    QFETCH(QString, date);
    QFETCH(qint64, qty_value);
    QFETCH(double, money_value);
    DrugDialog dialog;
    dialog.show();
    const Form f = form_of(dialog);
    // Hides the type() above within this test: this one also empties the box first and has the
    // text read at the end.
    const auto type = [](QAbstractSpinBox *box, const QString &text) {
        box->setFocus();
        box->selectAll();
        // Without this the new digits would join the number already in the box.
        QTest::keyClick(box, Qt::Key_Delete);
        // One key event a character, as a keyboard types them (keyClicks knows only Latin-1).
        for (QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(box, &press);
        }
        // Makes the box turn its text into a value now, without waiting for Enter or a loss of
        // focus.
        box->interpretText();
    };
    type(f.qty, qty);
    type(f.cost, money);
    type(f.expiry, date);
    QCOMPARE(f.qty->value(), int(qty_value));
    QCOMPARE(f.cost->value(), money_value);
    QCOMPARE(f.expiry->date(), QDate(2027, 5, 31));
}

// Fills the form through setters and reads values() without showing or saving the dialog, so
// values() has to work straight from the widgets.
void TestDrugDialog::typed_values()
{
    QFETCH(QString, name);
    QFETCH(QString, batch);
    QFETCH(bool, has_expiry);
    QFETCH(DrugRecord, expected);

    DrugDialog dialog;
    const Form f = form_of(dialog);
    f.name->setText(name);
    f.qty->setValue(25);
    f.cost->setValue(3.5);
    f.price->setValue(4.25);
    // The date is set even for the row without expiry, so the missing expiry expected there can
    // come only from the unticked check box.
    f.expiry->setDate(QDate(2028, 2, 29));
    f.has_expiry->setChecked(has_expiry);
    f.batch->setText(batch);
    QCOMPARE(dialog.values(), expected);
}

// Each row gives the stored record, what values() must return when nobody touches the form, and
// the boxes whose note is showing. The names in notes follow the order in which the dialog's
// labels are found.
void TestDrugDialog::filled_from_row_data()
{
    QTest::addColumn<DrugRecord>("row");
    QTest::addColumn<DrugRecord>("saved");
    QTest::addColumn<QStringList>("notes"); // the boxes whose note says a value is kept

    // The box can show this day, so its date is what gets saved: 12:30 becomes midnight, and no
    // note appears.
    const Timestamp noon = make_timestamp(QDate(2027, 5, 31), QTime(12, 30));
    const Timestamp midnight = make_timestamp(QDate(2027, 5, 31));
    QTest::newRow("in range, time of day dropped")
        << DrugRecord{u"Panadol"_s, 12, 1.5, 2.25, noon, u"7.0"_s}
        << DrugRecord{u"Panadol"_s, 12, 1.5, 2.25, midnight, u"7.0"_s} << QStringList{};
    // A QDateEdit starts in September 1752 unless told otherwise. No note is expected for the year
    // 1500, so the box itself has to reach that far back.
    const Timestamp old_date = make_timestamp(QDate(1500, 1, 1));
    QTest::newRow("expiry before the calendar reform shown")
        << DrugRecord{u"Old"_s, 1, 0, 0, old_date, u""_s}
        << DrugRecord{u"Old"_s, 1, 0, 0, old_date, u""_s} << QStringList{};
    // The box cannot show the year 50, so the stored expiry comes back whole, its 8:00 included,
    // unlike the noon above.
    const Timestamp ancient = make_timestamp(QDate(50, 3, 1), QTime(8, 0));
    QTest::newRow("expiry before year 100 kept whole")
        << DrugRecord{u"a"_s, 1, 0, 0, ancient, u""_s}
        << DrugRecord{u"a"_s, 1, 0, 0, ancient, u""_s} << QStringList{u"expiryEdit"_s};
    // -7 and -2.5 lie below the minimum of 0, so both boxes have a note; the cost of 1 fits and
    // has none.
    QTest::newRow("negative quantity and price kept")
        << DrugRecord{u"a"_s, -7, 1, -2.5, std::nullopt, u""_s}
        << DrugRecord{u"a"_s, -7, 1, -2.5, std::nullopt, u""_s}
        << QStringList{u"qtyBox"_s, u"priceBox"_s};
    // A QSpinBox holds an int, which ends at 2,147,483,647, so this quantity would be spoilt by
    // passing through the box; both prices lie above the 1e9 limit.
    QTest::newRow("beyond 32 bits and too dear kept")
        << DrugRecord{u"a"_s, 1'000'000'000'000, 1e308, INF, std::nullopt, u""_s}
        << DrugRecord{u"a"_s, 1'000'000'000'000, 1e308, INF, std::nullopt, u""_s}
        << QStringList{u"qtyBox"_s, u"costBox"_s, u"priceBox"_s};
    // This number has no positive counterpart in 64 bits, so code that negates it or narrows it to
    // int would lose it.
    QTest::newRow("most negative quantity kept")
        << DrugRecord{u"a"_s, std::numeric_limits<qint64>::min(), -INF, 0, std::nullopt, u""_s}
        << DrugRecord{u"a"_s, std::numeric_limits<qint64>::min(), -INF, 0, std::nullopt, u""_s}
        << QStringList{u"qtyBox"_s, u"costBox"_s};
    // The quantity is exactly the maximum and 1234.5 needs only one decimal, so neither has a
    // note. The cost 12.345 would lose its third decimal in the box, so the stored one is kept.
    QTest::newRow("finer than two decimals kept")
        << DrugRecord{u"a"_s, 10'000'000, 12.345, 1234.5, std::nullopt, u""_s}
        << DrugRecord{u"a"_s, 10'000'000, 12.345, 1234.5, std::nullopt, u""_s}
        << QStringList{u"costBox"_s};
}

// Opens the dialog on a stored record, touches nothing, and checks both what would be saved and
// which notes are showing.
void TestDrugDialog::filled_from_row()
{
    QFETCH(DrugRecord, row);
    QFETCH(DrugRecord, saved);
    QFETCH(QStringList, notes);

    DrugDialog dialog(nullptr, row);
    const Form f = form_of(dialog);
    QCOMPARE(f.has_expiry->isChecked(), row.expiry.has_value());
    QCOMPARE(f.expiry->isEnabled(), row.expiry.has_value());
    // With no stored expiry the disabled date box holds the same default as a new record, ready
    // for the user to tick the check box.
    if (!row.expiry)
        QCOMPARE(f.expiry->date(), QDate::currentDate().addYears(1));
    // A save that changed nothing keeps what was stored.
    QCOMPARE(dialog.values(), saved);
    QStringList noted;
    for (QLabel *note : dialog.findChildren<QLabel *>()) {
        // This dialog is never shown, so isVisible() would be false for every label; isHidden()
        // tells whether the note itself was hidden.
        if (note->property("note_of").isValid() && !note->isHidden()) {
            noted.append(note->property("note_of").toString());
            // The words looked for say that the value stays as it is.
            QVERIFY2(note->text().contains(u"تبقى كما هي"_s), qPrintable(note->text()));
        }
    }
    QCOMPARE(noted, notes);
}

// A field the user changes takes the box's value; the fields left alone keep theirs.
void TestDrugDialog::changed_field_takes_the_box()
{
    const Timestamp ancient = make_timestamp(QDate(50, 3, 1));
    // All four values lie outside what their boxes can show, so each starts as a kept value; the
    // cost is the one left alone.
    DrugDialog dialog(nullptr, DrugRecord{u"a"_s, -7, 1e308, -1.0, ancient, u""_s});
    dialog.show();
    const Form f = form_of(dialog);
    f.qty->setFocus();
    // Selects the whole text so that the typed digit replaces it. Typing 0 counts as a change, so
    // 0 must be saved and not the stored -7.
    QTest::keyClick(f.qty, Qt::Key_A, Qt::ControlModifier);
    type(f.qty, u"0"_s);
    // The step starts from the 0 the box shows, not from the stored -1, hence the 1.0 expected
    // below.
    f.price->stepUp();
    f.expiry->setDate(QDate(2030, 1, 1));
    const DrugRecord r = dialog.values();
    QCOMPARE(r.qty, 0);
    QCOMPARE(r.cost, 1e308);
    QCOMPARE(r.price, 1.0);
    QCOMPARE(r.expiry, make_timestamp(QDate(2030, 1, 1)));
    // The notes of the changed fields must have gone, and only that of the untouched cost remains.
    // Labels that are not notes have no such property and give an empty string.
    for (QLabel *note : dialog.findChildren<QLabel *>()) {
        const QString of = note->property("note_of").toString();
        if (!of.isEmpty())
            QCOMPARE(note->isHidden(), of != u"costBox"_s);
    }
}

namespace {

// Runs `act` and gives the text of the warning it raised, empty when there was none.
template <typename Act> QString warning_on(QDialog &dialog, Act act)
{
    QString text;
    // Has to be queued before act(), which returns only once the message box is closed. With no
    // box open the cast gives null and text stays empty.
    QTimer::singleShot(0, &dialog, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            // A box with another title is closed as well, so the test cannot hang on it, but its
            // text is not passed on.
            if (box->windowTitle() == u"تنبيه"_s)
                text = box->text();
            box->close();
        }
    });
    act();
    return text;
}

// Clicks save and gives the text of the warning it raised, empty when there was none.
QString warning_on_save(QDialog &dialog, QPushButton *save)
{
    return warning_on(dialog, [save] { QTest::mouseClick(save, Qt::LeftButton); });
}

// The dialog shown as the active window, so that focus moves as it does for a user.
bool shown_active(QDialog &dialog)
{
    dialog.show();
    // Only a widget in the active window can have the keyboard focus. The wait below gives false
    // when the window does not become active in time, so callers check the result.
    QApplication::setActiveWindow(&dialog);
    return QTest::qWaitForWindowActive(&dialog);
}

// The focus given to a widget of the dialog, the active window again after a message box.
bool focused(QDialog &dialog, QWidget *widget)
{
    // A closed message box may leave the dialog inactive, and then setFocus alone would not make
    // hasFocus() true.
    QApplication::setActiveWindow(&dialog);
    widget->setFocus();
    return QTest::qWaitFor([widget] { return widget->hasFocus(); });
}

// The value a record holds for the box of that name.
double value_of(const DrugRecord &r, const QString &box)
{
    // Any name other than the first two gives the price. The quantity becomes a double so that one
    // column type serves all three boxes.
    return box == u"qtyBox"_s ? double(r.qty) : box == u"costBox"_s ? r.cost : r.price;
}

} // namespace

// An empty warning marks a row that must be saved; the others give a part of the text the refusal
// must show.
void TestDrugDialog::refused_texts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("batch");
    QTest::addColumn<QString>("warning"); // a part of it

    // The string literal keeps its full length, so the NUL does not end the name: it has eight
    // characters with the NUL in fourth place.
    QTest::newRow("NUL in the name") << u"Asp\u0000irin"_s << u""_s << u"رمز تحكم"_s;
    QTest::newRow("bell in the name") << u"Asp\u0007irin"_s << u""_s << u"رمز تحكم"_s;
    // A tab inside the text is refused, while tabs around it are trimmed away, as the last row
    // shows.
    QTest::newRow("tab inside the batch") << u"Aspirin"_s << u"B\t7"_s << u"رقم التشغيلة"_s;
    // One character over the limit; the next row, at exactly 32767, must be accepted.
    QTest::newRow("name too long") << QString(32768, u'x') << u""_s << u"32767"_s;
    QTest::newRow("longest name taken") << QString(32767, u'x') << u""_s << QString();
    QTest::newRow("surrounding tabs are trimmed") << u"\tAspirin\t"_s << u" B7\t"_s << QString();
}

void TestDrugDialog::refused_texts()
{
    QFETCH(QString, name);
    QFETCH(QString, batch);
    QFETCH(QString, warning);

    DrugDialog dialog;
    dialog.show();
    const Form f = form_of(dialog);
    f.name->setText(name);
    f.batch->setText(batch);
    const QString shown = warning_on_save(dialog, f.save);
    if (warning.isEmpty()) {
        QCOMPARE(shown, QString());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    } else {
        QVERIFY2(shown.contains(warning), qPrintable(shown));
        QVERIFY(dialog.isVisible());
        // A refused name stays as typed. QLineEdit cuts at 32767 characters by default, so the
        // name of 32768 comes back whole only if the field allows more than that.
        QCOMPARE(f.name->text(), name);
    }
}

void TestDrugDialog::typed_numbers_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("refused"); // with a warning, the box keeping the value it last took

    // Under an English locale the Arabic digits of both kinds and the Arabic decimal sign still
    // count as numbers.
    QTest::newRow("Arabic-Indic digits") << u"en_US"_s << u"qtyBox"_s << u"١٢"_s << 12.0 << false;
    QTest::newRow("Eastern Arabic-Indic digits")
        << u"en_US"_s << u"qtyBox"_s << u"۴۵"_s << 45.0 << false;
    QTest::newRow("Arabic decimal separator")
        << u"en_US"_s << u"priceBox"_s << u"٣٫٥"_s << 3.5 << false;
    QTest::newRow("point") << u"en_US"_s << u"costBox"_s << u"3.25"_s << 3.25 << false;
    // In en_US the comma separates thousands, so dropping it would turn 4,5 into 45. The box took
    // 4 at the first key and keeps it once the comma makes the text unreadable.
    QTest::newRow("comma between thousands is refused, never 45")
        << u"en_US"_s << u"priceBox"_s << u"4,5"_s << 4.0 << true;
    QTest::newRow("comma in a quantity is refused")
        << u"en_US"_s << u"qtyBox"_s << u"1,000"_s << 1.0 << true;
    // In de_DE the roles are swapped: the comma is the decimal sign, so 4,5 is 4.5, and in the
    // next row the point is refused.
    QTest::newRow("comma as decimal separator")
        << u"de_DE"_s << u"priceBox"_s << u"4,5"_s << 4.5 << false;
    QTest::newRow("point between thousands is refused")
        << u"de_DE"_s << u"priceBox"_s << u"4.5"_s << 4.0 << true;
    QTest::newRow("Arabic locale") << u"ar_EG"_s << u"costBox"_s << u"٣٫٥"_s << 3.5 << false;
}

void TestDrugDialog::typed_numbers()
{
    QFETCH(QString, locale);
    QFETCH(QString, box);
    QFETCH(QString, typed);
    QFETCH(double, value);
    QFETCH(bool, refused);

    DrugDialog dialog;
    // Child widgets inherit the locale of the dialog, so this decides which separator the boxes
    // accept.
    dialog.setLocale(QLocale(locale));
    dialog.show();
    const Form f = form_of(dialog);
    f.name->setText(u"Aspirin"_s);
    // The base class, because the row may name the whole-number box or one of the price boxes.
    auto *spin = dialog.findChild<QAbstractSpinBox *>(box);
    spin->setFocus();
    QTest::keyClick(spin, Qt::Key_A, Qt::ControlModifier);
    type(spin, typed);
    const QString warning = warning_on_save(dialog, f.save);
    const DrugRecord r = dialog.values();
    QCOMPARE(value_of(r, box), value);
    if (refused) {
        // The warning and the note must both quote the text as typed, so that the user sees what
        // was refused.
        QVERIFY2(warning.contains(typed), qPrintable(warning));
        QVERIFY(dialog.isVisible());
        QLabel *note = nullptr;
        for (QLabel *label : dialog.findChildren<QLabel *>()) {
            if (label->property("note_of").toString() == box)
                note = label;
        }
        QVERIFY(note);
        QVERIFY(!note->isHidden());
        QVERIFY(note->text().contains(typed));
    } else {
        QCOMPARE(warning, QString());
    }
}

void TestDrugDialog::refused_text_outlives_focus_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<double>("held"); // the value the box last took, before the comma

    // Held is what was readable before the comma: 4 here, and 12 for "12,50", taken after the
    // second key.
    QTest::newRow("quantity 4,5") << u"qtyBox"_s << u"4,5"_s << 4.0;
    QTest::newRow("cost 12,50") << u"costBox"_s << u"12,50"_s << 12.0;
    QTest::newRow("price in Arabic-Indic digits") << u"priceBox"_s << u"٤,٥"_s << 4.0;
}

// A refused text is never read as a number, whatever takes the focus from its box: Tab, a
// click on Save, Enter; it stays on screen and refused until the user types again.
void TestDrugDialog::refused_text_outlives_focus()
{
    QFETCH(QString, box);
    QFETCH(QString, typed);
    QFETCH(double, held);

    DrugDialog dialog;
    dialog.setLocale(QLocale(u"en_US"_s));
    QVERIFY(shown_active(dialog));
    const Form f = form_of(dialog);
    f.name->setText(u"Aspirin"_s);
    auto *spin = dialog.findChild<QAbstractSpinBox *>(box);
    // The inner line edit gives the text on screen, which for a refused entry differs from the
    // value of the box.
    auto *edit = spin->findChild<QLineEdit *>();
    QVERIFY(focused(dialog, spin));
    QTest::keyClick(spin, Qt::Key_A, Qt::ControlModifier);
    type(spin, typed);

    QLabel *note = nullptr;
    for (QLabel *label : dialog.findChildren<QLabel *>()) {
        if (label->property("note_of").toString() == box)
            note = label;
    }
    QVERIFY(note);
    // A failed QVERIFY in here returns only from the lambda, so the test asks currentTestFailed()
    // after each call and stops there.
    const auto still_refused = [&](const QString &warning) {
        QVERIFY2(warning.contains(typed), qPrintable(warning));
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QCOMPARE(edit->text(), typed);
        QCOMPARE(value_of(dialog.values(), box), held);
        QVERIFY(!note->isHidden());
        QVERIFY(note->text().contains(typed));
    };
    // A spin box normally reads or corrects its text when it loses the focus, which is where 4,5
    // could become a number. Save is then clicked with the focus already elsewhere.
    QTest::keyClick(spin, Qt::Key_Tab);
    QTRY_VERIFY(!spin->hasFocus());
    still_refused(warning_on_save(dialog, f.save));
    if (QTest::currentTestFailed())
        return;

    QVERIFY(focused(dialog, spin));
    // Enter makes the box read its text and also asks the dialog to save, so the refusal has to
    // hold through both.
    still_refused(warning_on(dialog, [spin] { QTest::keyClick(spin, Qt::Key_Return); }));
    if (QTest::currentTestFailed())
        return;
    // The click on Save takes the focus from the box.
    QVERIFY(focused(dialog, spin));
    still_refused(warning_on_save(dialog, f.save));
    if (QTest::currentTestFailed())
        return;
    // Shows that the click really took the focus from the box, which is the case this step is
    // there to cover.
    QCOMPARE(dialog.focusWidget(), f.save);

    // Typed again, the box takes the new text.
    QVERIFY(focused(dialog, spin));
    QTest::keyClick(spin, Qt::Key_A, Qt::ControlModifier);
    // New typing ends the refusal: 7 is accepted, and neither the old text nor the value held for
    // it remains.
    type(spin, u"7"_s);
    QCOMPARE(warning_on_save(dialog, f.save), QString());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(value_of(dialog.values(), box), 7.0);
}

// One record for each kind of box, each with a value its box cannot show in full.
void TestDrugDialog::enter_keeps_stored_value_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<DrugRecord>("row");

    QTest::newRow("negative quantity")
        << u"qtyBox"_s << DrugRecord{u"a"_s, -5, 1, 2, std::nullopt, u""_s};
    QTest::newRow("cost of three decimals")
        << u"costBox"_s << DrugRecord{u"a"_s, 3, 12.345, 2, std::nullopt, u""_s};
    QTest::newRow("expiry before year 100")
        << u"expiryEdit"_s << DrugRecord{u"a"_s, 3, 1, 2, make_timestamp(QDate(50, 3, 1)), u""_s};
}

// Enter in a box that shows less than the stored value saves the stored value.
void TestDrugDialog::enter_keeps_stored_value()
{
    QFETCH(QString, field);
    QFETCH(DrugRecord, row);

    DrugDialog dialog(nullptr, row);
    QVERIFY(shown_active(dialog));
    auto *widget = dialog.findChild<QWidget *>(field);
    QVERIFY(focused(dialog, widget));
    // Enter makes the box read its own text, yet that must not count as an edit: -5 has to be
    // saved, not the number on screen, and without a warning.
    QCOMPARE(warning_on(dialog, [widget] { QTest::keyClick(widget, Qt::Key_Return); }), QString());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.values(), row);
}

void TestDrugDialog::cancel_rejects()
{
    DrugDialog dialog(nullptr, DrugRecord{u"a"_s, 1, 1, 1, std::nullopt, u""_s});
    const Form f = form_of(dialog);
    // exec() returns only when the dialog closes, so the steps are queued first and run inside its
    // loop. The name is cleared to show that Cancel does not check it.
    QTimer::singleShot(0, &dialog, [&] {
        f.name->clear();
        QTest::mouseClick(f.cancel, Qt::LeftButton);
    });
    QCOMPARE(dialog.exec(), int(QDialog::Rejected));
}

// Creates the QApplication that widgets need. The test defined below still runs, since its slots
// are declared in the class.
QTEST_MAIN(TestDrugDialog)
void TestDrugDialog::calendar_in_arabic_and_whole_data()
{
    QTest::addColumn<QString>("theme");
    QTest::newRow("light") << u"light"_s;
    QTest::newRow("dark") << u"dark"_s;
}

// Under the C locale the calendar names its month and days in Arabic, its day numbers in the
// program's digits; opened from its arrow, it shows its six weeks whole.
void TestDrugDialog::calendar_in_arabic_and_whole()
{
    QFETCH(QString, theme);
    // A default-made QLocale is a copy of the current default, so it has to be taken before the
    // next line changes it.
    const QLocale system;
    QLocale::setDefault(QLocale::c());
    qApp->setStyleSheet(stylesheet(theme));
    // Puts the style sheet and the locale back even when a failed check returns early. The dialog
    // is declared after the guard, so it is destroyed first.
    const auto restore = qScopeGuard([&] {
        qApp->setStyleSheet({});
        QLocale::setDefault(system);
    });
    DrugDialog dialog;
    dialog.show();
    dialog.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    const Form f = form_of(dialog);
    f.expiry->setDate(QDate(2027, 12, 19));
    // The box runs left to right: its arrow is at the right-hand end.
    QTest::mouseClick(f.expiry, Qt::LeftButton, {},
                      QPoint(f.expiry->width() - 10, f.expiry->height() / 2));
    QCalendarWidget *calendar = f.expiry->calendarWidget();
    QTRY_VERIFY(calendar->isVisible());
    // These object names belong to Qt's own calendar widget, not to the program; the check below
    // catches a Qt that names them otherwise.
    const auto *month = calendar->findChild<QToolButton *>(u"qt_calendar_monthbutton"_s);
    QVERIFY(month);
    // A button text may hold an ampersand that marks its shortcut letter, so it is removed before
    // comparing.
    QCOMPARE(month->text().remove(u'&'), u"ديسمبر"_s);
    auto *view = calendar->findChild<QTableView *>(u"qt_calendar_calendarview"_s);
    QVERIFY(view);
    QStringList days;
    // Row 0 of the calendar's model holds the day names. All columns are gathered, so the test
    // does not depend on which day starts the week.
    for (int column = 0; column < view->model()->columnCount(); ++column)
        days << view->model()->index(0, column).data().toString();
    QVERIFY2(days.contains(u"الجمعة"_s), qPrintable(days.join(u' ')));
    // Finds the cell through its place on screen: indexAt gives a valid index only if the chosen
    // day is really drawn within the view.
    const QModelIndex nineteenth = view->indexAt(view->visualRect(view->currentIndex()).center());
    QCOMPARE(nineteenth.data().toString(), u"19"_s);
    const int rows = view->model()->rowCount();
    // bottom() is the last pixel row inside the rectangle, so in a view 200 high the last week may
    // end at 199 at most; hence the strict comparison.
    const QRect last = view->visualRect(view->model()->index(rows - 1, 0));
    QVERIFY2(last.bottom() < view->viewport()->height(),
             qPrintable(u"%1 of %2"_s.arg(last.bottom()).arg(view->viewport()->height())));
    QTest::keyClick(view, Qt::Key_Escape);
}

#include "test_drug_dialog.moc"
