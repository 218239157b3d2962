#pragma once

// Realistic stock lists for the benchmarks: mixed Arabic and Latin names, prices, dates,
// blanks, numeric and text batch numbers; as a DrugTable, an .xlsx and an .xls workbook.

#include "core/stock/data.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

struct StockRow
{
    QString name;
    std::optional<std::int64_t> qty; // blank now and then
    double cost = 0;
    double price = 0;
    std::optional<QDate> expiry;
    bool batch_is_number = false;
    QString batch;
    std::int64_t batch_number = 0;
};

std::vector<StockRow> make_rows(std::int64_t n, unsigned seed = 1);
DrugTable make_table(std::int64_t n, unsigned seed = 1);

// The Arabic headings a supplier's list carries.
extern const char *const STOCK_HEADINGS[6];

void write_stock_xlsx(const QString &path, const std::vector<StockRow> &rows);
// A comma-separated UTF-8 text table, as a web system exports one; names with a comma quoted.
void write_stock_csv(const QString &path, const std::vector<StockRow> &rows);
// BIFF8 allows 65,536 rows: at most 65,535 data rows.
void write_stock_xls(const QString &path, const std::vector<StockRow> &rows);
