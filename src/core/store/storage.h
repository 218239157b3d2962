#pragma once

#include "core/stock/data.h"

#include <QString>

// The store of this environment as three calls; the object behind them is default_store()
// (core/store.h).

// Path of the store file; creates its folder (with missing parents) as a side effect.
// Throws VelmoraError when the folder cannot be created.
QString db_path();

// The stored inventory; never fails (an unreadable store gives empty_df()). What went
// wrong is in default_store().load()'s LoadResult.
DrugTable load();

// Rewrites the whole store with this table in one transaction. Throws VelmoraError.
void save(const DrugTable &table);
