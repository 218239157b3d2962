/*
 * Turns a file to import into a drug table, going by what its bytes say it is. file_kind decides
 * which reader read_raw calls, and the table starts with the sheet's first row as its headings.
 * When they stand lower, sheet_top copies the first rows, find_header_row or header_index picks
 * one and move_header_row rebuilds the table under it. Fields are then tied to columns by their
 * headings, so the heading row has to be settled before guess_mapping runs. Last, number_columns
 * settles how number texts are read and apply_mapping builds the rows given to normalize.
 */
#include "core/sheets/excel_io.h"

#include "core/sheets/sheet_reader.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

using namespace Qt::StringLiterals;

// Lower-case already, so that matching only lower-cases the heading.
const std::array<std::vector<QStringView>, 6> SYNONYMS = {{
    {u"اسم الدواء", u"اسم الصنف", u"الدواء", u"الصنف", u"name", u"drug", u"item", u"product",
     u"medicine"},
    {u"الكمية", u"كمية", u"الرصيد", u"المخزون", u"qty", u"quantity", u"stock"},
    {u"سعر التكلفة", u"التكلفة", u"تكلفة", u"سعر الشراء", u"شراء", u"cost", u"purchase"},
    {u"سعر البيع", u"البيع", u"سعر الجمهور", u"الجمهور", u"price", u"sell", u"retail"},
    {u"تاريخ الانتهاء", u"الانتهاء", u"الصلاحية", u"صلاحية", u"expiry", u"expire", u"exp"},
    {u"رقم التشغيلة", u"التشغيلة", u"تشغيلة", u"باتش", u"batch", u"lot"},
}};

// The tests run from binary signatures to plain text, which is what remains when nothing else
// fits. Only the first 64 KiB are read, so a large file costs no more than a small one.
FileKind file_kind(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw VelmoraError(u"تعذّر فتح الملف: %1."_s.arg(file.errorString()));
    const QByteArray head = file.read(64 * 1024);
    if (head.isEmpty())
        throw VelmoraError(u"الملف فارغ."_s);
    if (head.startsWith("PK\x03\x04") || head.startsWith("PK\x05\x06")) {
        // An OpenDocument spreadsheet is a zip package too; it names itself first.
        if (head.mid(30, 8) == "mimetype" && head.contains("opendocument.spreadsheet"))
            throw VelmoraError(u"الملف جدول OpenDocument (ods) وليس مصنف Excel؛ احفظه بصيغة "
                               u"xlsx ثم استورده."_s);
        return FileKind::Xlsx;
    }
    if (head.startsWith("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"))
        return FileKind::Xls;
    if (head.size() >= 4) {
        const auto *b = reinterpret_cast<const unsigned char *>(head.constData());
        // Both fields are little-endian: the bytes 09 08 10 00 give id 0x0809 and length 16, which
        // passes. The length limit turns away UTF-16 text that opens with a tab and a letter: 09
        // 00 41 00 gives id 0x0009 but length 65.
        const int id = b[0] | (b[1] << 8);
        const int length = b[2] | (b[3] << 8);
        if ((id == 0x0009 || id == 0x0209 || id == 0x0409 || id == 0x0809) && length <= 16)
            return FileKind::Xls; // a bare BIFF record stream
    }
    static const std::pair<const char *, QStringView> BINARIES[] = {
        {"%PDF", u"مستند PDF"},          {"\x89PNG", u"صورة PNG"}, {"\xFF\xD8\xFF", u"صورة JPEG"},
        {"GIF8", u"صورة GIF"},           {"Rar!", u"أرشيف RAR"},   {"7z\xBC\xAF", u"أرشيف 7z"},
        {"\x1F\x8B", u"ملف مضغوط gzip"}, {"{\\rtf", u"مستند RTF"}, {"BZh", u"ملف مضغوط bzip2"},
    };
    // Before the text test, so that the message can name the format: an RTF document, for one, is
    // itself readable text.
    for (const auto &[magic, what] : BINARIES) {
        if (head.startsWith(magic))
            throw VelmoraError(u"الملف %1 وليس جدول بيانات."_s.arg(what));
    }
    const QString text = decode_text_head(head);
    if (text.isNull())
        throw VelmoraError(u"الملف ليس جدول بيانات: محتواه ثنائي من نوع غير معروف، لا مصنف "
                           u"Excel ولا نص مفصول بفواصل."_s);
    const QString start = text.first(std::min<qsizetype>(text.size(), 4096)).trimmed().toLower();
    if (start.startsWith(u'<')) {
        if (start.contains(u"<table") || start.contains(u"<html") ||
            start.contains(u"<!doctype html"))
            return FileKind::Html;
        if (start.contains(u"urn:schemas-microsoft-com:office:spreadsheet"))
            throw VelmoraError(u"الملف جدول XML Spreadsheet 2003 وليس مصنف Excel؛ احفظه بصيغة "
                               u"xlsx ثم استورده."_s);
        if (text.contains(u"<table", Qt::CaseInsensitive))
            return FileKind::Html;
    }
    return FileKind::Text;
}

