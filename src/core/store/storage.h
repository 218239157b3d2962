#pragma once

#include "core/base/error.h"
#include "core/stock/data.h"

#include <QString>

// The store of this environment as three calls; the object behind them is default_store()
// (core/store.h).

// The data folder could not be made; the message says why (a file where a folder should
// be, a folder that may not be written).
class DataFolderError : public VelmoraError
{
public:
    DataFolderError(const QString &message, QString folder)
        : VelmoraError(message)
        , m_folder(std::move(folder))
    {
    }
    const QString &folder() const { return m_folder; }

private:
    QString m_folder;
};

// Path of the store file; creates its folder (with missing parents) as a side effect.
// Throws DataFolderError when the folder cannot be created.
QString db_path();

// The stored inventory; never fails (an unreadable store gives empty_df()). What went
// wrong is in default_store().load()'s LoadResult.
DrugTable load();

// Rewrites the whole store with this table in one transaction. Throws VelmoraError.
void save(const DrugTable &table);
