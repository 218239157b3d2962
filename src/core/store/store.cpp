#include "core/store/store.h"

#include "core/base/clock.h"
#include "core/base/durable.h"
#include "core/base/error.h"
#include "core/base/file_id.h"
#include "core/stock/normalize.h"
#include "core/store/sqlite.h"
#include "core/store/store_files.h"
#include "core/text/text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>

using namespace Qt::StringLiterals;
using sqlite::Connection;
using sqlite::OpenMode;
using sqlite::SqliteError;
using sqlite::Statement;
using store_files::copy_database;
using store_files::has_content;
using store_files::MAX_GENERATION;
using store_files::read_generation;

namespace {

const QString WRITE_FAILED = u"تعذّر الكتابة في ملف البيانات"_s;

// 'yyyy-mm-dd' of a date in the years 1 to 9999, as date_text gives it.
void put_date(char *out, int year, int month, int day)
{
    const auto digits = [](char *at, int value, int width) {
        for (int i = width - 1; i >= 0; --i, value /= 10)
            at[i] = char('0' + value % 10);
    };
    digits(out, year, 4);
    out[4] = '-';
    digits(out + 5, month, 2);
    out[7] = '-';
    digits(out + 8, day, 2);
}

} // namespace

bool store_files::has_content(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() && (!info.isFile() || info.size() > 0);
}

int store_files::read_generation(Connection &db)
{
    Statement st(db, "PRAGMA user_version", u"تعذّر قراءة ملف البيانات"_s);
    return st.step() ? int(st.column_int64(0)) : 0;
}

QString load_failure_text(const LoadResult &result)
{
    switch (result.state) {
    case LoadState::Ok:
    case LoadState::NoStore:
        break;
    case LoadState::Locked:
        return u"ملف البيانات مقفل من برنامج آخر، فلم يُقرأ: "_s + result.reason;
    case LoadState::Damaged:
        return u"ملف البيانات تالف، فلم يُقرأ كاملاً: "_s + result.reason;
    case LoadState::Foreign:
        return u"ملف البيانات ليس على الشكل الذي يعرفه البرنامج: "_s + result.reason;
    case LoadState::Offline:
        return u"تعذّر الوصول إلى الخادم: "_s + result.reason;
    }
    return {};
}

QString unread_text(const QStringList &unread)
{
    constexpr qsizetype SHOWN = 5;
    QString text = u"قيم كتبها برنامج آخر لا يمكن قراءتها كما هي؛ تُعرض فارغة أو صفراً، ولا "
                   "تُكتب إلا إذا عدّلتها:"_s;
    for (qsizetype i = 0; i < std::min(unread.size(), SHOWN); ++i)
        text += u"\n"_s + unread[i];
    if (unread.size() > SHOWN)
        text += u"\n"_s + u"و%1 غيرها"_s.arg(unread.size() - SHOWN);
    return text;
}

QString export_target_refusal(const QString &target, const QString &store_path)
{
    const QString folder = QFileInfo(store_path).absolutePath();
    // By name, links followed, and by identity: another path to the same folder (a bind
    // mount of it) leads to the same store.
    if (!is_inside(target, folder) && !inside_by_identity(real_target(target), folder))
        return {};
    return u"لا يُصدَّر إلى مجلد ملف البيانات %1؛ اختر مكاناً آخر."_s.arg(folder);
}

SaveResult Store::save(const DrugTable &table)
{
    Change change;
    change.kind = Change::Kind::Replace;
    return write(change, table);
}

QString Store::put_aside()
{
    throw VelmoraError(u"لا يمكن وضع ملف البيانات جانباً: "_s + location());
}

LoadResult load_readable(Store &store)
{
    LoadResult result = store.load();
    if (!readable(result.state))
        throw StoreBlocked(load_failure_text(result));
    return result;
}

void Store::append(const DrugTable &rows)
{
    const LoadResult now = load_readable(*this);
    Change change;
    change.kind = Change::Kind::Append;
    DrugTable after = now.table;
    for (const DrugRecord &r : rows) {
        change.rows.push_back(after.size());
        after.push_back(r);
    }
    change.records = rows;
    write(change, after);
}

SqliteStore::SqliteStore(QString path, int busy_ms)
    : m_path(std::move(path))
    , m_busy_ms(busy_ms)
{
}