std::vector<SheetInfo> list_sheets(const QString &path)
{
    switch (file_kind(path)) {
    case FileKind::Xlsx:
        return xlsx_sheets(path);
    case FileKind::Xls:
        return xls_sheets(path);
    // Html and Text both land here. completeBaseName drops only the last suffix: stock.may.csv
    // gives stock.may.
    default:
        return {SheetInfo{QFileInfo(path).completeBaseName(), false}};
    }
}

// Names are tried before numbers: the input 3 finds a sheet named "3" wherever it stands, and only
// without one gives index 2. Of equal names the first wins; 0, a negative number or one past the
// last sheet ends in the exception.
int sheet_index(const std::vector<SheetInfo> &sheets, const QString &name_or_number)
{
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        if (sheets[i].name == name_or_number)
            return int(i);
    }
    bool number = false;
    const int n = name_or_number.toInt(&number);
    if (number && n >= 1 && std::size_t(n) <= sheets.size())
        return n - 1;
    QStringList names;
    for (const SheetInfo &sheet : sheets)
        names << sheet.name;
    throw VelmoraError(u"لا توجد في الملف ورقة باسم أو رقم \"%1\"؛ أوراقه: %2."_s.arg(
        name_or_number, names.join(u"، "_s)));
}

RawTable read_raw(const QString &path, int sheet, std::vector<int> *rows)
{
    // By content, not by suffix: an .xlsx renamed .xls, an .xlsm or an export saved
    // without a suffix are read for what they are.
    const FileKind kind = file_kind(path);
    switch (kind) {
    case FileKind::Xlsx:
        return read_xlsx(path, sheet, rows);
    case FileKind::Xls:
        return read_xls(path, sheet, rows);
    default:
        // A page or a text file has one table, so another index is refused, not ignored.
        if (sheet != 0)
            fail_no_sheet(sheet);
        return kind == FileKind::Html ? read_html(path, rows) : read_csv(path, rows);
    }
}

// Fields choose in KEYS order, each taking the leftmost free column whose heading contains one of
// its words. A column serves one field at most: of "Cost Price" and "Sell Price", cost takes the
// first, and price, finding it taken, the second. A blank heading fits nothing, and a field
// without a match stays unset.
ColumnMapping guess_mapping(const std::vector<Cell> &columns)
{
    std::vector<QString> headers;
    headers.reserve(columns.size());
    for (const Cell &column : columns)
        headers.push_back(lowered(trimmed(cell_text(column))));

    ColumnMapping mapping{};
    std::vector<bool> taken(columns.size(), false);
    for (std::size_t key = 0; key < KEYS.size(); ++key) {
        for (std::size_t c = 0; c < headers.size() && !mapping[key]; ++c) {
            if (taken[c])
                continue;
            for (QStringView word : SYNONYMS[key]) {
                if (headers[c].contains(word)) {
                    mapping[key] = int(c);
                    taken[c] = true;
                    break;
                }
            }
        }
    }
    return mapping;
}

