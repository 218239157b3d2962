// glib's headers use the word "signals", which Qt defines as a macro: include them first.
#include <gsf/gsf.h>

#include "stock_gen.h"

#include <QFile>
#include <xlsxwriter.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <string>

using namespace Qt::StringLiterals;

// The writers use an entry's index as its column number, so this order must match the order in
// which each of them puts out a row's fields: name, quantity, cost, price, expiry, batch.
const char *const STOCK_HEADINGS[6] = {"اسم الصنف",  "الرصيد",         "سعر الشراء",
                                       "سعر الجمهور", "تاريخ الصلاحية", "رقم التشغيلة"};

namespace {

// make_rows draws from this list and LATIN_NAMES with pick(12), so both must keep twelve entries,
// or that number must change with them.
const char16_t *const AR_NAMES[] = {u"بانادول",   u"أموكسيسيلين", u"فولتارين", u"بروفين",
                                    u"أوجمنتين", u"كونكور",      u"جلوكوفاج", u"نيكسيوم",
                                    u"فيتامين د", u"زيرتك",       u"كتافلام",  u"أسبرين"};
const char16_t *const LATIN_NAMES[] = {u"Panadol",   u"Amoxicillin", u"Voltaren", u"Brufen",
                                       u"Augmentin", u"Concor",      u"Glucophage",
                                       u"Nexium",    u"Vitamin D3",  u"Zyrtec",
                                       u"Cataflam",  u"Aspirin"};
// Eight entries, to match pick(8). The empty one gives names with no form, such as "Panadol 12".
const char16_t *const FORMS[] = {u" 500 mg", u" 250 ملغ", u" شراب 100 مل", u" 20 mg",
                                 u" أقراص", u" 1 g", u" كبسولات", u""};

} // namespace

// The same n and seed give the same rows in one build. Each value comes from the next draws of a
// single generator, so adding, removing or moving a pick call changes everything drawn after it. n
// must not be negative, since it is cast to an unsigned size for reserve.
std::vector<StockRow> make_rows(std::int64_t n, unsigned seed)
{
    std::mt19937_64 rng(seed);
    auto pick = [&](std::uint64_t m) { return std::uint64_t(rng() % m); };
    std::vector<StockRow> rows;
    rows.reserve(std::size_t(n));
    const QDate base(2026, 1, 1);
    for (std::int64_t i = 0; i < n; ++i) {
        StockRow r;
        const bool arabic = pick(2) == 0;
        // The number at the end runs from 0 to 996 and starts again at row 997, so a long list can
        // repeat a name.
        r.name = QString::fromUtf16(arabic ? AR_NAMES[pick(12)] : LATIN_NAMES[pick(12)])
                 + QString::fromUtf16(FORMS[pick(8)]) + u" "_s + QString::number(i % 997);
        // About one row in 25 keeps a blank quantity. One in 50 of the others loses 5, so a small
        // draw goes below zero: 3 becomes -2, and the lowest result is -5.
        if (pick(25) != 0)
            r.qty = std::int64_t(pick(400)) - (pick(50) == 0 ? 5 : 0);
        r.cost = double(pick(50000)) / 100.0;
        // The price is not rounded to two decimals: a cost of 0.01 gives 0.0125 before the random
        // part is added.
        r.price = r.cost * 1.25 + double(pick(100)) / 100.0;
        // One row in eight has no expiry. The others fall between 1 January 2026 and 8 February
        // 2030, 1499 days later, whatever today's date is.
        if (pick(8) != 0)
            r.expiry = base.addDays(qint64(pick(1500)));
        r.batch_is_number = pick(3) == 0;
        // Six digits at most, 100000 to 999999, which fits the integer cells of write_stock_xls.
        if (r.batch_is_number)
            r.batch_number = std::int64_t(100000 + pick(900000));
        else
            r.batch = u"B"_s + QString::number(2020 + pick(10)) + u"-"_s + QString::number(pick(10000));
        rows.push_back(std::move(r));
    }
    return rows;
}

// Converts the rows make_rows gives for the same n and seed, so the table describes the same stock
// as files written from those rows. What a DrugRecord can't tell apart is lost here: a blank
// quantity becomes 0 and a numeric batch becomes its digits as text.
DrugTable make_table(std::int64_t n, unsigned seed)
{
    DrugTable table;
    table.reserve(std::size_t(n));
    for (StockRow &r : make_rows(n, seed)) {
        DrugRecord d;
        d.name = r.name;
        d.qty = r.qty.value_or(0);
        d.cost = r.cost;
        d.price = r.price;
        if (r.expiry)
            d.expiry = make_timestamp(*r.expiry);
        d.batch = r.batch_is_number ? QString::number(r.batch_number) : r.batch;
        table.push_back(std::move(d));
    }
    return table;
}

