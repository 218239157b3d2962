// The shared store on a PostgreSQL server beside the local file, for `make bench` (run under
// scripts/pg-test-server, which provides the server):
//   - one change's round trip: an edit saved on the server, and the local file's save;
//   - the time until another counter shows a change (the local file has no such thing);
//   - the same for a clerk's login, whose edits the server's own function writes with the
//     owner's rights (every login's adds and edits go through it; the owner's too);
//   - ten counters, each a process of its own, making 1,000 changes each at once, and how
//     many of the 10,000 changes the store holds at the end.
//
//   pg_bench                                  the table (needs VELMORA_TEST_PG)
//   pg_bench --server-counter CONNINFO SEED N one counter's N changes on the server
//   pg_bench --file-counter FOLDER SEED N     one counter's N changes on the local file

#include "core/store/pg.h"
#include "core/store/pg_store.h"
#include "core/store/storage.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr int STOCK = 1000;   // drugs in the store before the work
constexpr int COUNTERS = 10;  // counters at once
constexpr int CHANGES = 1000; // changes per counter
constexpr int SAMPLES = 200;  // timings behind each median

DrugRecord drug(const QString &name, qint64 qty)
{
    DrugRecord r;
    r.name = name;
    r.qty = qty;
    r.cost = 2.5;
    r.price = 3.75;
    r.expiry = make_timestamp(QDate(2027, 5, 31));
    r.batch = u"B1"_s;
    return r;
}

DrugTable stock()
{
    DrugTable table;
    for (int i = 0; i < STOCK; ++i)
        table.push_back(drug(u"drug-%1"_s.arg(i), i));
    return table;
}

double median_ms(std::vector<qint64> ns)
{
    std::sort(ns.begin(), ns.end());
    return ns[ns.size() / 2] / 1e6;
}

// A counter's changes: every other one adds a drug of its own, the rest edit one.
int server_counter(const QString &info, int seed, int n)
{
    PgStore store(info);
    DrugTable table = store.read();
    for (int i = 0; i < n; ++i) {
        if (i % 2 == 0) {
            store.add(drug(u"c%1-%2"_s.arg(seed).arg(i), i));
            table.push_back(drug(u"c%1-%2"_s.arg(seed).arg(i), i));
        } else {
            const int row = int(table.size()) - 1;
            table[std::size_t(row)].qty += 1;
            store.update(row, table[std::size_t(row)]);
        }
    }
    return 0;
}

// The same changes as the program makes them on the local file: the table in memory, the
// whole file rewritten after each change.
int file_counter(const QString &folder, int seed, int n)
{
    qputenv("APPDATA", folder.toUtf8());
    DrugTable table = load();
    int failed = 0;
    for (int i = 0; i < n; ++i) {
        if (i % 2 == 0)
            table.push_back(drug(u"c%1-%2"_s.arg(seed).arg(i), i));
        else
            table.back().qty += 1;
        try {
            save(table);
        } catch (const std::exception &) {
            ++failed; // another counter held the file past the busy timeout
        }
    }
    std::printf("%d\n", failed);
    return 0;
}

// Ten counters at once; the seconds until the last is done.
double at_once(const char *mode, const QString &where)
{
    std::vector<std::unique_ptr<QProcess>> counters;
    QElapsedTimer t;
    t.start();
    for (int seed = 0; seed < COUNTERS; ++seed) {
        auto p = std::make_unique<QProcess>();
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->start(
            QCoreApplication::applicationFilePath(),
            {QString::fromLatin1(mode), where, QString::number(seed), QString::number(CHANGES)});
        counters.push_back(std::move(p));
    }
    for (auto &p : counters) {
        p->waitForFinished(-1);
        if (p->exitCode() != 0)
            throw VelmoraError(u"a counter failed"_s);
    }
    return t.nsecsElapsed() / 1e9;
}

struct Timings
{
    std::vector<qint64> round, shown;
};