namespace {

// What the name "drugs" stands for in the open database. SQLite's names ignore case, and a
// table, view or index takes the name from the others.
enum class DrugsObject { None, Table, Other };

DrugsObject drugs_object(Connection &db, QString *what = nullptr)
{
    Statement st(db,
                 "SELECT type, sql LIKE 'CREATE VIRTUAL%' FROM sqlite_master WHERE name = "
                 "'drugs' COLLATE NOCASE AND type IN ('table', 'view', 'index')",
                 u"تعذّر قراءة ملف البيانات"_s);
    if (!st.step())
        return DrugsObject::None;
    const QString type = st.column_text(0);
    if (type == u"table" && st.column_int64(1) == 0)
        return DrugsObject::Table;
    if (what)
        *what = type == u"view"    ? u"عرض (view) وليس جدولاً"_s
                : type == u"index" ? u"فهرس (index) وليس جدولاً"_s
                                   : u"جدول افتراضي (virtual table) لبرنامج آخر"_s;
    return DrugsObject::Other;
}

bool has_drugs_table(Connection &db)
{
    return drugs_object(db) == DrugsObject::Table;
}

QStringList other_tables(Connection &db)
{
    Statement st(db,
                 "SELECT name FROM sqlite_master WHERE type IN ('table', 'view') AND name NOT "
                 "LIKE 'sqlite_%' ORDER BY name",
                 u"تعذّر قراءة ملف البيانات"_s);
    QStringList names;
    while (st.step())
        names << st.column_text(0);
    return names;
}

// The declared type a kept column is written with: the store's own when it is a plain type
// name (words, and a size such as "(10, 2)"), else the type name of the same affinity by
// SQLite's rules, so that every value keeps the type it had. Nothing else of a declared
// type (a quoted name, a parenthesis, a constraint's words) reaches the SQL.
QByteArray kept_type(const QString &declared)
{
    static const QRegularExpression PLAIN(
        uR"(^[A-Za-z][A-Za-z0-9_]*(?: +[A-Za-z][A-Za-z0-9_]*)*(?: *\( *[+-]?[0-9]{1,9} *(?:, *[+-]?[0-9]{1,9} *)?\))?$)"_s);
    static const QRegularExpression CONSTRAINT_WORD(
        uR"(\b(?:CONSTRAINT|PRIMARY|KEY|NOT|NULL|UNIQUE|CHECK|DEFAULT|COLLATE|REFERENCES|GENERATED|AS|ON)\b)"_s,
        QRegularExpression::CaseInsensitiveOption);
    if (PLAIN.match(declared).hasMatch() && !CONSTRAINT_WORD.match(declared).hasMatch())
        return declared.toLatin1();
    const QString upper = declared.toUpper();
    if (upper.contains(u"INT"_s))
        return "INTEGER";
    if (upper.contains(u"CHAR"_s) || upper.contains(u"CLOB"_s) || upper.contains(u"TEXT"_s))
        return "TEXT";
    if (upper.contains(u"BLOB"_s) || upper.trimmed().isEmpty())
        return {};
    if (upper.contains(u"REAL"_s) || upper.contains(u"FLOA"_s) || upper.contains(u"DOUB"_s))
        return "REAL";
    return "NUMERIC";
}

// SQL's quoting of a name: in double quotes, a double quote doubled.
QByteArray quoted(const QString &name)
{
    QString text = name;
    text.replace(u'"', u"\"\""_s);
    return '"' + text.toUtf8() + '"';
}

// Only a row whose name reads as text that is not blank stays after normalize.
bool has_name(const Cell &cell)
{
    if (const auto *s = std::get_if<QString>(&cell))
        return !trimmed(*s).isEmpty();
    return !cell_text(cell).isEmpty();
}

// normalize of the rows, leaving out (and counting) rows it cannot read, with the first
// such failure's description; the good rows keep their order.
DrugTable normalize_readable(const RawTable &raw, std::vector<bool> &kept, QString &failure)
{
    kept.assign(raw.rows.size(), true);
    try {
        return normalize(raw);
    } catch (const std::exception &) {
    }
    DrugTable table;
    RawTable one;
    one.columns = raw.columns;
    for (std::size_t i = 0; i < raw.rows.size(); ++i) {
        one.rows = {raw.rows[i]};
        try {
            DrugTable part = normalize(one);
            std::move(part.begin(), part.end(), std::back_inserter(table));
        } catch (const std::exception &e) {
            kept[i] = false;
            if (failure.isEmpty())
                failure = QString::fromUtf8(e.what());
        }
    }
    return table;
}

// Refuses a write over a store that is not the one read (see changed_since).
void refuse_if_changed(const FileMark &seen, const FileMark &now)
{
    if (const QString other = changed_since(seen, now); !other.isEmpty())
        throw StoreChanged(u"تغيّر ملف البيانات من برنامج آخر منذ قراءته، فلم يُكتب فوقه: "_s +
                           other);
}

// A connection ready to write. A store read in WAL mode (seen) is compared as it stands
// first: the switch below folds its log into the file, after which an edit in the log could
// no longer be told.
Connection open_for_writing(const QString &path, int busy_ms, const FileMark *seen = nullptr)
{
    Connection db(path, OpenMode::ReadWriteCreate, busy_ms);
    const FileMark mark = file_mark(db, path);
    if (seen && seen->wal && has_drugs_table(db))
        refuse_if_changed(*seen, mark);
    // A commit reported done survives a power cut: the rollback journal, synced, and the
    // folder synced once the journal is gone. A store another program keeps open in WAL mode
    // cannot leave it: that program is named.
    try {
        db.exec("PRAGMA journal_mode = DELETE", WRITE_FAILED);
    } catch (const SqliteError &e) {
        if (!e.busy() || !mark.wal)
            throw;
        throw SqliteError(WRITE_FAILED + u": "_s + wal_holders_text(path), e.code());
    }
    db.exec("PRAGMA synchronous = EXTRA", WRITE_FAILED);
    return db;
}

// What a write by row needs to know of the stored table: the name its rowid answers to
// (empty for a table without rowids), the column of each field (empty where it has none:
// the first of equal names ignoring case, as a read takes it), and every stored column.
struct Layout
{
    QByteArray identity;
    std::array<QString, 6> fields;
    QStringList columns;
};

Layout layout_of(Connection &db)
{
    Layout layout;
    QStringList all;
    {
        Statement info(db, "SELECT name, hidden FROM pragma_table_xinfo('drugs') ORDER BY cid",
                       WRITE_FAILED);
        while (info.step()) {
            const QString name = info.column_text(0);
            all << lowered(name);
            if (info.column_int64(1) != 0)
                continue;
            layout.columns << name;
            const QString key = lowered(name);
            for (std::size_t k = 0; k < KEYS.size(); ++k) {
                if (layout.fields[k].isEmpty() && KEYS[k] == key)
                    layout.fields[k] = name;
            }
        }
    }
    static const QRegularExpression WITHOUT_ROWID(uR"(\bWITHOUT\s+ROWID\b)"_s,
                                                  QRegularExpression::CaseInsensitiveOption);
    Statement sql(db,
                  "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'drugs' "
                  "COLLATE NOCASE",
                  WRITE_FAILED);
    if (sql.step() && WITHOUT_ROWID.match(sql.column_text(0)).hasMatch())
        return layout;
    // A column of the same name hides the rowid under that name, not under all three.
    for (const char *name : {"rowid", "oid", "_rowid_"}) {
        if (!all.contains(QString::fromLatin1(name))) {
            layout.identity = name;
            break;
        }
    }
    return layout;
}

// Binds one field of a record as the store writes it: a name and a batch as text, the
// quantity as an integer, the prices as reals, the expiry as 'yyyy-mm-dd' or NULL. The
// buffers are reused from row to row.
class FieldBinder
{
public:
    void bind(Statement &st, int at, const DrugRecord &r, int field)
    {
        switch (field) {
        case COL_NAME:
            st.bind_text(at, m_name.encode(r.name));
            break;
        case COL_QTY:
            st.bind_int64(at, r.qty);
            break;
        case COL_COST:
            st.bind_double(at, r.cost);
            break;
        case COL_PRICE:
            st.bind_double(at, r.price);
            break;
        case COL_EXPIRY:
            if (r.expiry) {
                const QDate date = r.expiry->date();
                int year = 0, month = 0, day = 0;
                date.getDate(&year, &month, &day);
                if (year >= 1 && year <= 9999) {
                    put_date(m_expiry, year, month, day);
                    st.bind_text(at, std::string_view(m_expiry, sizeof m_expiry));
                } else {
                    st.bind_text(at, m_other.encode(date_text(date)));
                }
            } else {
                st.bind_null(at);
            }
            break;
        default:
            st.bind_text(at, m_batch.encode(r.batch));
        }
    }

private:
    Utf8Buffer m_name, m_batch, m_other;
    char m_expiry[10];
};

// Whether one field of two records holds the same.
bool same_field(const DrugRecord &a, const DrugRecord &b, int field)
{
    switch (field) {
    case COL_NAME:
        return a.name == b.name;
    case COL_QTY:
        return a.qty == b.qty;
    case COL_COST:
        return a.cost == b.cost;
    case COL_PRICE:
        return a.price == b.price;
    case COL_EXPIRY:
        return a.expiry == b.expiry;
    default:
        return a.batch == b.batch;
    }
}

// A cell as a read keeps it: a blob as its bytes read as text.
Cell read_cell(const Statement &st, int c)
{
    switch (st.column_type(c)) {
    case SQLITE_INTEGER:
        return st.column_int64(c);
    case SQLITE_FLOAT:
        return st.column_double(c);
    case SQLITE_NULL:
        return {};
    default:
        return st.column_text(c);
    }
}

} // namespace