// The rows are copies, so move_header_row can put them back after raw has lost them. A table of 5
// rows gives a top of 6, one of 100 rows a top of HEADER_ROWS.
SheetTop sheet_top(const RawTable &raw, const std::vector<int> *rows)
{
    SheetTop top;
    const std::size_t count = std::min<std::size_t>(raw.rows.size() + 1, HEADER_ROWS);
    top.rows.reserve(count);
    top.sheet_rows.reserve(count);
    // Row 1 as the sheet has it: the names read_raw gave its blank cells blank again.
    std::vector<Cell> first = raw.columns;
    for (std::size_t c = 0; c < first.size(); ++c) {
        const auto *text = std::get_if<QString>(&first[c]);
        if (text && *text == u"عمود "_s + column_letters(int(c)))
            first[c] = Cell();
    }
    top.rows.push_back(std::move(first));
    top.sheet_rows.push_back(1);
    for (std::size_t r = 0; r + 1 < count; ++r) {
        top.rows.push_back(raw.rows[r]);
        // Without a number the rows are taken to follow row 1 with no gaps: r = 0 is sheet row 2.
        top.sheet_rows.push_back(rows && r < rows->size() ? (*rows)[r] : int(r) + 2);
    }
    return top;
}

// Ties go to the higher row, as only a greater count replaces the best. A title that fits no field
// loses to headings that fit four, but not to a row that fits just one. An empty top gives 0.
int find_header_row(const SheetTop &top)
{
    const auto fits = [](const std::vector<Cell> &cells) {
        const ColumnMapping mapping = guess_mapping(cells);
        // Counts the fields that have a column; column 0 counts too, since the optional is tested
        // and not the index in it.
        return int(std::count_if(mapping.begin(), mapping.end(),
                                 [](const std::optional<int> &column) { return column; }));
    };
    int best = 0;
    int best_fits = top.rows.empty() ? 0 : fits(top.rows[0]);
    for (std::size_t r = 1; r < top.rows.size(); ++r) {
        const int n = fits(top.rows[r]);
        if (n > best_fits && n >= 2) {
            best = int(r);
            best_fits = n;
        }
    }
    return best;
}

// With sheet_rows 1, 4 and 5, sheet row 4 gives index 1, while 2, a row left out as blank, throws.
int header_index(const SheetTop &top, int sheet_row)
{
    const auto at = std::find(top.sheet_rows.begin(), top.sheet_rows.end(), sheet_row);
    if (at != top.sheet_rows.end())
        return int(at - top.sheet_rows.begin());
    QStringList numbers;
    for (int row : top.sheet_rows)
        numbers << QString::number(row);
    throw VelmoraError(u"لا يمكن أن يكون الصف %1 صف العناوين؛ يُختار من أول صفوف الورقة التي "
                       u"فيها خلايا: %2."_s.arg(QString::number(sheet_row), numbers.join(u"، "_s)));
}

// On entry raw must have top row `from` as its heading, and rows one number for each table row.
// With 20 top rows, moving from 0 to 3 drops the first 19 table rows and puts back the 16 under
// top row 3; moving from 3 to 0 drops those 16 and restores the 19.
void move_header_row(RawTable &raw, std::vector<int> &rows, const SheetTop &top, int from, int to)
{
    if (from == to)
        return;
    // The table's rows that are top rows, under the heading row `from`, give way to those
    // under `to`; the rows below the top stay where they are.
    const auto above = [&](int header) { return std::size_t(int(top.rows.size()) - 1 - header); };
    const std::size_t drop = std::min(above(from), raw.rows.size());
    raw.rows.erase(raw.rows.begin(), raw.rows.begin() + std::ptrdiff_t(drop));
    rows.erase(rows.begin(), rows.begin() + std::ptrdiff_t(std::min(drop, rows.size())));
    const auto first = top.rows.begin() + to + 1;
    raw.rows.insert(raw.rows.begin(), first, top.rows.end());
    rows.insert(rows.begin(), top.sheet_rows.begin() + to + 1, top.sheet_rows.end());
    raw.columns = top.rows[std::size_t(to)];
    // The top keeps blank heading cells blank, so they need names again.
    name_columns(raw.columns);
}

