#include "ui/drug_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <limits>

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(DrugRecord)

namespace {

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

constexpr double INF = std::numeric_limits<double>::infinity();

} // namespace

class TestDrugDialog : public QObject
{
    Q_OBJECT

private slots:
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
    void cancel_rejects();
};

void TestDrugDialog::layout_data()
{
    QTest::addColumn<bool>("edit");
    QTest::addColumn<QString>("title");
    QTest::newRow("add") << false << u"إضافة دواء"_s;
    QTest::newRow("edit") << true << u"تعديل دواء"_s;
}

void TestDrugDialog::layout()
{
    QFETCH(bool, edit);
    QFETCH(QString, title);

    std::optional<DrugRecord> row;
    if (edit)
        row = DrugRecord{u"x"_s, 1, 1, 1, make_timestamp(QDate(2030, 1, 2)), u"b"_s};
    DrugDialog dialog(nullptr, row);
    const Form f = form_of(dialog);
    QCOMPARE(dialog.windowTitle(), title);
    QCOMPARE(dialog.minimumWidth(), 380);

    auto *form = dialog.findChild<QFormLayout *>();
    QVERIFY(form);
    QCOMPARE(form->rowCount(), 6);
    const QStringList labels = {u"اسم الدواء"_s, u"الكمية"_s,          u"سعر التكلفة"_s,
                                u"سعر البيع"_s,  u"له تاريخ انتهاء"_s, u"رقم التشغيلة"_s};
    const QList<QWidget *> fields = {f.name, f.qty, f.cost, f.price, f.expiry, f.batch};
    for (int r = 0; r < form->rowCount(); ++r) {
        QWidget *label = form->itemAt(r, QFormLayout::LabelRole)->widget();
        const QString text = qobject_cast<QLabel *>(label)
                                 ? qobject_cast<QLabel *>(label)->text()
                                 : qobject_cast<QCheckBox *>(label)->text();
        QCOMPARE(text, labels[r]);
        QCOMPARE(form->itemAt(r, QFormLayout::FieldRole)->widget(), fields[r]);
    }
    QCOMPARE(form->itemAt(4, QFormLayout::LabelRole)->widget(), f.has_expiry);

    QCOMPARE(f.save->text(), u"حفظ"_s);
    QCOMPARE(f.cancel->text(), u"إلغاء"_s);
    QCOMPARE(f.qty->minimum(), 0);
    QCOMPARE(f.qty->maximum(), 10'000'000);
    for (QDoubleSpinBox *box : {f.cost, f.price}) {
        QCOMPARE(box->decimals(), 2);
        QCOMPARE(box->minimum(), 0.0);
        QCOMPARE(box->maximum(), 1e9);
    }
    QVERIFY(f.expiry->calendarPopup());
    QCOMPARE(f.expiry->displayFormat(), u"yyyy-MM-dd"_s);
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

void TestDrugDialog::blank_name_warns_and_keeps_typing()
{
    DrugDialog dialog;
    dialog.show();
    const Form f = form_of(dialog);
    f.name->setText(u" \t\u00A0 "_s);
    f.qty->setValue(7);
    f.batch->setText(u"B-7"_s);

    QString title, text;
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
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QCOMPARE(f.name->text(), u" \t\u00A0 "_s);
    QCOMPARE(f.qty->value(), 7);
    QCOMPARE(f.batch->text(), u"B-7"_s);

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

    const QDate day(2028, 2, 29);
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
    QTest::addColumn<QString>("date");
    QTest::addColumn<qint64>("qty_value");
    QTest::addColumn<double>("money_value");
    QTest::newRow("Arabic-Indic") << u"١٢٠٠"_s << u"٢٫٥"_s << u"٢٠٢٧-٠٥-٣١"_s << qint64(1200)
                                  << 2.5;
    QTest::newRow("Eastern Arabic-Indic")
        << u"۳۴"_s << u"۱۰٫۲۵"_s << u"۲۰۲۷-۰۵-۳۱"_s << qint64(34) << 10.25;
    QTest::newRow("Western") << u"7"_s << u"1.5"_s << u"2027-05-31"_s << qint64(7) << 1.5;
}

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
    const auto type = [](QAbstractSpinBox *box, const QString &text) {
        box->setFocus();
        box->selectAll();
        QTest::keyClick(box, Qt::Key_Delete);
        // One key event a character, as a keyboard types them (keyClicks knows only Latin-1).
        for (QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(box, &press);
        }
        box->interpretText();
    };
    type(f.qty, qty);
    type(f.cost, money);
    type(f.expiry, date);
    QCOMPARE(f.qty->value(), int(qty_value));
    QCOMPARE(f.cost->value(), money_value);
    QCOMPARE(f.expiry->date(), QDate(2027, 5, 31));
}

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
    f.expiry->setDate(QDate(2028, 2, 29));
    f.has_expiry->setChecked(has_expiry);
    f.batch->setText(batch);
    QCOMPARE(dialog.values(), expected);
}