// How many removed rows one write keeps the values of (see RowWriter::replace).
constexpr qsizetype KEEP_REMOVED = 10000;

// The stored values of removed rows, by rowid.
struct SqliteStore::RemovedRows
{
    struct Row
    {
        QStringList columns;
        std::vector<sqlite::Value> values;
        DrugRecord record; // the row as the table held it when it was removed
    };
    QHash<qint64, Row> rows;
};

// The statements of one write by row, inside its transaction. Rows removed are kept aside
// only once the write is committed (take_removed).
class SqliteStore::RowWriter
{
public:
    RowWriter(Connection &db, Layout layout, const RemovedRows &removed, qint64 high)
        : m_db(db)
        , m_layout(std::move(layout))
        , m_removed(removed)
        , m_high(high)
    {
    }

    // Columns for the fields the table lacks (another program's table of fewer columns), at
    // its end, so that a field written has somewhere to go.
    void add_missing_fields()
    {
        static constexpr std::array<const char *, 6> TYPES = {"TEXT", "INTEGER", "REAL",
                                                              "REAL", "TEXT",    "TEXT"};
        for (std::size_t k = 0; k < KEYS.size(); ++k) {
            if (!m_layout.fields[k].isEmpty())
                continue;
            const QString name = KEYS[k].toString();
            Statement st(
                m_db, ("ALTER TABLE drugs ADD COLUMN " + quoted(name) + ' ' + TYPES[k]).constData(),
                WRITE_FAILED);
            st.step();
            m_layout.fields[k] = name;
            m_layout.columns << name;
        }
    }

    // The new row's rowid: its own when it has one no stored row holds (a row put back),
    // else one above every rowid known.
    qint64 insert(const DrugRecord &r)
    {
        if (r.id != 0 && !_exists(r.id)) {
            const RemovedRows::Row *kept = _removed(r.id);
            if (kept && _put_back(r.id, *kept)) {
                update(r, &kept->record);
                return r.id;
            }
            return _insert(r, r.id);
        }
        return _insert(r, _next_id());
    }

    // Writes the fields of r that differ from before (all of them without before) into
    // the row of r's id. Throws StoreChanged when no row has that id any more.
    void update(const DrugRecord &r, const DrugRecord *before)
    {
        QByteArray sql = "UPDATE drugs SET ";
        std::vector<int> fields;
        for (int k = 0; k < int(KEYS.size()); ++k) {
            if (before && same_field(r, *before, k))
                continue;
            sql += (fields.empty() ? "" : ", ") + quoted(m_layout.fields[std::size_t(k)]) + " = ?" +
                   QByteArray::number(fields.size() + 1);
            fields.push_back(k);
        }
        if (fields.empty())
            return;
        sql += " WHERE " + m_layout.identity + " = ?" + QByteArray::number(fields.size() + 1);
        Statement st(m_db, sql.constData(), WRITE_FAILED);
        for (std::size_t i = 0; i < fields.size(); ++i)
            m_binder.bind(st, int(i) + 1, r, fields[i]);
        st.bind_int64(int(fields.size()) + 1, r.id);
        st.step();
        if (m_db.changes() == 0)
            throw StoreChanged(
                u"حُذف «%1» من ملف البيانات من برنامج آخر منذ قراءته، فلم يُكتب تعديله"_s.arg(
                    isolated(r.name)));
    }

    // What the row of before's id holds now, against what before says it held (both as a
    // read gives them): the same, another content, or no row at all. Another program that
    // rebuilt the table (a VACUUM) may have given the rowid to another row.
    enum class Holds { Same, Other, Gone };
    Holds holds(const DrugRecord &before)
    {
        QByteArray select = "SELECT ";
        for (std::size_t k = 0; k < KEYS.size(); ++k) {
            const QString &field = m_layout.fields[k];
            select += (k > 0 ? ", " : "") + (field.isEmpty() ? QByteArray("NULL") : quoted(field));
        }
        select += " FROM drugs WHERE " + m_layout.identity + " = ?1";
        Statement st(m_db, select.constData(), WRITE_FAILED);
        st.bind_int64(1, before.id);
        if (!st.step())
            return Holds::Gone;
        RawTable raw;
        for (QStringView key : KEYS)
            raw.columns.emplace_back(key.toString());
        raw.rows.resize(2, std::vector<Cell>(KEYS.size()));
        for (int k = 0; k < int(KEYS.size()); ++k)
            raw.rows[0][std::size_t(k)] = read_cell(st, k);
        put_raw_row(raw.rows[1], before);
        try {
            const DrugTable both = normalize(raw);
            return both.size() == 2 && both[0] == both[1] ? Holds::Same : Holds::Other;
        } catch (const std::exception &) {
            return Holds::Other;
        }
    }

    // Deletes the row of r's id, its values kept aside for an undo unless keep is false; a
    // row already gone is left so.
    void remove(const DrugRecord &r, bool keep = true)
    {
        if (r.id == 0)
            return;
        if (!m_delete)
            m_delete = std::make_unique<Statement>(
                m_db, ("DELETE FROM drugs WHERE " + m_layout.identity + " = ?1").constData(),
                WRITE_FAILED);
        if (!keep) {
            m_delete->bind_int64(1, r.id);
            m_delete->step();
            m_delete->reset();
            return;
        }
        RemovedRows::Row row;
        row.columns = m_layout.columns;
        row.record = r;
        {
            QByteArray select = "SELECT ";
            for (qsizetype c = 0; c < row.columns.size(); ++c)
                select += (c > 0 ? ", " : "") + quoted(row.columns[c]);
            select += " FROM drugs WHERE " + m_layout.identity + " = ?1";
            Statement st(m_db, select.constData(), WRITE_FAILED);
            st.bind_int64(1, r.id);
            if (!st.step())
                return;
            for (int c = 0; c < int(row.columns.size()); ++c)
                row.values.push_back(st.column_value(c));
        }
        m_delete->bind_int64(1, r.id);
        m_delete->step();
        m_delete->reset();
        m_taken.rows.insert(r.id, std::move(row));
    }

