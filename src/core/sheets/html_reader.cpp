#include "core/sheets/sheet_reader.h"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>

using namespace Qt::StringLiterals;

// A web page saved as .xls, what web systems call an Excel export: the rows and cells of
// its first table, read with libxml2's forgiving HTML parser as a stream of tags, without
// building the page's tree. The cells are texts, as in a text table; a cell spanning
// columns is followed by as many empty ones.
//
// The table is laid out as a browser lays it out, not as the tags nest: web systems leave
// cells and the elements in them unclosed (<td><div>drug1<td><div>5</tr>), and the parser
// then nests each cell in the one before. A cell begins a new cell of the row and a row a
// new row of the table, whatever the old cell still has open; a nested table only gives
// its text to the cell it stands in.

namespace {

constexpr qint64 MAX_PAGE_BYTES = 64ll << 20;
// The page is parsed a chunk of this many bytes at a time.
constexpr qsizetype CHUNK_BYTES = 1 << 20;
// A colspan beyond this is a damaged page, not a layout.
constexpr int MAX_COLSPAN = 1000;

bool _named(const xmlChar *name, const char *what)
{
    return xmlStrcasecmp(name, reinterpret_cast<const xmlChar *>(what)) == 0;
}

int _colspan(const xmlChar **attributes)
{
    for (int i = 0; attributes && attributes[i]; i += 2) {
        if (_named(attributes[i], "colspan") && attributes[i + 1]) {
            const int span = std::atoi(reinterpret_cast<const char *>(attributes[i + 1]));
            return std::clamp(span, 1, MAX_COLSPAN);
        }
    }
    return 1;
}

// Follows the parser's tags through the first table of the page into a SheetBuilder.
class TableStream
{
public:
    explicit TableStream(htmlParserCtxtPtr context)
        : m_context(context)
    {
    }

    static void on_start(void *self, const xmlChar *name, const xmlChar **attributes)
    {
        static_cast<TableStream *>(self)->_guarded(
            [&](TableStream &t) { t._start(name, attributes); });
    }
    static void on_end(void *self, const xmlChar *name)
    {
        static_cast<TableStream *>(self)->_guarded([&](TableStream &t) { t._end(name); });
    }
    static void on_text(void *self, const xmlChar *text, int length)
    {
        static_cast<TableStream *>(self)->_guarded([&](TableStream &t) { t._text(text, length); });
    }

    // Rethrows what a callback refused, once the parser has returned.
    void rethrow() const
    {
        if (m_error)
            std::rethrow_exception(m_error);
    }
    bool failed() const { return bool(m_error); }
    bool found_table() const { return m_found; }
    // The first table ended: the rest of the page is not needed.
    bool done() const { return m_found && m_tables == 0; }
    RawTable finish(std::vector<int> *rows) { return m_builder.finish(rows); }

private:
    // No exception may cross the parser's C frames: the first one stops the parser and
    // waits in m_error until it returns.
    template <typename F> void _guarded(F body)
    {
        if (m_error)
            return;
        try {
            body(*this);
        } catch (...) {
            m_error = std::current_exception();
            xmlStopParser(m_context);
        }
    }

    void _start(const xmlChar *name, const xmlChar **attributes)
    {
        if (_named(name, "table")) {
            if (done())
                return;
            m_found = true;
            ++m_tables;
            return;
        }
        if (m_tables == 0)
            return;
        if (_named(name, "script") || _named(name, "style")) {
            ++m_hidden;
        } else if (m_tables > 1) {
            if (_named(name, "br"))
                _line_break();
        } else if (_named(name, "tr")) {
            _close_cell();
            _begin_row();
        } else if (_named(name, "td") || _named(name, "th")) {
            _close_cell();
            if (!m_in_row)
                _begin_row(); // a cell outside any row starts one, as a browser does
            m_in_cell = true;
            m_span = _colspan(attributes);
            m_cell.resize(0);
        } else if (_named(name, "br")) {
            _line_break();
        }
    }

    void _end(const xmlChar *name)
    {
        if (m_tables == 0)
            return;
        if (_named(name, "table")) {
            if (--m_tables == 0) {
                _close_cell();
                xmlStopParser(m_context);
            }
        } else if (_named(name, "script") || _named(name, "style")) {
            m_hidden = std::max(0, m_hidden - 1);
        } else if (m_tables == 1 && (_named(name, "td") || _named(name, "th"))) {
            _close_cell();
        } else if (m_tables == 1 && _named(name, "tr")) {
            _close_cell();
            m_in_row = false;
        }
    }

    // The text of a cell as a browser shows it: runs of white space as one space, <br> as
    // a line break, the ends trimmed. Nested tables give their text too.
    void _text(const xmlChar *text, int length)
    {
        if (!m_in_cell || m_hidden > 0)
            return;
        const QString part =
            QString::fromUtf8(reinterpret_cast<const char *>(text), qsizetype(length));
        for (QChar c : part) {
            const bool space = c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
            if (!space)
                m_cell.append(c);
            else if (!m_cell.isEmpty() && !m_cell.endsWith(u' ') && !m_cell.endsWith(u'\n'))
                m_cell.append(u' ');
        }
        // Refused as soon as it is too long, not once the whole page sits in one cell.
        if (m_cell.size() > MAX_CELL_CHARS)
            fail_long_cell(m_row, m_column);
    }

