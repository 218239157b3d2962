#include "core/sheets/sheet_reader.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <expat.h>
#include <zip.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

using namespace Qt::StringLiterals;

namespace {

// Limits against hostile packages. Parts are inflated a chunk at a time and never held
// whole, so what a part inflates to costs time, not memory; the limits bound that time and
// refuse zip bombs early.
//
// All the parts read from one file together inflate to at most MAX_INFLATED_BYTES (2 GiB):
// a 1,000,000-row sheet of six columns is about 233 MB of XML, and a sheet at the cell cap
// (MAX_TABLE_CELLS, 8,000,000 cells) with its shared strings stays well inside it.
constexpr zip_uint64_t MAX_INFLATED_BYTES = 2ull << 30;
// A part's compression ratio, judged as its bytes come against its compressed size (which
// must fit in the file), tells a zip bomb from a sheet: real sheets compress 5 to 20 times,
// a sheet of long runs of one text 100 or more (57 MB from 470 KB), a bomb about 1,000.
// Past RATIO_FLOOR_BYTES inflated, a part may not have given more than MAX_BOMB_RATIO bytes
// for each compressed byte; past HIGH_RATIO_BYTES, not more than MAX_RATIO. So a genuine
// sheet of a few hundred megabytes reads, and a bomb is stopped after 8 MiB (at 1,000 to 1)
// or 256 MiB (at 101 to 1), long before MAX_INFLATED_BYTES. Below the floor any ratio
// passes: a sound part of a few megabytes may repeat one entity or one nesting so often
// that it compresses 700 to 1. What the cells hold in memory is bounded by the builder.
constexpr zip_uint64_t RATIO_FLOOR_BYTES = 8ull << 20;
constexpr zip_uint64_t MAX_BOMB_RATIO = 500;
constexpr zip_uint64_t HIGH_RATIO_BYTES = 256ull << 20;
constexpr zip_uint64_t MAX_RATIO = 100;
// The workbook, its relationships and the styles: a few kilobytes in real files.
constexpr zip_uint64_t MAX_SMALL_PART_BYTES = 64ull << 20;
// The shared strings become texts held for the whole read: a table of 1,000,000 distinct
// texts is about 60 MB of XML. No sheet can use more distinct texts than it has cells.
constexpr zip_uint64_t MAX_SHARED_STRINGS_BYTES = 256ull << 20;
// Inflated XML is read and parsed in chunks of this size.
constexpr std::size_t CHUNK_BYTES = 1u << 20;
// One element of the worksheet, a tag or a comment, and the text of one cell as it stands
// in the XML: a longer one is refused. The text itself is bounded far below, by what a cell
// holds (MAX_CELL_TEXT_BYTES).
constexpr std::size_t MAX_ELEMENT_BYTES = 64u << 20;
// The UTF-8 text of a cell, entities resolved, of more bytes than this cannot come to
// MAX_CELL_CHARS characters or fewer: the shortest form of one character, an Office escape
// (_x0041_), takes seven. It is refused as it grows, not once the whole of it is held.
constexpr std::size_t MAX_CELL_TEXT_BYTES = 7 * MAX_CELL_CHARS;

constexpr char NS_SEPARATOR = ' ';

[[noreturn]] void _fail(const QString &message)
{
    throw VelmoraError(message);
}

[[noreturn]] void _fail_too_long()
{
    _fail(u"عنصر واحد في ورقة العمل (وسم أو نص خلية) أطول من الحد المسموح (%1 ميغابايت)."_s.arg(
        MAX_ELEMENT_BYTES >> 20));
}

[[noreturn]] void _fail_dtd()
{
    _fail(u"يحتوي الملف على تعريف نوع مستند (DTD)، وهذا غير مقبول في ملفات xlsx لأسباب أمنية."_s);
}

QString _utf8(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Decodes the _xHHHH_ escapes with which Office writes characters XML cannot hold;
// "_x005F_" stands for the underscore itself.
QString _unescape_office(QString text)
{
    if (!text.contains(u"_x"))
        return text;
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'_' && i + 6 < text.size() && text[i + 1] == u'x' && text[i + 6] == u'_') {
            char16_t code = 0;
            bool hex = true;
            for (qsizetype k = i + 2; k < i + 6 && hex; ++k) {
                const char16_t c = text[k].unicode();
                const int digit = c >= u'0' && c <= u'9'   ? c - u'0'
                                  : c >= u'a' && c <= u'f' ? c - u'a' + 10
                                  : c >= u'A' && c <= u'F' ? c - u'A' + 10
                                                           : -1;
                hex = digit >= 0;
                code = static_cast<char16_t>(code * 16 + std::max(digit, 0));
            }
            if (hex) {
                out.append(QChar(code));
                i += 6;
                continue;
            }
        }
        out.append(text[i]);
    }
    return out;
}

// One .xlsx package, open while it is read; counts what its parts inflate to.
class Package
{
public:
    explicit Package(const QString &path)
        : m_zip(nullptr, &zip_close)
    {
        const QByteArray name = QFile::encodeName(path);
        int error = 0;
        zip_t *zip = zip_open(name.constData(), ZIP_RDONLY, &error);
        if (!zip) {
            zip_error_t ze;
            zip_error_init_with_code(&ze, error);
            const QString reason = QString::fromUtf8(zip_error_strerror(&ze));
            zip_error_fini(&ze);
            _fail(u"الملف تالف أو مقطوع، وليس حزمة xlsx سليمة (%1)."_s.arg(reason));
        }
        m_zip.reset(zip);
        m_file_size = static_cast<zip_uint64_t>(std::max<qint64>(QFileInfo(path).size(), 0));
    }

    // The entry's index, matched exactly and then as a part name: ignoring case and taking
    // a backslash for a slash, as .NET writers store "xl\workbook.xml"; -1 when absent.
    zip_int64_t locate(const std::string &name) const
    {
        const zip_int64_t index = zip_name_locate(m_zip.get(), name.c_str(), 0);
        if (index >= 0)
            return index;
        if (!m_indexed) {
            const zip_int64_t count = zip_get_num_entries(m_zip.get(), 0);
            for (zip_int64_t i = 0; i < count; ++i) {
                if (const char *entry = zip_get_name(m_zip.get(), zip_uint64_t(i), 0))
                    m_by_part_name.try_emplace(_part_name(entry), i);
            }
            m_indexed = true;
        }
        const auto it = m_by_part_name.find(_part_name(name));
        return it == m_by_part_name.end() ? -1 : it->second;
    }

    bool has(const std::string &name) const { return locate(name) >= 0; }

