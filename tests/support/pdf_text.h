#pragma once

// A PDF file's text as poppler's pdftotext reads it back with its layout: pages, their
// lines, and each line cut into the pieces of text set apart on it, right to left, as a
// right-to-left page is read.

#include <QList>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

using PdfLine = QStringList;
using PdfPage = QList<PdfLine>;

// A text as it is compared with what pdftotext gives: Arabic presentation forms back to
// their letters (NFKC), and no white space, direction marks or brackets, which pdftotext
// places (or mirrors) by where it found them on the page.
inline QString squeezed(const QString &text)
{
    QString out;
    for (QChar c : text.normalized(QString::NormalizationForm_KC)) {
        const char16_t u = c.unicode();
        const bool control = (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) ||
                             u == 0x200E || u == 0x200F;
        if (!control && !c.isSpace() && u != u'(' && u != u')')
            out += c;
    }
    return out;
}

inline QStringList squeezed(const QStringList &texts)
{
    QStringList out;
    for (const QString &text : texts)
        out << squeezed(text);
    return out;
}

// pdftotext sets the pieces of a line apart by runs of spaces and wraps the text of a
// right-to-left page in embedding marks (U+202A, U+202B ... U+202C), inside which spaces
// belong to the text.
inline PdfLine pdf_line(const QString &line)
{
    QStringList pieces;
    QString piece;
    int depth = 0;
    int spaces = 0;
    for (QChar c : line) {
        const char16_t u = c.unicode();
        if (u == 0x202A || u == 0x202B || u == 0x202D || u == 0x202E)
            ++depth;
        else if (u == 0x202C && depth > 0)
            --depth;
        spaces = depth == 0 && c == u' ' ? spaces + 1 : 0;
        if (spaces == 2 && !squeezed(piece).isEmpty()) {
            pieces.prepend(squeezed(piece));
            piece.clear();
        }
        piece += c;
    }
    if (!squeezed(piece).isEmpty())
        pieces.prepend(squeezed(piece));
    return pieces;
}

// Empty when pdftotext is missing or fails.
inline QList<PdfPage> pdf_pages(const QString &path)
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    if (tool.isEmpty())
        return {};
    QProcess process;
    process.start(tool, {QStringLiteral("-layout"), QStringLiteral("-enc"), QStringLiteral("UTF-8"),
                         path, QStringLiteral("-")});
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return {};
    QList<PdfPage> pages;
    const QStringList texts = QString::fromUtf8(process.readAllStandardOutput()).split(u'\f');
    for (const QString &text : texts) {
        PdfPage page;
        for (const QString &line : text.split(u'\n')) {
            PdfLine pieces = pdf_line(line);
            if (!pieces.isEmpty())
                page << pieces;
        }
        if (!page.isEmpty())
            pages << page;
    }
    return pages;
}

// Whether `pdftotext FILE - | grep -F TEXT` finds the text as it is written, letters and
// all: the search a reader of the file makes.
inline bool pdf_grep(const QString &path, const QString &text)
{
    QProcess process;
    process.start(QStringLiteral("sh"),
                  {QStringLiteral("-c"),
                   QStringLiteral("pdftotext -enc UTF-8 \"$0\" - | grep -qF -- \"$1\""), path,
                   text});
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}