    // The table in place of what is stored, written as the difference: rows no longer in
    // it deleted, rows whose fields differ updated in those fields, new rows inserted. The
    // rows stay in the table's order, which is their rowids' order: a row that another row
    // of a higher rowid now comes before moves, with all its values, to a new rowid. Gives
    // the rows written under another id than their own.
    std::vector<std::pair<std::size_t, qint64>> replace(const DrugTable &after)
    {
        const std::vector<std::pair<qint64, std::optional<DrugRecord>>> stored = _stored();
        QHash<qint64, std::size_t> at;
        at.reserve(qsizetype(stored.size()));
        for (std::size_t i = 0; i < stored.size(); ++i)
            at.insert(stored[i].first, i);
        enum class Way { Keep, Own, Move, New };
        std::vector<Way> ways(after.size(), Way::New);
        std::vector<bool> kept(stored.size(), false);
        std::vector<bool> moved(stored.size(), false);
        qint64 last = std::numeric_limits<qint64>::min();
        // New rowids come above every one stored before the deletes, as planned here.
        _next_id();
        qint64 high = m_high;
        for (std::size_t p = 0; p < after.size(); ++p) {
            const qint64 id = after[p].id;
            const auto found = id != 0 ? at.constFind(id) : at.constEnd();
            if (found != at.constEnd()) {
                const std::size_t i = found.value();
                if (!kept[i] && !moved[i] && id > last) {
                    ways[p] = Way::Keep;
                    kept[i] = true;
                    last = id;
                    continue;
                }
                if (!kept[i] && !moved[i]) {
                    ways[p] = Way::Move;
                    moved[i] = true;
                }
            } else if (id > last && id > 0) {
                ways[p] = Way::Own;
                last = id;
                high = std::max(high, id);
                continue;
            }
            last = high < std::numeric_limits<qint64>::max() ? ++high : high;
        }
        // A table replaced by another (an import) keeps the values of so many rows for
        // no undo: beyond KEEP_REMOVED rows only those that move are kept.
        const auto going = std::count(kept.begin(), kept.end(), false);
        for (std::size_t i = 0; i < stored.size(); ++i) {
            if (!kept[i]) {
                DrugRecord gone = stored[i].second.value_or(DrugRecord{});
                gone.id = stored[i].first;
                remove(gone, moved[i] || going <= KEEP_REMOVED);
            }
        }
        std::vector<std::pair<std::size_t, qint64>> ids;
        for (std::size_t p = 0; p < after.size(); ++p) {
            const DrugRecord &r = after[p];
            qint64 id = r.id;
            switch (ways[p]) {
            case Way::Keep: {
                const auto &before = stored[at.value(r.id)].second;
                update(r, before ? &*before : nullptr);
                break;
            }
            case Way::Own:
                id = insert(r);
                break;
            case Way::Move: {
                id = _next_id();
                const RemovedRows::Row &row = m_taken.rows[r.id];
                if (id == 0 || !_put_back(id, row)) {
                    id = _insert(r, id);
                } else {
                    DrugRecord moved_row = r;
                    moved_row.id = id;
                    update(moved_row, &row.record);
                }
                break;
            }
            case Way::New:
                id = _insert(r, _next_id());
                break;
            }
            if (id != r.id)
                ids.emplace_back(p, id);
        }
        return ids;
    }

    RemovedRows take_removed() { return std::move(m_taken); }
    qint64 high() const { return m_high; }

private:
    // One above every rowid known, the table's included; 0 (SQLite's choice) past the
    // largest.
    qint64 _next_id()
    {
        if (!m_high_known) {
            Statement st(m_db, ("SELECT max(" + m_layout.identity + ") FROM drugs").constData(),
                         WRITE_FAILED);
            if (st.step())
                m_high = std::max(m_high, st.column_int64(0));
            m_high_known = true;
        }
        return m_high < std::numeric_limits<qint64>::max() ? m_high + 1 : 0;
    }

    // The values of a row removed, in this write or before it; null when none are kept.
    const RemovedRows::Row *_removed(qint64 id) const
    {
        auto taken = m_taken.rows.constFind(id);
        if (taken != m_taken.rows.constEnd())
            return &taken.value();
        auto earlier = m_removed.rows.constFind(id);
        return earlier != m_removed.rows.constEnd() ? &earlier.value() : nullptr;
    }

    bool _exists(qint64 id)
    {
        Statement st(m_db, ("SELECT 1 FROM drugs WHERE " + m_layout.identity + " = ?1").constData(),
                     WRITE_FAILED);
        st.bind_int64(1, id);
        return st.step();
    }