    // One part being inflated, read in pieces; every piece is counted against the limits
    // before it is used.
    class Part
    {
    public:
        // Fills up to size bytes; fewer only at the end of the part.
        std::size_t read(char *into, std::size_t size)
        {
            std::size_t got = 0;
            while (got < size && !m_ended) {
                const zip_int64_t n = zip_fread(m_file.get(), into + got, size - got);
                if (n < 0)
                    _fail(u"الملف تالف أو مقطوع: تعذّرت قراءة الجزء %1 (%2)."_s.arg(
                        QString::fromStdString(m_name),
                        QString::fromUtf8(zip_file_strerror(m_file.get()))));
                if (n == 0) {
                    m_ended = true;
                    break;
                }
                _count(static_cast<zip_uint64_t>(n));
                got += static_cast<std::size_t>(n);
            }
            return got;
        }

        // A first read size for the part: one chunk, or less when the part says it is
        // smaller (a size it may lie about; then more reads follow).
        std::size_t first_read() const
        {
            return static_cast<std::size_t>(std::min<zip_uint64_t>(CHUNK_BYTES, m_stated + 1));
        }

    private:
        friend class Package;
        Part(Package &package, zip_file_t *file, std::string name, zip_uint64_t compressed,
             zip_uint64_t stated, zip_uint64_t cap)
            : m_package(package)
            , m_file(file, &zip_fclose)
            , m_name(std::move(name))
            , m_compressed(compressed)
            , m_stated(stated)
            , m_cap(cap)
        {
        }

        void _count(zip_uint64_t n)
        {
            m_inflated += n;
            m_package.m_inflated += n;
            if ((m_inflated > RATIO_FLOOR_BYTES && m_inflated > MAX_BOMB_RATIO * m_compressed) ||
                (m_inflated > HIGH_RATIO_BYTES && m_inflated > MAX_RATIO * m_compressed))
                _fail(
                    u"نسبة الضغط في الملف مرتفعة على نحو مريب، فوق الحد المسموح (%1 إلى 1)، "
                    u"فلم يُقرأ."_s.arg(m_inflated > HIGH_RATIO_BYTES ? MAX_RATIO : MAX_BOMB_RATIO));
            if (m_package.m_inflated > MAX_INFLATED_BYTES)
                _fail(u"محتوى الملف بعد فك الضغط أكبر من الحد المسموح (%1 ميغابايت)."_s.arg(
                    MAX_INFLATED_BYTES >> 20));
            if (m_inflated > m_cap)
                _fail(u"الجزء %1 بعد فك الضغط أكبر من الحد المسموح (%2 ميغابايت)."_s
                          .arg(QString::fromStdString(m_name))
                          .arg(m_cap >> 20));
        }

        Package &m_package;
        std::unique_ptr<zip_file_t, decltype(&zip_fclose)> m_file;
        std::string m_name;
        zip_uint64_t m_compressed;
        zip_uint64_t m_stated; // the inflated size the entry states
        zip_uint64_t m_cap;
        zip_uint64_t m_inflated = 0;
        bool m_ended = false;
    };

    // Opens a part that may inflate to at most cap bytes (and within the package's limits).
    Part open(const std::string &name, zip_uint64_t cap)
    {
        const zip_int64_t index = locate(name);
        if (index < 0)
            _fail(u"جزء لازم مفقود من الملف: %1."_s.arg(QString::fromStdString(name)));
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(m_zip.get(), index, 0, &st) != 0)
            _fail(u"الملف تالف: تعذّرت قراءة الجزء %1."_s.arg(QString::fromStdString(name)));
        if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
            _fail(u"الملف مشفّر أو محمي بكلمة مرور، ولا يمكن قراءته."_s);
        const zip_uint64_t compressed = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
        // The ratio test trusts the compressed size; a part cannot be larger than the file
        // that holds it, and one that claims to be is a lie told to pass that test.
        if (compressed > m_file_size)
            _fail(u"الملف تالف: حجم الجزء %1 المضغوط أكبر من الملف نفسه."_s.arg(
                QString::fromStdString(name)));
        zip_file_t *file = zip_fopen_index(m_zip.get(), index, 0);
        if (!file)
            _fail(u"الملف تالف: تعذّر فتح الجزء %1 (%2)."_s.arg(QString::fromStdString(name),
                                                               _zip_error()));
        const zip_uint64_t stated = (st.valid & ZIP_STAT_SIZE) ? st.size : CHUNK_BYTES;
        return Part(*this, file, name, compressed, stated, cap);
    }

private:
    QString _zip_error() const { return QString::fromUtf8(zip_strerror(m_zip.get())); }

    static std::string _part_name(std::string_view entry)
    {
        std::string name;
        name.reserve(entry.size());
        for (char c : entry)
            name.push_back(c == '\\' ? '/' : (c >= 'A' && c <= 'Z') ? char(c | 0x20) : c);
        if (name.starts_with('/'))
            name.erase(0, 1);
        return name;
    }

    std::unique_ptr<zip_t, decltype(&zip_close)> m_zip;
    mutable std::unordered_map<std::string, zip_int64_t> m_by_part_name;
    mutable bool m_indexed = false;
    zip_uint64_t m_file_size = 0;
    zip_uint64_t m_inflated = 0;
};

// The part a relationship target names, from the folder of the part that holds it.
std::string _resolve(const std::string &folder, std::string target)
{
    std::replace(target.begin(), target.end(), '\\', '/');
    std::string path = target.starts_with('/') ? target.substr(1) : folder + target;
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string piece = path.substr(start, end - start);
        if (piece == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!piece.empty() && piece != ".") {
            parts.push_back(piece);
        }
        start = end + 1;
    }
    std::string out;
    for (const std::string &piece : parts)
        out += (out.empty() ? "" : "/") + piece;
    return out;
}

