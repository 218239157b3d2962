#include "core/sheets/sheet_reader.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-input.h>
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

using namespace Qt::StringLiterals;

// A legacy Excel workbook is a compound file holding one stream of BIFF records: BIFF5
// (Excel 5/95) and BIFF8 (Excel 97 and later). The worksheets of Excel 2 to 4 (BIFF2 to
// BIFF4) are bare record streams without a container and are read too. Every length,
// count and offset comes from an untrusted file and is checked against the bytes present.

namespace {

// Record identifiers.
constexpr std::uint16_t REC_FORMULA = 0x0006;
constexpr std::uint16_t REC_EOF = 0x000A;
constexpr std::uint16_t REC_DATEMODE = 0x0022;
constexpr std::uint16_t REC_FILEPASS = 0x002F;
constexpr std::uint16_t REC_CONTINUE = 0x003C;
constexpr std::uint16_t REC_CODEPAGE = 0x0042;
constexpr std::uint16_t REC_BOUNDSHEET = 0x0085;
constexpr std::uint16_t REC_MULRK = 0x00BD;
constexpr std::uint16_t REC_RSTRING = 0x00D6;
constexpr std::uint16_t REC_XF = 0x00E0;
constexpr std::uint16_t REC_SST = 0x00FC;
constexpr std::uint16_t REC_LABELSST = 0x00FD;
constexpr std::uint16_t REC_NUMBER = 0x0203;
constexpr std::uint16_t REC_LABEL = 0x0204;
constexpr std::uint16_t REC_BOOLERR = 0x0205;
constexpr std::uint16_t REC_STRING = 0x0207;
constexpr std::uint16_t REC_RK = 0x027E;
constexpr std::uint16_t REC_FORMAT = 0x041E;
constexpr std::uint16_t REC_BOF = 0x0809;
// Records of BIFF2 to BIFF4 worksheets.
constexpr std::uint16_t REC_BOF_BIFF2 = 0x0009;
constexpr std::uint16_t REC_BOF_BIFF3 = 0x0209;
constexpr std::uint16_t REC_BOF_BIFF4 = 0x0409;
constexpr std::uint16_t REC_FORMAT_BIFF2 = 0x001E;
constexpr std::uint16_t REC_XF_BIFF2 = 0x0043;
constexpr std::uint16_t REC_XF_BIFF3 = 0x0243;
constexpr std::uint16_t REC_XF_BIFF4 = 0x0443;
constexpr std::uint16_t REC_INTEGER_BIFF2 = 0x0002;
constexpr std::uint16_t REC_NUMBER_BIFF2 = 0x0003;
constexpr std::uint16_t REC_LABEL_BIFF2 = 0x0004;
constexpr std::uint16_t REC_BOOLERR_BIFF2 = 0x0005;
constexpr std::uint16_t REC_STRING_BIFF2 = 0x0007;
constexpr std::uint16_t REC_FORMULA_BIFF3 = 0x0206;
constexpr std::uint16_t REC_FORMULA_BIFF4 = 0x0406;
constexpr std::uint16_t BOF_WORKSHEET = 0x0010;

// The longest record body BIFF8 allows; BIFF5 allows less, but no writer goes beyond this.
constexpr std::size_t MAX_RECORD_LENGTH = 8224;
// Writers leave off the last byte or two of a record's text (an empty string's option byte,
// a format code's last character); a record short by more than this is broken.
constexpr std::size_t MAX_SHORTFALL = 2;

constexpr std::uint16_t BOF_WORKBOOK_GLOBALS = 0x0005;
constexpr std::uint16_t BIFF8_VERSION = 0x0600;

[[noreturn]] void fail(const QString &message)
{
    throw VelmoraError(message);
}

[[noreturn]] void fail_corrupt()
{
    fail(u"ملف xls تالف: سجل أقصر مما يلزم."_s);
}

// How many of a text's `wanted` bytes a record holding `held` of them gives: all of them,
// or what there is when it falls short by no more than MAX_SHORTFALL.
std::size_t held_bytes(std::size_t wanted, std::size_t held)
{
    if (held >= wanted)
        return wanted;
    if (wanted - held > MAX_SHORTFALL)
        fail_corrupt();
    return held;
}

std::uint16_t u16_at(const std::uint8_t *p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t u32_at(const std::uint8_t *p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

double f64_at(const std::uint8_t *p)
{
    std::uint64_t bits = 0;
    for (int i = 7; i >= 0; --i)
        bits = (bits << 8) | p[i];
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// An RK value: a 30-bit integer or the top 30 bits of a double, optionally divided by 100.
double rk_value(std::uint32_t rk)
{
    double value;
    if (rk & 0x2) {
        value = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
    } else {
        const std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32;
        std::memcpy(&value, &bits, sizeof value);
    }
    return (rk & 0x1) ? value / 100.0 : value;
}

// One record: its identifier and its body inside the stream.
struct Record
{
    std::uint16_t id = 0;
    const std::uint8_t *body = nullptr;
    std::size_t length = 0;
};

// Walks the records of the workbook stream.
class RecordStream
{
public:
    explicit RecordStream(const std::vector<std::uint8_t> &data)
        : m_data(data)
    {
    }

    std::size_t position() const { return m_pos; }
    void seek(std::size_t pos)
    {
        if (pos >= m_data.size())
            fail(u"ملف xls تالف: موضع ورقة العمل خارج حدود المصنف."_s);
        m_pos = pos;
    }
    bool at_end() const { return m_pos >= m_data.size(); }

    // The next record; fails on a truncated or over-long one.
    Record next()
    {
        if (m_data.size() - m_pos < 4)
            fail(u"ملف xls مقطوع: انتهت البيانات وسط سجل."_s);
        const std::uint8_t *head = m_data.data() + m_pos;
        Record record;
        record.id = u16_at(head);
        record.length = u16_at(head + 2);
        if (record.length > MAX_RECORD_LENGTH)
            fail(u"ملف xls تالف: سجل أطول مما تسمح به الصيغة."_s);
        if (m_data.size() - m_pos - 4 < record.length)
            fail(u"ملف xls مقطوع: انتهت البيانات وسط سجل."_s);
        record.body = head + 4;
        m_pos += 4 + record.length;
        return record;
    }

    // Whether the record after the current position is a CONTINUE.
    bool continue_follows() const
    {
        return m_data.size() - m_pos >= 4 && u16_at(m_data.data() + m_pos) == REC_CONTINUE;
    }

private:
    const std::vector<std::uint8_t> &m_data;
    std::size_t m_pos = 0;
};

// Reads a record body together with the CONTINUE records after it, as one run of bytes,
// except that character data crossing into a CONTINUE starts again with a flags byte that
// says whether the characters go on compressed (one byte each) or in UTF-16.
class SegmentReader
{
public:
    void add(const std::uint8_t *data, std::size_t length) { m_segments.push_back({data, length}); }

    // The record and every CONTINUE after it.
    static SegmentReader gather(const Record &first, RecordStream &records)
    {
        SegmentReader reader;
        reader.add(first.body, first.length);
        while (records.continue_follows()) {
            const Record next = records.next();
            reader.add(next.body, next.length);
        }
        return reader;
    }

    bool at_end()
    {
        _skip_empty();
        return m_index >= m_segments.size();
    }

    std::uint8_t u8()
    {
        std::uint8_t byte;
        _read(&byte, 1);
        return byte;
    }
    std::uint16_t u16()
    {
        std::uint8_t bytes[2];
        _read(bytes, 2);
        return u16_at(bytes);
    }
    std::uint32_t u32()
    {
        std::uint8_t bytes[4];
        _read(bytes, 4);
        return u32_at(bytes);
    }
    void skip(std::size_t count)
    {
        while (count > 0) {
            _skip_empty();
            if (m_index >= m_segments.size())
                _fail_short();
            const std::size_t take = std::min(count, m_segments[m_index].length - m_offset);
            m_offset += take;
            count -= take;
        }
    }

    // A BIFF8 string: character count (8 or 16 bits), flags, optional rich-text and
    // phonetic sizes, the characters, then the rich-text and phonetic data skipped.
    QString unicode_string(bool long_count)
    {
        const std::size_t count = long_count ? u16() : u8();
        // Some writers leave out the flags byte of an empty string that ends its record.
        if (count == 0 && at_end())
            return {};
        const std::uint8_t flags = u8();
        std::size_t runs = 0;
        std::size_t extension = 0;
        if (flags & 0x08)
            runs = u16();
        if (flags & 0x04)
            extension = u32();
        QString text = _characters(count, flags & 0x01);
        _skip_held(runs * 4);
        _skip_held(extension);
        return text;
    }

private:
    struct Segment
    {
        const std::uint8_t *data;
        std::size_t length;
    };

    [[noreturn]] static void _fail_short() { fail(u"ملف xls تالف: نص يتجاوز نهاية سجله."_s); }

    void _skip_empty()
    {
        while (m_index < m_segments.size() && m_offset >= m_segments[m_index].length) {
            ++m_index;
            m_offset = 0;
        }
    }

    // Skips what there is of count bytes: formatting runs or phonetic data that run past the
    // end of the text's records have nothing after them to keep apart.
    void _skip_held(std::size_t count)
    {
        while (count > 0) {
            _skip_empty();
            if (m_index >= m_segments.size())
                return;
            const std::size_t take = std::min(count, m_segments[m_index].length - m_offset);
            m_offset += take;
            count -= take;
        }
    }

    void _read(std::uint8_t *out, std::size_t count)
    {
        while (count > 0) {
            _skip_empty();
            if (m_index >= m_segments.size())
                _fail_short();
            const Segment &segment = m_segments[m_index];
            const std::size_t take = std::min(count, segment.length - m_offset);
            std::memcpy(out, segment.data + m_offset, take);
            out += take;
            m_offset += take;
            count -= take;
        }
    }

    QString _characters(std::size_t count, bool wide)
    {
        QString text;
        text.reserve(static_cast<qsizetype>(std::min<std::size_t>(count, 8224)));
        while (count > 0) {
            if (m_index < m_segments.size() && m_offset >= m_segments[m_index].length) {
                // A text that runs past the end of its record and the CONTINUE records after
                // it is read for the characters it holds: older writers count a text's
                // bytes, or its UTF-8 bytes, where BIFF8 counts characters, and some leave
                // off the last characters of a record.
                if (m_index + 1 == m_segments.size())
                    break;
                // The characters go on in the next CONTINUE, behind a fresh flags byte.
                ++m_index;
                m_offset = 0;
                if (m_index >= m_segments.size() || m_segments[m_index].length == 0)
                    _fail_short();
                wide = m_segments[m_index].data[0] & 0x01;
                m_offset = 1;
            }
            if (m_index >= m_segments.size())
                break;
            const Segment &segment = m_segments[m_index];
            const std::uint8_t *p = segment.data + m_offset;
            const std::size_t available = (segment.length - m_offset) / (wide ? 2 : 1);
            if (available == 0) {
                // Half a UTF-16 character left in this segment: the file is broken, unless
                // it ends the text's records, which are then read for what they hold.
                if (segment.length - m_offset != 0) {
                    if (m_index + 1 == m_segments.size())
                        break;
                    _fail_short();
                }
                continue;
            }
            const std::size_t take = std::min(count, available);
            if (wide) {
                for (std::size_t i = 0; i < take; ++i)
                    text.append(QChar(u16_at(p + 2 * i)));
                m_offset += take * 2;
            } else {
                text.append(QLatin1StringView(reinterpret_cast<const char *>(p),
                                              static_cast<qsizetype>(take)));
                m_offset += take;
            }
            count -= take;
        }
        return text;
    }

    std::vector<Segment> m_segments;
    std::size_t m_index = 0;
    std::size_t m_offset = 0;
};

// Decodes the byte strings of a BIFF2-BIFF5 workbook through its code page. A workbook
// without a CODEPAGE record, or with one iconv does not know, is read as Windows Western
// (code page 1252), what Excel itself assumes on a Western system; its letters beyond
// ASCII may then be wrong, but the table is read.
class CodePage
{
public:
    CodePage() { set(FALLBACK); }
    CodePage(const CodePage &) = delete;
    CodePage &operator=(const CodePage &) = delete;
    ~CodePage() { _close(); }

    void set(std::uint16_t code_page)
    {
        _close();
        for (const QByteArray &name : _iconv_names(code_page)) {
            m_cd = iconv_open("UTF-16LE", name.constData());
            if (m_cd != reinterpret_cast<iconv_t>(-1))
                return;
        }
        if (code_page != FALLBACK)
            set(FALLBACK);
    }

    QString decode(const std::uint8_t *data, std::size_t length)
    {
        const bool ascii =
            std::all_of(data, data + length, [](std::uint8_t b) { return b < 0x80; });
        if (ascii || m_cd == reinterpret_cast<iconv_t>(-1)) {
            return QString::fromLatin1(reinterpret_cast<const char *>(data),
                                       static_cast<qsizetype>(length));
        }
        return decode_with(m_cd, data, length);
    }

private:
    static constexpr std::uint16_t FALLBACK = 1252;

    // The names glibc's iconv may know a Windows or Mac code page by, most likely first.
    static std::vector<QByteArray> _iconv_names(std::uint16_t code_page)
    {
        switch (code_page) {
        case 367:
            return {"ASCII"};
        case 1200: // UTF-16 is BIFF8's own; a BIFF5 file that names it means the default
        case 32769:
            return {"CP1252"};
        case 10000:
        case 32768:
            return {"MACINTOSH"};
        case 10006:
            return {"MAC-GREEK", "MACGREEK"};
        case 10007:
            return {"MAC-CYRILLIC"};
        case 10017:
            return {"MACUKRAINIAN"};
        case 10029:
            return {"MAC-CENTRALEUROPE"};
        case 10079:
            return {"MAC-IS"};
        case 10081:
            return {"MAC-TURKISH", "MACTURKISH"};
        case 1361:
            return {"JOHAB", "CP1361"};
        case 20866:
            return {"KOI8-R"};
        case 21866:
            return {"KOI8-U"};
        case 28591:
            return {"ISO-8859-1"};
        case 65001:
            return {"UTF-8"};
        default:
            // 437, 737, 850, 852, 855, 857, 860-866, 869, 874, 932, 936, 949, 950, 1250-1258.
            return {"CP" + QByteArray::number(code_page), "IBM" + QByteArray::number(code_page)};
        }
    }

    void _close()
    {
        if (m_cd != reinterpret_cast<iconv_t>(-1))
            iconv_close(m_cd);
        m_cd = reinterpret_cast<iconv_t>(-1);
    }

    iconv_t m_cd = reinterpret_cast<iconv_t>(-1);
};

struct GObjectUnref
{
    void operator()(void *object) const
    {
        if (object)
            g_object_unref(object);
    }
};
template <typename T> using GPtr = std::unique_ptr<T, GObjectUnref>;

QString gerror_text(GError *error)
{
    if (!error)
        return {};
    QString text = QString::fromUtf8(error->message);
    g_error_free(error);
    return text;
}

bool is_old_biff_bof(std::uint16_t id)
{
    return id == REC_BOF_BIFF2 || id == REC_BOF_BIFF3 || id == REC_BOF_BIFF4;
}

// The workbook stream of the compound file at path, or the whole file when it is a bare
// BIFF5/BIFF8 stream. Refuses what is not a BIFF5/BIFF8 workbook.
std::vector<std::uint8_t> read_workbook_stream(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(u"تعذّر فتح الملف: "_s + file.errorString());
    const qint64 file_size = file.size();
    const QByteArray head = file.read(8);
    file.close();
    if (head.isEmpty())
        fail(u"الملف فارغ وليس مصنف xls."_s);
    if (head.startsWith("PK\x03\x04"))
        fail(u"الملف مصنف xlsx أو حزمة مضغوطة وليس مصنف xls."_s);
    if (head.size() >= 4) {
        const auto *bytes = reinterpret_cast<const std::uint8_t *>(head.constData());
        if (is_old_biff_bof(u16_at(bytes)) && u16_at(bytes + 2) <= 16) {
            // An Excel 2-4 worksheet: the file is the record stream.
            if (!file.open(QIODevice::ReadOnly))
                fail(u"تعذّر فتح الملف: "_s + file.errorString());
            const QByteArray all = file.readAll();
            return std::vector<std::uint8_t>(all.begin(), all.end());
        }
    }

    GError *error = nullptr;
    const QByteArray native = QFile::encodeName(path);
    GPtr<GsfInput> input(gsf_input_stdio_new(native.constData(), &error));
    if (!input)
        fail(u"تعذّر فتح الملف: "_s + gerror_text(error));
    GPtr<GsfInfile> container(gsf_infile_msole_new(input.get(), &error));
    if (!container) {
        const QString reason = gerror_text(error);
        fail(u"الملف ليس مصنف xls (ليس ملفاً مركباً من ملفات Office)"_s +
             (reason.isEmpty() ? u"."_s : u": "_s + reason));
    }

    // The stream is "Workbook" in BIFF8 and "Book" in BIFF5, in whatever case the writer chose.
    int found = -1;
    bool found_workbook = false;
    const int children = gsf_infile_num_children(container.get());
    for (int i = 0; i < children; ++i) {
        const char *name = gsf_infile_name_by_index(container.get(), i);
        if (!name)
            continue;
        const QString child = QString::fromUtf8(name);
        if (child.compare(u"Workbook"_s, Qt::CaseInsensitive) == 0) {
            found = i;
            found_workbook = true;
            break;
        }
        if (child.compare(u"Book"_s, Qt::CaseInsensitive) == 0 && !found_workbook && found < 0)
            found = i;
    }
    if (found < 0) {
        // An encrypted .xlsx is a compound file with the package inside, encrypted.
        for (int i = 0; i < children; ++i) {
            const char *name = gsf_infile_name_by_index(container.get(), i);
            if (name &&
                QString::fromUtf8(name).compare(u"EncryptedPackage"_s, Qt::CaseInsensitive) == 0)
                fail(u"الملف مشفّر أو محمي بكلمة مرور، ولا يمكن قراءته."_s);
        }
        fail(u"الملف المركب لا يحوي مصنف Excel (لا يوجد دفق Workbook أو Book)."_s);
    }
    GPtr<GsfInput> stream(gsf_infile_child_by_index(container.get(), found));
    if (!stream)
        fail(u"تعذّر قراءة دفق المصنف من الملف."_s);

    // A stream cannot be longer than the file that holds it; a longer size is a lie.
    const gsf_off_t size = gsf_input_size(stream.get());
    if (size < 0 || size > file_size)
        fail(u"ملف xls تالف: حجم دفق المصنف أكبر من الملف."_s);
    std::vector<std::uint8_t> data(static_cast<std::size_t>(size));
    std::size_t done = 0;
    while (done < data.size()) {
        const std::size_t chunk = std::min<std::size_t>(data.size() - done, 1 << 16);
        if (!gsf_input_read(stream.get(), chunk, data.data() + done))
            fail(u"ملف xls تالف: تعذّر قراءة دفق المصنف (سلسلة قطاعات معطوبة)."_s);
        done += chunk;
    }
    return data;
}

// Everything the workbook globals say that the sheet's cells need.
struct Globals
{
    bool biff8 = true;
    bool date1904 = false;
    std::vector<QString> strings;
    std::vector<bool> xf_is_date;
    // The worksheets in workbook order, with where each begins.
    std::vector<std::pair<SheetInfo, std::uint32_t>> sheets;
};

class XlsReader
{
public:
    explicit XlsReader(std::vector<std::uint8_t> data)
        : m_data(std::move(data))
        , m_records(m_data)
    {
    }

    // The worksheets, in workbook order: one for an Excel 2-4 worksheet file.
    std::vector<SheetInfo> sheets()
    {
        if (_is_old())
            return {SheetInfo{u"Sheet1"_s, false}};
        _read_globals();
        std::vector<SheetInfo> out;
        for (const auto &sheet : m_globals.sheets)
            out.push_back(sheet.first);
        return out;
    }

    // The given worksheet (0-based, in workbook order).
    RawTable read(int sheet, std::vector<int> *rows)
    {
        if (_is_old()) {
            if (sheet != 0)
                fail_no_sheet(sheet);
            _read_old_worksheet();
            return m_builder.finish(rows);
        }
        _read_globals();
        if (m_globals.sheets.empty())
            fail(u"المصنف لا يحوي ورقة عمل."_s);
        if (sheet < 0 || std::size_t(sheet) >= m_globals.sheets.size())
            fail_no_sheet(sheet);
        _read_sheet(m_globals.sheets[std::size_t(sheet)].second);
        return m_builder.finish(rows);
    }

private:
    bool _is_old() const { return m_data.size() >= 2 && is_old_biff_bof(u16_at(m_data.data())); }

    void _read_globals()
    {
        if (m_records.at_end())
            fail(u"دفق المصنف فارغ."_s);
        const Record bof = m_records.next();
        if (bof.id != REC_BOF || bof.length < 4)
            fail(u"الملف ليس مصنف xls: لا يبدأ دفق المصنف بسجل BOF."_s);
        const std::uint16_t version = u16_at(bof.body);
        const std::uint16_t type = u16_at(bof.body + 2);
        if (type != BOF_WORKBOOK_GLOBALS)
            fail(u"ملف xls تالف: لا يبدأ دفق المصنف بسجل المصنف العام."_s);
        m_globals.biff8 = version == BIFF8_VERSION;

        // Format ids of the FORMAT records that show dates or times.
        std::unordered_map<std::uint16_t, bool> custom_date;
        std::vector<std::uint16_t> xf_formats;
        while (true) {
            if (m_records.at_end())
                fail(u"ملف xls مقطوع: لا نهاية لقسم المصنف العام."_s);
            const Record record = m_records.next();
            switch (record.id) {
            case REC_EOF:
                m_globals.xf_is_date.reserve(xf_formats.size());
                // A FORMAT record may redefine a built-in id: its code is the meaning.
                for (std::uint16_t format : xf_formats) {
                    const auto custom = custom_date.find(format);
                    m_globals.xf_is_date.push_back(custom != custom_date.end()
                                                       ? custom->second
                                                       : is_builtin_date_format(format));
                }
                return;
            case REC_FILEPASS:
                fail(u"الملف مشفّر أو محمي بكلمة مرور، ولا يمكن قراءته."_s);
            case REC_CODEPAGE:
                if (record.length < 2)
                    fail_corrupt();
                m_code_page.set(u16_at(record.body));
                break;
            case REC_DATEMODE:
                if (record.length < 2)
                    fail_corrupt();
                m_globals.date1904 = u16_at(record.body) == 1;
                break;
            case REC_FORMAT: {
                if (record.length < 3)
                    fail_corrupt();
                const std::uint16_t id = u16_at(record.body);
                QString code;
                if (m_globals.biff8) {
                    SegmentReader reader = SegmentReader::gather(record, m_records);
                    reader.skip(2);
                    code = reader.unicode_string(true);
                } else {
                    const std::size_t length = held_bytes(record.body[2], record.length - 3);
                    code = m_code_page.decode(record.body + 3, length);
                }
                custom_date[id] = is_date_format_code(code);
                break;
            }
            case REC_XF:
                if (record.length < 4)
                    fail_corrupt();
                xf_formats.push_back(u16_at(record.body + 2));
                break;
            case REC_BOUNDSHEET:
                if (record.length < 6)
                    fail_corrupt();
                // Only worksheets (type 0) count: chart and module sheets hold no table.
                if (record.body[5] == 0) {
                    SheetInfo info{_sheet_name(record), record.body[4] != 0};
                    m_globals.sheets.emplace_back(std::move(info), u32_at(record.body));
                }
                break;
            case REC_SST:
                if (m_globals.biff8)
                    _read_sst(record);
                break;
            default:
                break;
            }
        }
    }

    // An Excel 2-4 worksheet: formats, styles and cells in one stream. Formats are
    // numbered in the order of their FORMAT records, and all of them are in the file.
    void _read_old_worksheet()
    {
        const Record bof = m_records.next();
        if (bof.length < 4)
            fail_corrupt();
        if (u16_at(bof.body + 2) != BOF_WORKSHEET)
            fail(u"صيغة Excel 4 للمصنفات متعددة الأوراق غير مدعومة؛ احفظ الملف بصيغة أحدث."_s);
        const bool biff2 = bof.id == REC_BOF_BIFF2;
        m_globals.biff8 = false;
        std::vector<bool> format_is_date;
        while (true) {
            if (m_records.at_end())
                fail(u"ملف xls مقطوع: لا نهاية لورقة العمل."_s);
            const Record record = m_records.next();
            const std::uint8_t *p = record.body;
            const std::size_t n = record.length;
            switch (record.id) {
            case REC_EOF:
                return;
            case REC_FILEPASS:
                fail(u"الملف مشفّر أو محمي بكلمة مرور، ولا يمكن قراءته."_s);
            case REC_CODEPAGE:
                if (n < 2)
                    fail_corrupt();
                m_code_page.set(u16_at(p));
                break;
            case REC_DATEMODE:
                if (n < 2)
                    fail_corrupt();
                m_globals.date1904 = u16_at(p) == 1;
                break;
            case REC_FORMAT_BIFF2:
            case REC_FORMAT: {
                const std::size_t at = record.id == REC_FORMAT ? 2 : 0;
                if (n < at + 1)
                    fail_corrupt();
                const std::size_t length = held_bytes(p[at], n - at - 1);
                format_is_date.push_back(
                    is_date_format_code(m_code_page.decode(p + at + 1, length)));
                break;
            }
            case REC_XF_BIFF2:
            case REC_XF_BIFF3:
            case REC_XF_BIFF4: {
                if (n < 3)
                    fail_corrupt();
                const std::size_t format = record.id == REC_XF_BIFF2 ? (p[2] & 0x3F) : p[1];
                m_globals.xf_is_date.push_back(format < format_is_date.size() &&
                                               format_is_date[format]);
                break;
            }
            default:
                if (biff2)
                    _biff2_cell_record(record, format_is_date);
                else
                    _cell_record(record);
                break;
            }
        }
    }

    // BIFF2 cells carry their attributes in three bytes after row and column; the low six
    // bits of the second byte are the cell's format.
    void _biff2_cell_record(const Record &record, const std::vector<bool> &format_is_date)
    {
        const std::uint8_t *p = record.body;
        const std::size_t n = record.length;
        switch (record.id) {
        case REC_INTEGER_BIFF2:
        case REC_NUMBER_BIFF2:
        case REC_LABEL_BIFF2:
        case REC_BOOLERR_BIFF2:
        case REC_FORMULA:
            break;
        case REC_STRING_BIFF2:
            if (m_pending_formula) {
                const auto [row, column] = *m_pending_formula;
                m_pending_formula.reset();
                if (n < 1)
                    fail_corrupt();
                _put_text(row, column, m_code_page.decode(p + 1, held_bytes(p[0], n - 1)));
            }
            return;
        default:
            // Writers put the BIFF3 forms of cells (LABEL 0x0204, NUMBER, RK ...) into
            // BIFF2 sheets too; they carry an XF index as in later versions.
            _cell_record(record);
            return;
        }
        if (n < 8)
            fail_corrupt();
        m_pending_formula.reset();
        const int row = u16_at(p);
        const int column = u16_at(p + 2);
        const std::size_t format = p[5] & 0x3F;
        const bool date = format < format_is_date.size() && format_is_date[format];
        switch (record.id) {
        case REC_INTEGER_BIFF2:
            if (n < 9)
                fail_corrupt();
            _put_number_as(row, column, date, u16_at(p + 7));
            break;
        case REC_NUMBER_BIFF2:
            if (n < 15)
                fail_corrupt();
            _put_number_as(row, column, date, f64_at(p + 7));
            break;
        case REC_LABEL_BIFF2:
            _put_text(row, column, m_code_page.decode(p + 8, held_bytes(p[7], n - 8)));
            break;
        case REC_BOOLERR_BIFF2:
            if (n < 9)
                fail_corrupt();
            if (p[8] == 0)
                _put(row, column, p[7] ? u"TRUE"_s : u"FALSE"_s);
            else
                _put_valueless(row, column);
            break;
        default: // FORMULA
            if (n < 15)
                fail_corrupt();
            _formula_result(row, column, date, p + 7);
            break;
        }
    }

    void _read_sst(const Record &record)
    {
        SegmentReader reader = SegmentReader::gather(record, m_records);
        reader.u32(); // total number of references, which writers often get wrong
        const std::uint32_t unique = reader.u32();
        // Grow as strings are really read, never by the declared count.
        // A table that ends before its declared count is read for the strings it holds;
        // cells that name a later one are missing.
        StringTableBudget budget;
        for (std::uint32_t i = 0; i < unique && !reader.at_end(); ++i) {
            QString text = reader.unicode_string(true);
            budget.add(text.size());
            m_globals.strings.push_back(std::move(text));
        }
        m_builder.hold(budget.bytes());
    }

    void _read_sheet(std::uint32_t offset)
    {
        m_records.seek(offset);
        const Record bof = m_records.next();
        // The offset must lead to a worksheet's own BOF, not back to the globals.
        if (bof.id != REC_BOF || bof.length < 4 || u16_at(bof.body + 2) != BOF_WORKSHEET)
            fail(u"ملف xls تالف: موضع ورقة العمل لا يشير إلى بدايتها."_s);
        int depth = 0;
        while (true) {
            if (m_records.at_end())
                fail(u"ملف xls مقطوع: لا نهاية لورقة العمل."_s);
            const Record record = m_records.next();
            if (record.id == REC_BOF) {
                ++depth; // an embedded chart or other substream: its records are not cells
                continue;
            }
            if (record.id == REC_EOF) {
                if (depth == 0)
                    return;
                --depth;
                continue;
            }
            if (depth == 0)
                _cell_record(record);
        }
    }

    void _cell_record(const Record &record)
    {
        const std::uint8_t *p = record.body;
        const std::size_t n = record.length;
        if (record.id != REC_STRING && _is_cell(record.id))
            m_pending_formula.reset();
        switch (record.id) {
        case REC_LABELSST: {
            if (n < 10)
                fail_corrupt();
            const std::uint32_t index = u32_at(p + 6);
            if (index < m_globals.strings.size())
                _put_text(u16_at(p), u16_at(p + 2), m_globals.strings[index]);
            break;
        }
        case REC_LABEL:
        case REC_RSTRING: {
            if (n < 8)
                fail_corrupt();
            _put_text(u16_at(p), u16_at(p + 2), _string_at(record, 6));
            break;
        }
        case REC_NUMBER:
            if (n < 14)
                fail_corrupt();
            _put_number(u16_at(p), u16_at(p + 2), u16_at(p + 4), f64_at(p + 6));
            break;
        case REC_RK:
            if (n < 10)
                fail_corrupt();
            _put_number(u16_at(p), u16_at(p + 2), u16_at(p + 4), rk_value(u32_at(p + 6)));
            break;
        case REC_MULRK: {
            if (n < 6)
                fail_corrupt();
            const int row = u16_at(p);
            const int first = u16_at(p + 2);
            const std::size_t count = (n - 6) / 6;
            for (std::size_t i = 0; i < count; ++i) {
                const std::uint8_t *item = p + 4 + 6 * i;
                _put_number(row, first + static_cast<int>(i), u16_at(item),
                            rk_value(u32_at(item + 2)));
            }
            break;
        }
        case REC_BOOLERR:
            if (n < 8)
                fail_corrupt();
            if (p[7] == 0)
                _put(u16_at(p), u16_at(p + 2), p[6] ? u"TRUE"_s : u"FALSE"_s);
            else
                _put_valueless(u16_at(p), u16_at(p + 2));
            break;
        case REC_FORMULA:
        case REC_FORMULA_BIFF3:
        case REC_FORMULA_BIFF4:
            if (n < 14)
                fail_corrupt();
            _formula_result(u16_at(p), u16_at(p + 2), _xf_is_date(u16_at(p + 4)), p + 6);
            break;
        case REC_STRING:
            if (m_pending_formula) {
                const auto [row, column] = *m_pending_formula;
                m_pending_formula.reset();
                _put_text(row, column, _string_at(record, 0));
            }
            break;
        default:
            break;
        }
    }

    // The eight-byte stored result of a FORMULA record: a number, or a marked text,
    // boolean, error or empty text.
    void _formula_result(int row, int column, bool date, const std::uint8_t *result)
    {
        if (u16_at(result + 6) != 0xFFFF) {
            _put_number_as(row, column, date, f64_at(result));
            return;
        }
        switch (result[0]) {
        case 0: // a text, stored in the STRING record that follows
            m_pending_formula = std::pair{row, column};
            _put_valueless(row, column);
            break;
        case 1:
            _put(row, column, result[2] ? u"TRUE"_s : u"FALSE"_s);
            break;
        case 3:
            _put_text(row, column, QString());
            break;
        default: // an error, or nothing stored
            _put_valueless(row, column);
            break;
        }
    }

    static bool _is_cell(std::uint16_t id)
    {
        switch (id) {
        case REC_LABELSST:
        case REC_LABEL:
        case REC_RSTRING:
        case REC_NUMBER:
        case REC_RK:
        case REC_MULRK:
        case REC_BOOLERR:
        case REC_FORMULA:
        case REC_FORMULA_BIFF3:
        case REC_FORMULA_BIFF4:
        case 0x0201: // BLANK
        case 0x00BE: // MULBLANK
            return true;
        default:
            return false;
        }
    }

    // The string at offset of a LABEL, RSTRING or STRING record (16-bit character count).
    QString _string_at(const Record &record, std::size_t offset)
    {
        if (m_globals.biff8) {
            SegmentReader reader = SegmentReader::gather(record, m_records);
            reader.skip(offset);
            return reader.unicode_string(true);
        }
        if (record.length < offset + 2)
            fail_corrupt();
        const std::size_t length =
            held_bytes(u16_at(record.body + offset), record.length - offset - 2);
        return m_code_page.decode(record.body + offset + 2, length);
    }

    // A BOUNDSHEET's name: a short BIFF8 string, or bytes in the code page before BIFF8.
    // A damaged name does not keep the sheet from being read: it is named by position.
    QString _sheet_name(const Record &record)
    {
        QString name;
        if (record.length > 6) {
            if (m_globals.biff8) {
                SegmentReader reader;
                reader.add(record.body + 6, record.length - 6);
                try {
                    name = reader.unicode_string(false);
                } catch (const VelmoraError &) {
                }
            } else {
                const std::size_t length = std::min<std::size_t>(record.body[6], record.length - 7);
                name = m_code_page.decode(record.body + 7, length);
            }
        }
        if (name.isEmpty())
            name = u"Sheet%1"_s.arg(m_globals.sheets.size() + 1);
        return name;
    }

    bool _xf_is_date(std::uint16_t xf) const
    {
        return xf < m_globals.xf_is_date.size() && m_globals.xf_is_date[xf];
    }

    void _put_number(int row, int column, std::uint16_t xf, double value)
    {
        _put_number_as(row, column, _xf_is_date(xf), value);
    }

    void _put_number_as(int row, int column, bool date, double value)
    {
        if (date) {
            Timestamp stamp = serial_to_timestamp(value, m_globals.date1904);
            if (stamp.isValid()) {
                _put(row, column, std::move(stamp));
                return;
            }
        }
        _put(row, column, number_cell(value));
    }

    // Texts go to the builder as they are: it turns marker texts below the headings into
    // missing cells, and they still count for the table's width.
    void _put_text(int row, int column, QString text) { _put(row, column, Cell(std::move(text))); }

    // A cell that holds something but no value (an error, a formula without a stored
    // result): missing in the table, a blank heading in row 1, and counted for the width.
    void _put_valueless(int row, int column) { _put(row, column, Cell(QString())); }

    void _put(int row, int column, Cell cell)
    {
        if (row != m_row) {
            m_builder.begin_row(row);
            m_row = row;
        }
        m_builder.set(column, std::move(cell));
    }

    std::vector<std::uint8_t> m_data;
    RecordStream m_records;
    Globals m_globals;
    CodePage m_code_page;
    SheetBuilder m_builder;
    int m_row = -1;
    std::optional<std::pair<int, int>> m_pending_formula;
};

} // namespace

namespace {

void ignore_log(const gchar *, GLogLevelFlags, const gchar *, gpointer)
{
}

// libgsf also prints what it finds wrong in a damaged container; the reader's own error
// says it to the user, so the console stays quiet.
void quiet_libgsf()
{
    static const bool done = [] {
        const auto levels =
            GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE |
                           G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG);
        for (const char *domain : {"libgsf", "libgsf:msole"})
            g_log_set_handler(domain, levels, ignore_log, nullptr);
        return true;
    }();
    (void)done;
}

} // namespace

RawTable read_xls(const QString &path, int sheet, std::vector<int> *rows)
{
    quiet_libgsf();
    XlsReader reader(read_workbook_stream(path));
    return reader.read(sheet, rows);
}

std::vector<SheetInfo> xls_sheets(const QString &path)
{
    quiet_libgsf();
    XlsReader reader(read_workbook_stream(path));
    return reader.sheets();
}