    void _line_break()
    {
        if (!m_in_cell || m_hidden > 0)
            return;
        if (m_cell.endsWith(u' '))
            m_cell.chop(1);
        m_cell.append(u'\n');
    }

    void _begin_row()
    {
        if (m_in_row || m_started)
            ++m_row;
        m_started = true;
        m_in_row = true;
        m_column = 0;
        m_builder.begin_row(m_row);
    }

    void _close_cell()
    {
        if (!m_in_cell)
            return;
        m_in_cell = false;
        while (m_cell.endsWith(u' ') || m_cell.endsWith(u'\n'))
            m_cell.chop(1);
        // A copy of its own size: the text grew by appending, with room to spare, and the
        // room stays for the next cell.
        m_builder.set(m_column,
                      m_cell.isEmpty() ? Cell() : Cell(QString(m_cell.constData(), m_cell.size())));
        m_cell.resize(0);
        m_column += m_span;
    }

    htmlParserCtxtPtr m_context;
    SheetBuilder m_builder;
    std::exception_ptr m_error;
    bool m_found = false;
    int m_tables = 0; // tables open inside the first one, itself included
    int m_hidden = 0; // script and style elements open
    bool m_started = false;
    bool m_in_row = false;
    bool m_in_cell = false;
    int m_row = 0;
    int m_column = 0;
    int m_span = 1;
    QString m_cell;
};

void _ignore(void *, const char *, ...)
{
}

void _ignore_block(void *, const xmlChar *, int)
{
}

} // namespace

RawTable read_html(const QString &path, std::vector<int> *sheet_rows)
{
    const QByteArray bytes = read_whole_file(path, MAX_PAGE_BYTES, u"صفحة الويب");

    // A page that names its character set, or starts with a byte-order mark, is decoded as
    // it says; otherwise as UTF-8 when it is valid UTF-8, else as Windows-1256.
    const char *encoding = nullptr;
    const QByteArray head = bytes.left(4096).toLower();
    if (!head.contains("charset") && !bytes.startsWith("\xFF\xFE") &&
        !bytes.startsWith("\xFE\xFF") && !bytes.startsWith("\xEF\xBB\xBF"))
        encoding = detect_encoding(bytes, true) == TextEncoding::Utf8 ? "UTF-8" : "WINDOWS-1256";

    htmlSAXHandler handler{};
    handler.startElement = &TableStream::on_start;
    handler.endElement = &TableStream::on_end;
    handler.characters = &TableStream::on_text;
    handler.ignorableWhitespace = &TableStream::on_text;
    handler.cdataBlock = &_ignore_block; // the bodies of scripts and styles
    handler.warning = &_ignore;
    handler.error = &_ignore;
    handler.fatalError = &_ignore;
    handler.initialized = 1;
    // The page is given to the parser a chunk at a time, so that it holds no copy of the
    // whole of it, and the tags come as they are parsed.
    std::unique_ptr<htmlParserCtxt, decltype(&htmlFreeParserCtxt)> context(
        htmlCreatePushParserCtxt(&handler, nullptr, nullptr, 0, nullptr, XML_CHAR_ENCODING_NONE),
        &htmlFreeParserCtxt);
    if (!context)
        throw VelmoraError(u"نفدت الذاكرة أثناء قراءة الملف."_s);
    TableStream stream(context.get());
    context->userData = &stream;
    if (encoding) {
        if (xmlCharEncodingHandlerPtr converter = xmlFindCharEncodingHandler(encoding))
            xmlSwitchToEncoding(context.get(), converter);
    }
    htmlCtxtUseOptions(context.get(), HTML_PARSE_RECOVER | HTML_PARSE_NOERROR |
                                          HTML_PARSE_NOWARNING | HTML_PARSE_NONET |
                                          HTML_PARSE_NOIMPLIED);
    for (qsizetype at = 0; at < bytes.size() && !stream.done() && !stream.failed();
         at += CHUNK_BYTES) {
        const auto size = int(std::min<qsizetype>(CHUNK_BYTES, bytes.size() - at));
        htmlParseChunk(context.get(), bytes.constData() + at, size, 0);
    }
    if (!stream.done() && !stream.failed())
        htmlParseChunk(context.get(), nullptr, 0, 1);
    if (context->myDoc) {
        xmlFreeDoc(context->myDoc);
        context->myDoc = nullptr;
    }
    stream.rethrow();
    if (!stream.found_table())
        throw VelmoraError(u"صفحة الويب في الملف لا تحتوي على جدول."_s);
    // A parser that gave up before the table ended would leave its last rows out unseen.
    if (!stream.done() && context->input && context->input->cur < context->input->end)
        throw VelmoraError(u"تعذّرت قراءة صفحة الويب في الملف إلى آخرها."_s);
    return stream.finish(sheet_rows);
}
