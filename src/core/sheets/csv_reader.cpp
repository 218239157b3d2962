#include "core/sheets/sheet_reader.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <string_view>

using namespace Qt::StringLiterals;

// Text tables as spreadsheet programs and web systems export them: one record a line,
// fields split by a comma, a semicolon (where the comma is the decimal sign) or a tab, a
// field in double quotes holding separators, line breaks and doubled quotes. Every field
// is a text cell, so numbers and dates written in it go through the same rules as the
// text cells of a workbook.
//
// A table in UTF-8 is split as it stands, a byte at a time, and only its fields are
// decoded: the characters that split records and fields are ASCII, which no byte of a
// longer UTF-8 sequence is, and the bytes take half the memory of the whole text decoded.
// Other encodings are decoded whole and split as UTF-16.

namespace {

// A text table bigger than this is refused before it is read: decoded, split and built
// into cells it takes several times as much memory. A stock list of 100,000 drugs is
// about 7 MB.
constexpr qint64 MAX_TEXT_TABLE_BYTES = 64ll << 20;
// The separator is judged from this many records at most.
constexpr int SAMPLE_RECORDS = 20;

constexpr std::array<char16_t, 3> SEPARATORS = {u'\t', u';', u','};

template <typename Char> using View = std::basic_string_view<Char>;

// The longest field, in units of Char, that can be a cell: a UTF-8 character takes at most
// three bytes for each UTF-16 unit it becomes.
template <typename Char>
constexpr qsizetype MAX_FIELD_UNITS = sizeof(Char) == 1 ? 3 * MAX_CELL_CHARS : MAX_CELL_CHARS;

// Calls field(column, text) and end_record() for the records of text, in order, up to
// `limit` records. Returns where it stopped.
template <typename Char, typename Field, typename End>
qsizetype _split(View<Char> text, Char separator, qsizetype limit, Field field, End end_record)
{
    const Char *p = text.data();
    const Char *const end = p + text.size();
    qsizetype records = 0;
    std::basic_string<Char> quoted;
    // Past the longest cell a field is only scanned: it is refused, and a quote that never
    // closes would otherwise copy the rest of the file.
    const auto room = [&quoted] {
        return std::max<qsizetype>(0, MAX_FIELD_UNITS<Char> + 1 - qsizetype(quoted.size()));
    };
    while (p < end && records < limit) {
        int column = 0;
        for (;;) {
            if (p < end && *p == '"') {
                // A quoted field: up to the quote not doubled; what follows it before the
                // separator is kept too, as spreadsheet programs do.
                quoted.clear();
                ++p;
                for (;;) {
                    const Char *q = p;
                    while (q < end && *q != '"')
                        ++q;
                    quoted.append(p, std::size_t(std::min<qsizetype>(q - p, room())));
                    if (q + 1 < end && q[1] == '"') {
                        if (room() > 0)
                            quoted.push_back('"');
                        p = q + 2;
                        continue;
                    }
                    p = q < end ? q + 1 : end;
                    break;
                }
                const Char *rest = p;
                while (p < end && *p != separator && *p != '\n' && *p != '\r')
                    ++p;
                quoted.append(rest, std::size_t(std::min<qsizetype>(p - rest, room())));
                field(column, View<Char>(quoted));
            } else {
                const Char *start = p;
                while (p < end && *p != separator && *p != '\n' && *p != '\r')
                    ++p;
                field(column, View<Char>(start, std::size_t(p - start)));
            }
            ++column;
            if (p < end && *p == separator) {
                ++p;
                continue;
            }
            break;
        }
        if (p < end && *p == '\r')
            ++p;
        if (p < end && *p == '\n')
            ++p;
        end_record();
        ++records;
    }
    return p - text.data();
}

// The separator that splits the first records into the same number of fields most often,
// more than one; the comma when none does.
template <typename Char> Char _separator(View<Char> text)
{
    Char best = ',';
    int best_agree = 0;
    int best_fields = 1;
    for (char16_t candidate : SEPARATORS) {
        std::vector<int> widths;
        int width = 0;
        _split<Char>(
            text, Char(candidate), SAMPLE_RECORDS,
            [&](int column, View<Char>) { width = column + 1; },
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
            best = Char(candidate);
            best_agree = agree;
            best_fields = fields;
        }
    }
    return best;
}

// The separator a first line "sep=;" names, as Excel writes and reads it, or 0 for none.
template <typename Char> Char _named_separator(View<Char> body)
{
    const auto lower = [](Char c) { return c >= 'A' && c <= 'Z' ? Char(c + 32) : c; };
    if (body.size() >= 5 && lower(body[0]) == 's' && lower(body[1]) == 'e' &&
        lower(body[2]) == 'p' && body[3] == '=' &&
        (body.size() == 5 || body[5] == '\r' || body[5] == '\n'))
        return body[4];
    return 0;
}

template <typename Char, typename Decode>
RawTable _read(View<Char> body, Decode decode, std::vector<int> *rows)
{
    Char separator = _named_separator(body);
    if (separator) {
        body.remove_prefix(5);
        if (!body.empty() && body.front() == '\r')
            body.remove_prefix(1);
        if (!body.empty() && body.front() == '\n')
            body.remove_prefix(1);
    } else {
        separator = _separator(body);
    }

    SheetBuilder builder;
    int row = 0;
    _split<Char>(
        body, separator, std::numeric_limits<qsizetype>::max(),
        [&](int column, View<Char> field) {
            if (column == 0)
                builder.begin_row(row);
            if (qsizetype(field.size()) > MAX_FIELD_UNITS<Char>)
                fail_long_cell(row, column);
            builder.set(column, field.empty() ? Cell() : Cell(decode(field)));
        },
        [&] { ++row; });
    RawTable table = builder.finish(rows);
    table.decimal_comma_likely = separator == u';';
    return table;
}

} // namespace

RawTable read_csv(const QString &path, std::vector<int> *rows)
{
    QByteArray bytes = read_whole_file(path, MAX_TEXT_TABLE_BYTES, u"الملف النصي");
    ShortTextPool pool;

    View<char> body(bytes.constData(), std::size_t(bytes.size()));
    if (body.starts_with("\xEF\xBB\xBF"))
        body.remove_prefix(3);
    // A separator named by a character beyond ASCII is matched as a character, not a byte.
    const bool utf8 = !bytes.startsWith("\xFF\xFE") && !bytes.startsWith("\xFE\xFF") &&
                      detect_encoding(QByteArrayView(body.data(), qsizetype(body.size())), true) ==
                          TextEncoding::Utf8 &&
                      static_cast<unsigned char>(_named_separator(body)) < 0x80;
    if (utf8)
        return _read<char>(
            body,
            [&pool](View<char> field) {
                return pool.get(QString::fromUtf8(field.data(), qsizetype(field.size())));
            },
            rows);

    const QString text = decode_whole_text(bytes);
    bytes = QByteArray();
    return _read<char16_t>(
        View<char16_t>(reinterpret_cast<const char16_t *>(text.utf16()), std::size_t(text.size())),
        [&pool](View<char16_t> field) {
            return pool.get(QStringView(field.data(), qsizetype(field.size())));
        },
        rows);
}
