#include "core/sheets/import_preview.h"

#include "core/stock/checks.h"
#include "core/text/numbers.h"

#include <algorithm>
#include <cmath>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

// Whether the import reads no number from the cell of a field: a number reads, and so does
// a text that is one as its column reads them. A missing cell is a blank, not a fault.
bool _unreadable_number(const Cell &cell, const NumberColumns &numbers, int key)
{
    if (const auto *text = std::get_if<QString>(&cell))
        return numbers.read(key, *text).kind == NumberText::BAD;
    return std::holds_alternative<Timestamp>(cell);
}

QString _number_text(const NumberText &n, int key)
{
    return key == COL_QTY ? QString::number(whole_value(n))
                          : QString::number(number_value(n), 'g', 15);
}

// normalize's name rule: a text trimmed, any other cell in its text form, kept when not
// empty.
bool _has_name(const Cell &cell)
{
    if (const auto *text = std::get_if<QString>(&cell))
        return !trimmed(*text).isEmpty();
    return !is_missing(cell) && !cell_text(cell).isEmpty();
}

// A quantity no whole number can hold: normalize refuses it, so its row is refused before.
bool _infinite_qty(const Cell &cell)
{
    if (const auto *d = std::get_if<double>(&cell))
        return std::isinf(*d);
    if (const auto *text = std::get_if<QString>(&cell))
        return scan_number(*text).kind == NumberText::INFINITE;
    return false;
}

// The table without its named rows of an infinite quantity, which go to refused with their
// sheet rows, and the sheet row of each row left; nothing when there are none.
std::optional<RawTable> _without_infinite(const RawTable &raw, const ColumnMapping &mapping,
                                          const std::vector<int> *sheet_rows,
                                          std::vector<ImportPlan::Refused> &refused,
                                          std::vector<int> &rows_left)
{
    if (!mapping[COL_NAME] || !mapping[COL_QTY])
        return std::nullopt;
    const auto name_at = std::size_t(*mapping[COL_NAME]);
    const auto qty_at = std::size_t(*mapping[COL_QTY]);
    std::optional<RawTable> left;
    for (std::size_t r = 0; r < raw.rows.size(); ++r) {
        const std::vector<Cell> &row = raw.rows[r];
        const int sheet_row = sheet_rows && r < sheet_rows->size() ? (*sheet_rows)[r] : int(r) + 2;
        const bool infinite = name_at < row.size() && _has_name(row[name_at]) &&
                              qty_at < row.size() && _infinite_qty(row[qty_at]);
        if (infinite && !left) {
            left.emplace();
            left->columns = raw.columns;
            left->rows.assign(raw.rows.begin(), raw.rows.begin() + qsizetype(r));
            for (std::size_t k = 0; k < r; ++k)
                rows_left.push_back(sheet_rows && k < sheet_rows->size() ? (*sheet_rows)[k]
                                                                         : int(k) + 2);
        }
        if (infinite) {
            refused.push_back({sheet_row, u"الكمية لا نهائية"_s});
        } else if (left) {
            left->rows.push_back(row);
            rows_left.push_back(sheet_row);
        }
    }
    return left;
}

// Each reason of the refused rows once, in the order first met, with its rows when there is
// more than one reason.
QString _refused_reasons(const ImportPlan &plan, std::size_t max_rows)
{
    QStringList reasons;
    std::vector<QStringList> rows_of;
    for (const ImportPlan::Refused &r : plan.refused) {
        qsizetype at = reasons.indexOf(r.reason);
        if (at < 0) {
            at = reasons.size();
            reasons << r.reason;
            rows_of.emplace_back();
        }
        QStringList &rows = rows_of[std::size_t(at)];
        if (std::size_t(rows.size()) < max_rows)
            rows << QString::number(r.row);
        else if (std::size_t(rows.size()) == max_rows)
            rows << u"…"_s;
    }
    if (reasons.size() == 1)
        return reasons.front();
    QStringList parts;
    for (qsizetype i = 0; i < reasons.size(); ++i)
        parts << reasons[i] + u": "_s + rows_of[std::size_t(i)].join(u"، "_s);
    return parts.join(u"؛ "_s);
}

