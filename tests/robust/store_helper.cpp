// A second process on the store, driven by the store tests:
//   store_helper stop POINT ROWS   saves tagged_table("new", ROWS) and kills itself with
//                                  SIGKILL at POINT of that save (exit 3: point not reached)
//   store_helper undo POINT ROWS   removes the middle row of the store of ROWS rows, then
//                                  puts it back by an undo, killed at POINT of the undo
//   store_helper reapply POINT ROWS edits the middle row after another writer removed the
//                                  first row and made the row now at its place its twin; the
//                                  refused
//                                  edit is applied again to the store read anew, killed at
//                                  POINT of that write
//   store_helper loop ROWS         saves "B" and "A" tables of ROWS rows in turn, forever, once
//                                  it has printed "ready"
//   store_helper lock SECONDS      holds an exclusive lock on the store, prints "locked"
// The points are found through SQLite's statement trace, installed on every connection the
// process opens; the program's own code is not changed for them.

#include "core/inventory/inventory.h"
#include "core/store/storage.h"
#include "core/store/store.h"

#include <QFile>
#include <QThread>

#include <sqlite3.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include "tables.h"

namespace {

QByteArray g_point;
int g_rows = 0;
int g_inserts = 0;

bool starts_with(const char *sql, const char *prefix)
{
    return sql && std::strncmp(sql, prefix, std::strlen(prefix)) == 0;
}

void die_at(const char *point)
{
    if (g_point == point)
        std::raise(SIGKILL);
}

int on_trace(unsigned type, void *, void *p, void *)
{
    const char *sql = sqlite3_sql(static_cast<sqlite3_stmt *>(p));
    if (type == SQLITE_TRACE_STMT) {
        if (starts_with(sql, "DELETE"))
            die_at("at-first-delete");
        if (starts_with(sql, "UPDATE"))
            die_at("at-first-update");
        if (starts_with(sql, "INSERT")) {
            ++g_inserts;
            if (g_inserts == 1)
                die_at("at-first-insert");
            if (g_inserts == 2)
                die_at("after-first-insert");
            if (g_inserts == g_rows / 2 + 1)
                die_at("half-way");
        }
        if (starts_with(sql, "COMMIT"))
            die_at("before-commit");
    } else if (type == SQLITE_TRACE_PROFILE && starts_with(sql, "COMMIT")) {
        die_at("after-commit");
    }
    return 0;
}

int on_commit(void *)
{
    die_at("in-commit");
    return 0;
}

int install_hooks(sqlite3 *db, const char **, const sqlite3_api_routines *)
{
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT | SQLITE_TRACE_PROFILE, on_trace, nullptr);
    sqlite3_commit_hook(db, on_commit, nullptr);
    return SQLITE_OK;
}

int hold_lock(int seconds)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open(QFile::encodeName(db_path()).constData(), &db) != SQLITE_OK ||
        sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "lock: %s\n", sqlite3_errmsg(db));
        return 2;
    }
    std::printf("locked\n");
    std::fflush(stdout);
    QThread::sleep(seconds);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3 && argc != 4)
        return 2;
    const QByteArray mode = argv[1];
    try {
        if (mode == "lock")
            return hold_lock(std::atoi(argv[2]));
        if (mode == "loop") {
            const int rows = std::atoi(argv[2]);
            const DrugTable a = tagged_table(u"A"_s, rows), b = tagged_table(u"B"_s, rows);
            // One store, read once, as a window keeps it: the loop's time goes to the writes.
            SqliteStore store(db_path());
            store.load();
            // Started: the kills that follow land among the writes, not in the start.
            std::printf("ready\n");
            std::fflush(stdout);
            for (;;) {
                store.save(b);
                store.save(a);
            }
        }
        if ((mode == "undo" || mode == "reapply") && argc == 4) {
            g_rows = std::atoi(argv[3]);
            sqlite3_auto_extension(reinterpret_cast<void (*)()>(install_hooks));
            SqliteStore mine(db_path());
            Inventory inventory(&mine, mine.load().table);
            const std::size_t middle = std::size_t(g_rows / 2);
            if (mode == "undo") {
                inventory.remove({int(middle)});
                g_point = argv[2];
                g_inserts = 0;
                inventory.undo();
                return 3;
            }
            SqliteStore theirs(db_path());
            DrugTable table = theirs.load().table;
            // The row now at the middle row's old place becomes its twin.
            DrugRecord twin = table[middle];
            table.erase(table.begin());
            twin.id = table[middle].id;
            table[middle] = twin;
            theirs.save(table);
            DrugRecord edited = inventory.df()[middle];
            edited.qty = 123456;
            try {
                inventory.update(middle, edited);
                return 4; // the other writer's change went unseen
            } catch (const SaveFailed &) {
            }
            // Read first: the points are those of the write alone.
            DrugTable fresh = mine.load().table;
            g_point = argv[2];
            g_inserts = 0;
            inventory.reload(std::move(fresh));
            return 3;
        }
        if (mode == "stop" && argc == 4) {
            g_point = argv[2];
            g_rows = std::atoi(argv[3]);
            sqlite3_auto_extension(reinterpret_cast<void (*)()>(install_hooks));
            // The write alone, so that the points are those of its statements.
            SqliteStore(db_path()).save(tagged_table(u"new"_s, g_rows));
            return 3;
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 2;
}