std::string _folder(const std::string &part)
{
    const std::size_t slash = part.rfind('/');
    return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

std::string_view _local(const char *name)
{
    std::string_view n(name);
    const std::size_t sep = n.rfind(NS_SEPARATOR);
    return sep == std::string_view::npos ? n : n.substr(sep + 1);
}

// Parses one part with expat, namespace-aware, refusing any DTD. Handler gets
// start(local, attributes), end(local) and text(data).
class XmlPart
{
public:
    virtual ~XmlPart() = default;

    // Parses the part a chunk at a time; it may inflate to at most cap bytes.
    void parse(Package &package, const std::string &name, zip_uint64_t cap)
    {
        std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(
            XML_ParserCreateNS(nullptr, NS_SEPARATOR), &XML_ParserFree);
        if (!parser)
            _fail(u"نفدت الذاكرة أثناء قراءة الملف."_s);
        XML_SetUserData(parser.get(), this);
        XML_SetElementHandler(parser.get(), &XmlPart::_on_start, &XmlPart::_on_end);
        XML_SetCharacterDataHandler(parser.get(), &XmlPart::_on_text);
        XML_SetStartDoctypeDeclHandler(parser.get(), &XmlPart::_on_doctype);
        m_parser = parser.get();
        Package::Part part = package.open(name, cap);
        for (std::size_t want = part.first_read();; want = CHUNK_BYTES) {
            void *buffer = XML_GetBuffer(parser.get(), static_cast<int>(want));
            if (!buffer)
                _fail(u"نفدت الذاكرة أثناء قراءة الملف."_s);
            const std::size_t got = part.read(static_cast<char *>(buffer), want);
            const bool last = got < want;
            const auto status = XML_ParseBuffer(parser.get(), static_cast<int>(got), last);
            if (m_error)
                std::rethrow_exception(std::exchange(m_error, nullptr));
            if (m_dtd)
                _fail_dtd();
            if (status != XML_STATUS_OK)
                _fail(u"بنية XML في الملف غير صالحة (الجزء %1): %2."_s.arg(
                    QString::fromStdString(name),
                    QString::fromUtf8(XML_ErrorString(XML_GetErrorCode(parser.get())))));
            if (last)
                break;
        }
    }

protected:
    virtual void start(std::string_view local, const char **attributes) = 0;
    virtual void end(std::string_view) {}
    virtual void text(std::string_view) {}

    // An attribute by its local name, whatever its namespace; nullptr when absent.
    static const char *attribute(const char **attributes, std::string_view local)
    {
        for (int i = 0; attributes[i]; i += 2) {
            if (_local(attributes[i]) == local)
                return attributes[i + 1];
        }
        return nullptr;
    }

    // The relationship id of an element: an "id" attribute in any relationships namespace
    // (the transitional and the Strict one, under any prefix).
    static const char *relationship_id(const char **attributes)
    {
        for (int i = 0; attributes[i]; i += 2) {
            std::string_view name(attributes[i]);
            const std::size_t sep = name.rfind(NS_SEPARATOR);
            if (sep != std::string_view::npos && name.substr(sep + 1) == "id" &&
                name.substr(0, sep).ends_with("/relationships"))
                return attributes[i + 1];
        }
        return nullptr;
    }

private:
    // No exception may cross expat's C frames: the first one a handler throws stops the
    // parser and waits in m_error until XML_ParseBuffer has returned.
    template <typename F> static void _guarded(void *self, F handler)
    {
        auto *part = static_cast<XmlPart *>(self);
        if (part->m_error)
            return;
        try {
            handler(*part);
        } catch (...) {
            part->m_error = std::current_exception();
            XML_StopParser(part->m_parser, XML_FALSE);
        }
    }
    static void _on_start(void *self, const char *name, const char **attributes)
    {
        _guarded(self, [&](XmlPart &part) { part.start(_local(name), attributes); });
    }
    static void _on_end(void *self, const char *name)
    {
        _guarded(self, [&](XmlPart &part) { part.end(_local(name)); });
    }
    static void _on_text(void *self, const char *data, int length)
    {
        _guarded(self, [&](XmlPart &part) {
            part.text(std::string_view(data, static_cast<std::size_t>(length)));
        });
    }
    static void _on_doctype(void *self, const char *, const char *, const char *, int)
    {
        auto *part = static_cast<XmlPart *>(self);
        part->m_dtd = true;
        XML_StopParser(part->m_parser, XML_FALSE);
    }

    XML_Parser m_parser = nullptr;
    std::exception_ptr m_error;
    bool m_dtd = false;
};

std::string_view _type_suffix(std::string_view type)
{
    const std::size_t slash = type.rfind('/');
    return slash == std::string_view::npos ? type : type.substr(slash + 1);
}

struct Relationship
{
    std::string type; // the last segment of the type URI: "worksheet", "styles" ...
    std::string target;
};

class RelationshipsPart : public XmlPart
{
public:
    QHash<QString, Relationship> by_id;
    std::vector<Relationship> in_order;

protected:
    void start(std::string_view local, const char **attributes) override
    {
        if (local != "Relationship")
            return;
        const char *id = attribute(attributes, "Id");
        const char *type = attribute(attributes, "Type");
        const char *target = attribute(attributes, "Target");
        const char *mode = attribute(attributes, "TargetMode");
        if (!type || !target || (mode && std::string_view(mode) == "External"))
            return;
        Relationship rel{std::string(_type_suffix(type)), target};
        if (id)
            by_id.insert(QString::fromUtf8(id), rel);
        in_order.push_back(std::move(rel));
    }
};

class WorkbookPart : public XmlPart
{
public:
    struct Sheet
    {
        QString id;
        SheetInfo info;
    };
    std::vector<Sheet> sheets; // in workbook order
    bool date1904 = false;

protected:
    void start(std::string_view local, const char **attributes) override
    {
        if (local == "sheet") {
            if (const char *id = relationship_id(attributes)) {
                const char *name = attribute(attributes, "name");
                const char *state = attribute(attributes, "state");
                SheetInfo info{name ? _unescape_office(QString::fromUtf8(name)) : QString(),
                               state && std::string_view(state) != "visible"};
                if (info.name.isEmpty())
                    info.name = u"Sheet%1"_s.arg(sheets.size() + 1);
                sheets.push_back(Sheet{QString::fromUtf8(id), std::move(info)});
            }
        } else if (local == "workbookPr") {
            if (const char *flag = attribute(attributes, "date1904"))
                date1904 = std::string_view(flag) == "1" || std::string_view(flag) == "true";
        }
    }
};

// Which cell formats (the s attribute of a cell) show a date or a time.
class StylesPart : public XmlPart
{
public:
    std::vector<char> date_style;    // by cellXfs index
    std::vector<char> elapsed_style; // a duration format such as [h]:mm:ss

protected:
    void start(std::string_view local, const char **attributes) override
    {
        if (local == "numFmt" && m_depth_cell_xfs == 0) {
            const char *id = attribute(attributes, "numFmtId");
            const char *code = attribute(attributes, "formatCode");
            if (id && code)
                m_custom.insert(std::atoi(id), QString::fromUtf8(code));
        } else if (local == "cellXfs") {
            ++m_depth_cell_xfs;
        } else if (local == "xf" && m_depth_cell_xfs > 0) {
            const char *id = attribute(attributes, "numFmtId");
            const int format = id ? std::atoi(id) : 0;
            bool date = false;
            bool elapsed = false;
            if (const auto it = m_custom.constFind(format); it != m_custom.constEnd()) {
                date = is_date_format_code(*it);
                elapsed = date && _is_elapsed(*it);
            } else {
                date = is_builtin_date_format(format);
                elapsed = format == 46;
            }
            date_style.push_back(date);
            elapsed_style.push_back(elapsed);
        }
    }
    void end(std::string_view local) override
    {
        if (local == "cellXfs" && m_depth_cell_xfs > 0)
            --m_depth_cell_xfs;
    }

private:
    // A duration: an elapsed-hours, -minutes or -seconds unit and no day, month or year.
    static bool _is_elapsed(const QString &code)
    {
        const QString lower = code.toLower();
        return (lower.contains(u"[h") || lower.contains(u"[m") || lower.contains(u"[s")) &&
               !lower.contains(u'd') && !lower.contains(u'y');
    }

    QHash<int, QString> m_custom;
    int m_depth_cell_xfs = 0;
};

// The shared strings: rich-text runs joined, phonetic runs (rPh) left out.
class SharedStringsPart : public XmlPart
{
public:
    std::vector<QString> strings;
    // What the strings take in memory.
    std::int64_t bytes() const { return m_budget.bytes(); }

protected:
    void start(std::string_view local, const char **) override
    {
        if (local == "si") {
            m_in_item = true;
            m_text.clear();
        } else if (local == "rPh") {
            ++m_phonetic;
        } else if (local == "t" && m_in_item && m_phonetic == 0) {
            m_in_text = true;
        }
    }
    void end(std::string_view local) override
    {
        if (local == "si" && m_in_item) {
            QString text = _unescape_office(_utf8(m_text));
            m_budget.add(text.size());
            strings.push_back(std::move(text));
            m_in_item = false;
        } else if (local == "rPh") {
            --m_phonetic;
        } else if (local == "t") {
            m_in_text = false;
        }
    }
    void text(std::string_view data) override
    {
        if (!m_in_text)
            return;
        m_text.append(data);
        if (m_text.size() > MAX_CELL_TEXT_BYTES)
            fail_long_cell();
    }

private:
    std::string m_text;
    StringTableBudget m_budget;
    bool m_in_item = false;
    bool m_in_text = false;
    int m_phonetic = 0;
};

// An ISO 8601 duration ("PT36H", "P1DT12H30M", "P2Y3M"; a leading '-' counts back) as
// Strict workbooks write a time of day or an elapsed time: the moment that long after the
// epoch day's midnight, as a number in an elapsed-time format reads. Seconds may carry a
// fraction, rounded to the second; invalid when the text is no duration.
Timestamp _duration_timestamp(std::string_view text, bool date1904)
{
    std::size_t pos = 0;
    const bool negative = text.starts_with('-');
    if (negative)
        ++pos;
    if (pos >= text.size() || text[pos] != 'P')
        return {};
    ++pos;
    const int sign = negative ? -1 : 1;
    QDateTime at = make_timestamp(date1904 ? QDate(1904, 1, 1) : QDate(1899, 12, 30));
    bool in_time = false;
    bool any = false;
    double seconds = 0.0;
    while (pos < text.size()) {
        if (text[pos] == 'T' && !in_time) {
            in_time = true;
            ++pos;
            continue;
        }
        double value = 0.0;
        const auto r = std::from_chars(text.data() + pos, text.data() + text.size(), value,
                                       std::chars_format::fixed);
        if (r.ec != std::errc() || r.ptr == text.data() + text.size() || value < 0 || value > 1e7)
            return {};
        pos = static_cast<std::size_t>(r.ptr - text.data());
        const char unit = text[pos++];
        const bool whole = value == std::trunc(value);
        if (!in_time && whole && unit == 'Y')
            at = at.addYears(sign * int(value));
        else if (!in_time && whole && unit == 'M')
            at = at.addMonths(sign * int(value));
        else if (!in_time && unit == 'W')
            seconds += value * 7 * 86400;
        else if (!in_time && unit == 'D')
            seconds += value * 86400;
        else if (in_time && unit == 'H')
            seconds += value * 3600;
        else if (in_time && unit == 'M')
            seconds += value * 60;
        else if (in_time && unit == 'S')
            seconds += value;
        else
            return {};
        any = true;
    }
    if (!any)
        return {};
    at = at.addSecs(sign * std::llround(seconds));
    return at.isValid() && at.date().year() >= 1 && at.date().year() <= 9999 ? at : Timestamp();
}

// A year-first ISO 8601 date, date-time or time of day of a t="d" cell, rounded to the
// second; a time zone designator is ignored. A time alone falls on the epoch day; a
// duration counts from the epoch day.
Timestamp _iso_timestamp(std::string_view text, bool date1904)
{
    if (text.starts_with('P') || text.starts_with("-P"))
        return _duration_timestamp(text, date1904);
    auto number = [&](std::size_t &pos, std::size_t digits, int &out) {
        if (pos + digits > text.size())
            return false;
        const auto r = std::from_chars(text.data() + pos, text.data() + pos + digits, out);
        if (r.ec != std::errc() || r.ptr != text.data() + pos + digits)
            return false;
        pos += digits;
        return true;
    };
    std::size_t pos = 0;
    QDate date = date1904 ? QDate(1904, 1, 1) : QDate(1899, 12, 30);
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (text.size() >= 10 && text[4] == '-') {
        if (!number(pos, 4, y) || text[pos++] != '-' || !number(pos, 2, mo) || text[pos++] != '-' ||
            !number(pos, 2, d))
            return {};
        date = QDate(y, mo, d);
        if (pos < text.size() && (text[pos] == 'T' || text[pos] == ' '))
            ++pos;
        else
            return date.isValid() ? make_timestamp(date) : Timestamp();
    }
    if (!number(pos, 2, h) || pos >= text.size() || text[pos++] != ':' || !number(pos, 2, mi))
        return {};
    double fraction = 0.0;
    if (pos < text.size() && text[pos] == ':') {
        ++pos;
        if (!number(pos, 2, s))
            return {};
        if (pos < text.size() && text[pos] == '.') {
            std::size_t end = pos + 1;
            while (end < text.size() && text[end] >= '0' && text[end] <= '9')
                ++end;
            std::from_chars(text.data() + pos, text.data() + end, fraction);
            pos = end;
        }
    }
    const QTime time(h, mi, s);
    if (!date.isValid() || !time.isValid())
        return {};
    return make_timestamp(date, time).addSecs(fraction >= 0.5 ? 1 : 0);
}

// The column (0-based) and the row (1-based, 0 when absent) of a cell reference such as
// "AB12"; false when it is not one. Values past the grid are kept for the builder to refuse.
bool _parse_ref(std::string_view ref, int &column, int &row)
{
    std::size_t i = 0;
    int col = 0;
    while (i < ref.size() &&
           ((ref[i] >= 'A' && ref[i] <= 'Z') || (ref[i] >= 'a' && ref[i] <= 'z'))) {
        col = col * 26 + ((ref[i] | 0x20) - 'a' + 1);
        if (col > MAX_SHEET_COLUMNS)
            col = MAX_SHEET_COLUMNS + 1; // saturate: refused as beyond the grid
        ++i;
    }
    if (i == 0)
        return false;
    int r = 0;
    const bool has_row = i < ref.size();
    for (; i < ref.size(); ++i) {
        if (ref[i] < '0' || ref[i] > '9')
            return false;
        r = r * 10 + (ref[i] - '0');
        if (r > MAX_SHEET_ROWS)
            r = MAX_SHEET_ROWS + 1;
    }
    if (has_row && r == 0) // rows count from 1: "A0" names no cell
        return false;
    column = col - 1;
    row = r;
    return true;
}

// Whether a name is the given literal, compared without a library call: the scanner asks
// this several times for every cell.
template <std::size_t N> bool _is(std::string_view name, const char (&literal)[N])
{
    if (name.size() != N - 1)
        return false;
    for (std::size_t i = 0; i + 1 < N; ++i) {
        if (name[i] != literal[i])
            return false;
    }
    return true;
}

// The t attribute of a cell; any other value reads as a number, as no type at all does.
enum class CellType : char { Number, Shared, Inline, Text, Boolean, Error, Date };

CellType _cell_type(std::string_view t)
{
    if (_is(t, "s"))
        return CellType::Shared;
    if (_is(t, "inlineStr"))
        return CellType::Inline;
    if (_is(t, "str"))
        return CellType::Text;
    if (_is(t, "b"))
        return CellType::Boolean;
    if (_is(t, "e"))
        return CellType::Error;
    if (_is(t, "d"))
        return CellType::Date;
    return CellType::Number;
}

// A scanner for the sheet data of a worksheet part, faster than a general parser. It knows
// the subset sheets use: elements under any namespace prefix, attributes in any order and
// quoting, the five named entities and character references, CDATA, comments and
// processing instructions. A DTD is refused; so is anything malformed it meets.
class SheetScanner
{
public:
    // `strings_bytes`: what the shared strings take, counted with the table's memory.
    SheetScanner(const std::vector<QString> &strings, std::int64_t strings_bytes,
                 const StylesPart &styles, bool date1904)
        : m_strings(strings)
        , m_styles(styles)
        , m_date1904(date1904)
    {
        m_builder.hold(strings_bytes);
    }

    // Scans the next stretch of the part, data[0, size), which goes on from the bytes the
    // previous call left unused. Returns how many bytes it used: a token the stretch cuts
    // short (a tag, a comment, a reference) is left for the next call, with all after it,
    // unless last says the part ends here. Text inside a value is taken as it comes.
    std::size_t feed(const char *data, std::size_t size, bool last)
    {
        m_p = data;
        m_end = data + size;
        m_last = last;
        if (m_first) {
            if (size < 3 && !last)
                return 0;
            m_first = false;
            if (size >= 2 && ((data[0] == '\xFF' && data[1] == '\xFE') ||
                              (data[0] == '\xFE' && data[1] == '\xFF')))
                _fail(u"ترميز ورقة العمل غير مدعوم (UTF-16)."_s);
            if (size >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0)
                m_p += 3;
        }
        try {
            while (!m_done && _token()) {
            }
        } catch (const Short &) {
            m_p = m_token;
        }
        return static_cast<std::size_t>(m_p - data);
    }

    // Whether the sheet data has ended: the rest of the part need not be read.
    bool done() const { return m_done; }

    RawTable finish(std::vector<int> *rows)
    {
        _flush(m_older);
        _flush(m_old);
        _flush(m_current);
        return m_builder.finish(rows);
    }

private:
    // Thrown where a token runs past the end of a stretch that is not the last.
    struct Short
    {
    };

    // Takes the text up to the next markup and that markup; false when the stretch ends
    // in text, all of it taken but a reference or line end it may cut in two.
    bool _token()
    {
        const char *lt = static_cast<const char *>(std::memchr(m_p, '<', m_end - m_p));
        if (!lt) {
            if (m_last) {
                if (m_in_sheet_data)
                    _malformed();
                m_done = true;
                return false;
            }
            std::string_view rest(m_p, m_end - m_p);
            if (m_collect) {
                std::size_t cut = rest.size();
                const std::size_t amp = rest.rfind('&');
                if (amp != std::string_view::npos && rest.find(';', amp) == std::string_view::npos)
                    cut = amp;
                if (cut > 0 && rest[cut - 1] == '\r')
                    --cut;
                _append_text(rest.substr(0, cut));
                m_p += cut;
            } else {
                m_p = m_end;
            }
            return false;
        }
        if (m_collect)
            _append_text(std::string_view(m_p, lt - m_p));
        m_token = lt;
        m_p = lt + 1;
        if (m_p >= m_end)
            _short();
        if (*m_p == '?') {
            _skip_past("?>");
            return true;
        }
        if (*m_p == '!') {
            _markup();
            return true;
        }
        const bool closing = *m_p == '/';
        if (closing)
            ++m_p;
        const std::string_view name = _local_name(_name());
        if (closing) {
            _skip_space();
            if (m_p >= m_end)
                _short();
            if (*m_p != '>')
                _malformed();
            ++m_p;
            if (_is(name, "sheetData"))
                m_done = true;
            else if (m_in_sheet_data)
                _close(name);
            return true;
        }
        const bool empty = _attributes();
        if (_is(name, "sheetData")) {
            m_in_sheet_data = !empty;
            m_done = empty;
        } else if (m_in_sheet_data) {
            _open(name, empty);
        }
        return true;
    }

    // At the end of the stretch inside a token: malformed if the part ends here.
    [[noreturn]] void _short() const
    {
        if (m_last)
            _malformed();
        throw Short{};
    }

    [[noreturn]] static void _malformed()
    {
        _fail(u"بنية XML في ورقة العمل غير صالحة أو مقطوعة."_s);
    }

    void _skip_past(std::string_view marker)
    {
        const std::string_view rest(m_p, m_end - m_p);
        const std::size_t at = rest.find(marker);
        if (at == std::string_view::npos)
            _short();
        m_p += at + marker.size();
    }

    // After "<!": a comment, a CDATA section, or a DTD, which is refused.
    void _markup()
    {
        const std::string_view rest(m_p, m_end - m_p);
        // A stretch that ends within the opening itself cannot tell which it is yet.
        if (std::string_view("!--").starts_with(rest) ||
            std::string_view("![CDATA[").starts_with(rest))
            _short();
        if (rest.starts_with("!--")) {
            m_p += 3;
            _skip_past("-->");
        } else if (rest.starts_with("![CDATA[")) {
            m_p += 8;
            const std::string_view body(m_p, m_end - m_p);
            const std::size_t at = body.find("]]>");
            if (at == std::string_view::npos)
                _short();
            if (m_collect)
                _append_raw(body.substr(0, at));
            m_p += at + 3;
        } else {
            _fail_dtd();
        }
    }

    static bool _name_char(char c)
    {
        return !(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '>' || c == '/' ||
                 c == '=' || c == '"' || c == '\'' || c == '<');
    }

    std::string_view _name()
    {
        const char *start = m_p;
        while (m_p < m_end && _name_char(*m_p))
            ++m_p;
        if (m_p >= m_end)
            _short();
        if (m_p == start)
            _malformed();
        return std::string_view(start, m_p - start);
    }

    static std::string_view _local_name(std::string_view name)
    {
        const std::size_t colon = name.find(':');
        return colon == std::string_view::npos ? name : name.substr(colon + 1);
    }

    void _skip_space()
    {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\n' || *m_p == '\r'))
            ++m_p;
    }

    // Reads the attributes of a start tag up to its end; true for an empty element ("/>").
    // Only r, t and s matter; their values are stored for the tag just read.
    bool _attributes()
    {
        m_attr_r = m_attr_t = m_attr_s = {};
        m_has_r = m_has_t = m_has_s = false;
        for (;;) {
            _skip_space();
            if (m_p >= m_end)
                _short();
            if (*m_p == '>') {
                ++m_p;
                return false;
            }
            if (*m_p == '/') {
                if (m_p + 1 >= m_end)
                    _short();
                if (m_p[1] != '>')
                    _malformed();
                m_p += 2;
                return true;
            }
            const std::string_view name = _name();
            _skip_space();
            if (m_p >= m_end)
                _short();
            if (*m_p != '=')
                _malformed();
            ++m_p;
            _skip_space();
            if (m_p >= m_end)
                _short();
            if (*m_p != '"' && *m_p != '\'')
                _malformed();
            const char quote = *m_p++;
            const char *close = static_cast<const char *>(std::memchr(m_p, quote, m_end - m_p));
            if (!close)
                _short();
            const std::string_view value(m_p, close - m_p);
            m_p = close + 1;
            if (_is(name, "r")) {
                m_attr_r = _decoded(value, m_r_buffer);
                m_has_r = true;
            } else if (_is(name, "t")) {
                m_attr_t = _decoded(value, m_t_buffer);
                m_has_t = true;
            } else if (_is(name, "s")) {
                m_attr_s = _decoded(value, m_s_buffer);
                m_has_s = true;
            }
        }
    }

    // An attribute value with its references resolved; a view of the source when it has
    // none, else of buffer.
    std::string_view _decoded(std::string_view value, std::string &buffer)
    {
        if (value.find('&') == std::string_view::npos)
            return value;
        buffer.clear();
        _decode_into(value, buffer);
        return buffer;
    }

    // Resolves entity and character references; a line end becomes "\n" as XML requires.
    static void _decode_into(std::string_view text, std::string &out)
    {
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '\r') {
                out.push_back('\n');
                if (i + 1 < text.size() && text[i + 1] == '\n')
                    ++i;
                continue;
            }
            if (c != '&') {
                out.push_back(c);
                continue;
            }
            const std::size_t semi = text.find(';', i);
            if (semi == std::string_view::npos)
                _malformed();
            const std::string_view ref = text.substr(i + 1, semi - i - 1);
            i = semi;
            if (ref == "lt")
                out.push_back('<');
            else if (ref == "gt")
                out.push_back('>');
            else if (ref == "amp")
                out.push_back('&');
            else if (ref == "quot")
                out.push_back('"');
            else if (ref == "apos")
                out.push_back('\'');
            else if (ref.size() >= 2 && ref[0] == '#')
                _append_code_point(ref, out);
            else
                _fail(u"ورقة العمل تستعمل كياناً غير معرَّف في XML."_s);
        }
    }

    static void _append_code_point(std::string_view ref, std::string &out)
    {
        const bool hex = ref[1] == 'x';
        const std::string_view digits = ref.substr(hex ? 2 : 1);
        std::uint32_t cp = 0;
        const auto r =
            std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
        if (digits.empty() || r.ec != std::errc() || r.ptr != digits.data() + digits.size() ||
            cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            _fail(u"ورقة العمل تحوي مرجع محرف غير صالح."_s);
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }

    void _append_text(std::string_view text)
    {
        if (text.find_first_of("&\r") == std::string_view::npos)
            m_text.append(text);
        else
            _decode_into(text, m_text);
        _check_text(m_text);
    }

    void _check_text(const std::string &text) const
    {
        if (text.size() > MAX_CELL_TEXT_BYTES)
            fail_long_cell(m_row - 1, m_column);
    }

    void _append_raw(std::string_view text)
    {
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\r') {
                m_text.push_back('\n');
                if (i + 1 < text.size() && text[i + 1] == '\n')
                    ++i;
            } else {
                m_text.push_back(text[i]);
            }
        }
        _check_text(m_text);
    }

    void _open(std::string_view name, bool empty)
    {
        if (_is(name, "row")) {
            int column = 0;
            int row = 0;
            if (m_has_r) {
                if (std::from_chars(m_attr_r.data(), m_attr_r.data() + m_attr_r.size(), row).ec !=
                        std::errc() ||
                    row < 1)
                    _fail(u"رقم صف غير صالح في ورقة العمل."_s);
            } else {
                row = m_row + 1;
            }
            (void)column;
            m_row = std::min(row, MAX_SHEET_ROWS + 1);
            _begin_row(m_row - 1);
            m_column = -1;
        } else if (_is(name, "c")) {
            int column = m_column + 1;
            if (m_has_r) {
                int row = 0;
                if (!_parse_ref(m_attr_r, column, row))
                    _fail(u"مرجع خلية غير صالح في ورقة العمل."_s);
                if (row != 0 && row != m_row) {
                    m_row = row;
                    _begin_row(m_row - 1);
                }
            }
            if (m_row == 0) { // a cell before any row element
                m_row = 1;
                _begin_row(0);
            }
            m_column = column;
            m_cell_type = m_has_t ? _cell_type(m_attr_t) : CellType::Number;
            m_cell_style = 0;
            if (m_has_s)
                std::from_chars(m_attr_s.data(), m_attr_s.data() + m_attr_s.size(), m_cell_style);
            m_has_value = m_has_inline = m_has_formula = false;
            m_value.clear();
            m_inline.clear();
            m_in_cell = true;
            if (empty)
                _close("c");
        } else if (!m_in_cell) {
            return;
        } else if (_is(name, "v")) {
            if (!empty) {
                m_text.clear();
                m_collect = true;
            }
            m_has_value = true;
        } else if (_is(name, "is")) {
            m_has_inline = true;
        } else if (_is(name, "f")) {
            m_has_formula = true;
        } else if (_is(name, "rPh")) {
            if (!empty)
                ++m_phonetic;
        } else if (_is(name, "t") && m_has_inline && m_phonetic == 0 && !empty) {
            m_text.clear();
            m_collect = true;
        }
    }

    void _close(std::string_view name)
    {
        if (_is(name, "v") && m_collect) {
            m_value.swap(m_text);
            m_collect = false;
        } else if (_is(name, "t") && m_collect) {
            m_inline += m_text;
            _check_text(m_inline);
            m_collect = false;
        } else if (_is(name, "rPh")) {
            if (m_phonetic > 0)
                --m_phonetic;
        } else if (_is(name, "c") && m_in_cell) {
            m_in_cell = false;
            if (m_has_value && m_cell_type == CellType::Shared) {
                // <c t="s"><v/></c>: a shared-string cell without an index is empty.
                if (!_blank(m_value))
                    _set_shared(m_column, _shared_index());
            } else
                m_current.cells.push_back(Waiting{m_column, 0, _cell()});
        }
    }

    static bool _blank(std::string_view text)
    {
        return text.find_first_not_of(" \t\n") == std::string_view::npos;
    }

    std::uint32_t _shared_index() const
    {
        std::uint32_t index = 0;
        const auto r = std::from_chars(m_value.data(), m_value.data() + m_value.size(), index);
        if (r.ec != std::errc() || index >= m_strings.size())
            _fail(u"ورقة العمل تشير إلى نص مشترك غير موجود."_s);
        return index;
    }

    // Cells wait two rows before they go to the builder. A shared string lies anywhere in
    // memory, and taking it touches its reference count: the cell that names one fetches its
    // entry of the table ahead when it is read, the text's header ahead a row later, and
    // takes the text a row after that, so that the fetches of many cells overlap instead of
    // each stalling the scan.
    struct Waiting
    {
        int column;
        std::uint32_t shared; // 1 + the index of its shared string; 0: the cell is `cell`
        Cell cell;
    };
    struct WaitingRow
    {
        int row = -1; // none
        std::vector<Waiting> cells;
    };

    void _begin_row(int row)
    {
        if (row == m_current.row)
            return;
        if (m_current.row >= 0) {
            _flush(m_older);
            std::swap(m_older, m_old);
            std::swap(m_old, m_current);
            // The reference count lives in the text's header, which d_ptr() names without
            // touching it; Qt 6.4 has no const form of it.
            for (const Waiting &w : m_older.cells) {
                if (w.shared)
                    __builtin_prefetch(
                        const_cast<QString &>(m_strings[w.shared - 1]).data_ptr().d_ptr());
            }
        }
        m_current.row = row;
    }

    void _set_shared(int column, std::uint32_t index)
    {
        __builtin_prefetch(&m_strings[index]);
        m_current.cells.push_back(Waiting{column, index + 1, Cell()});
    }

    void _flush(WaitingRow &waiting)
    {
        if (waiting.row < 0)
            return;
        m_builder.begin_row(waiting.row);
        for (Waiting &w : waiting.cells)
            m_builder.set(w.column, w.shared ? Cell(m_strings[w.shared - 1]) : std::move(w.cell));
        waiting.cells.clear();
        waiting.row = -1;
    }

    Cell _cell() const
    {
        const CellType type = m_cell_type;
        if (type == CellType::Inline)
            return m_has_inline  ? Cell(_unescape_office(_utf8(m_inline)))
                   : m_has_value ? Cell(_unescape_office(_utf8(m_value)))
                                 : Cell();
        // An error, or a formula without a stored result, has no value; but the cell is not
        // empty in the sheet, and its column belongs to the table. The empty text stands for
        // it: a blank heading, a missing cell below.
        if (type == CellType::Error || (!m_has_value && m_has_formula))
            return QString();
        if (!m_has_value)
            return {};
        if (type == CellType::Shared)
            return _blank(m_value) ? Cell() : Cell(m_strings[_shared_index()]);
        if (type == CellType::Text)
            return _unescape_office(_utf8(m_value));
        if (type == CellType::Boolean) {
            if (m_value == "1" || m_value == "true")
                return u"TRUE"_s;
            if (m_value == "0" || m_value == "false")
                return u"FALSE"_s;
            return {};
        }
        if (type == CellType::Date) {
            const Timestamp ts = _iso_timestamp(m_value, m_date1904);
            return ts.isValid() ? Cell(ts) : Cell();
        }
        // A number ("n", or no type at all).
        std::string_view text(m_value);
        while (!text.empty() &&
               (text.front() == ' ' || text.front() == '\n' || text.front() == '\t'))
            text.remove_prefix(1);
        while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\t'))
            text.remove_suffix(1);
        if (text.starts_with('+'))
            text.remove_prefix(1);
        double value = 0.0;
        const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
        if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size())
            return {};
        const auto style = static_cast<std::size_t>(m_cell_style);
        if (style < m_styles.date_style.size() && m_styles.date_style[style]) {
            Timestamp ts = serial_to_timestamp(value, m_date1904);
            if (ts.isValid()) {
                // A duration counts whole days from the epoch day, without Excel's false
                // leap day: 1.5 in [h]:mm is 36 hours after 1899-12-30 00:00.
                if (m_styles.elapsed_style[style] && !m_date1904 && value >= 1.0 && value < 60.0)
                    ts = ts.addDays(-1);
                return ts;
            }
        }
        return number_cell(value);
    }

    const char *m_p = nullptr;
    const char *m_end = nullptr;
    const char *m_token = nullptr; // where the token being read began
    bool m_last = false;           // the stretch being read ends the part
    bool m_first = true;           // no stretch read yet
    bool m_in_sheet_data = false;
    bool m_done = false;
    const std::vector<QString> &m_strings;
    const StylesPart &m_styles;
    const bool m_date1904;
    SheetBuilder m_builder;
    WaitingRow m_current; // the row being read
    WaitingRow m_old;     // the row before it
    WaitingRow m_older;   // and the one before that

    std::string_view m_attr_r, m_attr_t, m_attr_s;
    bool m_has_r = false, m_has_t = false, m_has_s = false;
    std::string m_r_buffer, m_t_buffer, m_s_buffer;

    int m_row = 0;     // 1-based; 0 before the first row
    int m_column = -1; // 0-based column of the last cell of the row
    bool m_in_cell = false;
    CellType m_cell_type = CellType::Number;
    unsigned m_cell_style = 0;
    bool m_has_value = false;
    bool m_has_inline = false;
    bool m_has_formula = false;
    int m_phonetic = 0;
    bool m_collect = false;
    std::string m_text;   // text being collected
    std::string m_value;  // the cell's <v>
    std::string m_inline; // the cell's inline string, runs joined
};

