#pragma once

#include "core/stock/change.h"
#include "core/stock/drug.h"

#include <QStringList>

#include <vector>

// Changes made in memory that the store did not take (it was changed by another program
// since it was read, or it could not be read), applied again to the table as the store
// holds it now. A row is found again by its identity, not by its position, which the other
// program's changes may have moved, nor by its content, which another row may share: an
// edit or a removal applies to the row of the same id, as long as it still holds what the
// change found there. Rows the changes added themselves (no id yet) are found by content.
struct Reapplied
{
    DrugTable table;
    // The changes as applied to the fresh table, positions in it.
    std::vector<Change> changes;
    // One line per change, or row of a change, that found nothing to apply to (the row was
    // changed or removed meanwhile), in Arabic, naming the drug.
    QStringList missed;
};

Reapplied reapply(DrugTable fresh, const std::vector<Change> &pending);
