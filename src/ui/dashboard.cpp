#include "ui/dashboard.h"

#include "ui/icons.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

// After an Arabic name the digits of a date count as Arabic numbers, and the hyphens
// between them then reorder the parts right to left ('2026-12-06' shows as '06-12-2026').
// A left-to-right mark before each date keeps it in reading order on screen; the items'
// texts themselves stay as they are.
class DateOrderDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        option->text = _marked(option->text);
    }

private:
    static QString _marked(const QString &text)
    {
        static const char shape[] = "dddd-dd-dd";
        constexpr int length = sizeof shape - 1;
        QString out;
        out.reserve(text.size() + 4);
        for (int i = 0; i < text.size(); ++i) {
            bool date = i + length <= text.size();
            for (int k = 0; date && k < length; ++k) {
                const QChar c = text[i + k];
                date = shape[k] == 'd' ? c.isDigit() && c.unicode() < 0x80 : c == u'-';
            }
            if (date)
                out += QChar(0x200E);
            out += text[i];
        }
        return out;
    }
};

// The sum of qty × cost over a table, computed exactly, rounded once at the end.
//
// Every double is m × 2^e with an integer |m| < 2^53 and -1127 <= e <= 971 (subnormals
// included, after scaling m to 53 bits). A quantity has |qty| <= 2^63, so |qty × m| < 2^116
// is an exact unsigned __int128. The accumulator is one fixed-point integer of LIMBS × 64
// bits in two's complement whose bit k weighs 2^(k - FRACTION_BITS): every product lands on
// it exactly (its lowest bit, 2^-1127, is above bit 0; its highest, below 2^1088, is far
// below the top), and even 2^64 rows of the largest product (< 2^(1088 + 64) in all) leave
// the sign bit clear of overflow. No step rounds, so the total is the true sum and the
// final rounding (halves to even) is the only one.
class ExactSum
{
public:
    // Adds qty × cost. A non-finite cost on a non-zero quantity has no value: it makes the
    // sum undefined. No stock contributes nothing, whatever its cost.
    void add(qint64 qty, double cost)
    {
        if (qty == 0 || cost == 0.0)
            return;
        if (!std::isfinite(cost)) {
            m_undefined = true;
            return;
        }
        int exponent = 0;
        const double fraction = std::frexp(std::fabs(cost), &exponent); // [0.5, 1)
        // Exact: fraction has at most 53 significant bits.
        const auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
        const int shift = exponent - 53 + FRACTION_BITS;
        const std::uint64_t magnitude =
            qty < 0 ? 0 - static_cast<std::uint64_t>(qty) : static_cast<std::uint64_t>(qty);
        const unsigned __int128 product = static_cast<unsigned __int128>(magnitude) * mantissa;
        const bool negative = (qty < 0) != (cost < 0);
        _add_shifted(product, shift, negative);
    }

    // The sum rounded to a whole number, halves to the even neighbour; absent when it is
    // undefined or outside the range of qint64.
    std::optional<qint64> rounded() const
    {
        if (m_undefined)
            return std::nullopt;
        // floor(sum) is the integer above the fraction bits (an arithmetic shift); it fits
        // qint64 when every bit from FRACTION_BITS + 63 upward equals the sign.
        const bool sign = _bit(LIMBS * 64 - 1);
        for (int k = FRACTION_BITS + 63; k < LIMBS * 64; ++k) {
            if (_bit(k) != sign)
                return std::nullopt;
        }
        std::uint64_t low = 0;
        for (int k = 0; k < 64; ++k)
            low |= static_cast<std::uint64_t>(_bit(FRACTION_BITS + k)) << k;
        const auto whole = static_cast<qint64>(low); // two's complement, C++20
        // The fraction, 0 <= f < 1, against one half: its top bit and whether any other
        // is set.
        const bool half_bit = _bit(FRACTION_BITS - 1);
        bool below_half = false;
        for (int k = 0; k < FRACTION_BITS - 1 && !below_half; ++k)
            below_half = _bit(k);
        const bool up = half_bit && (below_half || (whole & 1) != 0);
        if (!up)
            return whole;
        if (whole == std::numeric_limits<qint64>::max())
            return std::nullopt;
        return whole + 1;
    }

private:
    static constexpr int LIMBS = 40;           // 2560 bits
    static constexpr int FRACTION_BITS = 1200; // bits below the units

    bool _bit(int k) const { return (m_limbs[k / 64] >> (k % 64)) & 1U; }

