// Measures the program's real work beside the floor of the same work, in one run.
//
// Every measurement runs in a child process of its own (this program started again with
// --one), so that each reports its own peak memory (the child's maximum resident set) and
// none inherits caches or heap from another. A child prints two figures: the time of the
// work and, where the work has one, the time of its floor measured in the same process.

// glib's headers use the word "signals", which Qt defines as a macro: include them first.
// clang-format off
#include <gsf/gsf.h>
// clang-format on

#include "core/sheets/excel_io.h"
#include "core/stock/data.h"
#include "core/stock/report_data.h"
#include "core/store/storage.h"
#include "core/text/fold.h"
#include "report/report_render.h"
#include "ui/dashboard.h"
#include "ui/inventory_page.h"
#include "ui/main_window.h"
#include "ui/table_model.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QHeaderView>
#include <QLineEdit>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QRawFont>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>
#include <QTextLayout>

#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xlsxwriter.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include "stock_gen.h"

using namespace Qt::StringLiterals;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

template <typename F> double timed(F &&work)
{
    const auto start = Clock::now();
    work();
    return seconds_since(start);
}

// Median of a few in-process repetitions, for work that takes milliseconds.
template <typename F> double median_of(int reps, F &&work)
{
    std::vector<double> t;
    for (int i = 0; i < reps; ++i)
        t.push_back(timed([&] { work(i); }));
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

struct Result
{
    double work = 0;
    double floor = -1;      // negative: no floor
    long work_peak_kb = 0;  // the most the process held up to the end of the work
    long work_base_kb = 0;  // what it held when the work began
    double data_bytes = -1; // what the work's result takes, where it is a table of cells
};

// The process's resident set now (VmRSS) or its high-water mark (VmHWM), in kB. The
// high-water mark is the process's own since exec, unlike the rusage of a forked child,
// which starts from the parent's.
long status_kb(const char *field)
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

// Times the work and notes the memory it took: resident set before, high-water mark after.
template <typename F> double timed_work(Result &r, F &&work)
{
    r.work_base_kb = status_kb("VmRSS");
    const double t = timed(std::forward<F>(work));
    r.work_peak_kb = status_kb("VmHWM");
    return t;
}

// A wrong result is no result: the child fails and the row shows 'failed'.
void expect(bool ok, const char *what)
{
    if (!ok)
        throw std::runtime_error(std::string("wrong result: ") + what);
}

// What the user waits for after an action: the events it posted handled and the window
// painted (the offscreen platform paints only when asked).
void painted(QWidget &window)
{
    QCoreApplication::processEvents();
    window.repaint();
    QCoreApplication::processEvents();
}

// The inventory page at a window's size, shown and painted.
void show_page(InventoryPage &page)
{
    page.resize(1280, 800);
    page.show();
    painted(page);
}

// Bytes a text takes on the heap (header and UTF-16 units, as malloc rounds them).
double text_bytes(const QString &text)
{
    if (text.isEmpty())
        return 0;
    const double payload = 16.0 + 2.0 * double(text.capacity() + 1);
    return 16.0 * std::ceil((payload + 8.0) / 16.0);
}

// What a raw table's cells take: the row vectors, the cells and each distinct text once.
double cells_bytes(const RawTable &raw)
{
    double bytes = double(raw.rows.capacity() * sizeof(std::vector<Cell>));
    std::unordered_set<const void *> seen;
    for (const auto &row : raw.rows) {
        bytes += double(row.capacity() * sizeof(Cell));
        for (const Cell &cell : row) {
            if (const auto *s = std::get_if<QString>(&cell)) {
                if (seen.insert(s->constData()).second)
                    bytes += text_bytes(*s);
            }
        }
    }
    return bytes;
}

QString g_data; // folder of generated inputs

int xls_rows(int n)
{
    return std::min(n, 60000);
}

QString store_dir(int n)
{
    return g_data + u"/store-"_s + QString::number(n);
}
QString xlsx_path(int n)
{
    return g_data + u"/stock-"_s + QString::number(n) + u".xlsx"_s;
}
QString csv_path(int n)
{
    return g_data + u"/stock-"_s + QString::number(n) + u".csv"_s;
}
QString xls_path(int n)
{
    return g_data + u"/stock-"_s + QString::number(xls_rows(n)) + u".xls"_s;
}

// A scratch copy of the stored inventory of n drugs, for work that writes the store.
QString scratch_store(int n)
{
    const QString dir = g_data + u"/scratch-"_s + QString::number(getpid());
    QDir(dir).removeRecursively();
    QDir().mkpath(dir + u"/Velmora"_s);
    const QString copy = dir + u"/Velmora/pharmacy.db"_s;
    QFile::copy(store_dir(n) + u"/Velmora/pharmacy.db"_s, copy);
    // On disk before the work begins: the work's first sync must not pay for the copy,
    // when the floor that follows would not.
    QFile file(copy);
    if (file.open(QIODevice::ReadWrite))
        ::fsync(file.handle());
    return dir;
}

void use_store(const QString &dir)
{
    qputenv("APPDATA", QFile::encodeName(dir));
}

// ---- floors -------------------------------------------------------------------------

struct FloorValue
{
    int kind; // 0 null, 1 integer, 2 real, 3 text
    std::int64_t i;
    double r;
    std::string s;
};

double floor_select_all(const QString &db_file, std::vector<FloorValue> &out)
{
    return timed([&] {
        sqlite3 *db = nullptr;
        sqlite3_open_v2(QFile::encodeName(db_file).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(db, "SELECT * FROM drugs", -1, &st, nullptr);
        const int columns = sqlite3_column_count(st);
        while (sqlite3_step(st) == SQLITE_ROW) {
            for (int c = 0; c < columns; ++c) {
                FloorValue v{0, 0, 0, {}};
                switch (sqlite3_column_type(st, c)) {
                case SQLITE_INTEGER:
                    v.kind = 1;
                    v.i = sqlite3_column_int64(st, c);
                    break;
                case SQLITE_FLOAT:
                    v.kind = 2;
                    v.r = sqlite3_column_double(st, c);
                    break;
                case SQLITE_TEXT:
                    v.kind = 3;
                    v.s.assign(reinterpret_cast<const char *>(sqlite3_column_text(st, c)),
                               std::size_t(sqlite3_column_bytes(st, c)));
                    break;
                default:
                    break;
                }
                out.push_back(std::move(v));
            }
        }
        sqlite3_finalize(st);
        sqlite3_close(db);
    });
}

struct PlainRow
{
    std::string name, batch, expiry;
    std::int64_t qty;
    double cost, price;
    bool has_expiry;
};

// One statement in a transaction of its own, as durable as the store's writes (a rollback
// journal, synced, and the folder): the connection opened, the statement, the commit.
double floor_one_statement(const QString &db_file, const char *sql,
                           const std::function<void(sqlite3_stmt *)> &bind)
{
    return timed([&] {
        sqlite3 *db = nullptr;
        sqlite3_open_v2(QFile::encodeName(db_file).constData(), &db, SQLITE_OPEN_READWRITE,
                        nullptr);
        sqlite3_exec(db, "PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr);
        sqlite3_exec(db, "PRAGMA synchronous = EXTRA", nullptr, nullptr, nullptr);
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
        bind(st);
        const int rc = sqlite3_step(st);
        sqlite3_finalize(st);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        expect(rc == SQLITE_DONE, sql);
    });
}

void bind_drug(sqlite3_stmt *st, int first, const DrugRecord &r)
{
    const QByteArray name = r.name.toUtf8(), batch = r.batch.toUtf8();
    const QByteArray expiry = r.expiry ? date_text(r.expiry->date()).toUtf8() : QByteArray();
    sqlite3_bind_text(st, first, name.constData(), int(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, first + 1, r.qty);
    sqlite3_bind_double(st, first + 2, r.cost);
    sqlite3_bind_double(st, first + 3, r.price);
    if (r.expiry)
        sqlite3_bind_text(st, first + 4, expiry.constData(), int(expiry.size()), SQLITE_TRANSIENT);
    else
        sqlite3_bind_null(st, first + 4);
    sqlite3_bind_text(st, first + 5, batch.constData(), int(batch.size()), SQLITE_TRANSIENT);
}

// The name stored in the row of this rowid; empty when there is none.
QString stored_name(const QString &db_file, qint64 rowid)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(db_file).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, "SELECT name FROM drugs WHERE rowid = ?", -1, &st, nullptr);
    sqlite3_bind_int64(st, 1, rowid);
    QString name;
    if (sqlite3_step(st) == SQLITE_ROW)
        name = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return name;
}

// An edit of one row's quantity, made in the table: the change the store writes for it.
Change quantity_edit(DrugTable &table, std::size_t row, qint64 by)
{
    Change edit;
    edit.kind = Change::Kind::Update;
    edit.rows = {row};
    edit.previous = {table[row]};
    table[row].qty += by;
    edit.records = {table[row]};
    return edit;
}

DrugRecord panadol()
{
    DrugRecord record;
    record.name = u"Panadol Extra"_s;
    record.qty = 40;
    record.cost = 12.5;
    record.price = 15.0;
    record.expiry = make_timestamp(QDate::currentDate().addDays(200));
    return record;
}

// The store's write of one change (an add, an edit of a quantity, a removal, the undo of
// that removal) over a stored inventory of n drugs, beside the floor of the statement it
// comes to: INSERT, UPDATE of one field, DELETE, INSERT under the row's own rowid.
Result store_write(int n, const QString &kind)
{
    const QString dir = scratch_store(n);
    const QString file = dir + u"/Velmora/pharmacy.db"_s;
    SqliteStore store(file);
    // The table as the store holds it, rowids included, read here (not through load, which
    // refuses a table as large as 1,000,000 drugs): a write needs no more of it.
    DrugTable table = make_table(n);
    {
        sqlite3 *db = nullptr;
        sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(db, "SELECT rowid FROM drugs ORDER BY rowid", -1, &st, nullptr);
        std::size_t i = 0;
        while (sqlite3_step(st) == SQLITE_ROW && i < table.size())
            table[i++].id = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
        sqlite3_close(db);
        expect(i == table.size(), "the store holds n drugs");
    }
    // One edit first, untimed, as the floor's statement finds the file after the work:
    // what is timed is a change's write, not the first use of the file.
    store.write(quantity_edit(table, 0, 1), table);
    const std::size_t middle = table.size() / 2;
    const DrugRecord row = table[middle];
    Change change;
    Result r;
    if (kind == u"add"_s) {
        change.kind = Change::Kind::Add;
        change.rows = {table.size()};
        table.push_back(panadol());
        change.records = {table.back()};
        r.work = timed_work(r, [&] { store.write(change, table); });
        r.floor = floor_one_statement(
            file,
            "INSERT INTO drugs (name, qty, cost, price, expiry, batch) VALUES (?, ?, ?, ?, ?, ?)",
            [&](sqlite3_stmt *st) { bind_drug(st, 1, panadol()); });
    } else if (kind == u"edit"_s) {
        change = quantity_edit(table, middle, 7);
        r.work = timed_work(r, [&] { store.write(change, table); });
        r.floor = floor_one_statement(file, "UPDATE drugs SET qty = ? WHERE rowid = ?",
                                      [&](sqlite3_stmt *st) {
                                          sqlite3_bind_int64(st, 1, row.qty + 8);
                                          sqlite3_bind_int64(st, 2, row.id);
                                      });
    } else {
        change.kind = Change::Kind::Remove;
        change.rows = {middle};
        change.previous = {row};
        table.erase(table.begin() + qsizetype(middle));
        if (kind == u"delete"_s) {
            r.work = timed_work(r, [&] { store.write(change, table); });
            r.floor = floor_one_statement(
                file, "DELETE FROM drugs WHERE rowid = ?",
                [&](sqlite3_stmt *st) { sqlite3_bind_int64(st, 1, table[middle].id); });
        } else {
            store.write(change, table);
            Change undo;
            undo.kind = Change::Kind::Add;
            undo.rows = {middle};
            undo.records = {row};
            table.insert(table.begin() + qsizetype(middle), row);
            r.work = timed_work(r, [&] { store.write(undo, table); });
            expect(stored_name(file, row.id) == row.name, "the row came back under its rowid");
            r.floor = floor_one_statement(
                file,
                "INSERT INTO drugs (rowid, name, qty, cost, price, expiry, batch) VALUES (?, ?, ?, "
                "?, ?, ?, ?)",
                [&](sqlite3_stmt *st) {
                    sqlite3_bind_int64(st, 1, row.id + qint64(n) * 4);
                    bind_drug(st, 2, row);
                });
        }
    }
    QDir(dir).removeRecursively();
    return r;
}

// The whole change in the window over n drugs: the model, the view, the dashboard and the
// store's write, beside the store's write of an edit alone.
Result window_change(int n, const QString &kind)
{
    const QString dir = scratch_store(n);
    use_store(dir);
    const std::unique_ptr<Store> store = open_store();
    MainWindow window(store.get());
    window.show();
    QCoreApplication::processEvents();
    DrugModel *model = window.model();
    const int middle = int(model->df().size() / 2);
    DrugRecord edited = model->df()[std::size_t(middle)];
    edited.qty += 7;
    if (kind == u"undo"_s) {
        model->remove({middle});
        window.after_change();
        QCoreApplication::processEvents();
    }
    const std::size_t before = model->df().size();
    Result r;
    Outcome outcome;
    r.work = timed_work(r, [&] {
        outcome = kind == u"add"_s      ? model->add(panadol())
                  : kind == u"edit"_s   ? model->update(middle, edited)
                  : kind == u"delete"_s ? model->remove({middle})
                                        : model->undo();
        window.after_change();
    });
    const std::size_t after = model->df().size();
    expect(kind == u"add"_s || kind == u"undo"_s ? after == before + 1
           : kind == u"edit"_s                   ? after == before
                                                 : after + 1 == before,
           "the change is in the table");
    // The store's write of an edit alone, of a row the change did not touch: what of the
    // whole change is the store's.
    DrugTable table = model->df();
    const Change edit = quantity_edit(table, 0, 1);
    r.floor = timed([&] { store->write(edit, table); });
    QDir(dir).removeRecursively();
    return r;
}

std::vector<PlainRow> plain_rows(const DrugTable &table)
{
    std::vector<PlainRow> rows;
    rows.reserve(table.size());
    for (const DrugRecord &r : table)
        rows.push_back({r.name.toStdString(), r.batch.toStdString(),
                        r.expiry ? date_text(r.expiry->date()).toStdString() : std::string(), r.qty,
                        r.cost, r.price, bool(r.expiry)});
    return rows;
}

double floor_insert_all(const QString &db_file, const std::vector<PlainRow> &rows)
{
    return timed([&] {
        sqlite3 *db = nullptr;
        sqlite3_open_v2(QFile::encodeName(db_file).constData(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        sqlite3_exec(db, "DROP TABLE IF EXISTS drugs", nullptr, nullptr, nullptr);
        sqlite3_exec(db,
                     "CREATE TABLE drugs (name TEXT, qty INTEGER, cost REAL, price REAL, "
                     "expiry TEXT, batch TEXT)",
                     nullptr, nullptr, nullptr);
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO drugs VALUES (?1, ?2, ?3, ?4, ?5, ?6)", -1, &st,
                           nullptr);
        for (const PlainRow &r : rows) {
            sqlite3_bind_text(st, 1, r.name.data(), int(r.name.size()), SQLITE_STATIC);
            sqlite3_bind_int64(st, 2, r.qty);
            sqlite3_bind_double(st, 3, r.cost);
            sqlite3_bind_double(st, 4, r.price);
            if (r.has_expiry)
                sqlite3_bind_text(st, 5, r.expiry.data(), int(r.expiry.size()), SQLITE_STATIC);
            else
                sqlite3_bind_null(st, 5);
            sqlite3_bind_text(st, 6, r.batch.data(), int(r.batch.size()), SQLITE_STATIC);
            sqlite3_step(st);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    });
}

std::string inflate_entry(zip_t *archive, const char *name)
{
    zip_stat_t stat;
    if (zip_stat(archive, name, 0, &stat) != 0)
        return {};
    std::string data(stat.size, '\0');
    zip_file_t *file = zip_fopen(archive, name, 0);
    zip_fread(file, data.data(), stat.size);
    zip_fclose(file);
    return data;
}

// Inflate the sheet and the shared strings and scan them for typed cells with a minimal
// loop: the least any reader of the same file must do.
double floor_read_xlsx(const QString &path, std::size_t &cells)
{
    return timed([&] {
        int error = 0;
        zip_t *archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
        const std::string sst = inflate_entry(archive, "xl/sharedStrings.xml");
        const std::string sheet = inflate_entry(archive, "xl/worksheets/sheet1.xml");
        zip_close(archive);

        std::vector<std::string> strings;
        for (std::size_t at = sst.find("<t"); at != std::string::npos; at = sst.find("<t", at)) {
            const std::size_t open = sst.find('>', at);
            const std::size_t close = sst.find("</t>", open);
            if (sst[at + 2] != '>' && sst[at + 2] != ' ') {
                at = open;
                continue;
            }
            strings.emplace_back(sst, open + 1, close - open - 1);
            at = close;
        }
        std::vector<FloorValue> out;
        const char *p = sheet.data();
        const char *end = p + sheet.size();
        while ((p = static_cast<const char *>(memmem(p, std::size_t(end - p), "<c ", 3)))) {
            const char *tag_end =
                static_cast<const char *>(std::memchr(p, '>', std::size_t(end - p)));
            const bool is_string = memmem(p, std::size_t(tag_end - p), "t=\"s\"", 5) != nullptr;
            p = tag_end;
            if (tag_end[-1] == '/')
                continue;
            const char *v = static_cast<const char *>(memmem(p, std::size_t(end - p), "<v>", 3));
            if (!v)
                break;
            v += 3;
            char *stop = nullptr;
            FloorValue value{0, 0, 0, {}};
            if (is_string) {
                // A cell refers to its shared string, as the reader's cells share theirs.
                const long index = std::strtol(v, &stop, 10);
                value.kind = 3;
                value.i = index >= 0 && std::size_t(index) < strings.size() ? index : -1;
            } else {
                value.kind = 2;
                value.r = std::strtod(v, &stop);
            }
            out.push_back(value);
            p = stop;
        }
        cells = out.size();
    });
}

// Read the file, decode it from UTF-8 and split it at line ends and commas into texts: the
// least a reader of a text table must do (it ignores quotes, which the file has few of).
double floor_read_csv(const QString &path, std::size_t &cells)
{
    return timed([&] {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        const QString text = QString::fromUtf8(file.readAll());
        std::vector<std::vector<QString>> rows;
        std::size_t count = 0;
        for (QStringView line : QStringView(text).split(u'\n')) {
            std::vector<QString> row;
            for (QStringView field : line.split(u','))
                row.push_back(field.toString());
            count += row.size();
            rows.push_back(std::move(row));
        }
        cells = count;
    });
}

// Read the workbook stream, decode the shared strings and the cell records with a minimal
// loop. The strings of the benchmark's workbooks never straddle two records.
double floor_read_xls(const QString &path, std::size_t &cells)
{
    return timed([&] {
        gsf_init();
        GError *error = nullptr;
        GsfInput *input = gsf_input_stdio_new(QFile::encodeName(path).constData(), &error);
        GsfInfile *ole = gsf_infile_msole_new(input, &error);
        GsfInput *stream = gsf_infile_child_by_name(ole, "Workbook");
        const gsf_off_t size = gsf_input_size(stream);
        std::string data(std::size_t(size), '\0');
        gsf_input_read(stream, std::size_t(size), reinterpret_cast<guint8 *>(data.data()));
        g_object_unref(stream);
        g_object_unref(ole);
        g_object_unref(input);

        std::vector<FloorValue> out;
        std::vector<std::u16string> strings;
        std::size_t at = 0;
        auto u16 = [&](std::size_t i) {
            return std::uint16_t(std::uint8_t(data[i]) | std::uint8_t(data[i + 1]) << 8);
        };
        auto u32 = [&](std::size_t i) {
            std::uint32_t v;
            std::memcpy(&v, &data[i], 4);
            return v;
        };
        bool in_sst = false;
        while (at + 4 <= data.size()) {
            const std::uint16_t type = u16(at), len = u16(at + 2);
            const std::size_t body = at + 4;
            const std::size_t end = body + len;
            FloorValue v{0, 0, 0, {}};
            if (type == 0x00FC || (type == 0x003C && in_sst)) {
                in_sst = true;
                std::size_t p = type == 0x00FC ? body + 8 : body;
                while (p + 3 <= end) {
                    const std::uint16_t count = u16(p);
                    const std::uint8_t flags = std::uint8_t(data[p + 2]);
                    p += 3;
                    std::uint16_t runs = 0;
                    std::uint32_t ext = 0;
                    if (flags & 0x08) {
                        runs = u16(p);
                        p += 2;
                    }
                    if (flags & 0x04) {
                        ext = u32(p);
                        p += 4;
                    }
                    std::u16string text(count, u'\0');
                    if (flags & 0x01) {
                        std::memcpy(text.data(), &data[p], 2 * std::size_t(count));
                        p += 2 * std::size_t(count);
                    } else {
                        for (std::uint16_t k = 0; k < count; ++k)
                            text[k] = char16_t(std::uint8_t(data[p + k]));
                        p += count;
                    }
                    p += 4 * std::size_t(runs) + ext;
                    strings.push_back(std::move(text));
                }
            } else {
                in_sst = false;
            }
            if (type == 0x0203) {
                v.kind = 2;
                std::memcpy(&v.r, &data[body + 6], 8);
                out.push_back(v);
            } else if (type == 0x027E) {
                std::uint32_t rk;
                std::memcpy(&rk, &data[body + 6], 4);
                v.kind = 1;
                v.i = std::int32_t(rk) >> 2;
                out.push_back(v);
            } else if (type == 0x00FD) {
                const std::uint32_t index = u32(body + 6);
                // A cell refers to its shared string, as the reader's cells share theirs.
                v.kind = 3;
                v.i = index < strings.size() ? std::int64_t(index) : -1;
                out.push_back(v);
            }
            at = end;
        }
        cells = out.size();
    });
}

double floor_export(const DrugTable &table, const QString &path)
{
    const std::vector<PlainRow> rows = plain_rows(table);
    std::vector<double> serials;
    const QDate epoch(1899, 12, 30);
    for (const DrugRecord &r : table)
        serials.push_back(r.expiry ? double(epoch.daysTo(r.expiry->date())) : 0.0);
    return timed([&] {
        lxw_workbook_options options = {};
        options.constant_memory = LXW_TRUE;
        lxw_workbook *wb = workbook_new_opt(QFile::encodeName(path).constData(), &options);
        lxw_worksheet *ws = workbook_add_worksheet(wb, "المخزون");
        lxw_format *date = workbook_add_format(wb);
        format_set_num_format(date, "yyyy-mm-dd");
        for (int c = 0; c < 6; ++c)
            worksheet_write_string(ws, 0, lxw_col_t(c), FIELDS[c].toString().toUtf8().constData(),
                                   nullptr);
        lxw_row_t row = 1;
        for (std::size_t i = 0; i < rows.size(); ++i, ++row) {
            worksheet_write_string(ws, row, 0, rows[i].name.c_str(), nullptr);
            worksheet_write_number(ws, row, 1, double(rows[i].qty), nullptr);
            worksheet_write_number(ws, row, 2, rows[i].cost, nullptr);
            worksheet_write_number(ws, row, 3, rows[i].price, nullptr);
            if (rows[i].has_expiry)
                worksheet_write_number(ws, row, 4, serials[i], date);
            worksheet_write_string(ws, row, 5, rows[i].batch.c_str(), nullptr);
        }
        workbook_close(wb);
    });
}

// The floor of a report as PDF: the same cells' glyph runs, shaped beforehand, drawn by
// QPdfWriter at the same resolution, rows at a fixed pitch with the rule under each row, as
// many rows a page as fit. The glyphs of a page are drawn as one run for each font, the
// cheapest the writer allows: it writes a text object, its font and its colour for every run
// drawn. What is left is the writer's own work: glyphs, rules, pages, compression.
double floor_report_pdf(const Report &report, const QString &path)
{
    QFont font;
    font.setFamilies({u"Noto Sans Arabic"_s, u"Noto Sans"_s});
    font.setPointSizeF(9.5);
    std::vector<std::vector<QList<QGlyphRun>>> runs;
    double pitch = 0;
    {
        QPdfWriter probe(path);
        probe.setPageLayout(report_page_layout());
        probe.setResolution(600);
        pitch = QFontMetricsF(font, &probe).height() * 1.3;
        runs.reserve(report.rows.size());
        for (const std::vector<ReportCell> &row : report.rows) {
            std::vector<QList<QGlyphRun>> cells;
            for (const ReportCell &cell : row) {
                QTextLayout layout(cell.text, font, &probe);
                layout.beginLayout();
                layout.createLine();
                layout.endLayout();
                cells.push_back(layout.glyphRuns());
            }
            runs.push_back(std::move(cells));
        }
    }
    return timed([&] {
        QPdfWriter writer(path);
        writer.setPageLayout(report_page_layout());
        writer.setResolution(600);
        const double width = writer.width();
        const int per_page = std::max(1, int(writer.height() / pitch) - 4);
        const double column = width / double(report.columns.size());
        QPainter painter(&writer);
        painter.setPen(QColor(0x0F, 0x17, 0x2A));
        struct PageRun
        {
            QRawFont font;
            QList<quint32> glyphs;
            QList<QPointF> positions;
        };
        std::vector<PageRun> page; // one run for each font
        const auto draw_page = [&] {
            for (const PageRun &run : page) {
                QGlyphRun glyphs;
                glyphs.setRawFont(run.font);
                glyphs.setGlyphIndexes(run.glyphs);
                glyphs.setPositions(run.positions);
                painter.drawGlyphRun(QPointF(0, 0), glyphs);
            }
            page.clear();
        };
        for (std::size_t r = 0; r < runs.size(); ++r) {
            const int line = int(r % std::size_t(per_page));
            if (line == 0 && r > 0) {
                draw_page();
                writer.newPage();
            }
            const double y = (line + 2) * pitch;
            for (std::size_t c = 0; c < runs[r].size(); ++c) {
                const QPointF at(width - double(c + 1) * column, y);
                for (const QGlyphRun &run : runs[r][c]) {
                    const QRawFont font = run.rawFont();
                    auto same = std::find_if(page.begin(), page.end(),
                                             [&](const PageRun &p) { return p.font == font; });
                    if (same == page.end())
                        same = page.insert(page.end(), PageRun{font, {}, {}});
                    same->glyphs.append(run.glyphIndexes());
                    for (const QPointF &position : run.positions())
                        same->positions.append(at + position);
                }
            }
            painter.drawLine(QPointF(0, y + pitch), QPointF(width, y + pitch));
        }
        draw_page();
        painter.end();
    });
}

// ---- the works --------------------------------------------------------------------

// ---- the search's folding ----------------------------------------------------------
//
// Folding the keys of every row once (what the search pays after a change of the table), and
// a keystroke in the search box against a plain loop over the same folded keys.

// Typing "pan", then the Arabic "بانادول" and "اموكس" (written "أموكسيسيلين" in the table)
// and a batch number in Arabic-Indic digits: one keystroke each, narrowing as typing does.
const QStringList KEYSTROKES = {u"p"_s,  u"pa"_s,   u"pan"_s,   u"ب"_s,
                                u"با"_s, u"اموك"_s, u"اموكس"_s, u"٢٠٢"_s};

void add_fold_works(std::map<QString, std::function<Result(int)>> &w)
{
    w[u"fold-keys"_s] = [](int n) {
        const DrugTable table = make_table(n);
        Result r;
        FoldIndex index;
        r.work = timed_work(r, [&] { index.assign(table); });
        expect(index.size() == table.size(), "rows without keys");
        // The floor: lower-casing every name and batch, what a search without folding did for
        // every row at every keystroke.
        r.floor = timed([&] {
            qsizetype chars = 0;
            for (const DrugRecord &row : table)
                chars += lowered(row.name).size() + lowered(row.batch).size();
            expect(chars > 0, "no text");
        });
        return r;
    };
    // A keystroke in the search box: the text set, the proxy's rows, the count line and the
    // shown page painted; the floor looks for the folded needle in the folded keys, row by
    // row, with QString's own search.
    w[u"keystroke"_s] = [](int n) {
        DrugModel model(make_table(n));
        InventoryPage page(&model);
        show_page(page);
        // The first search takes the keys folded when the table was set; first-key measures it.
        page.search()->setText(u"x"_s);
        page.search()->clear();
        painted(page);
        FoldIndex keys;
        keys.assign(model.df());
        Result r;
        std::vector<int> shown_by_page(KEYSTROKES.size()), shown_by_floor(KEYSTROKES.size());
        r.work_base_kb = status_kb("VmRSS");
        r.work = median_of(int(KEYSTROKES.size()), [&](int i) {
            page.search()->setText(KEYSTROKES[i]);
            painted(page);
            shown_by_page[std::size_t(i)] = page.proxy()->rowCount();
        });
        r.work_peak_kb = status_kb("VmHWM");
        r.floor = median_of(int(KEYSTROKES.size()), [&](int i) {
            const QString needle = fold(KEYSTROKES[i]);
            int shown = 0;
            for (std::size_t row = 0; row < keys.size(); ++row)
                shown +=
                    keys.name_key(row).contains(needle) || keys.batch_key(row).contains(needle);
            shown_by_floor[std::size_t(i)] = shown;
        });
        expect(shown_by_page == shown_by_floor, "the search shows other rows");
        return r;
    };
    // The first keystroke after the start: the window opened over the store and shown at the
    // inventory page, then a key at once; the floor is the same plain loop.
    w[u"first-key"_s] = [](int n) {
        use_store(store_dir(n));
        const std::unique_ptr<Store> store = open_store();
        MainWindow window(store.get());
        window.resize(1280, 800);
        window.show();
        window.go(1);
        painted(window);
        expect(window.model()->df().size() == std::size_t(n), "the window shows other rows");
        Result r;
        int shown = 0;
        r.work = timed_work(r, [&] {
            window.inventory()->search()->setText(u"p"_s);
            painted(window);
            shown = window.inventory()->proxy()->rowCount();
        });
        FoldIndex keys;
        keys.assign(window.model()->df());
        int by_floor = 0;
        r.floor = timed([&] {
            const QString needle = fold(u"p"_s);
            for (std::size_t row = 0; row < keys.size(); ++row)
                by_floor +=
                    keys.name_key(row).contains(needle) || keys.batch_key(row).contains(needle);
        });
        expect(shown == by_floor, "the search shows other rows");
        return r;
    };
}

QString sort_work(int column)
{
    static const char *const names[] = {"sort-name",  "sort-qty",    "sort-cost",
                                        "sort-price", "sort-expiry", "sort-batch"};
    return QString::fromLatin1(names[column]);
}

std::map<QString, std::function<Result(int)>> works()
{
    std::map<QString, std::function<Result(int)>> w;
    add_fold_works(w);

    w[u"load"_s] = [](int n) {
        use_store(store_dir(n));
        Result r;
        r.work = timed_work(r, [] {
            volatile auto size = load().size();
            (void)size;
        });
        std::vector<FloorValue> values;
        r.floor = floor_select_all(store_dir(n) + u"/Velmora/pharmacy.db"_s, values);
        return r;
    };
    w[u"save"_s] = [](int n) {
        const QString dir = scratch_store(n);
        use_store(dir);
        const DrugTable table = make_table(n, 2);
        Result r;
        r.work = timed_work(r, [&] { save(table); });
        r.floor = floor_insert_all(dir + u"/Velmora/pharmacy.db"_s, plain_rows(table));
        QDir(dir).removeRecursively();
        return r;
    };
    w[u"start-up"_s] = [](int n) {
        use_store(store_dir(n));
        Result r;
        r.floor = timed([] {
            volatile auto size = load().size();
            (void)size;
        });
        // From nothing to the window painted over the whole table.
        std::unique_ptr<Store> store;
        std::unique_ptr<MainWindow> window;
        r.work = timed_work(r, [&] {
            store = open_store();
            window = std::make_unique<MainWindow>(store.get());
            window->resize(1280, 800);
            window->show();
            painted(*window);
        });
        expect(window->model()->df().size() == std::size_t(n), "the window shows other rows");
        return r;
    };
    for (const QString &kind : {u"add"_s, u"edit"_s, u"delete"_s, u"undo"_s}) {
        w[u"write-"_s + kind] = [kind](int n) { return store_write(n, kind); };
        w[u"window-"_s + kind] = [kind](int n) { return window_change(n, kind); };
    }
    w[u"change"_s] = [](int n) {
        const QString dir = scratch_store(n);
        use_store(dir);
        const std::unique_ptr<Store> store = open_store();
        MainWindow window(store.get());
        window.show();
        QCoreApplication::processEvents();
        const DrugRecord record = panadol();
        Result r;
        const std::size_t before = window.model()->df().size();
        r.work = timed_work(r, [&] {
            window.model()->add(record);
            window.after_change();
        });
        expect(window.model()->df().size() == before + 1 &&
                   window.model()->df().back().name == record.name,
               "the added drug is not the last row");
        r.floor = timed([&] { save(window.model()->df()); });
        QDir(dir).removeRecursively();
        return r;
    };
    // A choice in the filter box, by the arrow keys on it, and the page painted.
    w[u"filter"_s] = [](int n) {
        DrugModel model(make_table(n));
        InventoryPage page(&model);
        show_page(page);
        page.filter_combo()->setFocus();
        Result r;
        const int modes[] = {1, 2, 3, 2, 1};
        std::vector<int> shown_by_page(5), shown_by_floor(5);
        r.work_base_kb = status_kb("VmRSS");
        r.work = median_of(5, [&](int i) {
            QTest::keyClick(page.filter_combo(), i < 3 ? Qt::Key_Down : Qt::Key_Up);
            painted(page);
            shown_by_page[std::size_t(i)] = page.proxy()->rowCount();
        });
        r.work_peak_kb = status_kb("VmHWM");
        expect(page.filter_combo()->currentIndex() == 1, "the arrow keys chose another filter");
        r.floor = median_of(5, [&](int i) {
            const QDate day = today();
            int shown = 0;
            for (const DrugRecord &row : model.df()) {
                const auto d = days_left(row.expiry, day);
                const bool pass = modes[i] == 1   ? is_low(row)
                                  : modes[i] == 2 ? is_near_expiry(d)
                                  : modes[i] == 3 ? is_expired(d)
                                                  : true;
                shown += pass;
            }
            shown_by_floor[std::size_t(i)] = shown;
        });
        expect(shown_by_page == shown_by_floor, "the filter shows other rows");
        return r;
    };
    // A click on a column's heading after a click on another (so that the column sorts
    // ascending, from its keys), and the page painted; the floor stable-sorts the column's
    // keys, made beforehand, with their rows.
    for (int column = COL_NAME; column <= COL_BATCH; ++column) {
        w[sort_work(column)] = [column](int n) {
            DrugModel model(make_table(n));
            InventoryPage page(&model);
            show_page(page);
            QHeaderView *header = page.view()->horizontalHeader();
            const auto click = [&](int section) {
                const int x =
                    header->sectionViewportPosition(section) + header->sectionSize(section) / 2;
                QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                                  QPoint(x, header->height() / 2));
                painted(page);
            };
            Result r;
            r.work_base_kb = status_kb("VmRSS");
            std::vector<double> clicks;
            for (int i = 0; i < 3; ++i) {
                click(column == COL_QTY ? COL_COST : COL_QTY);
                clicks.push_back(timed([&] { click(column); }));
            }
            std::sort(clicks.begin(), clicks.end());
            r.work = clicks[1];
            r.work_peak_kb = status_kb("VmHWM");
            expect(page.proxy()->sortColumn() == column &&
                       page.proxy()->sortOrder() == Qt::AscendingOrder,
                   "the clicks sorted another column");
            std::vector<std::pair<QString, int>> text_keys;
            std::vector<std::pair<double, int>> number_keys;
            for (int row = 0; row < int(model.df().size()); ++row) {
                const DrugRecord &d = model.df()[std::size_t(row)];
                switch (column) {
                case COL_NAME:
                case COL_BATCH:
                    text_keys.emplace_back(lowered(column == COL_NAME ? d.name : d.batch), row);
                    break;
                case COL_QTY:
                    number_keys.emplace_back(double(d.qty), row);
                    break;
                case COL_COST:
                case COL_PRICE:
                    number_keys.emplace_back(column == COL_COST ? d.cost : d.price, row);
                    break;
                default:
                    number_keys.emplace_back(d.expiry ? double(d.expiry->toMSecsSinceEpoch())
                                                      : std::numeric_limits<double>::max(),
                                             row);
                }
            }
            std::vector<int> floor_order;
            r.floor = median_of(3, [&](int) {
                auto by_key = [](const auto &a, const auto &b) { return a.first < b.first; };
                auto order_of = [&](auto keys) {
                    std::stable_sort(keys.begin(), keys.end(), by_key);
                    floor_order.clear();
                    for (const auto &key : keys)
                        floor_order.push_back(key.second);
                };
                if (text_keys.empty())
                    order_of(number_keys);
                else
                    order_of(text_keys);
            });
            // Equal keys stand as the sort by the other column left them: in key order.
            std::vector<int> page_order;
            for (int row = 0; row < page.proxy()->rowCount(); ++row)
                page_order.push_back(page.proxy()->mapToSource(page.proxy()->index(row, 0)).row());
            const auto sorted_by = [&](const auto &keys) {
                return std::is_sorted(page_order.begin(), page_order.end(), [&](int a, int b) {
                    return keys[std::size_t(a)].first < keys[std::size_t(b)].first;
                });
            };
            expect(page_order.size() == floor_order.size() &&
                       (text_keys.empty() ? sorted_by(number_keys) : sorted_by(text_keys)),
                   "the sorted rows stand in another order");
            return r;
        };
    }
    w[u"read-xlsx"_s] = [](int n) {
        Result r;
        RawTable raw;
        r.work = timed_work(r, [&] { raw = read_raw(xlsx_path(n)); });
        r.data_bytes = cells_bytes(raw);
        raw = {};
        std::size_t cells = 0;
        r.floor = floor_read_xlsx(xlsx_path(n), cells);
        return r;
    };
    w[u"read-csv"_s] = [](int n) {
        Result r;
        RawTable raw;
        r.work = timed_work(r, [&] { raw = read_raw(csv_path(n)); });
        r.data_bytes = cells_bytes(raw);
        raw = {};
        std::size_t cells = 0;
        r.floor = floor_read_csv(csv_path(n), cells);
        return r;
    };
    w[u"read-xls"_s] = [](int n) {
        Result r;
        RawTable raw;
        r.work = timed_work(r, [&] { raw = read_raw(xls_path(n)); });
        r.data_bytes = cells_bytes(raw);
        raw = {};
        std::size_t cells = 0;
        r.floor = floor_read_xls(xls_path(n), cells);
        return r;
    };
    w[u"apply-mapping"_s] = [](int n) {
        const RawTable raw = read_raw(xlsx_path(n));
        const ColumnMapping mapping = guess_mapping(raw.columns);
        Result r;
        r.work = timed_work(r, [&] {
            volatile auto rows = apply_mapping(raw, mapping).size();
            (void)rows;
        });
        return r;
    };
    w[u"import"_s] = [](int n) {
        const QString dir = scratch_store(std::min(n, 100000));
        use_store(dir);
        DrugModel model(load());
        Result r;
        r.work = timed_work(r, [&] {
            const RawTable raw = read_raw(xlsx_path(n));
            model.set_df(apply_mapping(raw, guess_mapping(raw.columns)));
            save(model.df());
        });
        QDir(dir).removeRecursively();
        return r;
    };
    w[u"export"_s] = [](int n) {
        const DrugTable table = make_table(n);
        const QString out = g_data + u"/export-"_s + QString::number(getpid()) + u".xlsx"_s;
        Result r;
        r.work = timed_work(r, [&] { export_excel(table, out); });
        r.floor = floor_export(table, out + u".floor.xlsx"_s);
        QFile::remove(out);
        QFile::remove(out + u".floor.xlsx"_s);
        return r;
    };
    // The inventory report of every row, written as a PDF file.
    w[u"report-pdf"_s] = [](int n) {
        const DrugTable table = make_table(n);
        std::vector<std::size_t> rows(table.size());
        for (std::size_t i = 0; i < rows.size(); ++i)
            rows[i] = i;
        const QString out = g_data + u"/report-"_s + QString::number(getpid()) + u".pdf"_s;
        Result r;
        r.work = timed_work(
            r, [&] { write_report_pdf(inventory_report(table, rows, today(), now()), out); });
        expect(QFileInfo(out).size() > 0, "no PDF was written");
        r.floor =
            floor_report_pdf(inventory_report(table, rows, today(), now()), out + u".floor.pdf"_s);
        QFile::remove(out);
        QFile::remove(out + u".floor.pdf"_s);
        return r;
    };
    return w;
}

// ---- the parent ---------------------------------------------------------------------

struct Plan
{
    QString work;
    QString floor_name;
    std::vector<int> sizes;
};

void prepare_inputs(const std::vector<int> &sizes, bool big)
{
    QDir().mkpath(g_data);
    std::vector<int> store_sizes = sizes;
    if (big)
        store_sizes.push_back(1000000);
    for (int n : store_sizes) {
        if (!QFileInfo::exists(store_dir(n) + u"/Velmora/pharmacy.db"_s)) {
            std::printf("preparing a store of %d drugs\n", n);
            std::fflush(stdout);
            use_store(store_dir(n));
            save(make_table(n));
        }
    }
    for (int n : sizes) {
        if (!QFileInfo::exists(xls_path(n))) {
            std::printf("preparing an .xls of %d rows\n", xls_rows(n));
            std::fflush(stdout);
            write_stock_xls(xls_path(n), make_rows(xls_rows(n)));
        }
    }
    std::vector<int> xlsx_sizes = sizes;
    if (big)
        xlsx_sizes.push_back(1000000);
    for (int n : xlsx_sizes) {
        if (!QFileInfo::exists(xlsx_path(n))) {
            std::printf("preparing an .xlsx of %d rows\n", n);
            std::fflush(stdout);
            write_stock_xlsx(xlsx_path(n), make_rows(n));
        }
        if (!QFileInfo::exists(csv_path(n))) {
            std::printf("preparing a .csv of %d rows\n", n);
            std::fflush(stdout);
            write_stock_csv(csv_path(n), make_rows(n));
        }
    }
}

struct Measured
{
    double work, floor;
    long peak_kb, base_kb;
    double data_bytes;
    bool ok;
};

Measured run_child(const QString &self, const QString &work, int n)
{
    int out[2];
    if (pipe(out) != 0)
        return {0, 0, 0, 0, -1, false};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        const QByteArray exe = QFile::encodeName(self), w = work.toUtf8(),
                         size = QByteArray::number(n), data = QFile::encodeName(g_data);
        execl(exe.constData(), exe.constData(), "--one", w.constData(), size.constData(),
              data.constData(), static_cast<char *>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buffer[256];
    ssize_t got;
    while ((got = read(out[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, std::size_t(got));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    Measured m{0, -1, 0, 0, -1, WIFEXITED(status) && WEXITSTATUS(status) == 0};
    if (std::sscanf(text.c_str(), "%lf %lf %ld %ld %lf", &m.work, &m.floor, &m.peak_kb, &m.base_kb,
                    &m.data_bytes) < 5)
        m.ok = false;
    return m;
}

int parent(int argc, char **argv)
{
    std::vector<int> sizes = {1000, 10000, 100000};
    bool big = true;
    int reps = 5;
    QString only;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quick") { // one small size, one run: shows the program still works
            sizes = {1000};
            big = false;
            reps = 1;
        } else if (arg == "--no-big") {
            big = false;
        } else if (arg == "--reps" && i + 1 < argc) {
            reps = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--only" && i + 1 < argc) {
            only = QString::fromUtf8(argv[++i]);
        } else if (arg == "--data" && i + 1 < argc) {
            g_data = QString::fromLocal8Bit(argv[++i]);
        } else {
            std::fprintf(
                stderr,
                "usage: bench [--quick] [--no-big] [--reps N] [--only WORK] [--data DIR]\n");
            return 2;
        }
    }
    if (g_data.isEmpty())
        g_data = QDir::currentPath() + u"/bench-data"_s;
    prepare_inputs(sizes, big);
    if (!qEnvironmentVariableIsSet("XDG_RUNTIME_DIR")) {
        const QString runtime = g_data + u"/runtime"_s;
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    }

    std::vector<int> workbook_sizes = sizes;
    if (big)
        workbook_sizes.push_back(1000000);
    // The store of 1,000,000 drugs, for the start and what follows it.
    const std::vector<int> store_sizes = workbook_sizes;
    // A change's rows cost what they cost at any size: shown at the largest.
    std::vector<int> row_sizes = {sizes.back()};
    if (big)
        row_sizes.push_back(1000000);
    const std::vector<Plan> plans = {
        {u"start-up"_s, u"load"_s, store_sizes},
        {u"load"_s, u"SELECT *"_s, sizes},
        {u"save"_s, u"insert all"_s, sizes},
        {u"change"_s, u"save"_s, sizes},
        {u"write-add"_s, u"INSERT"_s, row_sizes},
        {u"write-edit"_s, u"UPDATE"_s, row_sizes},
        {u"write-delete"_s, u"DELETE"_s, row_sizes},
        {u"write-undo"_s, u"INSERT rowid"_s, row_sizes},
        {u"window-add"_s, u"store edit"_s, row_sizes},
        {u"window-edit"_s, u"store edit"_s, row_sizes},
        {u"window-delete"_s, u"store edit"_s, row_sizes},
        {u"window-undo"_s, u"store edit"_s, row_sizes},
        {u"fold-keys"_s, u"lowered"_s, workbook_sizes},
        {u"keystroke"_s, u"plain loop"_s, workbook_sizes},
        {u"first-key"_s, u"plain loop"_s, store_sizes},
        {u"filter"_s, u"plain loop"_s, workbook_sizes},
        {sort_work(COL_NAME), u"stable_sort"_s, workbook_sizes},
        {sort_work(COL_QTY), u"stable_sort"_s, workbook_sizes},
        {sort_work(COL_COST), u"stable_sort"_s, workbook_sizes},
        {sort_work(COL_PRICE), u"stable_sort"_s, workbook_sizes},
        {sort_work(COL_EXPIRY), u"stable_sort"_s, workbook_sizes},
        {sort_work(COL_BATCH), u"stable_sort"_s, workbook_sizes},
        {u"read-xlsx"_s, u"inflate+scan"_s, workbook_sizes},
        {u"read-xls"_s, u"record loop"_s, sizes},
        // A text table of 1,000,000 drugs (64 MB) needs more memory than an import may take.
        {u"read-csv"_s, u"plain split"_s, sizes},
        {u"apply-mapping"_s, QString(), sizes},
        {u"import"_s, QString(), sizes},
        {u"export"_s, u"libxlsxwriter"_s, workbook_sizes},
        {u"report-pdf"_s, u"glyph runs"_s, sizes},
    };
    const QString self = QCoreApplication::applicationFilePath();
    // Times in milliseconds; peak MB is the child's high-water mark at the end of the work,
    // work MB what it added to what the process held when the work began, cells MB what
    // the cells of a table read from a workbook take.
    std::printf("\n%-13s %8s %11s %-13s %11s %6s %8s %8s %8s\n", "work", "size", "time ms", "floor",
                "floor ms", "ratio", "peak MB", "work MB", "cells MB");
    bool failed = false;
    for (const Plan &plan : plans) {
        if (!only.isEmpty() && plan.work != only)
            continue;
        for (int n : plan.sizes) {
            const int runs = n >= 1000000 ? std::min(reps, 3) : reps;
            std::vector<double> t, f;
            long peak = 0, added = 0;
            double data = -1;
            for (int i = 0; i < runs; ++i) {
                const Measured m = run_child(self, plan.work, n);
                if (!m.ok) {
                    failed = true;
                    break;
                }
                t.push_back(m.work);
                if (m.floor >= 0)
                    f.push_back(m.floor);
                peak = std::max(peak, m.peak_kb);
                added = std::max(added, m.peak_kb - m.base_kb);
                data = std::max(data, m.data_bytes);
            }
            const int shown = plan.work == u"read-xls"_s ? xls_rows(n) : n;
            if (t.size() != std::size_t(runs)) {
                std::printf("%-13s %8d   failed\n", qPrintable(plan.work), shown);
                std::fflush(stdout);
                continue;
            }
            std::sort(t.begin(), t.end());
            std::sort(f.begin(), f.end());
            const double time = t[t.size() / 2];
            char floor_text[64] = "-", ratio_text[32] = "-", cells_text[32] = "-";
            if (!f.empty()) {
                const double floor = f[f.size() / 2];
                std::snprintf(floor_text, sizeof floor_text, "%.3f", floor * 1000.0);
                if (floor > 0)
                    std::snprintf(ratio_text, sizeof ratio_text, "%.2f", time / floor);
            }
            if (data >= 0)
                std::snprintf(cells_text, sizeof cells_text, "%.1f", data / 1048576.0);
            std::printf("%-13s %8d %11.3f %-13s %11s %6s %8.1f %8.1f %8s\n", qPrintable(plan.work),
                        shown, time * 1000.0, f.empty() ? "-" : qPrintable(plan.floor_name),
                        floor_text, ratio_text, double(peak) / 1024.0, double(added) / 1024.0,
                        cells_text);
            std::fflush(stdout);
        }
    }
    return failed ? 1 : 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 5 && std::strcmp(argv[1], "--one") == 0) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // The offscreen platform says for every window shown that it cannot pass size hints
        // on; that line would only break up the table.
        static const QtMessageHandler passed_on = qInstallMessageHandler(nullptr);
        qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext &context, const QString &message) {
                if (!message.contains(u"propagateSizeHints"_s))
                    passed_on(type, context, message);
            });
        QApplication app(argc, argv);
        QApplication::setLayoutDirection(Qt::RightToLeft);
        g_data = QString::fromLocal8Bit(argv[4]);
        // SQLite's first use in a process sets it up; neither the work nor its floor (which
        // runs second) should carry that.
        sqlite3 *warm = nullptr;
        if (sqlite3_open(":memory:", &warm) == SQLITE_OK)
            sqlite3_exec(warm, "CREATE TABLE t (a TEXT); INSERT INTO t VALUES ('x');", nullptr,
                         nullptr, nullptr);
        sqlite3_close(warm);
        const auto all = works();
        const auto it = all.find(QString::fromUtf8(argv[2]));
        if (it == all.end())
            return 2;
        try {
            Result r = it->second(std::atoi(argv[3]));
            if (r.work_peak_kb == 0) { // the work's memory was not noted apart: the whole run's
                r.work_peak_kb = status_kb("VmHWM");
                r.work_base_kb = 0;
            }
            std::printf("%.9f %.9f %ld %ld %.0f\n", r.work, r.floor, r.work_peak_kb, r.work_base_kb,
                        r.data_bytes);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 1;
        }
        return 0;
    }
    QCoreApplication app(argc, argv);
    return parent(argc, argv);
}
