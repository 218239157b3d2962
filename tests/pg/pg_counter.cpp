// One counter of the concurrency tests, in a process of its own: it makes random changes on
// the shared store while taking the other counters' changes as they are announced, reports
// how many changes it saved, and on "sync TARGET" (stdin) waits until it has seen every
// change up to TARGET and prints its table.
//
//   pg_counter CONNINFO SEED OPERATIONS mixed|edits|timed
//
// mixed makes OPERATIONS random changes of every kind; timed makes them for OPERATIONS
// seconds, a few milliseconds apart. edits only edits, and goes on editing
// until it is told of a replace of the whole stock, then makes OPERATIONS edits more: the
// replace always meets edits before and after it, however the processes are scheduled.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QThread>

#include <cstdio>
#include <iostream>
#include <string>

#include "pg_support.h"

namespace {

void say(const QString &line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

DrugRecord drug(const QString &name, QRandomGenerator &random)
{
    DrugRecord r;
    r.name = name;
    r.qty = random.bounded(-5, 500);
    r.cost = random.bounded(1000) / 4.0;
    r.price = r.cost * 1.25;
    if (random.bounded(3) > 0)
        r.expiry = make_timestamp(QDate(2027, 1, 1).addDays(random.bounded(900)));
    r.batch = QStringLiteral("B%1").arg(random.bounded(100));
    return r;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5)
        return 2;
    const int seed = args[2].toInt();
    const int operations = args[3].toInt();
    const bool edits_only = args[4] == QStringLiteral("edits");
    const bool timed = args[4] == QStringLiteral("timed");
    QRandomGenerator random{quint32(seed)};

    PgStore store(args[1]);
    DrugTable table;
    try {
        table = store.read();
    } catch (const std::exception &e) {
        say(QStringLiteral("error ") + QString::fromUtf8(e.what()));
        return 1;
    }
    bool replaced = false;
    QObject::connect(&store, &PgStore::remote_changed, &store, [&] {
        try {
            RemoteChanges changes = store.take_remote();
            replaced = replaced || changes.reset;
            apply_remote(table, std::move(changes));
        } catch (const std::exception &) {
            // still pending; taken at the next announcement or at the sync
        }
    });

    int saved = 0, conflicts = 0;
    QElapsedTimer running;
    running.start();
    const auto more = [&](int i, int after) {
        if (timed)
            return running.elapsed() < operations * qint64(1000);
        return edits_only ? after < operations : i < operations;
    };
    for (int i = 0, after = 0; more(i, after); ++i) {
        QCoreApplication::processEvents();
        if (timed)
            QThread::msleep(random.bounded(1, 20));
        if (edits_only && replaced)
            ++after;
        else if (edits_only && running.elapsed() > 120000) {
            say(QStringLiteral("error no replace of the stock came"));
            return 1;
        }
        const int kind = table.empty() ? 0 : random.bounded(edits_only ? 1 : 0, 10);
        const int row = table.empty() ? 0 : random.bounded(int(table.size()));
        try {
            if (edits_only || (kind >= 4 && kind < 7)) {
                if (table.empty())
                    continue;
                DrugRecord r = table[std::size_t(row)];
                r.qty = seed * 100000 + i;
                store.update(row, r);
                table[std::size_t(row)] = r;
                ++saved;
            } else if (kind < 4) {
                const DrugRecord r = drug(QStringLiteral("c%1-%2").arg(seed).arg(i), random);
                store.add(r);
                table.push_back(r);
                ++saved;
            } else if (kind < 9) {
                const int gone = store.remove({row});
                table.erase(table.begin() + row);
                saved += gone > 0 ? 1 : 0;
            } else {
                DrugTable rows;
                for (int k = 0; k < 3; ++k)
                    rows.push_back(
                        drug(QStringLiteral("c%1-%2-%3").arg(seed).arg(i).arg(k), random));
                store.append(rows);
                table.insert(table.end(), rows.begin(), rows.end());
                ++saved;
            }
        } catch (const ConflictError &) {
            ++conflicts; // their values stay; they arrive with the announcement
        } catch (const std::exception &e) {
            say(QStringLiteral("error ") + QString::fromUtf8(e.what()));
            return 1;
        }
    }
    say(QStringLiteral("done %1 %2").arg(saved).arg(conflicts));

    std::string line;
    if (!std::getline(std::cin, line) || line.rfind("sync ", 0) != 0)
        return 1;
    const qint64 target = std::stoll(line.substr(5));
    QElapsedTimer waited;
    waited.start();
    while (store.last_change() < target || store.remote_pending()) {
        if (waited.elapsed() > 20000) {
            say(QStringLiteral("error timeout at %1 of %2").arg(store.last_change()).arg(target));
            return 1;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (store.remote_pending()) {
            try {
                apply_remote(table, store.take_remote());
            } catch (const std::exception &) {
            }
        }
        QThread::msleep(5);
    }
    for (const QString &row : dump_rows(store.keys(), table))
        say(QStringLiteral("row ") + row);
    say(QStringLiteral("end"));
    return 0;
}