    // Adds or subtracts value × 2^shift, carrying or borrowing to the top limb.
    void _add_shifted(unsigned __int128 value, int shift, bool negative)
    {
        // value < 2^117 and the offset inside a limb < 64: three limbs hold it.
        const int first = shift / 64;
        const int offset = shift % 64;
        std::array<std::uint64_t, 3> part{};
        part[0] = static_cast<std::uint64_t>(value << offset);
        const unsigned __int128 rest = offset == 0 ? value >> 64 : value >> (64 - offset);
        part[1] = static_cast<std::uint64_t>(rest);
        part[2] = static_cast<std::uint64_t>(rest >> 64);
        std::uint64_t carry = 0;
        for (int i = first; i < LIMBS; ++i) {
            const std::uint64_t term = i - first < 3 ? part[i - first] : 0;
            if (term == 0 && carry == 0 && i - first >= 3)
                break;
            const std::uint64_t limb = m_limbs[i];
            if (!negative) {
                const std::uint64_t sum = limb + term;
                const std::uint64_t next = (sum < limb) + (sum + carry < sum);
                m_limbs[i] = sum + carry;
                carry = next;
            } else {
                const std::uint64_t diff = limb - term;
                const std::uint64_t next = (limb < term) + (diff < carry);
                m_limbs[i] = diff - carry;
                carry = next;
            }
        }
    }

    std::array<std::uint64_t, LIMBS> m_limbs{};
    bool m_undefined = false;
};

struct CardSpec
{
    QString key;
    QString caption;
    QString icon;
    QColor color;
    QString filter; // empty: not clickable
};

const CardSpec CARDS[] = {
    {u"total"_s, u"إجمالي الأدوية"_s, u"fa5s.pills"_s, QColor(0x25, 0x63, 0xEB), u"all"_s},
    {u"low"_s, u"نواقص المخزون"_s, u"fa5s.exclamation-triangle"_s, QColor(0xD9, 0x77, 0x06),
     u"low"_s},
    {u"soon"_s, u"قريبة الانتهاء"_s, u"fa5s.hourglass-half"_s, QColor(0xEA, 0x58, 0x0C),
     u"expiring"_s},
    {u"expired"_s, u"منتهية الصلاحية"_s, u"fa5s.times-circle"_s, QColor(0xDC, 0x26, 0x26),
     u"expired"_s},
    {u"value"_s, u"قيمة المخزون (بالتكلفة)"_s, u"fa5s.coins"_s, QColor(0x16, 0xA3, 0x4A), {}},
};

constexpr int LIST_LIMIT = 8;

// Puts the first LIST_LIMIT positions of the stable order by `less` at the front, in that
// order; positions are ascending on entry, so a tie goes to the smaller one.
template <typename Less> void _stable_head(std::vector<std::size_t> &rows, Less less)
{
    const auto head = rows.begin() + std::ptrdiff_t(std::min<std::size_t>(rows.size(), LIST_LIMIT));
    std::partial_sort(rows.begin(), head, rows.end(), [&](std::size_t a, std::size_t b) {
        return less(a, b) || (!less(b, a) && a < b);
    });
}

// Shown on the value card when the total has no whole-number figure in range: a cost that
// is infinite or not a number on a non-zero quantity, or a total beyond ±9.2 × 10^18.
const QString NO_VALUE = u"—"_s;

} // namespace

StatCard::StatCard(const QString &caption, const QString &icon, const QColor &color, bool clickable,
                   QWidget *parent)
    : QFrame(parent)
    , m_clickable(clickable)
{
    setObjectName(u"card"_s);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 16, 18, 16);

    auto *icon_label = new QLabel;
    icon_label->setPixmap(icons::pixmap(icon, color, QSize(30, 30)));
    // Not absolute: under right-to-left this puts the icon at the card's left-hand edge.
    layout->addWidget(icon_label, 0, Qt::AlignRight);

    m_value = new QLabel(u"0"_s);
    m_value->setObjectName(u"cardValue"_s);
    layout->addWidget(m_value);

    auto *caption_label = new QLabel(caption);
    caption_label->setObjectName(u"muted"_s);
    layout->addWidget(caption_label);

    if (clickable)
        setCursor(Qt::PointingHandCursor);
}

void StatCard::set_value(const QString &text)
{
    m_value->setText(text);
}