void TestDrugDialog::filled_from_row_data()
{
    QTest::addColumn<DrugRecord>("row");
    QTest::addColumn<DrugRecord>("shown");

    const Timestamp noon = make_timestamp(QDate(2027, 5, 31), QTime(12, 30));
    const Timestamp midnight = make_timestamp(QDate(2027, 5, 31));
    QTest::newRow("in range, time of day dropped")
        << DrugRecord{u"Panadol"_s, 12, 1.5, 2.25, noon, u"7.0"_s}
        << DrugRecord{u"Panadol"_s, 12, 1.5, 2.25, midnight, u"7.0"_s};
    const Timestamp old_date = make_timestamp(QDate(1500, 1, 1));
    QTest::newRow("expiry before the calendar reform kept")
        << DrugRecord{u"Old"_s, 1, 0, 0, old_date, u""_s}
        << DrugRecord{u"Old"_s, 1, 0, 0, old_date, u""_s};
    QTest::newRow("beyond 32 bits and too dear")
        << DrugRecord{u"a"_s, qint64(1) << 40, 2e9, INF, std::nullopt, u""_s}
        << DrugRecord{u"a"_s, 10'000'000, 1e9, 1e9, std::nullopt, u""_s};
    QTest::newRow("negative and not a number")
        << DrugRecord{u"a"_s,       -5,   -1.0, std::numeric_limits<double>::quiet_NaN(),
                      std::nullopt, u""_s}
        << DrugRecord{u"a"_s, 0, 0.0, 0.0, std::nullopt, u""_s};
    QTest::newRow("most negative quantity")
        << DrugRecord{u"a"_s, std::numeric_limits<qint64>::min(), -INF, 0, std::nullopt, u""_s}
        << DrugRecord{u"a"_s, 0, 0.0, 0.0, std::nullopt, u""_s};
    QTest::newRow("rounded to two decimals from the binary value")
        << DrugRecord{u"a"_s, 10'000'001, 2.675, 1234.5678, std::nullopt, u""_s}
        << DrugRecord{u"a"_s, 10'000'000, 2.67, 1234.57, std::nullopt, u""_s};
}

void TestDrugDialog::filled_from_row()
{
    QFETCH(DrugRecord, row);
    QFETCH(DrugRecord, shown);

    DrugDialog dialog(nullptr, row);
    const Form f = form_of(dialog);
    QCOMPARE(f.has_expiry->isChecked(), row.expiry.has_value());
    QCOMPARE(f.expiry->isEnabled(), row.expiry.has_value());
    if (!row.expiry)
        QCOMPARE(f.expiry->date(), QDate::currentDate().addYears(1));
    // What the boxes hold is what a save keeps.
    QCOMPARE(dialog.values(), shown);
}

void TestDrugDialog::cancel_rejects()
{
    DrugDialog dialog(nullptr, DrugRecord{u"a"_s, 1, 1, 1, std::nullopt, u""_s});
    const Form f = form_of(dialog);
    QTimer::singleShot(0, &dialog, [&] {
        f.name->clear();
        QTest::mouseClick(f.cancel, Qt::LeftButton);
    });
    QCOMPARE(dialog.exec(), int(QDialog::Rejected));
}

QTEST_MAIN(TestDrugDialog)
#include "test_drug_dialog.moc"