// Headings take row 0 and data starts at row 1. A blank quantity or expiry writes no cell at all,
// and a batch keeps its kind, number or text, so a reader meets both in one column.
void write_stock_xlsx(const QString &path, const std::vector<StockRow> &rows)
{
    const QByteArray file = QFile::encodeName(path);
    lxw_workbook *wb = workbook_new(file.constData());
    if (!wb)
        throw std::runtime_error("cannot create workbook");
    lxw_worksheet *ws = workbook_add_worksheet(wb, "Stock");
    lxw_format *date = workbook_add_format(wb);
    format_set_num_format(date, "dd/mm/yyyy");
    for (int c = 0; c < 6; ++c)
        worksheet_write_string(ws, 0, lxw_col_t(c), STOCK_HEADINGS[c], nullptr);
    lxw_row_t row = 1;
    for (const StockRow &r : rows) {
        worksheet_write_string(ws, row, 0, r.name.toUtf8().constData(), nullptr);
        if (r.qty)
            worksheet_write_number(ws, row, 1, double(*r.qty), nullptr);
        worksheet_write_number(ws, row, 2, r.cost, nullptr);
        worksheet_write_number(ws, row, 3, r.price, nullptr);
        if (r.expiry) {
            // The time fields are zero, so the cell holds a whole day number.
            lxw_datetime dt = {r.expiry->year(), r.expiry->month(), r.expiry->day(), 0, 0, 0};
            worksheet_write_datetime(ws, row, 4, &dt, date);
        }
        if (r.batch_is_number)
            worksheet_write_number(ws, row, 5, double(r.batch_number), nullptr);
        else
            worksheet_write_string(ws, row, 5, r.batch.toUtf8().constData(), nullptr);
        ++row;
    }
    // libxlsxwriter assembles the file only in this call, which also frees the workbook: wb and
    // its sheet and format must not be used afterwards.
    if (workbook_close(wb) != LXW_NO_ERROR)
        throw std::runtime_error("cannot write workbook");
}

void write_stock_csv(const QString &path, const std::vector<StockRow> &rows)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot create text table");
    QByteArray out;
    for (int c = 0; c < 6; ++c)
        out += QByteArray(c ? "," : "") + STOCK_HEADINGS[c];
    out += "\r\n";
    for (const StockRow &r : rows) {
        const QByteArray name = r.name.toUtf8();
        out += name.contains(',') ? '"' + name + '"' : name;
        out += ',' + (r.qty ? QByteArray::number(qlonglong(*r.qty)) : QByteArray());
        // Fifteen significant digits hide the binary rounding of a double: 0.1 is written as 0.1,
        // where seventeen digits would give 0.10000000000000001.
        out += ',' + QByteArray::number(r.cost, 'g', 15) + ',' + QByteArray::number(r.price, 'g', 15);
        // In Qt's patterns MM is the month and mm the minutes, unlike the number format dd/mm/yyyy
        // of the workbooks.
        out += ',' + (r.expiry ? r.expiry->toString(u"dd/MM/yyyy").toUtf8() : QByteArray());
        out += ',' + (r.batch_is_number ? QByteArray::number(qlonglong(r.batch_number))
                                        : r.batch.toUtf8());
        out += "\r\n";
        // Text is handed to the file each time it passes 1 MiB, so memory doesn't grow with the
        // list. The write after the loop puts out what is left.
        if (out.size() > (1 << 20)) {
            file.write(out);
            out.clear();
        }
    }
    file.write(out);
}

namespace {

// A BIFF8 workbook stream: global records, one sheet.
class Biff
{
public:
    // Appends the type, the data's length and the data. The length field has 16 bits and BIFF8
    // allows only 8224 bytes of data, so the caller must split anything longer, as the string
    // table below does.
    void record(std::uint16_t type, const std::string &data)
    {
        u16(m_out, type);
        u16(m_out, std::uint16_t(data.size()));
        m_out += data;
    }
    std::string &out() { return m_out; }