// The last argument sets the quantity apart just as number_columns does when it gathers evidence;
// the two must agree, or a text would be judged by one rule and read by another.
NumberText NumberColumns::read(int key, QStringView text) const
{
    return read_number(text, sign[std::size_t(key)], key == COL_QTY);
}

// A text that gives no finite number also returns none, and so reaches normalize unchanged.
std::optional<NumberText> NumberColumns::read_otherwise(int key, QStringView text) const
{
    NumberText n = read(key, text);
    if (n.kind != NumberText::FINITE || same_number(n, scan_number(text)))
        return std::nullopt;
    return n;
}

// A column's texts are all gathered before its sign is chosen, since one text can settle how the
// others are meant. Cells that hold no text are passed over, as are rows too short to reach the
// column.
NumberColumns number_columns(const RawTable &raw, const ColumnMapping &mapping)
{
    NumberColumns numbers;
    const DecimalSign lean = raw.decimal_comma_likely ? DecimalSign::Comma : DecimalSign::Point;
    for (int key : {COL_QTY, COL_COST, COL_PRICE}) {
        const std::optional<int> column = mapping[std::size_t(key)];
        if (!column || *column < 0)
            continue;
        const auto c = std::size_t(*column);
        DecimalEvidence evidence;
        for (const std::vector<Cell> &row : raw.rows) {
            if (const auto *text = c < row.size() ? std::get_if<QString>(&row[c]) : nullptr)
                evidence.add(*text, key == COL_QTY);
        }
        const auto k = std::size_t(key);
        numbers.sign[k] = evidence.sign(lean);
        numbers.ambiguous[k] = evidence.ambiguous();
        numbers.example[k] = evidence.example;
    }
    return numbers;
}

DrugTable apply_mapping(const RawTable &raw, const ColumnMapping &mapping)
{
    return apply_mapping(raw, mapping, number_columns(raw, mapping));
}

// Columns come out in KEYS order, whatever their order in the file, and an unmapped field gets
// none. sources and keys run in parallel: a name in column 3 and a price in column 0 give sources
// {3, 0} and keys {0, 3}.
DrugTable apply_mapping(const RawTable &raw, const ColumnMapping &mapping,
                        const NumberColumns &numbers)
{
    const int width = int(raw.columns.size());
    RawTable picked;
    std::vector<int> sources;
    std::vector<int> keys;
    for (std::size_t key = 0; key < KEYS.size(); ++key) {
        if (!mapping[key])
            continue;
        const int column = *mapping[key];
        if (column < 0 || column >= width)
            throw VelmoraError(u"العمود رقم %1 غير موجود في الملف."_s.arg(column + 1));
        picked.columns.emplace_back(KEYS[key].toString());
        sources.push_back(column);
        keys.push_back(int(key));
    }
    picked.rows.reserve(raw.rows.size());
    for (const std::vector<Cell> &row : raw.rows) {
        std::vector<Cell> cells;
        cells.reserve(sources.size());
        for (std::size_t i = 0; i < sources.size(); ++i) {
            const int column = sources[i];
            // A row shorter than the headings gives an empty cell for each column it lacks.
            cells.push_back(column < int(row.size()) ? row[column] : Cell{});
            // A number text that normalize would read otherwise goes to it as the number
            // it is.
            const int key = keys[i];
            const auto *text = std::get_if<QString>(&cells.back());
            if (!text || (key != COL_QTY && key != COL_COST && key != COL_PRICE))
                continue;
            if (const std::optional<NumberText> n = numbers.read_otherwise(key, *text)) {
                if (key == COL_QTY)
                    cells.back() = whole_value(*n);
                else
                    cells.back() = number_value(*n);
            }
        }
        picked.rows.push_back(std::move(cells));
    }
    return normalize(picked);
}
