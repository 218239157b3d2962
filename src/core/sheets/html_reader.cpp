#include "core/sheets/sheet_reader.h"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstring>
#include <memory>

using namespace Qt::StringLiterals;

// A web page saved as .xls, what web systems call an Excel export: the rows and cells of
// its first table, read with libxml2's forgiving HTML parser. The cells are texts, as in a
// text table; a cell spanning columns is followed by as many empty ones.

namespace {

constexpr qint64 MAX_PAGE_BYTES = 512ll << 20;
// A colspan beyond this is a damaged page, not a layout.
constexpr int MAX_COLSPAN = 1000;

bool _is(const xmlNode *node, const char *name)
{
    return node->type == XML_ELEMENT_NODE &&
           xmlStrcasecmp(node->name, reinterpret_cast<const xmlChar *>(name)) == 0;
}

const xmlNode *_first_table(const xmlNode *node)
{
    for (; node; node = node->next) {
        if (_is(node, "table"))
            return node;
        if (const xmlNode *inner = _first_table(node->children))
            return inner;
    }
    return nullptr;
}

// The text of a cell as a browser shows it: runs of white space as one space, <br> as a
// line break, the ends trimmed. Nested tables give their text too.
void _append_text(const xmlNode *node, QString &out)
{
    for (; node; node = node->next) {
        if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
            const QString text = QString::fromUtf8(reinterpret_cast<const char *>(node->content));
            for (QChar c : text) {
                const bool space =
                    c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
                if (!space)
                    out.append(c);
                else if (!out.isEmpty() && !out.endsWith(u' ') && !out.endsWith(u'\n'))
                    out.append(u' ');
            }
        } else if (_is(node, "br")) {
            if (out.endsWith(u' '))
                out.chop(1);
            out.append(u'\n');
        } else if (node->type == XML_ELEMENT_NODE && !_is(node, "script") && !_is(node, "style")) {
            _append_text(node->children, out);
        }
    }
}

int _colspan(const xmlNode *cell)
{
    std::unique_ptr<xmlChar, decltype(xmlFree)> value(
        xmlGetProp(cell, reinterpret_cast<const xmlChar *>("colspan")), xmlFree);
    if (!value)
        return 1;
    const int span = std::atoi(reinterpret_cast<const char *>(value.get()));
    return std::clamp(span, 1, MAX_COLSPAN);
}

// The rows of a table in order: its own tr elements, directly or in thead, tbody and
// tfoot; a nested table's rows belong to that table.
void _rows(const xmlNode *node, std::vector<const xmlNode *> &rows)
{
    for (; node; node = node->next) {
        if (_is(node, "tr"))
            rows.push_back(node);
        else if (node->type == XML_ELEMENT_NODE && !_is(node, "table"))
            _rows(node->children, rows);
    }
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

    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
        htmlReadMemory(bytes.constData(), int(bytes.size()), nullptr, encoding,
                       HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                           HTML_PARSE_NONET | HTML_PARSE_NOIMPLIED),
        &xmlFreeDoc);
    if (!doc)
        throw VelmoraError(u"تعذّرت قراءة صفحة الويب في الملف."_s);
    const xmlNode *table = _first_table(xmlDocGetRootElement(doc.get()));
    if (!table)
        table = _first_table(doc->children);
    if (!table)
        throw VelmoraError(u"صفحة الويب في الملف لا تحتوي على جدول."_s);

    std::vector<const xmlNode *> rows;
    _rows(table->children, rows);
    SheetBuilder builder;
    int row = 0;
    for (const xmlNode *tr : rows) {
        builder.begin_row(row);
        int column = 0;
        for (const xmlNode *cell = tr->children; cell; cell = cell->next) {
            if (!_is(cell, "td") && !_is(cell, "th"))
                continue;
            QString text;
            _append_text(cell->children, text);
            while (text.endsWith(u' ') || text.endsWith(u'\n'))
                text.chop(1);
            builder.set(column, text.isEmpty() ? Cell() : Cell(std::move(text)));
            column += _colspan(cell);
        }
        ++row;
    }
    return builder.finish(sheet_rows);
}