bool _blank(const Cell &cell)
{
    if (const auto *text = std::get_if<QString>(&cell))
        return trimmed(*text).isEmpty();
    return is_missing(cell);
}

} // namespace

bool is_total_name(QStringView name)
{
    QString text = trimmed(name);
    if (text.endsWith(u':'))
        text = trimmed(QStringView(text).chopped(1));
    text = lowered(text);
    static const QStringView TOTALS[] = {u"الإجمالي", u"المجموع", u"الاجمالي", u"total", u"sum"};
    return std::find(std::begin(TOTALS), std::end(TOTALS), text) != std::end(TOTALS);
}

ImportPlan plan_import(const RawTable &raw, const ColumnMapping &mapping,
                       const std::vector<int> *sheet_rows, int header_row)
{
    // Rows normalize cannot read are refused first; the others are planned without them.
    std::vector<ImportPlan::Refused> infinite;
    std::vector<int> rows_left;
    if (const std::optional<RawTable> left =
            _without_infinite(raw, mapping, sheet_rows, infinite, rows_left)) {
        ImportPlan plan = plan_import(*left, mapping, &rows_left, header_row);
        plan.refused.insert(plan.refused.end(), infinite.begin(), infinite.end());
        std::stable_sort(plan.refused.begin(), plan.refused.end(),
                         [](const ImportPlan::Refused &a, const ImportPlan::Refused &b) {
                             return a.row < b.row;
                         });
        return plan;
    }
    ImportPlan plan;
    plan.header_row = header_row;
    const NumberColumns numbers = number_columns(raw, mapping);
    DrugTable records = apply_mapping(raw, mapping, numbers);
    for (int key : {COL_QTY, COL_COST, COL_PRICE}) {
        const auto k = std::size_t(key);
        if (numbers.ambiguous[k]) {
            plan.ambiguous.push_back({cell_text(raw.columns[std::size_t(*mapping[k])]),
                                      numbers.example[k],
                                      _number_text(numbers.read(key, numbers.example[k]), key)});
        }
    }

    static const Cell MISSING;
    const auto cell = [&](const std::vector<Cell> &row, int key) -> const Cell & {
        const std::optional<int> column = mapping[std::size_t(key)];
        return column && *column < int(row.size()) ? row[std::size_t(*column)] : MISSING;
    };
    // The closing rows of a supplier's invoice that sum it up: from the last named row up,
    // as long as their names are a total's.
    std::size_t end_of_drugs = raw.rows.size();
    for (std::size_t r = raw.rows.size(); mapping[COL_NAME] && r-- > 0;) {
        const Cell &name = cell(raw.rows[r], COL_NAME);
        if (!_has_name(name))
            continue;
        const auto *text = std::get_if<QString>(&name);
        if (!text || !is_total_name(*text))
            break;
        end_of_drugs = r;
    }

    std::vector<int> named_rows; // the sheet row of each named row; 0 for a total's
    std::vector<Cell> expiries;
    for (std::size_t r = 0; r < raw.rows.size(); ++r) {
        const std::vector<Cell> &row = raw.rows[r];
        if (!mapping[COL_NAME] || !_has_name(cell(row, COL_NAME))) {
            ++plan.nameless;
            continue;
        }
        if (r >= end_of_drugs) {
            ++plan.totals;
            named_rows.push_back(0);
            continue;
        }
        const int sheet_row = sheet_rows && r < sheet_rows->size() ? (*sheet_rows)[r] : int(r) + 2;
        named_rows.push_back(sheet_row);
        plan.qty_unread += _unreadable_number(cell(row, COL_QTY), numbers, COL_QTY);
        plan.money_unread += _unreadable_number(cell(row, COL_COST), numbers, COL_COST);
        plan.money_unread += _unreadable_number(cell(row, COL_PRICE), numbers, COL_PRICE);
        for (int key : {COL_QTY, COL_COST, COL_PRICE}) {
            const auto *text = std::get_if<QString>(&cell(row, key));
            const std::optional<NumberText> n =
                text ? numbers.read_otherwise(key, *text) : std::nullopt;
            if (n && plan.decimal_comma++ == 0) {
                plan.decimal_example = trimmed(*text);
                plan.decimal_read_as = _number_text(*n, key);
            }
        }
        const Cell &expiry = cell(row, COL_EXPIRY);
        if (!_blank(expiry))
            expiries.push_back(expiry);
    }
    for (const std::optional<Timestamp> &date : parse_dates(expiries))
        plan.expiry_unread += !date;
    if (named_rows.size() != records.size())
        throw VelmoraError(u"تعذّر مطابقة صفوف الملف مع الأدوية الناتجة."_s);

    plan.records.reserve(records.size());
    plan.rows.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (named_rows[i] == 0)
            continue;
        const QString problem = record_problem(records[i]);
        if (!problem.isEmpty()) {
            plan.refused.push_back({named_rows[i], problem});
            continue;
        }
        plan.records.push_back(std::move(records[i]));
        plan.rows.push_back(named_rows[i]);
    }
    return plan;
}

