#include "core/sheets/sheet_reader.h"

#include <algorithm>
#include <array>
#include <limits>

using namespace Qt::StringLiterals;

// Text tables as spreadsheet programs and web systems export them: one record a line,
// fields split by a comma, a semicolon (where the comma is the decimal sign) or a tab, a
// field in double quotes holding separators, line breaks and doubled quotes. Every field
// is a text cell, so numbers and dates written in it go through the same rules as the
// text cells of a workbook.

namespace {

// A text table bigger than this is refused before it is read: its table would not fit
// the cell cap anyway.
constexpr qint64 MAX_TEXT_TABLE_BYTES = 1ll << 30;
// The separator is judged from this many records at most.
constexpr int SAMPLE_RECORDS = 20;

constexpr std::array<char16_t, 3> SEPARATORS = {u'\t', u';', u','};

// Calls field(column, text) and end_record() for the records of text, in order, up to
// `limit` records. Returns where it stopped.
template <typename Field, typename End>
qsizetype _split(QStringView text, QChar separator, qsizetype limit, Field field, End end_record)
{
    const QChar *p = text.data();
    const QChar *const end = p + text.size();
    qsizetype records = 0;
    QString quoted;
    while (p < end && records < limit) {
        int column = 0;
        for (;;) {
            if (p < end && *p == u'"') {
                // A quoted field: up to the quote not doubled; what follows it before the
                // separator is kept too, as spreadsheet programs do.
                quoted.clear();
                ++p;
                for (;;) {
                    const QChar *q = p;
                    while (q < end && *q != u'"')
                        ++q;
                    quoted.append(p, q - p);
                    if (q + 1 < end && q[1] == u'"') {
                        quoted.append(u'"');
                        p = q + 2;
                        continue;
                    }
                    p = q < end ? q + 1 : end;
                    break;
                }
                const QChar *rest = p;
                while (p < end && *p != separator && *p != u'\n' && *p != u'\r')
                    ++p;
                quoted.append(rest, p - rest);
                field(column, QStringView(quoted));
            } else {
                const QChar *start = p;
                while (p < end && *p != separator && *p != u'\n' && *p != u'\r')
                    ++p;
                field(column, QStringView(start, p));
            }
            ++column;
            if (p < end && *p == separator) {
                ++p;
                continue;
            }
            break;
        }
        if (p < end && *p == u'\r')
            ++p;
        if (p < end && *p == u'\n')
            ++p;
        end_record();
        ++records;
    }
    return p - text.data();
}

// The separator that splits the first records into the same number of fields most often,
// more than one; the comma when none does.
QChar _separator(QStringView text)
{
    QChar best = u',';
    int best_agree = 0;
    int best_fields = 1;
    for (char16_t candidate : SEPARATORS) {
        std::vector<int> widths;
        int width = 0;
        _split(
            text, candidate, SAMPLE_RECORDS, [&](int column, QStringView) { width = column + 1; },
            [&] {
                widths.push_back(width);
                width = 0;
            });
        // The width most records share, of two fields or more: a title line or a blank
        // line above the table (a supplier's invoice) does not decide it.
        int fields = 0;
        int agree = 0;
        for (int w : widths) {
            const int n = w < 2 ? 0 : int(std::count(widths.begin(), widths.end(), w));
            if (n > agree || (n == agree && w > fields)) {
                fields = w;
                agree = n;
            }
        }
        if (agree == 0)
            continue;
        if (agree > best_agree || (agree == best_agree && fields > best_fields)) {
            best = candidate;
            best_agree = agree;
            best_fields = fields;
        }
    }
    return best;
}

} // namespace

RawTable read_csv(const QString &path, std::vector<int> *rows)
{
    const QString text =
        decode_whole_text(read_whole_file(path, MAX_TEXT_TABLE_BYTES, u"الملف النصي"));

    QStringView body(text);
    QChar separator;
    // Excel writes and reads a first line "sep=;" that names the separator.
    if (body.startsWith(u"sep=", Qt::CaseInsensitive) && body.size() >= 5 &&
        (body.size() == 5 || body[5] == u'\r' || body[5] == u'\n')) {
        separator = body[4];
        body = body.sliced(5);
        if (body.startsWith(u'\r'))
            body = body.sliced(1);
        if (body.startsWith(u'\n'))
            body = body.sliced(1);
    } else {
        separator = _separator(body);
    }

    SheetBuilder builder;
    int row = 0;
    _split(
        body, separator, std::numeric_limits<qsizetype>::max(),
        [&](int column, QStringView field) {
            if (column == 0)
                builder.begin_row(row);
            builder.set(column, field.isEmpty() ? Cell() : Cell(field.toString()));
        },
        [&] { ++row; });
    RawTable table = builder.finish(rows);
    table.decimal_comma_likely = separator == u';';
    return table;
}