    // Inserts the six fields under the rowid given (0: SQLite's choice); gives the rowid.
    qint64 _insert(const DrugRecord &r, qint64 id)
    {
        if (!m_insert) {
            QByteArray sql = "INSERT INTO drugs (" + m_layout.identity;
            for (const QString &field : m_layout.fields)
                sql += ", " + quoted(field);
            m_insert = std::make_unique<Statement>(
                m_db, (sql + ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)").constData(), WRITE_FAILED);
        }
        if (id != 0)
            m_insert->bind_int64(1, id);
        else
            m_insert->bind_null(1);
        for (int k = 0; k < int(KEYS.size()); ++k)
            m_binder.bind(*m_insert, k + 2, r, k);
        m_insert->step();
        m_insert->reset();
        const qint64 given = sqlite3_last_insert_rowid(m_db.handle());
        m_high = std::max(m_high, given);
        return given;
    }

    // The removed row again, every stored value as it was; false when the table no longer
    // has its columns.
    bool _put_back(qint64 id, const RemovedRows::Row &row)
    {
        QByteArray sql = "INSERT INTO drugs (" + m_layout.identity;
        QByteArray values = ") VALUES (?1";
        for (qsizetype c = 0; c < row.columns.size(); ++c) {
            if (!m_layout.columns.contains(row.columns[c]))
                return false;
            sql += ", " + quoted(row.columns[c]);
            values += ", ?" + QByteArray::number(c + 2);
        }
        Statement st(m_db, (sql + values + ')').constData(), WRITE_FAILED);
        st.bind_int64(1, id);
        for (std::size_t c = 0; c < row.values.size(); ++c)
            st.bind_value(int(c) + 2, row.values[c]);
        st.step();
        m_high = std::max(m_high, id);
        return true;
    }

    // Every stored row's rowid and its fields as a read gives them (none for a row that
    // does not read, or has no name).
    std::vector<std::pair<qint64, std::optional<DrugRecord>>> _stored()
    {
        QByteArray select = "SELECT " + m_layout.identity;
        for (const QString &field : m_layout.fields)
            select += ", " + (field.isEmpty() ? QByteArray("NULL") : quoted(field));
        Statement st(m_db, (select + " FROM drugs").constData(), WRITE_FAILED);
        std::vector<std::pair<qint64, std::optional<DrugRecord>>> stored;
        RawTable raw;
        for (QStringView key : KEYS)
            raw.columns.emplace_back(key.toString());
        raw.rows.resize(1, std::vector<Cell>(KEYS.size()));
        while (st.step()) {
            for (int k = 0; k < int(KEYS.size()); ++k)
                raw.rows[0][std::size_t(k)] = read_cell(st, k + 1);
            std::optional<DrugRecord> record;
            try {
                DrugTable one = normalize(raw);
                if (!one.empty())
                    record = std::move(one.front());
            } catch (const std::exception &) {
                // a row that does not read: every field is written
            }
            stored.emplace_back(st.column_int64(0), std::move(record));
        }
        return stored;
    }

    Connection &m_db;
    Layout m_layout;
    const RemovedRows &m_removed;
    RemovedRows m_taken;
    qint64 m_high;
    bool m_high_known = false;
    FieldBinder m_binder;
    std::unique_ptr<Statement> m_insert;
    std::unique_ptr<Statement> m_delete;
};

LoadResult SqliteStore::_read(Connection &db, int &generation, Extras &extras) const
{
    const QString READ_FAILED = u"تعذّر قراءة ملف البيانات"_s;
    LoadResult result;
    generation = read_generation(db);
    QString what;
    const DrugsObject drugs = drugs_object(db, &what);
    if (drugs == DrugsObject::Other) {
        // Another program's database: nothing of ours can be written in it.
        result.state = LoadState::Foreign;
        result.reason = u"«drugs» في ملف البيانات "_s + what;
        return result;
    }
    if (drugs == DrugsObject::None) {
        const QStringList others = other_tables(db);
        if (others.isEmpty()) {
            result.state = LoadState::NoStore;
            return result;
        }
        // Each name another program chose stands apart from the sentence around it.
        QStringList names;
        for (const QString &table : others)
            names << isolated(table);
        result.state = LoadState::Foreign;
        result.reason =
            u"لا يحتوي ملف البيانات على جدول الأدوية (drugs)، بل على: "_s + names.join(u"، "_s);
        return result;
    }
    // The stored columns, generated ones left out: they are computed, not kept, and
    // reading them would run their expressions.
    QStringList names, types;
    {
        Statement info(db,
                       "SELECT name, type, hidden FROM pragma_table_xinfo('drugs') ORDER BY cid",
                       READ_FAILED);
        while (info.step()) {
            if (info.column_int64(2) != 0)
                continue;
            names << info.column_text(0);
            types << info.column_text(1);
        }
    }
    // Each row's rowid after its columns, and the rows in its order, where the table has
    // rowids.
    const QByteArray identity = layout_of(db).identity;
    QByteArray select = "SELECT ";
    for (qsizetype c = 0; c < names.size(); ++c)
        select += (c > 0 ? ", " : "") + quoted(names[c]);
    if (!identity.isEmpty())
        select += ", " + identity + " FROM drugs ORDER BY " + identity;
    else
        select += " FROM drugs";
    Statement st(db, select.constData(), READ_FAILED);
    const int columns = int(names.size());
    std::vector<qint64> ids;
    // Fields by column name, ignoring case (the first of equal names); every other column
    // is kept as it is.
    RawTable raw;
    std::vector<int> extra_at;
    std::array<bool, 6> found{};
    for (int c = 0; c < columns; ++c) {
        const QString &name = names[c];
        const QString key = lowered(name);
        int field = -1;
        for (int k = 0; k < int(KEYS.size()); ++k) {
            if (!found[k] && KEYS[k] == key)
                field = k;
        }
        if (field >= 0) {
            found[field] = true;
            raw.columns.emplace_back(KEYS[field].toString());
        } else {
            raw.columns.emplace_back(QString()); // matches no field
            extra_at.push_back(c);
            extras.names << name;
            extras.types << types[c];
        }
    }
    if (!found[COL_NAME]) {
        result.state = LoadState::Foreign;
        result.reason = u"جدول الأدوية في ملف البيانات بلا عمود لاسم الدواء (name)، أعمدته: "_s +
                        extras.names.join(u"، "_s);
        extras = {};
        return result;
    }
    const int name_at =
        int(std::find(raw.columns.begin(), raw.columns.end(), Cell(KEYS[COL_NAME].toString())) -
            raw.columns.begin());
    std::vector<std::vector<Cell>> extra_rows;
    // What the rows read so far take in memory, roughly: their texts in UTF-16 and a cell's
    // own size for each cell.
    qint64 taken = 0;
    try {
        while (st.step()) {
            std::vector<Cell> row;
            row.reserve(columns);
            taken += qint64(columns) * qint64(sizeof(Cell));
            for (int c = 0; c < columns; ++c) {
                row.push_back(read_cell(st, c));
                if (const auto *text = std::get_if<QString>(&row.back()))
                    taken += 2 * qint64(text->size());
            }
            if (taken > read_limit) {
                result.state = LoadState::Foreign;
                result.reason =
                    u"جدول الأدوية في ملف البيانات أكبر مما يُقرأ (أكثر من %1 ميغابايت)"_s.arg(
                        read_limit >> 20);
                extras = {};
                return result;
            }
            // Rows without a name are dropped by normalize; their other cells go with them.
            if (!has_name(row[std::size_t(name_at)]))
                continue;
            if (!identity.isEmpty())
                ids.push_back(st.column_int64(columns));
            if (!extra_at.empty()) {
                std::vector<Cell> kept;
                for (int c : extra_at)
                    kept.push_back(row[std::size_t(c)]);
                extra_rows.push_back(std::move(kept));
            }
            raw.rows.push_back(std::move(row));
        }
    } catch (const sqlite::SqliteError &e) {
        // Damaged pages part-way: what was read before them is shown, nothing is written.
        result.state = e.busy()      ? LoadState::Locked
                       : e.too_big() ? LoadState::Foreign
                                     : LoadState::Damaged;
        result.reason =
            e.too_big()
                ? u"في جدول الأدوية قيمة أكبر من %1 ميغابايت"_s.arg(sqlite::MAX_VALUE_BYTES >> 20)
                : e.message();
        std::vector<bool> kept;
        QString ignored;
        result.table = normalize_readable(raw, kept, ignored);
        extras = {};
        return result;
    }
    std::vector<bool> kept;
    QString failure;
    result.table = normalize_readable(raw, kept, failure);
    const auto bad = std::count(kept.begin(), kept.end(), false);
    if (bad > 0) {
        result.state = LoadState::Foreign;
        result.reason = u"تعذّرت قراءة %1 صف من جدول الأدوية: %2"_s.arg(bad).arg(failure);
        extras = {};
        return result;
    }
    // The rule for blank names above is normalize's: each row read is one of the table.
    if (!identity.isEmpty() && ids.size() == result.table.size()) {
        for (std::size_t i = 0; i < ids.size(); ++i)
            result.table[i].id = ids[i];
        // Its rows are written by row: the other columns stay where they are.
        extras = {};
        return result;
    }
    if (!extras.empty()) {
        extras.rows = std::move(extra_rows);
        extras.stored = result.table;
        // The rule for blank names above is normalize's; should they ever differ, the
        // kept cells are given up rather than put beside the wrong rows.
        if (extras.rows.size() != result.table.size())
            extras.rows.assign(result.table.size(), std::vector<Cell>(extras.names.size()));
    }
    return result;
}

LoadResult SqliteStore::load()
{
    LoadResult result;
    const bool had_content = has_content(m_path);
    int generation = -1;
    FileMark seen;
    Extras extras;
    try {
        if (!QDir().mkpath(QFileInfo(m_path).path()))
            throw VelmoraError(u"تعذّر إنشاء مجلد البيانات: "_s + QFileInfo(m_path).path());
        Connection db(m_path, OpenMode::ReadWriteCreate, m_busy_ms);
        // The generation and the rows in one read transaction: a write between them would
        // pass the check of the next save.
        sqlite::Transaction read(db, false);
        result = _read(db, generation, extras);
        seen = file_mark(db, m_path);
        read.commit(u"تعذّر قراءة ملف البيانات"_s);
    } catch (const SqliteError &e) {
        result.reason = e.message();
        result.state = e.busy()      ? LoadState::Locked
                       : e.damaged() ? LoadState::Damaged
                                     : LoadState::Foreign;
    } catch (const std::exception &e) {
        result.reason = QString::fromUtf8(e.what());
        result.state = LoadState::Foreign;
    }
    // Nothing there yet is the first start, whatever opening it said.
    if (!had_content && !readable(result.state)) {
        result = {};
        result.state = LoadState::NoStore;
    }
    if (readable(result.state)) {
        m_generation = std::max(generation, 0);
        m_seen = seen;
        m_blocked = LoadState::Ok;
        m_blocked_reason.clear();
        // Rows read without their rowids (a table without rowids) are written as a table.
        m_by_row =
            result.table.empty() || std::all_of(result.table.begin(), result.table.end(),
                                                [](const DrugRecord &r) { return r.id != 0; });
        for (const DrugRecord &r : result.table)
            m_high = std::max(m_high, r.id);
        m_extras = std::move(extras);
    } else {
        m_blocked = result.state;
        m_blocked_reason = result.reason;
        m_extras = {};
    }
    return result;
}

QString SqliteStore::put_aside()
{
    if (m_blocked == LoadState::Ok)
        return {};
    if (m_blocked == LoadState::Locked)
        throw VelmoraError(u"ملف البيانات مقفل من برنامج آخر؛ لا يُنسخ وهو يُكتب: "_s +
                           m_blocked_reason);
    const QString stamp = now().toString(u"yyyyMMdd-HHmmss"_s);
    QString aside = m_path + u".unreadable-"_s + stamp;
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = m_path + u".unreadable-"_s + stamp + u"-"_s + QString::number(n);
    // A damaged store cannot be read consistently, so it is not copied; a database whose
    // "drugs" is another program's view or index has no room for a table of ours. Either is
    // moved whole, its bytes exactly as they were, and the store starts again.
    bool whole = m_blocked == LoadState::Damaged;
    if (!whole) {
        try {
            // Reading it plays back a journal an interrupted write left.
            Connection db(m_path, OpenMode::ReadWrite, m_busy_ms);
            whole = drugs_object(db) == DrugsObject::Other;
        } catch (const SqliteError &e) {
            if (e.busy())
                throw;
            whole = true;
        }
    }
    if (whole) {
        if (std::rename(QFile::encodeName(m_path).constData(),
                        QFile::encodeName(aside).constData()) != 0)
            throw VelmoraError(u"تعذّر نقل ملف البيانات إلى "_s + aside);
        QFile::remove(m_path + u"-journal"_s);
        sync_folder(QFileInfo(m_path).absolutePath());
        m_generation = -1;
        m_seen = {};
    } else {
        // A database of another shape SQLite reads well: a consistent copy of it.
        const QString part = aside + u".part"_s;
        copy_database(m_path, part, OpenMode::ReadWrite, m_busy_ms);
        replace_file(part, aside);
        // What is there is known now, and will be replaced on purpose.
        Connection db(m_path, OpenMode::ReadWrite, m_busy_ms);
        m_generation = read_generation(db);
        m_seen = file_mark(db, m_path);
    }
    m_blocked = LoadState::Ok;
    m_blocked_reason.clear();
    m_extras = {};
    // What is left there was not read, and is replaced whole; the rows removed were another
    // file's.
    m_by_row = false;
    m_removed.reset();
    return aside;
}

SqliteStore::Extras SqliteStore::_follow(const Change &change, const DrugTable &after) const
{
    Extras next = m_extras;
    next.stored = after;
    const DrugTable &stored = m_extras.stored;
    const std::size_t width = std::size_t(m_extras.names.size());
    const auto same_except = [&](std::size_t skip) {
        for (std::size_t i = 0; i < after.size(); ++i) {
            if (i != skip && !(after[i] == stored[i]))
                return false;
        }
        return true;
    };
    // The change leads from what is stored to `after` (no failed save lies between):
    // positions tell which row is which.
    switch (change.kind) {
    case Change::Kind::Update:
        if (after.size() == stored.size() && change.rows.size() == 1 && same_except(change.rows[0]))
            return next;
        break;
    case Change::Kind::Add:
    case Change::Kind::Append:
        if (after.size() >= stored.size() &&
            std::equal(stored.begin(), stored.end(), after.begin())) {
            next.rows.resize(after.size(), std::vector<Cell>(width));
            return next;
        }
        break;
    case Change::Kind::Remove: {
        std::vector<bool> gone(stored.size(), false);
        for (std::size_t r : change.rows) {
            if (r < gone.size())
                gone[r] = true;
        }
        std::vector<std::vector<Cell>> rows;
        std::size_t j = 0;
        bool fits = true;
        for (std::size_t i = 0; i < stored.size() && fits; ++i) {
            if (gone[i])
                continue;
            fits = j < after.size() && after[j] == stored[i];
            rows.push_back(m_extras.rows[i]);
            ++j;
        }
        if (fits && j == after.size()) {
            next.rows = std::move(rows);
            return next;
        }
        break;
    }
    case Change::Kind::Replace:
        break;
    }
    // Otherwise each row takes the cells of a stored row with the same content, each
    // stored row once, in order; a row that was not stored has none.
    QHash<QString, std::vector<std::size_t>> by_name;
    for (std::size_t i = stored.size(); i-- > 0;)
        by_name[stored[i].name].push_back(i); // last first: taken from the back
    next.rows.assign(after.size(), std::vector<Cell>(width));
    for (std::size_t j = 0; j < after.size(); ++j) {
        auto found = by_name.find(after[j].name);
        if (found == by_name.end())
            continue;
        std::vector<std::size_t> &candidates = found.value();
        for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
            if (stored[*it] == after[j]) {
                next.rows[j] = m_extras.rows[*it];
                candidates.erase(std::next(it).base());
                break;
            }
        }
    }
    return next;
}

