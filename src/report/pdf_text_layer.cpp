#include "report/pdf_text_layer.h"

#include "core/base/error.h"

#include <QList>
#include <QString>

#include <algorithm>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// What each glyph of a font reads as: a character map in a stream of its own, direct length.
const QByteArray CMAP_START = "stream\n/CIDInit /ProcSet findresource begin";
const QByteArray LENGTH_KEY = "/Length ";
const QByteArray RANGES_START = "beginbfrange\n";
const QByteArray RANGES_END = "endbfrange";

// A replacement of `length` bytes at `at`.
struct Edit
{
    qsizetype at;
    qsizetype length;
    QByteArray bytes;
};

[[noreturn]] void unexpected()
{
    throw VelmoraError(u"تعذّر تجهيز نص ملف PDF للبحث: بنية الملف غير متوقعة."_s);
}

bool presentation_form(uint code)
{
    return (code >= 0xFB00 && code <= 0xFDFF) || (code >= 0xFE70 && code <= 0xFEFF);
}

QByteArray hex_of(const QString &text)
{
    QByteArray out;
    for (QChar c : text)
        out += QByteArray::number(c.unicode(), 16).rightJustified(4, '0').toUpper();
    return out;
}

// The characters a mapped code reads as, in hex: a presentation form becomes its letters.
// The letters of a right-to-left ligature (lam-alef) are given as they stand on the page,
// right to left: a reader puts a right-to-left run back in reading order by turning its
// characters round, those of one glyph with the others.
QByteArray letters(uint code)
{
    if (presentation_form(code)) {
        const QString form{QChar(char16_t(code))};
        QString plain = form.normalized(QString::NormalizationForm_KC);
        if (!plain.isEmpty() && plain != form) {
            if (form.isRightToLeft())
                std::reverse(plain.begin(), plain.end());
            return hex_of(plain);
        }
    }
    return QByteArray::number(code, 16).rightJustified(4, '0').toUpper();
}

uint code_of(const QByteArray &hex)
{
    bool ok = false;
    const uint code = hex.toUInt(&ok, 16);
    if (!ok)
        unexpected();
    return code;
}

// The hex strings of a line ("<0001> <0010> [<FED7> <FE8E> ]"), without their brackets.
std::vector<QByteArray> hex_strings(const QByteArray &line)
{
    std::vector<QByteArray> out;
    for (qsizetype at = line.indexOf('<'); at >= 0; at = line.indexOf('<', at)) {
        const qsizetype end = line.indexOf('>', at);
        if (end < 0)
            unexpected();
        out.push_back(line.mid(at + 1, end - at - 1));
        at = end;
    }
    return out;
}

// One line of a bfrange block with its destinations read as letters. A range that maps onto
// consecutive codes becomes a list when any of them is a presentation form.
QByteArray range_line(const QByteArray &line)
{
    const std::vector<QByteArray> hex = hex_strings(line);
    if (hex.size() < 3)
        unexpected();
    const uint first = code_of(hex[0]);
    const uint last = code_of(hex[1]);
    if (last < first)
        unexpected();
    std::vector<uint> codes;
    if (line.contains('[')) {
        if (hex.size() - 2 != last - first + 1)
            unexpected();
        for (std::size_t i = 2; i < hex.size(); ++i)
            codes.push_back(code_of(hex[i]));
    } else {
        if (hex.size() != 3)
            unexpected();
        const uint start = code_of(hex[2]);
        bool forms = false;
        for (uint i = 0; i <= last - first; ++i)
            forms = forms || presentation_form(start + i);
        if (!forms)
            return line;
        for (uint i = 0; i <= last - first; ++i)
            codes.push_back(start + i);
    }
    QByteArray out = '<' + hex[0] + "> <" + hex[1] + "> ";
    if (first == last && !line.contains('[')) {
        out += '<' + letters(codes.front()) + '>';
        return out;
    }
    out += '[';
    for (uint code : codes)
        out += '<' + letters(code) + "> ";
    out += ']';
    return out;
}

