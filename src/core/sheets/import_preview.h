#pragma once

#include "core/sheets/excel_io.h"
#include "core/stock/data.h"

#include <QString>

#include <vector>

// What importing a sheet under a mapping will do, worked out before anything changes: the
// records that will land in the inventory and a count of everything the rules change on
// the way, so that the mapping dialog and the companion can show it and nothing is silent.
struct ImportPlan
{
    struct Refused
    {
        int row; // the sheet row (1-based)
        QString reason;
    };

    DrugTable records;            // the rows to import, in sheet order, refused ones left out
    std::vector<int> rows;        // the sheet row (1-based) of each record
    int nameless = 0;             // rows without a name, left out
    int qty_unread = 0;           // quantities that are not numbers and become 0
    int money_unread = 0;         // costs and prices that are not numbers and become 0
    int expiry_unread = 0;        // expiry dates that cannot be read and become "no expiry"
    std::vector<Refused> refused; // rows the checks of a drug refuse, not imported
};

// `sheet_rows`, the sheet row of each row of raw as read_raw gives it; without it rows
// are numbered as if the table began in row 2 under its heading. A row normalize cannot
// read (an infinite quantity) is refused with its reason, as the checks' refusals are; each
// refused row names every reason it has.
ImportPlan plan_import(const RawTable &raw, const ColumnMapping &mapping,
                       const std::vector<int> *sheet_rows = nullptr);

// The plan's counts as short Arabic lines, one per rule that changed something; none when
// the rows are imported as they stand. Row numbers of refused rows are named, the first
// `max_rows` of them.
std::vector<QString> plan_notes(const ImportPlan &plan, std::size_t max_rows = 10);

// The sheet rows of the refused rows, the first `max_rows` of them: "4، 9، …".
QString refused_rows_text(const ImportPlan &plan, std::size_t max_rows = 10);