void SqliteStore::_ready_to_write()
{
    // The unreadable store has gone (removed, or put aside by hand): nothing is left that a
    // write could overwrite.
    if (m_blocked != LoadState::Ok && !has_content(m_path)) {
        m_blocked = LoadState::Ok;
        m_blocked_reason.clear();
        m_generation = -1;
    }
    if (m_blocked != LoadState::Ok)
        throw StoreBlocked(u"لم يُكتب شيء في ملف البيانات لأنه لم يُقرأ: "_s + m_blocked_reason);
    // The folder again: it may have been removed since the store was opened.
    const QString folder = QFileInfo(m_path).path();
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir())
        throw VelmoraError(u"تعذّر إنشاء مجلد البيانات: "_s + folder);
}

SaveResult SqliteStore::write(const Change &change, const DrugTable &after)
{
    _ready_to_write();
    Connection db = open_for_writing(m_path, m_busy_ms, m_generation >= 0 ? &m_seen : nullptr);
    // One transaction: a save that fails or is killed part-way leaves the previous table.
    sqlite::Transaction transaction(db);
    const int found = read_generation(db);
    const FileMark inside = file_mark(db, m_path);
    // A store without the table (removed or made anew since) holds nothing to overwrite.
    if (m_generation >= 0 && has_drugs_table(db)) {
        if (found != m_generation)
            throw StoreChanged(u"تغيّر ملف البيانات من برنامج آخر منذ قراءته، فلم يُكتب فوقه "
                               "(الجيل %1، والمقروء %2)"_s.arg(found)
                                   .arg(m_generation));
        if (!m_seen.wal)
            refuse_if_changed(m_seen, inside);
    }
    QString what;
    const DrugsObject drugs = drugs_object(db, &what);
    if (drugs == DrugsObject::Other)
        throw StoreBlocked(u"لم يُكتب شيء في ملف البيانات: «drugs» فيه "_s + what);
    Layout layout = drugs == DrugsObject::Table ? layout_of(db) : Layout{};
    if (drugs == DrugsObject::Table && (!m_by_row || layout.identity.isEmpty())) {
        Extras next = m_extras.empty() ? Extras{} : _follow(change, after);
        _write_rows(db, after, next, found);
        transaction.commit(WRITE_FAILED);
        m_generation = found >= MAX_GENERATION ? 1 : found + 1;
        m_seen = after_write(inside);
        if (!next.empty())
            m_extras = std::move(next);
        return {};
    }
    if (drugs == DrugsObject::None) {
        Statement made(db,
                       "CREATE TABLE drugs (name TEXT, qty INTEGER, cost REAL, price REAL, "
                       "expiry TEXT, batch TEXT)",
                       WRITE_FAILED);
        made.step();
        layout = layout_of(db);
    }
    if (!m_removed)
        m_removed = std::make_shared<RemovedRows>();
    RowWriter rows(db, std::move(layout), *m_removed, m_high);
    SaveResult result;
    const auto stored = [](const DrugRecord &r) { return r.id != 0; };
    // A change that names a row no store has taken (its add was never saved) is written
    // with the whole table.
    const bool named =
        std::all_of(change.previous.begin(), change.previous.end(), stored) &&
        std::all_of(change.rows.begin(), change.rows.end(), [&](std::size_t p) {
            return p < after.size() && (change.kind != Change::Kind::Update || stored(after[p]));
        });
    const Change::Kind kind = named ? change.kind : Change::Kind::Replace;
    if (kind != Change::Kind::Remove)
        rows.add_missing_fields();
    switch (kind) {
    case Change::Kind::Add:
    case Change::Kind::Append:
        for (std::size_t p : change.rows) {
            const qint64 id = rows.insert(after[p]);
            if (id != after[p].id)
                result.ids.emplace_back(p, id);
        }
        break;
    case Change::Kind::Update:
        if (change.rows.size() == 1 && change.previous.size() == 1) {
            const DrugRecord &before = change.previous[0];
            if (rows.holds(before) != RowWriter::Holds::Same)
                throw StoreChanged(
                    u"تغيّر «%1» في ملف البيانات من برنامج آخر منذ قراءته، فلم يُكتب تعديله"_s.arg(
                        isolated(before.name)));
            rows.update(after[change.rows[0]], &before);
            break;
        }
        result.ids = rows.replace(after);
        break;
    case Change::Kind::Remove:
        for (const DrugRecord &r : change.previous) {
            // A row already gone stays so; one that holds another content is not this one.
            const RowWriter::Holds now = rows.holds(r);
            if (now == RowWriter::Holds::Other)
                throw StoreChanged(
                    u"تغيّر «%1» في ملف البيانات من برنامج آخر منذ قراءته، فلم يُحذف"_s.arg(
                        isolated(r.name)));
            if (now == RowWriter::Holds::Same)
                rows.remove(r);
        }
        break;
    case Change::Kind::Replace:
        result.ids = rows.replace(after);
        break;
    }
    const int next = found >= MAX_GENERATION ? 1 : found + 1;
    db.exec(("PRAGMA user_version = " + QByteArray::number(next)).constData(), WRITE_FAILED);
    transaction.commit(WRITE_FAILED);
    m_generation = next;
    m_seen = after_write(inside);
    m_by_row = true;
    m_high = rows.high();
    RemovedRows removed = rows.take_removed();
    for (auto it = removed.rows.begin(); it != removed.rows.end(); ++it)
        m_removed->rows.insert(it.key(), std::move(it.value()));
    return result;
}

