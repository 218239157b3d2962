#include "ui/drug_dialog.h"

#include "core/stock/checks.h"
#include "core/text/numbers.h"
#include "ui/digit_boxes.h"
#include "ui/plain_text.h"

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
#include <QLocale>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <functional>
#include <type_traits>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

constexpr char16_t ARABIC_DECIMAL_SEPARATOR = u'\u066B';

// What a number box does with a typed text.
struct Reading
{
    QString plain;   // Western digits, '-' and '.', when the text reads as a number or its start
    QString refusal; // why the text is refused, when it is
};

// A typed number in Western digits with '.' for the decimal separator: Arabic-Indic and
// Eastern Arabic-Indic digits are read as digits, the Arabic decimal separator and the
// locale's own as the point. Anything else is refused with a reason, the locale's separator
// between thousands above all: "4,5" where the comma groups thousands is neither 45 nor 4.5.
Reading _read_number(QStringView text, const QLocale &locale, bool decimals)
{
    const QString point = locale.decimalPoint();
    Reading r;
    for (QChar qc : latin_digits(text.trimmed())) {
        const char16_t c = qc.unicode();
        if (c >= u'0' && c <= u'9') {
            r.plain += qc;
        } else if (decimals && (c == ARABIC_DECIMAL_SEPARATOR || point == qc)) {
            r.plain += u'.';
        } else if ((c == u'-' || locale.negativeSign() == qc) && r.plain.isEmpty()) {
            r.plain += u'-';
        } else if (qc.isPunct() || qc.isSpace() || qc.isSymbol()) {
            r.refusal = decimals
                            ? u"لم يُقبل «%1»: الفاصل العشري هنا «%2» ولا فواصل للآلاف"_s.arg(
                                  text.toString(), point)
                            : u"لم يُقبل «%1»: الكمية عدد صحيح بلا فواصل"_s.arg(text.toString());
            return r;
        } else {
            r.plain = u"x"_s; // a letter: not a number, nor the start of one
            return r;
        }
    }
    return r;
}

// The state of a reading in a box of the given range and decimals.
QValidator::State _state(const Reading &r, double minimum, double maximum, int decimals)
{
    if (!r.refusal.isEmpty())
        return QValidator::Intermediate; // kept on screen, so that the note can say why
    if (r.plain.startsWith(u'-') && minimum >= 0)
        return QValidator::Invalid;
    if (r.plain.isEmpty() || r.plain == u"-" || r.plain == u"." || r.plain == u"-.")
        return QValidator::Intermediate;
    const qsizetype point = r.plain.indexOf(u'.');
    if (point >= 0 &&
        (r.plain.indexOf(u'.', point + 1) >= 0 || r.plain.size() - point - 1 > decimals))
        return QValidator::Invalid;
    bool ok = false;
    const double value = r.plain.toDouble(&ok);
    if (!ok || value > maximum)
        return QValidator::Invalid;
    return value < minimum ? QValidator::Intermediate : QValidator::Acceptable;
}

} // namespace

// The boxes of the dialog read what _read_number reads, and remember a refused text until the
// user types again, whatever moves the focus: the text is never "fixed up" into a number (Qt's
// spin boxes drop the thousands separators, and "4,5" would become 45), and it stays on screen
// where the box would put its last value back.
template <typename Box> class ReadingBox : public Box
{
public:
    using Value = std::remove_cvref_t<decltype(std::declval<Box>().value())>;

    ReadingBox()
    {
        // A value set by the arrows, the keys or a text the box took is no refused text. The
        // box also signals its value unchanged (Enter does): that is no change of the user's.
        QObject::connect(this, &Box::valueChanged, this, [this](Value value) {
            if (value == m_value)
                return;
            m_value = value;
            m_refusal.clear();
            if (on_changed)
                on_changed();
        });
        QObject::connect(
            this->lineEdit(), &QLineEdit::textEdited, this, [this](const QString &text) {
                m_refusal = _read_number(text, this->locale(), _decimals() > 0).refusal;
                if (on_changed)
                    on_changed();
            });
    }

    const QString &refusal() const { return m_refusal; }
    // Called when the user changes the box: a new value, or a text typed.
    std::function<void()> on_changed;

    QValidator::State validate(QString &input, int &) const override
    {
        return _state(_read_number(input, this->locale(), _decimals() > 0), double(this->minimum()),
                      double(this->maximum()), _decimals());
    }

    void fixup(QString &) const override {}

protected:
    void focusOutEvent(QFocusEvent *event) override
    {
        _keeping_refused_text([&] { Box::focusOutEvent(event); });
    }

    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
            _keeping_refused_text([&] { Box::keyPressEvent(event); });
        else
            Box::keyPressEvent(event);
    }

    double _plain_value(const QString &text) const
    {
        return _read_number(text, this->locale(), _decimals() > 0).plain.toDouble();
    }

