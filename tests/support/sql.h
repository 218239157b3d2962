#pragma once

// SQL run on a store file directly, as another program would, for the store's tests.

#include <QFile>
#include <QString>
#include <QStringList>

#include <sqlite3.h>

#include <memory>

// Runs the statements; the failure's description, empty when they all ran.
inline QString sql_error(const QString &path, const char *sql)
{
    sqlite3 *raw = nullptr;
    sqlite3_open(QFile::encodeName(path).constData(), &raw);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
    char *error = nullptr;
    if (sqlite3_exec(db.get(), sql, nullptr, nullptr, &error) == SQLITE_OK)
        return {};
    const QString message = QString::fromUtf8(error ? error : "error");
    sqlite3_free(error);
    return message;
}

// Each row of the result of a query, its columns joined by '|' (NULL as empty text).
inline QStringList query(const QString &path, const char *sql)
{
    sqlite3 *raw = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &raw, SQLITE_OPEN_READONLY, nullptr);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
    sqlite3_stmt *st = nullptr;
    QStringList rows;
    if (sqlite3_prepare_v2(db.get(), sql, -1, &st, nullptr) != SQLITE_OK)
        return {QStringLiteral("error: ") + QString::fromUtf8(sqlite3_errmsg(db.get()))};
    while (sqlite3_step(st) == SQLITE_ROW) {
        QStringList cells;
        for (int c = 0; c < sqlite3_column_count(st); ++c)
            cells << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, c)));
        rows << cells.join(u'|');
    }
    sqlite3_finalize(st);
    return rows;
}