void SqliteStore::append(const DrugTable &rows)
{
    _ready_to_write();
    int found = 0;
    FileMark inside;
    Extras extras;
    DrugTable table;
    try {
        Connection db = open_for_writing(m_path, m_busy_ms);
        // The read and the write in one immediate transaction: no other writer comes between.
        sqlite::Transaction transaction(db);
        LoadResult now = _read(db, found, extras);
        if (!readable(now.state))
            throw StoreBlocked(load_failure_text(now));
        const bool by_row = has_drugs_table(db) && !layout_of(db).identity.isEmpty() &&
                            std::all_of(now.table.begin(), now.table.end(),
                                        [](const DrugRecord &r) { return r.id != 0; });
        if (by_row) {
            // Only the new rows are written.
            if (!m_removed)
                m_removed = std::make_shared<RemovedRows>();
            RowWriter writer(db, layout_of(db), *m_removed, m_high);
            writer.add_missing_fields();
            for (DrugRecord r : rows) {
                r.id = 0;
                writer.insert(r);
            }
            const int next = found >= MAX_GENERATION ? 1 : found + 1;
            db.exec(("PRAGMA user_version = " + QByteArray::number(next)).constData(),
                    WRITE_FAILED);
            transaction.commit(WRITE_FAILED);
            m_high = writer.high();
            m_generation = next;
            m_extras = {};
            return;
        }
        now.table.insert(now.table.end(), rows.begin(), rows.end());
        table = std::move(now.table);
        if (!extras.empty())
            extras.rows.resize(table.size(), std::vector<Cell>(extras.names.size()));
        inside = file_mark(db, m_path);
        _write_rows(db, table, extras, found);
        transaction.commit(WRITE_FAILED);
    } catch (const SqliteError &e) {
        // A store that cannot be read is said to be so, as load would say it.
        if (!e.busy() && !e.damaged())
            throw;
        LoadResult failed;
        failed.state = e.busy() ? LoadState::Locked : LoadState::Damaged;
        failed.reason = e.message();
        throw StoreBlocked(load_failure_text(failed));
    }
    m_generation = found >= MAX_GENERATION ? 1 : found + 1;
    m_seen = after_write(inside);
    extras.stored = std::move(table);
    m_extras = std::move(extras);
}

