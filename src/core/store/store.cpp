#include "core/store/store.h"

#include "core/base/clock.h"
#include "core/base/durable.h"
#include "core/base/error.h"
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

// The most memory the texts of one read may take, and the most cells it may hold (see
// _read): a larger table is refused with its reason, before it has taken more. The cells of
// 2,000,000 drugs of eight columns, each a few dozen bytes.
constexpr qint64 MAX_READ_BYTES = qint64(128) << 20;
constexpr qint64 MAX_READ_CELLS = 16'000'000;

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
    if (!is_inside(target, folder))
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

void Store::append(const DrugTable &rows)
{
    const LoadResult now = load();
    if (!readable(now.state))
        throw StoreBlocked(load_failure_text(now));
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

Connection open_for_writing(const QString &path, int busy_ms)
{
    Connection db(path, OpenMode::ReadWriteCreate, busy_ms);
    // A commit reported done survives a power cut: the rollback journal, synced, and the
    // folder synced once the journal is gone.
    db.exec("PRAGMA journal_mode = DELETE", WRITE_FAILED);
    db.exec("PRAGMA synchronous = EXTRA", WRITE_FAILED);
    return db;
}

} // namespace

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
    QByteArray select = "SELECT ";
    for (qsizetype c = 0; c < names.size(); ++c)
        select += (c > 0 ? ", " : "") + quoted(names[c]);
    Statement st(db, (select + " FROM drugs").constData(), READ_FAILED);
    const int columns = int(names.size());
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
    // What the rows read so far take in memory, roughly: their texts in UTF-16; and how many
    // cells they hold.
    qint64 taken = 0;
    qint64 cells = 0;
    try {
        while (st.step()) {
            std::vector<Cell> row;
            row.reserve(columns);
            cells += columns;
            for (int c = 0; c < columns; ++c) {
                switch (st.column_type(c)) {
                case SQLITE_INTEGER:
                    row.emplace_back(st.column_int64(c));
                    break;
                case SQLITE_FLOAT:
                    row.emplace_back(st.column_double(c));
                    break;
                case SQLITE_NULL:
                    row.emplace_back();
                    break;
                default: // text, and a blob read as its bytes
                    row.emplace_back(st.column_text(c));
                    taken += 2 * qint64(std::get<QString>(row.back()).size());
                }
            }
            if (taken > MAX_READ_BYTES) {
                result.state = LoadState::Foreign;
                result.reason =
                    u"جدول الأدوية في ملف البيانات أكبر مما يُقرأ (أكثر من %1 ميغابايت)"_s.arg(
                        MAX_READ_BYTES >> 20);
                extras = {};
                return result;
            }
            if (cells > MAX_READ_CELLS) {
                result.state = LoadState::Foreign;
                result.reason =
                    u"جدول الأدوية في ملف البيانات أكبر مما يُقرأ (أكثر من %1 خانة)"_s.arg(
                        MAX_READ_CELLS);
                extras = {};
                return result;
            }
            // Rows without a name are dropped by normalize; their other cells go with them.
            if (!has_name(row[std::size_t(name_at)]))
                continue;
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
    Extras extras;
    try {
        if (!QDir().mkpath(QFileInfo(m_path).path()))
            throw VelmoraError(u"تعذّر إنشاء مجلد البيانات: "_s + QFileInfo(m_path).path());
        Connection db(m_path, OpenMode::ReadWriteCreate, m_busy_ms);
        // The generation and the rows in one read transaction: a write between them would
        // pass the check of the next save.
        sqlite::Transaction read(db, false);
        result = _read(db, generation, extras);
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
        m_blocked = LoadState::Ok;
        m_blocked_reason.clear();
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
    } else {
        // A database of another shape SQLite reads well: a consistent copy of it.
        const QString part = aside + u".part"_s;
        copy_database(m_path, part, OpenMode::ReadWrite, m_busy_ms);
        replace_file(part, aside);
        // What is there is known now, and will be replaced on purpose.
        Connection db(m_path, OpenMode::ReadWrite, m_busy_ms);
        m_generation = read_generation(db);
    }
    m_blocked = LoadState::Ok;
    m_blocked_reason.clear();
    m_extras = {};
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
    Extras next = m_extras.empty() ? Extras{} : _follow(change, after);
    Connection db = open_for_writing(m_path, m_busy_ms);
    // One transaction: a save that fails or is killed part-way leaves the previous table.
    sqlite::Transaction transaction(db);
    const int found = read_generation(db);
    // A store without the table (removed or made anew since) holds nothing to overwrite.
    if (m_generation >= 0 && found != m_generation && has_drugs_table(db))
        throw StoreChanged(u"تغيّر ملف البيانات من برنامج آخر منذ قراءته، فلم يُكتب فوقه "
                           "(الجيل %1، والمقروء %2)"_s.arg(found)
                               .arg(m_generation));
    _write_rows(db, after, next, found);
    transaction.commit(WRITE_FAILED);
    m_generation = found >= MAX_GENERATION ? 1 : found + 1;
    if (!next.empty())
        m_extras = std::move(next);
    return {};
}

void SqliteStore::append(const DrugTable &rows)
{
    _ready_to_write();
    int found = 0;
    Extras extras;
    DrugTable table;
    try {
        Connection db = open_for_writing(m_path, m_busy_ms);
        // The read and the write in one immediate transaction: no other writer comes between.
        sqlite::Transaction transaction(db);
        LoadResult now = _read(db, found, extras);
        if (!readable(now.state))
            throw StoreBlocked(load_failure_text(now));
        now.table.insert(now.table.end(), rows.begin(), rows.end());
        table = std::move(now.table);
        if (!extras.empty())
            extras.rows.resize(table.size(), std::vector<Cell>(extras.names.size()));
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
        // One buffer for the UTF-8 of each of a row's texts, grown as needed and reused: no
        // allocation per row.
        Utf8Buffer name, batch, other;
        char expiry[10];
        for (std::size_t i = 0; i < table.size(); ++i) {
            const DrugRecord &r = table[i];
            insert.bind_text(1, name.encode(r.name));
            insert.bind_int64(2, r.qty);
            insert.bind_double(3, r.cost);
            insert.bind_double(4, r.price);
            if (r.expiry) {
                const QDate date = r.expiry->date();
                int year = 0, month = 0, day = 0;
                date.getDate(&year, &month, &day);
                if (year >= 1 && year <= 9999) {
                    put_date(expiry, year, month, day);
                    insert.bind_text(5, std::string_view(expiry, sizeof expiry));
                } else {
                    insert.bind_text(5, other.encode(date_text(date)));
                }
            } else {
                insert.bind_null(5);
            }
            insert.bind_text(6, batch.encode(r.batch));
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
