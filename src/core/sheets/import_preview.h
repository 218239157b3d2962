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

    // A number column whose texts read as two numbers ("1,250": 1250 or 1.25) and nothing
    // in the file settles which.
    struct Ambiguous
    {
        QString column;  // its heading
        QString example; // one such text
        QString read_as; // the number it is read as
    };

    DrugTable records;            // the rows to import, in sheet order, refused ones left out
    std::vector<int> rows;        // the sheet row (1-based) of each record
    int header_row = 1;           // the sheet row of the headings: the rows above are skipped
    int nameless = 0;             // rows without a name, left out
    int totals = 0;               // closing rows named as a total ("الإجمالي"), left out
    int qty_unread = 0;           // quantities that are not numbers and become 0
    int money_unread = 0;         // costs and prices that are not numbers and become 0
    int expiry_unread = 0;        // expiry dates that cannot be read and become "no expiry"
    std::vector<Refused> refused; // rows the checks of a drug refuse, not imported
    // Quantities, costs and prices read with the decimal comma of their column, which the
    // point would read otherwise or not at all ("12,5", "1,250" meaning 1.25), and the first.
    int decimal_comma = 0;
    QString decimal_example;
    QString decimal_read_as;
    std::vector<Ambiguous> ambiguous;
};

// `sheet_rows`, the sheet row of each row of raw as read_raw gives it; without it rows
// are numbered as if the table began in row 2 under its heading. `header_row`, the sheet row
// the headings were taken from. A row normalize cannot read (an infinite quantity) is refused
// with its reason, as the checks' refusals are; each refused row names every reason it has.
ImportPlan plan_import(const RawTable &raw, const ColumnMapping &mapping,
                       const std::vector<int> *sheet_rows = nullptr, int header_row = 1);

// Whether a name is a total's: "الإجمالي", "المجموع", "الاجمالي", "Total" or "Sum", in any
// letter case, with or without a colon.
bool is_total_name(QStringView name);

// The plan's counts as short Arabic lines, one per rule that changed something; none when
// the rows are imported as they stand. Row numbers of refused rows are named, the first
// `max_rows` of them.
std::vector<QString> plan_notes(const ImportPlan &plan, std::size_t max_rows = 10);

// The sheet rows of the refused rows, the first `max_rows` of them: "4، 9، …".
QString refused_rows_text(const ImportPlan &plan, std::size_t max_rows = 10);
