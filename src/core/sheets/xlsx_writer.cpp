// The export: the inventory as a one-sheet .xlsx workbook, written with libxlsxwriter.

#include "core/base/progress.h"
#include "core/base/replace_file.h"
#include "core/sheets/excel_io.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringEncoder>
#include <QTemporaryFile>

#include <xlsxwriter.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

const char SHEET_NAME[] = "المخزون";
const char DATE_FORMAT[] = "yyyy-mm-dd";

// Column widths in characters, as a spreadsheet program shows them.
constexpr int MIN_WIDTH = 14;
constexpr int MAX_WIDTH = 40;
constexpr int PADDING = 4;
// What a column counts when none of its cells does; also the length of 'yyyy-mm-dd'.
constexpr int DEFAULT_LENGTH = 10;

// Serial dates start in 1900; an earlier expiry is written as its text.
constexpr int FIRST_SERIAL_YEAR = 1900;

// A cost or price that cannot be a number in a workbook (infinite) is kept as its text.
bool writable_number(double value)
{
    return std::isfinite(value);
}

std::array<int, 6> column_widths(const DrugTable &table)
{
    std::array<qsizetype, 6> longest{};
    std::array<bool, 6> counted{};
    auto count = [&](int column, qsizetype length) {
        longest[column] = std::max(longest[column], length);
        counted[column] = true;
    };
    for (const DrugRecord &r : table) {
        count(COL_NAME, code_points(r.name));
        count(COL_QTY, QString::number(r.qty).size());
        count(COL_COST, real_text(r.cost).size());
        count(COL_PRICE, real_text(r.price).size());
        // A date counts as 'yyyy-mm-dd' even when it carries a time of day: the number
        // format shows the date alone.
        if (r.expiry)
            count(COL_EXPIRY, DEFAULT_LENGTH);
        count(COL_BATCH, code_points(r.batch));
    }
    std::array<int, 6> widths{};
    for (int c = 0; c < 6; ++c) {
        const qsizetype n = counted[c] ? longest[c] : DEFAULT_LENGTH;
        widths[c] = int(std::clamp<qsizetype>(n + PADDING, MIN_WIDTH, MAX_WIDTH));
    }
    return widths;
}

QString lxw_text(lxw_error error)
{
    return QString::fromUtf8(lxw_strerror(error));
}

void check(lxw_error error, const QString &what)
{
    if (error != LXW_NO_ERROR)
        throw VelmoraError(what + u" ("_s + lxw_text(error) + u")"_s);
}

// The name of a cell in a failure message, made only when a write failed.
QString cell_name(lxw_row_t row, lxw_col_t col)
{
    return u"تعذّرت كتابة الخلية %1%2"_s.arg(QChar(u'A' + col)).arg(row + 1);
}

void check_cell(lxw_error error, lxw_row_t row, lxw_col_t col)
{
    if (error != LXW_NO_ERROR)
        check(error, cell_name(row, col));
}

// A text that itself reads like the format's escape of a character ('_x0041_') gets its
// underscore escaped, as the library does not, so that it reads back unchanged. Every
// underscore that begins such a sequence is escaped, also one that ends the sequence before
// it ('_x0041_x0042_'): the look-ahead consumes nothing after the underscore.
QString escape_escapes(const QString &text)
{
    static const QRegularExpression ESCAPE(u"_(?=x[0-9A-Fa-f]{4}_)"_s);
    if (!text.contains(u"_x"_s))
        return text;
    QString result = text;
    return result.replace(ESCAPE, u"_x005F_"_s);
}

// The UTF-8 of the cell texts, in one buffer reused from cell to cell.
class CellText
{
public:
    const char *utf8(const QString &text)
    {
        const QString escaped = escape_escapes(text);
        const qsizetype need = m_encoder.requiredSpace(escaped.size()) + 1;
        if (qsizetype(m_bytes.size()) < need)
            m_bytes.resize(std::size_t(need));
        char *end = m_encoder.appendToBuffer(m_bytes.data(), escaped);
        *end = '\0';
        return m_bytes.data();
    }

private:
    // Stateless: a lone surrogate at the end of one text is not carried into the next.
    QStringEncoder m_encoder{QStringEncoder::Utf8, QStringEncoder::Flag::Stateless};
    std::vector<char> m_bytes;
};

void write_text(lxw_worksheet *sheet, lxw_row_t row, lxw_col_t col, const QString &text,
                CellText &buffer)
{
    // Always a string cell: a text that starts with '=' or '+' stays text, never a formula.
    check_cell(worksheet_write_string(sheet, row, col, buffer.utf8(text), nullptr), row, col);
}