// Streams the worksheet part through the scanner a chunk at a time. The bytes a chunk ends
// with and the scanner leaves (a token cut in two) move to the front and the next chunk
// follows them; a token longer than a chunk makes the buffer grow, as far as one element
// may be long. The inflated sheet is never held whole.
RawTable _read_sheet(Package &package, const std::string &name, SheetScanner scanner,
                     std::vector<int> *rows)
{
    Package::Part part = package.open(name, MAX_INFLATED_BYTES);
    std::string buffer;
    std::size_t kept = 0;
    for (bool first = true;; first = false) {
        // A token longer than a chunk: read as much again, so that it is found in time
        // linear in its length.
        const std::size_t want =
            first ? part.first_read()
                  : std::max(CHUNK_BYTES, std::min(kept, MAX_ELEMENT_BYTES - kept));
        buffer.resize(kept + want);
        const std::size_t got = part.read(buffer.data() + kept, want);
        const bool last = got < want;
        const std::size_t size = kept + got;
        const std::size_t used = scanner.feed(buffer.data(), size, last);
        if (last || scanner.done())
            break;
        kept = size - used;
        if (kept > MAX_ELEMENT_BYTES)
            _fail_too_long();
        std::memmove(buffer.data(), buffer.data() + used, kept);
    }
    return scanner.finish(rows);
}

