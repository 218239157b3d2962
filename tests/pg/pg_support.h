#pragma once

// What the tests of the shared store share: the throwaway server's address, a database of
// their own on it, and one text form of a counter's table to compare with the server's.

#include "core/store/pg.h"
#include "core/store/pg_store.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <numeric>

// The server pg-test-server started; empty when the test runs without it.
inline QString test_server()
{
    return qEnvironmentVariable("VELMORA_TEST_PG");
}

// The connection string of a fresh, empty database named after the test.
inline QString fresh_database(const QString &name)
{
    PgConnection admin(test_server(), QStringLiteral("test"));
    admin.exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = $1",
               {pg_param(name)});
    // A database name cannot be a parameter: the names are the tests' own, letters and '_'.
    admin.exec(("DROP DATABASE IF EXISTS " + name.toStdString()).c_str());
    admin.exec(("CREATE DATABASE " + name.toStdString()).c_str());
    QString info = test_server();
    info.replace(QStringLiteral("dbname=postgres"), QStringLiteral("dbname=") + name);
    return info;
}

// A login of the throwaway server (the roles belong to the whole server: made once) and the
// connection string that logs in with it.
inline QString login(const QString &info, const QString &name)
{
    PgConnection(test_server(), QStringLiteral("test"))
        .exec(("DO $$ BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = '" +
               name.toStdString() + "') THEN CREATE ROLE " + name.toStdString() +
               " LOGIN; END IF; END $$")
                  .c_str());
    return info + QStringLiteral(" user=") + name;
}

// The throwaway server paused (pg-test-server pause) for the life of this object: taking
// connections, answering nothing. Resumed however the test ends.
class PausedServer
{
public:
    PausedServer() { m_paused = control(QStringLiteral("pause")); }
    ~PausedServer() { resume(); }
    bool paused() const { return m_paused; }
    void resume()
    {
        if (m_paused)
            control(QStringLiteral("resume"));
        m_paused = false;
    }

private:
    static bool control(const QString &what)
    {
        return QProcess::execute(qEnvironmentVariable("VELMORA_TEST_PG_CTL"),
                                 {what, qEnvironmentVariable("VELMORA_TEST_PG_DIR")}) == 0;
    }
    bool m_paused = false;
};

// Drops the server's checks of the drugs' values, as a database made before them holds rows
// another client wrote then: for the tests of values the program cannot keep as they are.
inline void drop_checks(const QString &info)
{
    PgConnection(info, QStringLiteral("test"))
        .exec("ALTER TABLE drugs DROP CONSTRAINT drugs_name_not_blank, "
              "DROP CONSTRAINT drugs_batch_length, DROP CONSTRAINT drugs_qty_bounds, "
              "DROP CONSTRAINT drugs_money_bounds, DROP CONSTRAINT drugs_expiry_years");
}

// One line per row, in id order: id, version and the six fields.
inline QStringList dump_rows(const std::vector<RowKey> &keys, const DrugTable &table)
{
    std::vector<std::size_t> order(table.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return keys[a].id < keys[b].id; });
    QStringList lines;
    for (std::size_t i : order) {
        const DrugRecord &r = table[i];
        lines << QStringLiteral("%1\t%2\t%3\t%4\t%5\t%6\t%7\t%8")
                     .arg(keys[i].id)
                     .arg(keys[i].version)
                     .arg(r.name)
                     .arg(r.qty)
                     .arg(real_text(r.cost), real_text(r.price),
                          r.expiry ? date_text(r.expiry->date()) : QStringLiteral("-"), r.batch);
    }
    return lines;
}
