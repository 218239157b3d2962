#pragma once

#include "core/text/cells.h"

#include <QDateTime>
#include <QString>
#include <QStringView>

#include <array>
#include <optional>
#include <vector>

// One drug, fields in KEYS order.
struct DrugRecord
{
    QString name;
    qint64 qty = 0;
    double cost = 0.0;
    double price = 0.0;
    std::optional<Timestamp> expiry;
    QString batch;
    // The row's identity in its store, which stays through saves, reloads, undo and redo
    // (SQLite's rowid); 0 for a row no store has taken yet. Not part of the content: two
    // rows are equal when their six fields are.
    qint64 id = 0;

    bool operator==(const DrugRecord &other) const
    {
        return name == other.name && qty == other.qty && cost == other.cost &&
               price == other.price && expiry == other.expiry && batch == other.batch;
    }
};

// Rows in the order shown; each row is known by its id, its position may change.
using DrugTable = std::vector<DrugRecord>;

// Column positions of the fields; the order of KEYS everywhere.
enum FieldColumn : int { COL_NAME = 0, COL_QTY, COL_COST, COL_PRICE, COL_EXPIRY, COL_BATCH };

inline constexpr std::array<QStringView, 6> KEYS = {u"name",  u"qty",    u"cost",
                                                    u"price", u"expiry", u"batch"};

// Arabic label of each field, by position in KEYS.
inline constexpr std::array<QStringView, 6> FIELDS = {
    u"اسم الدواء", u"الكمية", u"سعر التكلفة", u"سعر البيع", u"تاريخ الانتهاء", u"رقم التشغيلة"};

inline constexpr qint64 LOW_STOCK = 10;
inline constexpr qint64 EXPIRY_DAYS = 90;