// Refuses, with a plain reason, files that are not zip packages at all.
void _check_signature(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        _fail(u"تعذّر فتح الملف: %1."_s.arg(file.errorString()));
    const QByteArray head = file.read(8);
    if (head.isEmpty())
        _fail(u"الملف فارغ."_s);
    if (head.startsWith("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) {
        // An OLE compound file: Office keeps an encrypted workbook in one, with an
        // EncryptionInfo stream; otherwise it is most likely an .xls under a new name.
        const QByteArray all = file.read(4 << 20);
        const QByteArray stream = QByteArray("E\0n\0c\0r\0y\0p\0t\0i\0o\0n\0I\0n\0f\0o\0", 28);
        if (all.contains(stream))
            _fail(u"الملف مشفّر أو محمي بكلمة مرور، ولا يمكن قراءته."_s);
        _fail(u"الملف ليس مصنف xlsx: يبدو أنه ملف xls قديم سُمّي باسم xlsx."_s);
    }
    if (!head.startsWith("PK"))
        _fail(u"الملف ليس مصنف xlsx (ليس حزمة مضغوطة)."_s);
}

} // namespace

namespace {

// An open package with its workbook, relationships and worksheets found.
struct Book
{
    explicit Book(const QString &path)
        : package((_check_signature(path), path))
    {
        // The workbook part, through the package relationships.
        if (package.has("_rels/.rels")) {
            RelationshipsPart root;
            root.parse(package, "_rels/.rels", MAX_SMALL_PART_BYTES);
            for (const Relationship &rel : root.in_order) {
                if (rel.type == "officeDocument") {
                    workbook_name = _resolve(std::string(), rel.target);
                    break;
                }
            }
        }
        if (workbook_name.empty() || !package.has(workbook_name)) {
            if (!package.has("xl/workbook.xml"))
                _fail(u"الملف ليس مصنف xlsx: لا يحتوي على جزء المصنف."_s);
            workbook_name = "xl/workbook.xml";
        }
        folder = _folder(workbook_name);
        workbook.parse(package, workbook_name, MAX_SMALL_PART_BYTES);
        const std::string rels_name =
            folder + "_rels/" + workbook_name.substr(folder.size()) + ".rels";
        if (package.has(rels_name))
            rels.parse(package, rels_name, MAX_SMALL_PART_BYTES);
        // Worksheets in workbook order; chart sheets hold no cells.
        for (const WorkbookPart::Sheet &sheet : workbook.sheets) {
            const auto it = rels.by_id.constFind(sheet.id);
            if (it != rels.by_id.constEnd() && it->type == "worksheet")
                worksheets.emplace_back(sheet.info, _resolve(folder, it->target));
        }
    }

