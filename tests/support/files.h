#pragma once

// Whole-file reads and writes, and a save's outcome, for the store's tests.

#include "core/store/storage.h"

#include <QByteArray>
#include <QFile>
#include <QString>

inline QByteArray read_all(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool write_all(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

// The description of the failure of a save, empty when it succeeded.
inline QString save_error(const DrugTable &table)
{
    try {
        save(table);
        return {};
    } catch (const VelmoraError &e) {
        return e.message();
    }
}