void SqliteStore::_write_rows(Connection &db, const DrugTable &table, const Extras &extras,
                              int found)
{
    QString what;
    if (drugs_object(db, &what) == DrugsObject::Other)
        throw StoreBlocked(u"لم يُكتب شيء في ملف البيانات: «drugs» فيه "_s + what);
    db.exec("DROP TABLE IF EXISTS drugs", WRITE_FAILED);
    // Only the kept columns' names (quoted) and plain type names come from the store: the
    // statement is one CREATE TABLE, whatever they hold.
    QByteArray create = "CREATE TABLE drugs (name TEXT, qty INTEGER, cost REAL, price REAL, "
                        "expiry TEXT, batch TEXT";
    QByteArray insert_sql = "INSERT INTO drugs VALUES (?1, ?2, ?3, ?4, ?5, ?6";
    for (qsizetype e = 0; e < extras.names.size(); ++e) {
        create += ", " + quoted(extras.names[e]);
        const QByteArray type = kept_type(extras.types[e]);
        if (!type.isEmpty())
            create += ' ' + type;
        insert_sql += ", ?" + QByteArray::number(7 + e);
    }
    {
        Statement made(db, (create + ')').constData(), WRITE_FAILED);
        made.step();
    }
    {
        Statement insert(db, (insert_sql + ')').constData(), WRITE_FAILED);
        FieldBinder fields;
        for (std::size_t i = 0; i < table.size(); ++i) {
            const DrugRecord &r = table[i];
            for (int k = 0; k < int(KEYS.size()); ++k)
                fields.bind(insert, k + 1, r, k);
            // Kept cells are few and rare: their texts are copied, and live until the step.
            std::vector<QByteArray> texts;
            if (!extras.empty()) {
                const std::vector<Cell> &cells = extras.rows[i];
                texts.reserve(cells.size());
                for (std::size_t e = 0; e < cells.size(); ++e) {
                    const int at = 7 + int(e);
                    const Cell &cell = cells[e];
                    if (const auto *v = std::get_if<qint64>(&cell)) {
                        insert.bind_int64(at, *v);
                    } else if (const auto *d = std::get_if<double>(&cell)) {
                        insert.bind_double(at, *d);
                    } else if (is_missing(cell)) {
                        insert.bind_null(at);
                    } else {
                        texts.push_back(cell_text(cell).toUtf8());
                        insert.bind_text(at, std::string_view(texts.back().constData(),
                                                              std::size_t(texts.back().size())));
                    }
                }
            }
            insert.step();
            insert.reset();
        }
    }
    const int next = found >= MAX_GENERATION ? 1 : found + 1;
    db.exec(("PRAGMA user_version = " + QByteArray::number(next)).constData(), WRITE_FAILED);
}

QString SqliteStore::unwritable_reason() const
{
    const QString folder = QFileInfo(m_path).absolutePath();
    {
        QTemporaryFile probe(folder + u"/."_s + QFileInfo(m_path).fileName() + u".probe-XXXXXX"_s);
        if (!probe.open())
            return u"لا يمكن إنشاء ملفات في مجلد البيانات %1: %2"_s.arg(folder,
                                                                        probe.errorString());
    }
    QFile file(m_path);
    if (file.exists() && !file.open(QIODevice::ReadWrite))
        return u"ملف البيانات %1 للقراءة فقط: %2"_s.arg(m_path, file.errorString());
    return {};
}

QStringList SqliteStore::remove_stale_files()
{
    const QString name = QFileInfo(m_path).fileName();
    QStringList removed = remove_stale_temporaries(
        QFileInfo(m_path).absolutePath(),
        {name + u".restore"_s, name + u".restore-journal"_s, u"."_s + name + u".probe-*"_s,
         name + u".unreadable-*.part"_s, name + u".unreadable-*.part-journal"_s});
    removed += remove_stale_temporaries(copies_dir(), {u"*.part"_s, u"*.part-journal"_s});
    // A restore writes beside the file a symbolic link points to.
    const QFileInfo real(real_target(m_path));
    if (real.absoluteFilePath() != QFileInfo(m_path).absoluteFilePath()) {
        const QString real_name = real.fileName();
        removed += remove_stale_temporaries(
            real.absolutePath(), {real_name + u".restore"_s, real_name + u".restore-journal"_s});
    }
    return removed;
}

LoadResult UnavailableStore::load()
{
    LoadResult result;
    result.state = LoadState::NoStore;
    return result;
}

SaveResult UnavailableStore::write(const Change &, const DrugTable &)
{
    throw VelmoraError(m_reason);
}

CopyInfo UnavailableStore::inspect_copy(const QString &copy) const
{
    CopyInfo info;
    info.path = copy;
    info.state = LoadState::NoStore;
    info.reason = m_reason;
    return info;
}

void UnavailableStore::restore_copy(const QString &)
{
    throw VelmoraError(m_reason);
}

void UnavailableStore::append(const DrugTable &)
{
    throw VelmoraError(m_reason);
}