// The character map with every bfrange line read as letters.
QByteArray logical_cmap(const QByteArray &cmap)
{
    QByteArray out;
    qsizetype at = 0;
    for (qsizetype start = cmap.indexOf(RANGES_START); start >= 0;
         start = cmap.indexOf(RANGES_START, at)) {
        start += RANGES_START.size();
        const qsizetype end = cmap.indexOf(RANGES_END, start);
        if (end < 0)
            unexpected();
        out += cmap.mid(at, start - at);
        for (const QByteArray &line : cmap.mid(start, end - start).split('\n')) {
            if (!line.trimmed().isEmpty())
                out += range_line(line) + '\n';
        }
        at = end;
    }
    out += cmap.mid(at);
    return out;
}

// The cross-reference table's offsets and the start of the table, moved by the edits.
void move_references(const QByteArray &pdf, std::vector<Edit> &edits)
{
    auto moved = [&](qsizetype offset) {
        qsizetype by = 0;
        for (const Edit &edit : edits) {
            if (edit.at < offset)
                by += edit.bytes.size() - edit.length;
        }
        return offset + by;
    };
    const qsizetype table = pdf.lastIndexOf("\nxref\n");
    const qsizetype start_key = pdf.lastIndexOf("startxref\n");
    if (table < 0 || start_key < table)
        unexpected();
    // "0 n" then n entries of 20 bytes: ten digits of offset, generation, kind, line end.
    qsizetype at = table + 6;
    const qsizetype head_end = pdf.indexOf('\n', at);
    const QList<QByteArray> head = pdf.mid(at, head_end - at).split(' ');
    if (head.size() != 2)
        unexpected();
    const qsizetype entries = head[1].toLongLong();
    at = head_end + 1;
    std::vector<Edit> moves;
    for (qsizetype i = 0; i < entries; ++i, at += 20) {
        if (at + 20 > pdf.size() || pdf[at + 17] == 'f')
            continue;
        bool ok = false;
        const qsizetype offset = pdf.mid(at, 10).toLongLong(&ok);
        if (!ok)
            unexpected();
        moves.push_back({at, 10, QByteArray::number(moved(offset)).rightJustified(10, '0')});
    }
    const qsizetype number = start_key + 10;
    const qsizetype number_end = pdf.indexOf('\n', number);
    moves.push_back({number, number_end - number, QByteArray::number(moved(table + 1))});
    edits.insert(edits.end(), moves.begin(), moves.end());
}

} // namespace

QByteArray with_logical_text(const QByteArray &pdf)
{
    std::vector<Edit> edits;
    for (qsizetype at = pdf.indexOf(CMAP_START); at >= 0; at = pdf.indexOf(CMAP_START, at + 1)) {
        const qsizetype key = pdf.lastIndexOf(LENGTH_KEY, at);
        if (key < 0)
            unexpected();
        const qsizetype number = key + LENGTH_KEY.size();
        qsizetype number_end = number;
        while (number_end < at && pdf[number_end] >= '0' && pdf[number_end] <= '9')
            ++number_end;
        bool ok = false;
        const qsizetype length = pdf.mid(number, number_end - number).toLongLong(&ok);
        const qsizetype content = at + 7; // after "stream\n"
        if (!ok || content + length > pdf.size())
            unexpected();
        const QByteArray cmap = logical_cmap(pdf.mid(content, length));
        edits.push_back({number, number_end - number, QByteArray::number(cmap.size())});
        edits.push_back({content, length, cmap});
    }
    if (edits.empty())
        return pdf;
    move_references(pdf, edits);
    std::sort(edits.begin(), edits.end(), [](const Edit &a, const Edit &b) { return a.at < b.at; });
    QByteArray out;
    out.reserve(pdf.size() + 4096);
    qsizetype at = 0;
    for (const Edit &edit : edits) {
        out += pdf.mid(at, edit.at - at);
        out += edit.bytes;
        at = edit.at + edit.length;
    }
    out += pdf.mid(at);
    return out;
}
