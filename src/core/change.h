#pragma once

#include "core/drug.h"

#include <cstddef>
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