private:
    int _decimals() const
    {
        if constexpr (std::is_same_v<Box, QDoubleSpinBox>)
            return this->decimals();
        return 0;
    }

    // Runs what may put the box's value back in place of its text (losing the focus, Enter),
    // then shows the refused text again, quietly: the box goes on holding its last value.
    template <typename Step> void _keeping_refused_text(Step step)
    {
        const QString shown = this->lineEdit()->text();
        step();
        if (m_refusal.isEmpty() || this->lineEdit()->text() == shown)
            return;
        const QSignalBlocker quiet(this->lineEdit());
        this->lineEdit()->setText(shown);
    }

    QString m_refusal;
    Value m_value{};
};

class NumberBox : public ReadingBox<QSpinBox>
{
public:
    int valueFromText(const QString &text) const override { return int(_plain_value(text)); }
};

class MoneyBox : public ReadingBox<QDoubleSpinBox>
{
public:
    double valueFromText(const QString &text) const override { return _plain_value(text); }
};

DrugDialog::DrugDialog(QWidget *parent, const std::optional<DrugRecord> &row)
    : QDialog(parent)
    , m_name(new QLineEdit)
    , m_qty(new NumberBox)
    , m_cost(new MoneyBox)
    , m_price(new MoneyBox)
    , m_has_expiry(new QCheckBox(u"له تاريخ انتهاء"_s))
    , m_expiry(new DigitDateEdit)
    , m_batch(new QLineEdit)
{
    setWindowTitle(row ? u"تعديل دواء"_s : u"إضافة دواء"_s);
    setMinimumWidth(380);
    m_name->setObjectName(u"nameEdit"_s);
    m_qty->setObjectName(u"qtyBox"_s);
    m_cost->setObjectName(u"costBox"_s);
    m_price->setObjectName(u"priceBox"_s);
    m_has_expiry->setObjectName(u"hasExpiry"_s);
    m_expiry->setObjectName(u"expiryEdit"_s);
    m_batch->setObjectName(u"batchEdit"_s);
    // One character more than a text may hold, so that a longer paste meets the warning
    // rather than being cut without a word.
    for (QLineEdit *edit : {m_name, m_batch})
        edit->setMaxLength(int(MAX_TEXT_LENGTH) + 1);

    m_qty->setRange(0, int(MAX_QTY));
    for (QDoubleSpinBox *box :
         {static_cast<QDoubleSpinBox *>(m_cost), static_cast<QDoubleSpinBox *>(m_price)}) {
        box->setDecimals(2);
        box->setRange(0.0, MAX_MONEY);
    }
    m_expiry->setCalendarPopup(true);
    // The calendar names the month and the days in Arabic where the system's locale does
    // not (the day numbers in Western digits, as the program writes figures). Its size counts
    // rows no taller than a line of text: its cells go without the tables' padding, and its
    // rows may be as low as that, or the last week is cut off.
    QCalendarWidget *calendar = m_expiry->calendarWidget();
    if (calendar->locale().language() != QLocale::Arabic)
        calendar->setLocale(QLocale(QLocale::Arabic, QLocale::UnitedArabEmirates));
    calendar->setStyleSheet(u"QTableView::item { padding: 0; }"_s);
    if (auto *days = calendar->findChild<QTableView *>())
        days->verticalHeader()->setMinimumSectionSize(1);
    // Right to left, the date edit lays its sections out mirrored (24-10-2027); the date
    // reads as everywhere else in the program when the box runs left to right. The
    // direction must be set before the format, which the box reorders by it.
    m_expiry->setLayoutDirection(Qt::LeftToRight);
    m_expiry->setDisplayFormat(u"yyyy-MM-dd"_s);
    // The box's own floor is 1752-09-14; year 100 is the first it can show at all.
    m_expiry->setMinimumDate(QDate(100, 1, 1));
    m_expiry->setDate(QDate::currentDate().addYears(1));
    m_has_expiry->setChecked(true);
    m_expiry->setEnabled(true);
    connect(m_has_expiry, &QCheckBox::toggled, m_expiry, &QDateEdit::setEnabled);

    m_form = new QFormLayout;
    m_form->addRow(FIELDS[COL_NAME].toString(), m_name);
    m_form->addRow(FIELDS[COL_QTY].toString(), m_qty);
    m_qty_note = _note_under(m_form, m_qty);
    m_form->addRow(FIELDS[COL_COST].toString(), m_cost);
    m_cost_note = _note_under(m_form, m_cost);
    m_form->addRow(FIELDS[COL_PRICE].toString(), m_price);
    m_price_note = _note_under(m_form, m_price);
    m_form->addRow(m_has_expiry, m_expiry);
    m_expiry_note = _note_under(m_form, m_expiry);
    m_form->addRow(FIELDS[COL_BATCH].toString(), m_batch);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
    QPushButton *save = buttons->button(QDialogButtonBox::Save);
    save->setText(u"حفظ"_s);
    save->setObjectName(u"primary"_s);
    buttons->button(QDialogButtonBox::Cancel)->setText(u"إلغاء"_s);
    connect(buttons, &QDialogButtonBox::accepted, this, &DrugDialog::_validate);
    connect(buttons, &QDialogButtonBox::rejected, this, &DrugDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(m_form);
    layout->addWidget(buttons);

    if (row) {
        m_name->setText(row->name);
        m_qty->setValue(int(std::clamp<qint64>(row->qty, 0, MAX_QTY)));
        m_cost->setValue(std::isnan(row->cost) ? 0.0 : row->cost);
        m_price->setValue(std::isnan(row->price) ? 0.0 : row->price);
        m_batch->setText(row->batch);
        if (row->expiry)
            m_expiry->setDate(row->expiry->date());
        else
            m_has_expiry->setChecked(false);
        _keep_unshown(*row);
    }

    // A refused text is said under its box as it is typed; a change of a box's value is the
    // user's, and takes the place of a stored value the box could not show.
    const auto watch = [this](auto *box, QLabel *note, auto &kept) {
        box->on_changed = [this, box, note, &kept] {
            kept.reset();
            _show_note(note, box->refusal());
        };
    };
    watch(m_qty, m_qty_note, m_kept_qty);
    watch(m_cost, m_cost_note, m_kept_cost);
    watch(m_price, m_price_note, m_kept_price);
    // Enter in the date box signals its date unchanged.
    connect(m_expiry, &QDateEdit::dateChanged, this,
            [this, shown = m_expiry->date()](QDate date) mutable {
                if (date == shown)
                    return;
                shown = date;
                m_kept_expiry.reset();
                _show_note(m_expiry_note, {});
            });
}

// The boxes outlive this part of the dialog (QWidget deletes its children later) and may still
// change their value as they lose the focus: nothing of theirs reaches the dialog from here on.
DrugDialog::~DrugDialog()
{
    for (QObject *box : {static_cast<QObject *>(m_qty), static_cast<QObject *>(m_cost),
                         static_cast<QObject *>(m_price), static_cast<QObject *>(m_expiry)})
        box->disconnect(this);
    m_qty->on_changed = nullptr;
    m_cost->on_changed = nullptr;
    m_price->on_changed = nullptr;
}

QLabel *DrugDialog::_note_under(QFormLayout *form, QWidget *field)
{
    auto *note = new QLabel;
    note->setObjectName(u"muted"_s);
    note->setTextFormat(Qt::PlainText); // it quotes what was typed or stored
    note->setProperty("note_of", field->objectName());
    note->setWordWrap(true);
    form->addRow(QString(), note);
    form->setRowVisible(note, false);
    return note;
}

void DrugDialog::_show_note(QLabel *note, const QString &text)
{
    note->setText(text);
    m_form->setRowVisible(note, !text.isEmpty());
}

void DrugDialog::_keep_unshown(const DrugRecord &row)
{
    const auto kept_note = [](const QString &value) {
        return u"القيمة المخزنة %1 لا يعرضها الحقل، وتبقى كما هي ما لم تغيّرها"_s.arg(value);
    };
    if (m_qty->value() != row.qty) {
        m_kept_qty = row.qty;
        _show_note(m_qty_note, kept_note(QString::number(row.qty)));
    }
    // Exact comparison: a box rounds to two decimals, and not a number equals nothing.
    if (m_cost->value() != row.cost) {
        m_kept_cost = row.cost;
        _show_note(m_cost_note, kept_note(real_text(row.cost)));
    }
    if (m_price->value() != row.price) {
        m_kept_price = row.price;
        _show_note(m_price_note, kept_note(real_text(row.price)));
    }
    if (row.expiry && m_expiry->date() != row.expiry->date()) {
        m_kept_expiry = row.expiry;
        _show_note(m_expiry_note, kept_note(date_text(row.expiry->date())));
    }
}

DrugRecord DrugDialog::values() const
{
    DrugRecord r;
    r.name = trimmed(m_name->text());
    r.qty = m_kept_qty.value_or(m_qty->value());
    r.cost = m_kept_cost.value_or(m_cost->value());
    r.price = m_kept_price.value_or(m_price->value());
    if (m_has_expiry->isChecked())
        r.expiry = m_kept_expiry ? *m_kept_expiry : make_timestamp(m_expiry->date());
    r.batch = trimmed(m_batch->text());
    return r;
}

void DrugDialog::_validate()
{
    QString problem = name_problem(trimmed(m_name->text()));
    if (problem.isEmpty())
        problem = batch_problem(trimmed(m_batch->text()));
    for (const QString &refusal : {m_qty->refusal(), m_cost->refusal(), m_price->refusal()}) {
        if (problem.isEmpty())
            problem = refusal;
    }
    if (!problem.isEmpty()) {
        plain_warning(this, u"تنبيه"_s, problem);
        return;
    }
    accept();
}