// SAMPLES edits by one counter from row `first` on: each saved, then until the other
// counter's table shows it.
Timings edits(PgStore &writer, DrugTable &mine, PgStore &reader, DrugTable &seen, int first)
{
    Timings timings;
    QElapsedTimer t;
    for (int i = first; i < first + SAMPLES; ++i) {
        DrugRecord r = mine[std::size_t(i)];
        r.qty += 1;
        t.start();
        writer.update(i, r);
        timings.round.push_back(t.nsecsElapsed());
        mine[std::size_t(i)] = r;
        while (seen[std::size_t(i)] != r) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
            if (reader.remote_pending())
                apply_remote(seen, reader.take_remote());
        }
        timings.shown.push_back(t.nsecsElapsed());
    }
    return timings;
}

int table()
{
    const QString admin = qEnvironmentVariable("VELMORA_TEST_PG");
    if (admin.isEmpty()) {
        std::fprintf(stderr, "pg_bench: run under scripts/pg-test-server run\n");
        return 2;
    }
    PgConnection(admin, u"bench"_s).exec("CREATE DATABASE bench");
    QString info = admin;
    info.replace(u"dbname=postgres"_s, u"dbname=bench"_s);
    PgStore a(info), b(info);
    a.init();
    a.read();
    a.upload(stock(), false);
    DrugTable mine = a.read();
    DrugTable seen = b.read();

    const Timings owner = edits(a, mine, b, seen, 0);
    // A clerk's login at a third counter.
    PgConnection(info, u"bench"_s)
        .exec("DO $$ BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'bench_clerk') "
              "THEN CREATE ROLE bench_clerk LOGIN; END IF; END $$");
    a.grant(u"bench_clerk"_s, u"clerk"_s);
    PgStore clerk(info + u" user=bench_clerk"_s);
    DrugTable theirs = clerk.read();
    const Timings desk = edits(clerk, theirs, b, seen, SAMPLES);
    QElapsedTimer t;

    QTemporaryDir folder;
    qputenv("APPDATA", folder.path().toUtf8());
    DrugTable local = stock();
    save(local);
    std::vector<qint64> saves;
    for (int i = 0; i < SAMPLES; ++i) {
        local[std::size_t(i)].qty += 1;
        t.start();
        save(local);
        saves.push_back(t.nsecsElapsed());
    }

    const double server_s = at_once("--server-counter", info);
    PgConnection check(info, u"bench"_s);
    const qint64 server_kept =
        check
            .exec("SELECT count(*) FROM changes WHERE counter LIKE 'velmora@%' AND kind IN "
                  "('add', 'edit')")
            .integer(0, 0) -
        2 * SAMPLES;
    const double file_s = at_once("--file-counter", folder.path());
    // Each counter's last added drug carries its adds and edits; the file keeps the table
    // of whichever counter saved last.
    const DrugTable after = load();
    qint64 file_kept = 0;
    for (const DrugRecord &r : after) {
        if (r.name.startsWith(u'c'))
            file_kept += 1 + (r.qty - r.name.section(u'-', 1).toLongLong());
    }

    std::printf("%-44s %12s %12s\n", "shared store, 1,000 drugs", "server", "local file");
    std::printf("%-44s %12.3f %12.3f\n", "one change saved, median ms", median_ms(owner.round),
                median_ms(saves));
    std::printf("%-44s %12.3f %12s\n", "shown at another counter, median ms",
                median_ms(owner.shown), "never");
    std::printf("%-44s %12.3f %12s\n", "a clerk's change saved, median ms", median_ms(desk.round),
                "-");
    std::printf("%-44s %12.3f %12s\n", "a clerk's change shown elsewhere, median ms",
                median_ms(desk.shown), "-");
    std::printf("%-44s %12.2f %12.2f\n", "10 counters x 1,000 changes at once, s", server_s,
                file_s);
    std::printf("%-44s %12lld %12lld\n", "changes kept of 10,000", server_kept, file_kept);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    try {
        if (argc == 5 && std::strcmp(argv[1], "--server-counter") == 0)
            return server_counter(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]),
                                  std::atoi(argv[4]));
        if (argc == 5 && std::strcmp(argv[1], "--file-counter") == 0)
            return file_counter(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]),
                                std::atoi(argv[4]));
        return table();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "pg_bench: %s\n", e.what());
        return 1;
    }
}