void write_number(lxw_worksheet *sheet, lxw_row_t row, lxw_col_t col, double value,
                  CellText &buffer)
{
    if (!writable_number(value)) {
        write_text(sheet, row, col, real_text(value), buffer);
        return;
    }
    check_cell(worksheet_write_number(sheet, row, col, value, nullptr), row, col);
}

// Rows written between two reports of progress.
constexpr lxw_row_t ROWS_A_STEP = 2000;

// The steps of an export: one a row, and half as many again for closing the workbook (which
// packs the sheet's rows into the file).
qint64 export_steps(const DrugTable &table)
{
    return qint64(table.size()) + qint64(table.size()) / 2;
}

void write_sheet(lxw_workbook *book, const DrugTable &table, const Progress &progress)
{
    lxw_worksheet *sheet = workbook_add_worksheet(book, SHEET_NAME);
    if (!sheet)
        throw VelmoraError(u"تعذّر إنشاء ورقة العمل."_s);
    worksheet_right_to_left(sheet);

    lxw_format *date_format = workbook_add_format(book);
    if (!date_format)
        throw VelmoraError(u"تعذّر إنشاء تنسيق التاريخ."_s);
    format_set_num_format(date_format, DATE_FORMAT);
    lxw_format *heading_format = workbook_add_format(book);
    if (heading_format)
        format_set_bold(heading_format);

    const std::array<int, 6> widths = column_widths(table);
    for (lxw_col_t c = 0; c < 6; ++c)
        check(worksheet_set_column(sheet, c, c, widths[c], nullptr), u"تعذّر ضبط عرض العمود"_s);

    // In constant-memory mode rows go out in order, each one complete before the next.
    for (lxw_col_t c = 0; c < 6; ++c)
        check(worksheet_write_string(sheet, 0, c, FIELDS[c].toString().toUtf8().constData(),
                                     heading_format),
              u"تعذّرت كتابة العناوين"_s);

    CellText buffer;
    lxw_row_t row = 1;
    for (const DrugRecord &r : table) {
        if (row % ROWS_A_STEP == 0)
            report_progress(progress, qint64(row), export_steps(table));
        write_text(sheet, row, COL_NAME, r.name, buffer);
        check_cell(worksheet_write_number(sheet, row, COL_QTY, double(r.qty), nullptr), row,
                   COL_QTY);
        write_number(sheet, row, COL_COST, r.cost, buffer);
        write_number(sheet, row, COL_PRICE, r.price, buffer);
        if (r.expiry) {
            const QDate date = r.expiry->date();
            const QTime time = r.expiry->time();
            int year = 0, month = 0, day = 0;
            date.getDate(&year, &month, &day);
            if (year < FIRST_SERIAL_YEAR) {
                write_text(sheet, row, COL_EXPIRY, date_text(date), buffer);
            } else {
                lxw_datetime value{year,          month,
                                   day,           time.hour(),
                                   time.minute(), time.second() + time.msec() / 1000.0};
                check_cell(worksheet_write_datetime(sheet, row, COL_EXPIRY, &value, date_format),
                           row, COL_EXPIRY);
            }
        }
        write_text(sheet, row, COL_BATCH, r.batch, buffer);
        ++row;
    }
}

} // namespace

void export_excel(const DrugTable &table, const QString &path, const Progress &progress)
{
    if (table.size() >= std::size_t(LXW_ROW_MAX))
        throw VelmoraError(u"عدد الأدوية أكبر مما تتسع له ورقة عمل واحدة."_s);

    write_replacing(path, [&](const QString &temp_path) {
        lxw_workbook_options options{};
        options.constant_memory = LXW_TRUE;
        // Dropped without writing anything when building the sheet throws.
        std::unique_ptr<lxw_workbook, decltype(&lxw_workbook_free)> book(
            workbook_new_opt(QFile::encodeName(temp_path).constData(), &options),
            &lxw_workbook_free);
        if (!book)
            throw VelmoraError(u"تعذّر إنشاء المصنف."_s);

        write_sheet(book.get(), table, progress);
        // The last moment to stop: closing writes the file.
        report_progress(progress, qint64(table.size()), export_steps(table));

        const lxw_error closed = workbook_close(book.release());
        if (closed != LXW_NO_ERROR)
            throw VelmoraError(u"تعذّرت كتابة الملف %1 (%2)"_s.arg(QDir::toNativeSeparators(path),
                                                                  lxw_text(closed)));
    });
}
