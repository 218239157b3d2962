// velmora-cli: the program's store and spreadsheet exchange from a terminal, without widgets.
// Each command is one entry of COMMANDS: a name, its synopsis, a line of help and a handler.
// Exit status: 0 success, 1 failure (with a message on stderr), 2 usage error.

#include "core/inventory/inventory.h"
#include "core/sheets/excel_io.h"
#include "core/sheets/import_preview.h"
#include "core/stock/data.h"
#include "core/store/storage.h"
#include "core/store/store.h"
#include "core/store/store_lock.h"
#include "core/text/fold.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocale>
#include <QStringList>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>

#include "cli_help.h"
#include "cli_output.h"
#include "report_command.h"
#include "server_commands.h"

using namespace Qt::StringLiterals;

namespace {

// Thrown by argument parsing; main prints the command's usage with it.
struct UsageError
{
    QString message;
};

// A failure already worded for the user, reported on stderr with exit status 1.
struct Failure
{
    QString message;
};

void out(const QString &text)
{
    print(stdout, text);
}
void err(const QString &text)
{
    print(stderr, text);
}

QString error_text(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

// --- JSON, written by hand so that reals keep their shortest round-trip digits ---

QString json_string(QStringView text)
{
    QString result = u"\""_s;
    for (QChar c : text) {
        switch (c.unicode()) {
        case u'"':
            result += u"\\\""_s;
            break;
        case u'\\':
            result += u"\\\\"_s;
            break;
        case u'\n':
            result += u"\\n"_s;
            break;
        case u'\r':
            result += u"\\r"_s;
            break;
        case u'\t':
            result += u"\\t"_s;
            break;
        default:
            // Every control character as an escape, the C1 ones and DEL too: a reader that
            // prints a value raw then prints no escape sequence.
            if (c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() <= 0x9F))
                result += u"\\u%1"_s.arg(c.unicode(), 4, 16, QChar(u'0'));
            else
                result += c;
        }
    }
    return result + u"\""_s;
}

// Shortest digits that read back as the same double; non-finite values as strings.
QString json_real(double value)
{
    if (std::isnan(value))
        return u"\"nan\""_s;
    if (std::isinf(value))
        return value > 0 ? u"\"inf\""_s : u"\"-inf\""_s;
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

QString timestamp_text(const Timestamp &t)
{
    QString text = t.toString(u"yyyy-MM-ddTHH:mm:ss"_s);
    if (t.time().msec() != 0)
        text += t.toString(u".zzz"_s);
    return text;
}

QString json_cell(const Cell &cell)
{
    if (const auto *text = std::get_if<QString>(&cell))
        return u"{\"t\":\"s\",\"v\":"_s + json_string(*text) + u"}"_s;
    if (const auto *integer = std::get_if<qint64>(&cell))
        return u"{\"t\":\"i\",\"v\":"_s + QString::number(*integer) + u"}"_s;
    if (const auto *real = std::get_if<double>(&cell))
        return u"{\"t\":\"r\",\"v\":"_s + json_real(*real) + u"}"_s;
    if (const auto *time = std::get_if<Timestamp>(&cell))
        return u"{\"t\":\"d\",\"v\":"_s + json_string(timestamp_text(*time)) + u"}"_s;
    return u"null"_s;
}

QString json_cells(const std::vector<Cell> &cells)
{
    QStringList items;
    for (const Cell &cell : cells)
        items << json_cell(cell);
    return u"["_s + items.join(u", "_s) + u"]"_s;
}

QString json_record(const DrugRecord &r)
{
    const QString expiry =
        r.expiry ? json_string(r.expiry->toString(u"yyyy-MM-ddTHH:mm:ss"_s)) : u"null"_s;
    return u"{\"name\": %1, \"qty\": %2, \"cost\": %3, \"price\": %4, \"expiry\": %5, "
           "\"batch\": %6}"_s.arg(json_string(r.name), QString::number(r.qty), json_real(r.cost),
                                  json_real(r.price), expiry, json_string(r.batch));
}

// --- arguments ---

// The arguments after the command name, taken one at a time.
class Arguments
{
public:
    explicit Arguments(QStringList args)
        : m_args(std::move(args))
    {
    }
    bool done() const { return m_next >= m_args.size(); }
    QString take() { return m_args.at(m_next++); }
    // The value of an option: "--opt VALUE" or "--opt=VALUE".
    QString value(const QString &option, const QString &arg)
    {
        const qsizetype eq = arg.indexOf(u'=');
        if (eq >= 0)
            return arg.mid(eq + 1);
        // An option after it is the value missing, never a file or a text named like an
        // option (such a value is given as --opt=VALUE).
        if (done() || m_args.at(m_next).startsWith(u"--"_s))
            throw UsageError{u"%1 needs a value"_s.arg(option)};
        return take();
    }

private:
    QStringList m_args;
    qsizetype m_next = 0;
};

bool is_option(const QString &arg, QStringView name)
{
    return arg == name ||
           (arg.startsWith(name) && arg.size() > name.size() && arg.at(name.size()) == u'=');
}

int field_key(const QString &key)
{
    for (int k = 0; k < int(KEYS.size()); ++k) {
        if (KEYS[k] == key)
            return k;
    }
    throw UsageError{u"unknown field '%1' (one of: name qty cost price expiry batch)"_s.arg(key)};
}

QString single_file(Arguments &args)
{
    QString file;
    while (!args.done()) {
        const QString arg = args.take();
        if (arg.startsWith(u"--"_s) || !file.isEmpty())
            throw UsageError{u"unexpected argument '%1'"_s.arg(arg)};
        file = arg;
    }
    if (file.isEmpty())
        throw UsageError{u"FILE is missing"_s};
    return file;
}

// A file and, with --sheet NAME|N, one of its worksheets.
struct SheetFile
{
    QString file;
    QString sheet; // empty: the first
};

// The sheet row --header-row names, counted from 1.
int header_row_value(Arguments &args, const QString &arg)
{
    const QString value = args.value(u"--header-row"_s, arg);
    bool number = false;
    const int row = value.toInt(&number);
    if (!number || row < 1)
        throw UsageError{u"--header-row wants a row number from 1, not '%1'"_s.arg(value)};
    return row;
}

// FILE [--sheet NAME|N], for the commands that read one file and nothing else; with
// `header_row`, also [--header-row N].
SheetFile sheet_file(Arguments &args, int *header_row = nullptr)
{
    SheetFile chosen;
    while (!args.done()) {
        const QString arg = args.take();
        if (is_option(arg, u"--sheet"))
            chosen.sheet = args.value(u"--sheet"_s, arg);
        else if (header_row && is_option(arg, u"--header-row"))
            *header_row = header_row_value(args, arg);
        else if (arg.startsWith(u"--"_s) || !chosen.file.isEmpty())
            throw UsageError{u"unexpected argument '%1'"_s.arg(arg)};
        else
            chosen.file = arg;
    }
    if (chosen.file.isEmpty())
        throw UsageError{u"FILE is missing"_s};
    return chosen;
}

RawTable read_file(const SheetFile &chosen, std::vector<int> *rows = nullptr)
{
    try {
        const int sheet =
            chosen.sheet.isEmpty() ? 0 : sheet_index(list_sheets(chosen.file), chosen.sheet);
        return read_raw(chosen.file, sheet, rows);
    } catch (const std::exception &e) {
        throw Failure{u"تعذّر قراءة الملف: "_s + error_text(e)};
    }
}

// Standard output written as it is produced, a buffer at a time, so that printing a large
// table costs a buffer and not the whole text.
class Writer
{
public:
    Writer() = default;
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;
    ~Writer() { flush(); }

    Writer &operator<<(const QString &text)
    {
        m_buffer += text.toUtf8();
        if (m_buffer.size() >= (1 << 16))
            flush();
        return *this;
    }
    void flush()
    {
        std::fwrite(m_buffer.constData(), 1, std::size_t(m_buffer.size()), stdout);
        m_buffer.clear();
    }

private:
    QByteArray m_buffer;
};

// The store of this run: chosen once from the environment, when the first command that
// needs it asks, and handed down to the command.
class RunStore
{
public:
    Store &get()
    {
        if (!m_store)
            m_store = open_store();
        return *m_store;
    }

private:
    std::unique_ptr<Store> m_store;
};

// The store's lock for a command that writes: the program or another writing command
// that has the store open would otherwise write over this one's rows, or this one over
// theirs. Without a lock (a lock file that cannot be made, a lock path that is no regular
// file) nothing is written. The lock is the local file's alone: a store on a server keeps
// its counters apart by itself, with the program's windows open or not.
std::unique_ptr<StoreLock> lock_for_writing(RunStore &where)
{
    const auto *file = dynamic_cast<const SqliteStore *>(&where.get());
    if (!file)
        return {};
    auto lock = std::make_unique<StoreLock>(file->path(), StoreLock::COMPANION);
    if (lock->state() == StoreLock::State::HeldElsewhere)
        throw Failure{lock->reason()};
    // The local file's writes only: a shared server keeps its own order of writers.
    if (!lock->held() && dynamic_cast<SqliteStore *>(&where.get()))
        throw Failure{u"لم يُكتب شيء، فتعذّر قفل ملف البيانات: "_s + lock->reason()};
    // Holding the lock, nobody else is writing them: temporary files of an interrupted run.
    if (lock->held())
        where.get().remove_stale_files();
    return lock;
}

// The stored table; a store that could not be read is a failure with its reason, never
// an empty inventory.
DrugTable readable_store(Store &store)
{
    LoadResult result = load_readable(store);
    if (const QStringList odd = store.unread(); !odd.isEmpty())
        err(unread_text(odd));
    return std::move(result.table);
}

// --- commands ---

int cmd_dump(Arguments &args, RunStore &)
{
    const RawTable raw = read_file(sheet_file(args));
    Writer writer;
    writer << u"{\"columns\": "_s << json_cells(raw.columns) << u", \"rows\": ["_s;
    for (std::size_t r = 0; r < raw.rows.size(); ++r)
        writer << (r ? u", "_s : QString()) << json_cells(raw.rows[r]);
    writer << u"]}\n"_s;
    return EXIT_OK;
}

QString json_mapping(const RawTable &raw, const ColumnMapping &mapping)
{
    QStringList items;
    for (std::size_t k = 0; k < KEYS.size(); ++k) {
        const QString value =
            mapping[k] ? json_string(cell_text(raw.columns[*mapping[k]])) : u"null"_s;
        items << json_string(KEYS[k]) + u": "_s + value;
    }
    return u"{"_s + items.join(u", "_s) + u"}"_s;
}

// Takes the headings from the sheet row given (0: the row find_header_row finds among the
// first rows); returns the sheet row they come from.
int take_headings(RawTable &raw, std::vector<int> &rows, int header_row)
{
    const SheetTop top = sheet_top(raw, &rows);
    int header = 0;
    try {
        header = header_row ? header_index(top, header_row) : find_header_row(top);
    } catch (const std::exception &e) {
        throw Failure{error_text(e)};
    }
    move_header_row(raw, rows, top, 0, header);
    return top.sheet_rows[std::size_t(header)];
}

int cmd_guess(Arguments &args, RunStore &)
{
    int header_row = 0;
    const SheetFile chosen = sheet_file(args, &header_row);
    std::vector<int> rows;
    RawTable raw = read_file(chosen, &rows);
    header_row = take_headings(raw, rows, header_row);
    QString json = json_mapping(raw, guess_mapping(raw.columns));
    json.insert(json.size() - 1, u", \"header_row\": %1"_s.arg(header_row));
    out(json);
    return EXIT_OK;
}

// The column whose heading reads exactly like the text.
int column_named(const RawTable &raw, const QString &name)
{
    for (std::size_t c = 0; c < raw.columns.size(); ++c) {
        if (cell_text(raw.columns[c]) == name)
            return int(c);
    }
    throw Failure{u"لا يوجد في الملف عمود بهذا الاسم: "_s + name};
}

int cmd_import(Arguments &args, RunStore &where)
{
    SheetFile chosen;
    bool append = false;
    std::vector<std::pair<int, QString>> maps; // key, column heading
    std::vector<int> ignores;
    int header_row = 0;
    while (!args.done()) {
        const QString arg = args.take();
        if (arg == u"--append") {
            append = true;
        } else if (is_option(arg, u"--header-row")) {
            header_row = header_row_value(args, arg);
        } else if (is_option(arg, u"--map")) {
            const QString value = args.value(u"--map"_s, arg);
            const qsizetype eq = value.indexOf(u'=');
            if (eq <= 0)
                throw UsageError{u"--map wants KEY=COLUMN, not '%1'"_s.arg(value)};
            maps.emplace_back(field_key(value.left(eq)), value.mid(eq + 1));
        } else if (is_option(arg, u"--ignore")) {
            ignores.push_back(field_key(args.value(u"--ignore"_s, arg)));
        } else if (is_option(arg, u"--sheet")) {
            chosen.sheet = args.value(u"--sheet"_s, arg);
        } else if (arg.startsWith(u"--"_s) || !chosen.file.isEmpty()) {
            throw UsageError{u"unexpected argument '%1'"_s.arg(arg)};
        } else {
            chosen.file = arg;
        }
    }
    if (chosen.file.isEmpty())
        throw UsageError{u"FILE is missing"_s};

    std::vector<int> sheet_rows;
    RawTable raw = read_file(chosen, &sheet_rows);
    header_row = take_headings(raw, sheet_rows, header_row);
    ColumnMapping mapping = guess_mapping(raw.columns);
    for (const auto &[key, column] : maps)
        mapping[key] = column_named(raw, column);
    for (int key : ignores)
        mapping[key].reset();
    if (!mapping[COL_NAME])
        throw Failure{u"يجب تعيين عمود اسم الدواء."_s};
    const std::unique_ptr<StoreLock> lock = lock_for_writing(where);

    // The mapping dialog's preview: what the rules change is counted, refused rows left out.
    ImportPlan plan;
    try {
        plan = plan_import(raw, mapping, &sheet_rows, header_row);
    } catch (const std::exception &e) {
        throw Failure{u"فشل الاستيراد: "_s + error_text(e)};
    }
    const std::vector<QString> notes = plan_notes(plan);
    if (plan.records.empty()) {
        throw Failure{u"لم يُستورد أي دواء: "_s + (plan.refused.empty()
                                                      ? u"لا يحتوي الملف على صفوف فيها اسم دواء."_s
                                                      : u"كل الصفوف مرفوضة: "_s + notes.back())};
    }
    DrugTable rows = std::move(plan.records);
    const std::size_t n = rows.size();
    Store &store = where.get();
    if (append) {
        // What the store holds and the new rows, read and written in one transaction: an
        // import beside this one cannot come between.
        try {
            store.append(rows);
        } catch (const StoreBlocked &e) {
            throw Failure{e.message()};
        } catch (const std::exception &e) {
            throw Failure{u"فشل الحفظ: "_s + error_text(e)};
        }
    } else {
        // Replacing reads the store all the same: one that cannot be read is not written
        // over, and the write checks that nobody changed it since.
        Inventory inventory(&store, readable_store(store));
        try {
            inventory.import_rows(std::move(rows), false, QFileInfo(chosen.file).fileName());
        } catch (const SaveFailed &e) {
            throw Failure{u"فشل الحفظ: "_s + e.message()};
        } catch (const std::exception &e) {
            throw Failure{u"فشل الاستيراد: "_s + error_text(e)};
        }
    }
    for (const QString &note : notes)
        out(note);
    out(u"تم استيراد %1 دواء بنجاح"_s.arg(n));
    return EXIT_OK;
}

int cmd_export(Arguments &args, RunStore &where)
{
    const QString file = single_file(args);
    const QString refusal = target_refusal(file);
    if (!refusal.isEmpty())
        throw Failure{u"فشل التصدير: "_s + refusal};
    const DrugTable table = readable_store(where.get());
    try {
        export_excel(table, file);
    } catch (const std::exception &e) {
        throw Failure{u"فشل التصدير: "_s + error_text(e)};
    }
    out(u"تم تصدير الملف بنجاح"_s);
    return EXIT_OK;
}

QString money(double value)
{
    if (!std::isfinite(value))
        return json_real(value).remove(u'"');
    QLocale locale = QLocale::c();
    locale.setNumberOptions({});
    return locale.toString(value, 'f', 2);
}

void print_table(const DrugTable &table, const std::vector<std::size_t> &rows)
{
    std::vector<QStringList> lines;
    QStringList heading;
    for (QStringView label : FIELDS)
        heading << label.toString();
    lines.push_back(heading);
    for (std::size_t i : rows) {
        const DrugRecord &r = table[i];
        lines.push_back({r.name, QString::number(r.qty), money(r.cost), money(r.price),
                         r.expiry ? date_text(r.expiry->date()) : QString(), r.batch});
    }
    std::array<qsizetype, 6> widths{};
    for (const QStringList &line : lines) {
        for (int c = 0; c < 6; ++c)
            widths[c] = std::max(widths[c], code_points(line[c]));
    }
    for (const QStringList &line : lines) {
        QString text;
        for (int c = 0; c < 6; ++c) {
            text += line[c];
            if (c < 5)
                text += QString(widths[c] - code_points(line[c]) + 2, u' ');
        }
        out(text);
    }
}

int cmd_list(Arguments &args, RunStore &where)
{
    StockFilter filter = StockFilter::All;
    QString search;
    bool json = false;
    while (!args.done()) {
        const QString arg = args.take();
        if (arg == u"--json") {
            json = true;
        } else if (is_option(arg, u"--filter")) {
            const QString key = args.value(u"--filter"_s, arg);
            const std::optional<StockFilter> chosen = filter_from_key(key);
            if (!chosen)
                throw UsageError{u"unknown filter '%1'"_s.arg(key)};
            filter = *chosen;
        } else if (is_option(arg, u"--search")) {
            search = fold(trimmed(args.value(u"--search"_s, arg)));
        } else {
            throw UsageError{u"unexpected argument '%1'"_s.arg(arg)};
        }
    }

    const DrugTable table = readable_store(where.get());
    const std::vector<std::optional<qint64>> days = days_series(table);
    // The inventory page's search: the folded text in the rows' folded names and batches.
    FoldIndex keys;
    keys.assign(table);
    std::vector<unsigned char> found;
    keys.find(search, found);
    std::vector<std::size_t> rows;
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (found[i] && passes(table[i], filter, days[i]))
            rows.push_back(i);
    }
    if (json) {
        Writer writer;
        writer << u"["_s;
        for (std::size_t k = 0; k < rows.size(); ++k)
            writer << (k ? u",\n "_s : QString()) << json_record(table[rows[k]]);
        writer << u"]\n"_s;
    } else if (rows.empty()) {
        out(NOTHING_MATCHED.toString());
    } else {
        print_table(table, rows);
    }
    return EXIT_OK;
}

int cmd_backups(Arguments &args, RunStore &where)
{
    if (!args.done())
        throw UsageError{u"unexpected argument '%1'"_s.arg(args.take())};
    const Store &store = where.get();
    const QStringList copies = store.list_copies();
    if (copies.isEmpty()) {
        out(u"لا توجد نسخ احتياطية في %1"_s.arg(store.copies_dir()));
        return EXIT_OK;
    }
    for (const QString &copy : copies)
        out(copy);
    return EXIT_OK;
}

int cmd_restore(Arguments &args, RunStore &where)
{
    QString file = single_file(args);
    Store &store = where.get();
    // A bare name is one of the listed copies.
    if (!file.contains(u'/'))
        file = store.copies_dir() + u"/"_s + file;
    const std::unique_ptr<StoreLock> lock = lock_for_writing(where);
    try {
        store.restore_copy(file);
    } catch (const std::exception &e) {
        throw Failure{u"فشلت الاستعادة: "_s + error_text(e)};
    }
    out(u"تمت استعادة النسخة %1"_s.arg(file));
    return EXIT_OK;
}

// The dashboard's five figures and two lists, over the stored table.
int cmd_summary(Arguments &args, RunStore &where)
{
    bool json = false;
    while (!args.done()) {
        const QString arg = args.take();
        if (arg != u"--json")
            throw UsageError{u"unexpected argument '%1'"_s.arg(arg)};
        json = true;
    }
    const DrugTable table = readable_store(where.get());
    const StockSummary summary = summarize(table);
    if (json) {
        QStringList low, expiry;
        for (std::size_t row : summary.low_rows)
            low << u"{\"name\": %1, \"qty\": %2}"_s.arg(json_string(table[row].name),
                                                        QString::number(table[row].qty));
        for (std::size_t row : summary.expiry_rows)
            expiry << u"{\"name\": %1, \"expiry\": %2, \"days\": %3}"_s.arg(
                json_string(table[row].name), json_string(date_text(table[row].expiry->date())),
                QString::number(*summary.days[row]));
        const QString value =
            summary.rounded_value ? QString::number(*summary.rounded_value) : u"null"_s;
        out(u"{\"total\": %1, \"low\": %2, \"soon\": %3, \"expired\": %4, \"value\": %5, "
            "\"exact_value\": %6, \"low_list\": [%7], \"expiry_list\": [%8]}"_s.arg(
                QString::number(summary.total), QString::number(summary.low),
                QString::number(summary.soon), QString::number(summary.expired), value,
                json_real(summary.value), low.join(u", "_s), expiry.join(u", "_s)));
        return EXIT_OK;
    }
    for (const auto &[key, caption] : SUMMARY_FIGURES)
        out(caption.toString() + u": "_s + figure_text(summary, key));
    out(QString());
    out(LOW_LIST_TITLE.toString());
    for (std::size_t row : summary.low_rows)
        out(u"  "_s + low_item(table[row]));
    out(QString());
    out(EXPIRY_LIST_TITLE.toString());
    for (std::size_t row : summary.expiry_rows)
        out(u"  "_s + expiry_item(table[row], *summary.days[row]));
    return EXIT_OK;
}

struct Command
{
    QStringView name;
    QStringView synopsis;
    QStringView help;
    std::function<int(Arguments &, RunStore &)> run;
};

const std::array<Command, 9> COMMANDS = {{
    {u"dump", u"dump FILE [--sheet NAME|N]",
     u"Print a sheet (the first, or the one named or numbered from 1 by --sheet) of a workbook "
     "(.xlsx, .xlsm, .xls), a text table (comma, semicolon or tab separated) or a web page's "
     "table, told by the file's content, as JSON: "
     "{\"columns\": [CELL...], \"rows\": [[CELL...]...]}, a CELL being null or "
     "{\"t\": \"s\"|\"i\"|\"r\"|\"d\", \"v\": VALUE}.",
     cmd_dump},
    {u"guess", u"guess FILE [--sheet NAME|N] [--header-row N]",
     u"Print the column guessed for each field from the sheet's headings, as a JSON object "
     "(null for no column), and the sheet row of the headings as header_row. The headings are "
     "the first row unless a later one among the first rows fits more fields (an invoice's "
     "title above them); --header-row names the row.",
     cmd_guess},
    {u"import",
     u"import FILE [--sheet NAME|N] [--header-row N] [--append] [--map KEY=COLUMN]... "
     "[--ignore KEY]...",
     u"Import a workbook into the store, replacing the inventory (or adding to it with "
     "--append). The headings are found as guess finds them, or taken from --header-row; the "
     "rows above them and closing total rows are left out. The guessed columns can be "
     "corrected: --map takes a field's values from the "
     "column with that heading, --ignore leaves a field empty. KEY is one of name qty cost "
     "price expiry batch; name must have a column. On the local file, refused while the "
     "program is open on it; a store on a server (VELMORA_SERVER) takes it beside open windows.",
     cmd_import},
    {u"export", u"export FILE",
     u"Write the stored inventory to an .xlsx workbook, anywhere but in the store's folder.",
     cmd_export},
    {u"list", u"list [--filter all|low|expiring|expired] [--search TEXT] [--json]",
     u"Print the stored inventory, filtered by stock class and searched by name or batch, as a "
     "table or (--json) as a JSON array of records. The search folds what Arabic readers take "
     "for the same (hamza forms of alef, teh marbuta and heh at a word's end, alef maqsura and "
     "yeh, diacritics, tatweel, Arabic-Indic digits) and letter case, as the program's does.",
     cmd_list},
    {u"summary", u"summary [--json]",
     u"Print the dashboard's figures (drugs, low stock, near expiry, expired, stock value at "
     "cost) and its two lists of eight, as text or (--json) as a JSON object whose value is "
     "the rounded whole number (null when it has none) and exact_value the sum itself.",
     cmd_summary},
    {u"backups", u"backups",
     u"List the safety copies of the store, newest first. One is made before an import "
     "replaces the inventory and before several drugs are deleted at once; the newest 20 "
     "are kept.",
     cmd_backups},
    {u"restore", u"restore FILE",
     u"Put a safety copy (a path, or a name from 'backups') in place of the store. The store "
     "it replaces is kept as a safety copy of its own first. Refused while the program is open "
     "on the store.",
     cmd_restore},
    {u"report", REPORT_SYNOPSIS, REPORT_HELP,
     [](Arguments &args, RunStore &where) {
         QStringList rest;
         while (!args.done())
             rest << args.take();
         try {
             return run_report(rest, [&where]() -> Store & { return where.get(); });
         } catch (const ReportUsageError &e) {
             throw UsageError{e.message};
         }
     }},
}};

QString usage()
{
    QString text = u"Usage: velmora-cli COMMAND [ARGUMENTS]\n"
                   "The pharmacy inventory of Velmora, in the same store as the program.\n"
                   "Exit status: 0 success, 1 failure, 2 usage error.\n\nCommands:\n"_s;
    for (const Command &c : COMMANDS)
        text += u"  "_s + c.synopsis.toString() + u"\n      "_s + c.help.toString() + u"\n"_s;
    text += server_usage();
    text += u"\n  velmora-cli --help, velmora-cli COMMAND --help (or -h): this text."_s;
    text += u"\n  velmora-cli --version: the version."_s;
    text += u"\n  velmora-cli --man: the manual page velmora-cli(1), in roff."_s;
    return text;
}

// The manual page, from the same synopses and paragraphs as the usage.
QString manual()
{
    std::vector<CommandHelp> commands;
    for (const Command &c : COMMANDS)
        commands.push_back({c.synopsis, c.help});
    for (const CommandHelp &c : server_help())
        commands.push_back(c);
    return manual_page(commands);
}

QString usage(const Command &c)
{
    return u"Usage: velmora-cli "_s + c.synopsis.toString() + u"\n"_s + c.help.toString();
}

int run(const QStringList &args)
{
    if (args.isEmpty()) {
        err(usage());
        return EXIT_USAGE;
    }
    if (args.first() == u"--help" || args.first() == u"-h" || args.first() == u"help") {
        out(usage());
        return EXIT_OK;
    }
    if (args.first() == u"--version") {
        out(u"velmora-cli "_s + QString::fromLatin1(VELMORA_VERSION));
        return EXIT_OK;
    }
    if (args.first() == u"--man") {
        Writer() << manual();
        return EXIT_OK;
    }
    if (const std::optional<int> status = run_server_command(args))
        return *status;
    const auto command = std::find_if(COMMANDS.begin(), COMMANDS.end(),
                                      [&](const Command &c) { return c.name == args.first(); });
    if (command == COMMANDS.end()) {
        err(u"velmora-cli: unknown command '%1'\n"_s.arg(args.first()) + usage());
        return EXIT_USAGE;
    }
    const QStringList rest = args.mid(1);
    if (rest.contains(u"--help"_s) || rest.contains(u"-h"_s)) {
        out(usage(*command));
        return EXIT_OK;
    }
    try {
        Arguments arguments(rest);
        RunStore where;
        return command->run(arguments, where);
    } catch (const UsageError &e) {
        err(u"velmora-cli %1: %2\n"_s.arg(command->name, e.message) + usage(*command));
        return EXIT_USAGE;
    } catch (const Failure &e) {
        err(e.message);
        return EXIT_FAILED;
    } catch (const std::exception &e) {
        err(error_text(e));
        return EXIT_FAILED;
    }
}

// Standard error carries the companion's own messages only, which scripts read: Qt's
// remarks (a runtime folder it had to make up under cron, ssh or root, a font it did not
// find) are left out. A fatal one still says why the run ends.
void qt_message(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtFatalMsg)
        err(message);
}

} // namespace

int main(int argc, char *argv[])
{
    qInstallMessageHandler(qt_message);
    const auto app = make_application(argc, argv);
    return run(QCoreApplication::arguments().mid(1));
}