std::vector<QString> plan_notes(const ImportPlan &plan, std::size_t max_rows)
{
    std::vector<QString> notes;
    if (plan.header_row == 2)
        notes.push_back(u"الصف 1 فوق صف العناوين (الصف 2) لن يُستورد"_s);
    else if (plan.header_row > 2)
        notes.push_back(u"الصفوف 1–%1 فوق صف العناوين (الصف %2) لن تُستورد"_s.arg(
            QString::number(plan.header_row - 1), QString::number(plan.header_row)));
    if (plan.totals)
        notes.push_back(u"صفوف إجمالي في آخر الجدول لن تُستورد: %1"_s.arg(plan.totals));
    if (plan.nameless)
        notes.push_back(u"صفوف بلا اسم دواء لن تُستورد: %1"_s.arg(plan.nameless));
    if (plan.qty_unread)
        notes.push_back(u"كميات ليست أرقاماً ستصبح 0: %1"_s.arg(plan.qty_unread));
    if (plan.money_unread)
        notes.push_back(u"أسعار ليست أرقاماً ستصبح 0: %1"_s.arg(plan.money_unread));
    if (plan.expiry_unread)
        notes.push_back(
            u"تواريخ انتهاء لا يمكن قراءتها ستصبح بلا تاريخ: %1"_s.arg(plan.expiry_unread));
    if (plan.decimal_comma)
        notes.push_back(u"أرقام مكتوبة بالفاصلة العشرية قُرئت بها: %1 (مثل «%2» = %3)"_s.arg(
            QString::number(plan.decimal_comma), plan.decimal_example, plan.decimal_read_as));
    for (const ImportPlan::Ambiguous &column : plan.ambiguous)
        notes.push_back(u"قيم العمود «%1» لا تحسم الفاصلة العشرية: قُرئت «%2» على أنها %3"_s.arg(
            column.column, column.example, column.read_as));
    // The refused rows come last: the import's message of "every row refused" quotes it.
    if (!plan.refused.empty()) {
        notes.push_back(u"صفوف مرفوضة لن تُستورد: %1 (الصفوف %2؛ %3)"_s.arg(
            QString::number(plan.refused.size()), refused_rows_text(plan, max_rows),
            _refused_reasons(plan, max_rows)));
    }
    return notes;
}

QString refused_rows_text(const ImportPlan &plan, std::size_t max_rows)
{
    QStringList rows;
    for (std::size_t i = 0; i < plan.refused.size() && i < max_rows; ++i)
        rows << QString::number(plan.refused[i].row);
    if (plan.refused.size() > max_rows)
        rows << u"…"_s;
    return rows.join(u"، "_s);
}
