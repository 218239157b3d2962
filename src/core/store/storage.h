#pragma once

#include "core/base/error.h"
#include "core/stock/data.h"
#include "core/store/store.h"

#include <QString>

#include <memory>

// Where this environment keeps its inventory. An entry point (the program's main, the
// companion) opens the store once with open_store and hands it down; nothing below it
// looks the store up again.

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

// Path of the local store file; creates its folder (with missing parents) as a side effect.
// Throws DataFolderError when the folder cannot be created.
QString db_path();

// Why a document (an export, a report) may not be written to target: it lies in the folder
// of the local store, where it could take the place of the store or of a safety copy
// (export_target_refusal). Empty when it may, also when that folder cannot be made, since
// then nothing is there to protect.
QString target_refusal(const QString &target);

// The store the environment names: the shared server of VELMORA_SERVER when it is set,
// otherwise the local file at db_path(). Throws VelmoraError when db_path does.
std::unique_ptr<Store> open_store();

// The store a window works on: open_store(), or where no folder can be made for the local
// file, an UnavailableStore that says why at every save.
std::unique_ptr<Store> open_window_store();

// The inventory of open_store(). Throws VelmoraError with the reason when the store cannot
// be read (locked, damaged, another program's, a server out of reach); only a store that
// does not exist yet gives the empty table.
DrugTable load();

// Puts this table in place of the inventory of open_store(), in one transaction. Throws
// VelmoraError, and StoreBlocked without writing when the store cannot be read.
void save(const DrugTable &table);