void StatCard::mousePressEvent(QMouseEvent *event)
{
    if (!m_clickable) {
        QFrame::mousePressEvent(event);
        return;
    }
    event->accept();
    emit clicked();
}

Dashboard::Dashboard(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"page"_s);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(16);

    auto *title = new QLabel(u"لوحة التحكم"_s);
    title->setObjectName(u"pageTitle"_s);
    layout->addWidget(title);

    auto *grid = new QGridLayout;
    grid->setSpacing(14);
    int i = 0;
    for (const CardSpec &card_spec : CARDS) {
        const bool clickable = !card_spec.filter.isEmpty();
        auto *card = new StatCard(card_spec.caption, card_spec.icon, card_spec.color, clickable);
        m_cards.insert(card_spec.key, card);
        grid->addWidget(card, i / 3, i % 3);
        if (clickable) {
            const QString filter = card_spec.filter;
            connect(card, &StatCard::clicked, this, [this, filter] { emit open_filter(filter); });
        }
        ++i;
    }
    layout->addLayout(grid);

    auto *panels = new QHBoxLayout;
    panels->setSpacing(14);
    auto [low_panel, low_list] = _panel(u"أكثر النواقص إلحاحاً"_s);
    auto [expiry_panel, expiry_list] = _panel(u"الأقرب انتهاءً"_s);
    m_low_list = low_list;
    m_expiry_list = expiry_list;
    panels->addWidget(low_panel);
    panels->addWidget(expiry_panel);
    layout->addLayout(panels, 1);
}

std::pair<QFrame *, QListWidget *> Dashboard::_panel(const QString &title)
{
    auto *frame = new QFrame;
    frame->setObjectName(u"card"_s);
    auto *layout = new QVBoxLayout(frame);
    layout->setContentsMargins(16, 14, 16, 14);
    auto *label = new QLabel(title);
    label->setObjectName(u"panelTitle"_s);
    layout->addWidget(label);
    auto *list = new QListWidget;
    list->setItemDelegate(new DateOrderDelegate(list));
    layout->addWidget(list);
    return {frame, list};
}

void Dashboard::refresh(const DrugTable &table)
{
    const std::vector<std::optional<qint64>> days = days_series(table);
    std::vector<std::size_t> low;
    std::vector<std::size_t> expiry;
    qint64 soon = 0;
    qint64 expired = 0;
    ExactSum value;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const DrugRecord &r = table[i];
        if (is_low(r))
            low.push_back(i);
        if (is_near_expiry(days[i]))
            ++soon;
        if (is_expired(days[i]))
            ++expired;
        if (days[i] && *days[i] <= EXPIRY_DAYS)
            expiry.push_back(i);
        value.add(r.qty, r.cost);
    }

    m_cards.value(u"total"_s)->set_value(grouped(static_cast<qint64>(table.size())));
    m_cards.value(u"low"_s)->set_value(grouped(static_cast<qint64>(low.size())));
    m_cards.value(u"soon"_s)->set_value(grouped(soon));
    m_cards.value(u"expired"_s)->set_value(grouped(expired));
    const std::optional<qint64> total = value.rounded();
    m_cards.value(u"value"_s)->set_value(total ? grouped(*total) : NO_VALUE);

    // The first LIST_LIMIT of a stable sort: rows that tie keep their table order, so the
    // row position breaks ties, and only the head of the order is sorted.
    _stable_head(low, [&](std::size_t a, std::size_t b) { return table[a].qty < table[b].qty; });
    m_low_list->clear();
    for (std::size_t k = 0; k < low.size() && k < LIST_LIMIT; ++k) {
        const DrugRecord &r = table[low[k]];
        // One pass of arg: a name holding "%2" stays as it is.
        m_low_list->addItem(u"%1  —  الكمية: %2"_s.arg(r.name, QString::number(r.qty)));
    }

    _stable_head(expiry, [&](std::size_t a, std::size_t b) { return *days[a] < *days[b]; });
    m_expiry_list->clear();
    for (std::size_t k = 0; k < expiry.size() && k < LIST_LIMIT; ++k) {
        const DrugRecord &r = table[expiry[k]];
        const qint64 d = *days[expiry[k]];
        const QString when = d < 0 ? u"منتهي منذ %1 يوم"_s.arg(-d) : u"بعد %1 يوم"_s.arg(d);
        m_expiry_list->addItem(u"%1  —  %2  (%3)"_s.arg(r.name, date_text(r.expiry->date()), when));
    }
}