    // Low byte first, so 1200 (0x04B0) becomes B0 04. Bits above the sixteenth are dropped.
    static void u16(std::string &s, std::uint32_t v)
    {
        s += char(v & 0xFF);
        s += char((v >> 8) & 0xFF);
    }
    static void u32(std::string &s, std::uint32_t v)
    {
        u16(s, v & 0xFFFF);
        u16(s, v >> 16);
    }
    // Copies the bytes in the machine's own order, which matches the format on a little-endian
    // machine.
    static void f64(std::string &s, double v)
    {
        char bytes[8];
        std::memcpy(bytes, &v, 8);
        s.append(bytes, 8);
    }

private:
    std::string m_out;
};

std::string bof(std::uint16_t kind)
{
    std::string s;
    Biff::u16(s, 0x0600);
    Biff::u16(s, kind);
    Biff::u16(s, 0x0DBB);
    Biff::u16(s, 0x07CC);
    Biff::u32(s, 0);
    Biff::u32(s, 0x06);
    return s;
}

// Writes one unit per QChar, so the number of units equals text.size(), the length stored in front
// of each string.
std::string utf16_chars(const QString &text)
{
    std::string s;
    for (QChar ch : text)
        Biff::u16(s, ch.unicode());
    return s;
}

} // namespace

