#pragma once

#include "core/stock/drug.h"

#include <cstddef>
#include <utility>
#include <vector>

// One change to the inventory, as the store writes it and as an undo would reverse it.
struct Change
{
    enum class Kind { Add, Update, Remove, Replace, Append };

    Kind kind = Kind::Replace;
    // Add, Append: the positions of the new rows in the table after the change.
    // Update: the one row changed. Remove: the positions removed, ascending, in the table
    // before. Replace: none (every row).
    std::vector<std::size_t> rows;
    // Add, Append, Update, Replace: the records written, in the order of rows.
    DrugTable records;
    // Update, Remove, Replace: the records they replace or remove, in the order of rows
    // (Replace: the whole table before), so that the inverse of every change is known.
    DrugTable previous;
};

// What other programs changed in a store shared with them (a server), in positions of the
// table as it was last brought up to date. Applied in this order: updates, then removals,
// then the added rows at the end. When reset is set, table is the whole new stock. reverts
// marks changes that undo this program's own change the store refused: the table is then
// back to what the store holds.
struct RemoteChanges
{
    bool reset = false;
    DrugTable table;
    std::vector<std::pair<int, DrugRecord>> updated;
    std::vector<int> removed; // ascending
    DrugTable added;
    bool reverts = false;

    bool empty() const { return !reset && updated.empty() && removed.empty() && added.empty(); }
};