    Package package;
    std::string workbook_name;
    std::string folder;
    WorkbookPart workbook;
    RelationshipsPart rels;
    std::vector<std::pair<SheetInfo, std::string>> worksheets;
};

} // namespace

std::vector<SheetInfo> xlsx_sheets(const QString &path)
{
    const Book book(path);
    std::vector<SheetInfo> out;
    for (const auto &sheet : book.worksheets)
        out.push_back(sheet.first);
    return out;
}

RawTable read_xlsx(const QString &path, int sheet, std::vector<int> *rows)
{
    Book book(path);
    if (book.worksheets.empty())
        _fail(u"لا يحتوي المصنف على أي ورقة عمل."_s);
    if (sheet < 0 || std::size_t(sheet) >= book.worksheets.size())
        fail_no_sheet(sheet);
    const std::string &sheet_name = book.worksheets[std::size_t(sheet)].second;

    StylesPart styles;
    SharedStringsPart strings;
    for (const Relationship &rel : book.rels.in_order) {
        const std::string name = _resolve(book.folder, rel.target);
        if (rel.type == "styles" && book.package.has(name))
            styles.parse(book.package, name, MAX_SMALL_PART_BYTES);
        else if (rel.type == "sharedStrings" && book.package.has(name))
            strings.parse(book.package, name, MAX_SHARED_STRINGS_BYTES);
    }

    return _read_sheet(
        book.package, sheet_name,
        SheetScanner(strings.strings, strings.bytes(), styles, book.workbook.date1904), rows);
}