// Builds the whole stream in memory, global records first and then the sheet, and wraps it in a
// compound file at the end. Cells refer to strings and formats by index, so the order in which
// those are recorded matters. Row numbers have 16 bits: with the headings in row 0, the last of
// 65,535 data rows gets number 65535.
void write_stock_xls(const QString &path, const std::vector<StockRow> &rows)
{
    if (rows.size() > 65535)
        throw std::runtime_error("BIFF8 holds at most 65,535 data rows");

    // Shared strings: headings, names, text batches.
    std::vector<QString> strings;
    // The headings go in first so that their string indexes 0 to 5 equal their columns, which
    // label(0, c, c) relies on.
    for (const char *h : STOCK_HEADINGS)
        strings.push_back(QString::fromUtf8(h));
    // Strings are not merged, so each row gets its own entries. If the first row has a text batch,
    // its name is 6 and its batch 7, and the next name is 8. For a numeric batch the index stays 0
    // and is not read.
    std::vector<std::uint32_t> name_index(rows.size()), batch_index(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        name_index[i] = std::uint32_t(strings.size());
        strings.push_back(rows[i].name);
        if (!rows[i].batch_is_number) {
            batch_index[i] = std::uint32_t(strings.size());
            strings.push_back(rows[i].batch);
        }
    }

    Biff g;
    g.record(0x0809, bof(0x0005));
    {
        std::string s;
        Biff::u16(s, 1200);
        g.record(0x0042, s); // CODEPAGE: UTF-16
        std::string d;
        Biff::u16(d, 0);
        g.record(0x0022, d); // DATEMODE 1900
        std::string f;
        // The date format's number, which cell format 16 below refers to; the two must stay equal.
        Biff::u16(f, 164);
        const std::string code = "dd/mm/yyyy";
        Biff::u16(f, std::uint16_t(code.size()));
        f += char(0);
        f += code;
        g.record(0x041E, f); // FORMAT
    }
    // Formats are numbered by their order here: 0 to 14 are style formats, 15 is the plain cell
    // format and 16 the date one. The cell writers below use 15 and 16 by number.
    for (int i = 0; i < 17; ++i) {
        std::string x;
        Biff::u16(x, 0);                          // font
        Biff::u16(x, i == 16 ? 164 : 0);          // number format
        Biff::u16(x, i < 15 ? 0xFFF5 : 0x0001);   // style XFs, then cell XFs
        x.append(14, '\0');
        g.record(0x00E0, x);
    }
    // The next record starts at the current end with four bytes of type and length, so its first
    // field, the sheet's offset, lies 4 bytes further on. Nothing may be recorded between this
    // line and that record.
    const std::size_t boundsheet_at = g.out().size() + 4;
    {
        std::string b;
        Biff::u32(b, 0); // patched below
        b += char(0);
        b += char(0);
        const std::string name = "Stock";
        b += char(name.size());
        b += char(0);
        b += name;
        g.record(0x0085, b);
    }
    // SST, split into CONTINUE records at string boundaries.
    {
        std::string chunk;
        // The total number of uses and the number of distinct entries are equal, since each entry
        // is used by exactly one cell.
        Biff::u32(chunk, std::uint32_t(strings.size()));
        Biff::u32(chunk, std::uint32_t(strings.size()));
        bool first = true;
        for (const QString &str : strings) {
            std::string item;
            Biff::u16(item, std::uint16_t(str.size()));
            item += char(1);
            item += utf16_chars(str);
            // An item takes 3 + 2n bytes for n UTF-16 units, 43 for a name of 20. Items are not
            // cut, so a single string may have at most 4110 units (8223 bytes).
            if (chunk.size() + item.size() > 8224) {
                g.record(first ? 0x00FC : 0x003C, chunk);
                first = false;
                chunk.clear();
            }
            chunk += item;
        }
        // The last chunk is still waiting here. If nothing was split it is also the first, and
        // goes out as the string table itself rather than as a continuation.
        g.record(first ? 0x00FC : 0x003C, chunk);
    }
    g.record(0x000A, {});

    // The sheet begins right after the record that ends the globals, so the current size is its
    // offset in the stream. It overwrites four placeholder bytes, and nothing moves.
    const std::uint32_t sheet_at = std::uint32_t(g.out().size());
    std::memcpy(&g.out()[boundsheet_at], &sheet_at, 4);
    g.record(0x0809, bof(0x0010));
    {
        std::string d;
        Biff::u32(d, 0);
        // The ends are one past the last row and column used: ten data rows give 11, and the six
        // columns give 6.
        Biff::u32(d, std::uint32_t(rows.size() + 1));
        Biff::u16(d, 0);
        Biff::u16(d, 6);
        Biff::u16(d, 0);
        g.record(0x0200, d);
    }
    auto label = [&](std::uint32_t row, std::uint32_t col, std::uint32_t sst) {
        std::string s;
        Biff::u16(s, row);
        Biff::u16(s, col);
        Biff::u16(s, 15);
        Biff::u32(s, sst);
        g.record(0x00FD, s);
    };
    auto number = [&](std::uint32_t row, std::uint32_t col, double v, std::uint16_t xf) {
        std::string s;
        Biff::u16(s, row);
        Biff::u16(s, col);
        Biff::u16(s, xf);
        Biff::f64(s, v);
        g.record(0x0203, s);
    };
    // The value sits above two flag bits, and the flag 2 marks an integer: 5 is stored as 22. That
    // leaves 30 bits with sign, from -536,870,912 to 536,870,911.
    auto rk_int = [&](std::uint32_t row, std::uint32_t col, std::int32_t v) {
        std::string s;
        Biff::u16(s, row);
        Biff::u16(s, col);
        Biff::u16(s, 15);
        Biff::u32(s, (std::uint32_t(v) << 2) | 2u);
        g.record(0x027E, s);
    };
    for (std::uint32_t c = 0; c < 6; ++c)
        label(0, c, c);
    // Counting from this day gives the workbook's day numbers for dates from 1 March 1900 on,
    // because the 1900 system counts a 29 February 1900 that did not exist. 1 January 2026 becomes
    // 46023.
    const QDate epoch(1899, 12, 30);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const StockRow &r = rows[i];
        const std::uint32_t row = std::uint32_t(i + 1);
        label(row, 0, name_index[i]);
        if (r.qty)
            rk_int(row, 1, std::int32_t(*r.qty));
        number(row, 2, r.cost, 15);
        number(row, 3, r.price, 15);
        if (r.expiry)
            number(row, 4, double(epoch.daysTo(*r.expiry)), 16);
        if (r.batch_is_number)
            rk_int(row, 5, std::int32_t(r.batch_number));
        else
            label(row, 5, batch_index[i]);
    }
    g.record(0x000A, {});

    gsf_init();
    GError *error = nullptr;
    const QByteArray file = QFile::encodeName(path);
    GsfOutput *sink = gsf_output_stdio_new(file.constData(), &error);
    if (!sink)
        throw std::runtime_error("cannot create " + path.toStdString());
    GsfOutfile *ole = gsf_outfile_msole_new(sink);
    GsfOutput *stream = gsf_outfile_new_child(ole, "Workbook", FALSE);
    gsf_output_write(stream, g.out().size(), reinterpret_cast<const guint8 *>(g.out().data()));
    // The child stream must be closed before the compound file that contains it. Closing does not
    // release the objects, so each one is unreferenced as well.
    gsf_output_close(stream);
    g_object_unref(stream);
    // Closing the compound file closes its sink too.
    gsf_output_close(GSF_OUTPUT(ole));
    g_object_unref(ole);
    g_object_unref(sink);
}
