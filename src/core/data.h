#pragma once

#include <QDateTime>
#include <QString>
#include <QStringView>

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

// Every failure the core reports is one of these: a readable description, in UTF-8.
class VelmoraError : public std::runtime_error
{
public:
    explicit VelmoraError(const QString &message)
        : std::runtime_error(message.toStdString())
    {
    }
    explicit VelmoraError(const std::string &message)
        : std::runtime_error(message)
    {
    }
    QString message() const { return QString::fromUtf8(what()); }
};

// A calendar date with a time of day, local and without a time zone. It is held as a
// QDateTime in UTC so that no time-zone rule ever shifts it; only its wall-clock fields
// (date() and time()) mean anything. Build one with make_timestamp.
using Timestamp = QDateTime;
Timestamp make_timestamp(QDate date, QTime time = QTime(0, 0));

// One drug, fields in KEYS order.
struct DrugRecord
{
    QString name;
    qint64 qty = 0;
    double cost = 0.0;
    double price = 0.0;
    std::optional<Timestamp> expiry;
    QString batch;

    bool operator==(const DrugRecord &other) const = default;
};

// Row position is a row's only identity.
using DrugTable = std::vector<DrugRecord>;

// An untyped cell: missing, text, integer, real or date-time.
using Cell = std::variant<std::monostate, QString, qint64, double, Timestamp>;

inline bool is_missing(const Cell &cell) { return std::holds_alternative<std::monostate>(cell); }

// A table before normalization: column names (cells too) and rows of cells. Every row
// has exactly columns.size() cells.
struct RawTable
{
    std::vector<Cell> columns;
    std::vector<std::vector<Cell>> rows;
};

// Column positions of the fields; the order of KEYS everywhere.
enum FieldColumn : int { COL_NAME = 0, COL_QTY, COL_COST, COL_PRICE, COL_EXPIRY, COL_BATCH };

inline constexpr std::array<QStringView, 6> KEYS
    = {u"name", u"qty", u"cost", u"price", u"expiry", u"batch"};

// Arabic label of each field, by position in KEYS.
inline constexpr std::array<QStringView, 6> FIELDS
    = {u"اسم الدواء", u"الكمية", u"سعر التكلفة", u"سعر البيع", u"تاريخ الانتهاء", u"رقم التشغيلة"};

inline constexpr qint64 LOW_STOCK = 10;
inline constexpr qint64 EXPIRY_DAYS = 90;

// The rules that turn any incoming table into clean records. Throws VelmoraError when a
// quantity reads as an infinite number.
DrugTable normalize(const RawTable &raw);

// One optional timestamp per cell, in order: year-first ISO reading, then a lenient
// day-first reading of what is left.
std::vector<std::optional<Timestamp>> parse_dates(const std::vector<Cell> &column);

// The six columns and no rows.
DrugTable empty_df();

// Today's local date, read from the clock at every call (cheaply).
QDate today();

// Whole calendar days from today to the expiry's date; absent for an absent expiry.
std::optional<qint64> days_left(const std::optional<Timestamp> &expiry);
std::optional<qint64> days_left(const std::optional<Timestamp> &expiry, QDate today);

// days_left of every row against one reading of today's date.
std::vector<std::optional<qint64>> days_series(const DrugTable &table);

// Stock classes.
inline bool is_low(const DrugRecord &r) { return r.qty <= LOW_STOCK; }
inline bool is_expired(std::optional<qint64> d) { return d && *d < 0; }
inline bool is_near_expiry(std::optional<qint64> d) { return d && *d >= 0 && *d <= EXPIRY_DAYS; }

// Text helpers shared by every rule that trims, lower-cases or prints a cell.
QString trimmed(QStringView text);   // strips Unicode white space from both ends
QString lowered(QStringView text);   // Unicode lower-casing
QString real_text(double value);     // shortest round-trip form: '3.0', '0.1', '1e+16'
QString date_text(QDate date);       // 'yyyy-mm-dd'
QString cell_text(const Cell &cell); // text form of a cell, as normalize gives a name
qsizetype code_points(QStringView text); // length in Unicode code points, not UTF-16 units
