#pragma once

// What velmora-cli's commands share: their exit statuses and how a line reaches a stream.

#include <QByteArray>
#include <QString>

#include <unistd.h>

#include <cstdio>

inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILED = 1;
inline constexpr int EXIT_USAGE = 2;

// The text with every control character but the line break and the tab written out
// visibly ("\x1B", "\u009B"), so that a name or a connection string that holds an escape
// sequence cannot clear the screen, move the cursor or retitle the window.
inline QString terminal_safe(const QString &text)
{
    QString result;
    result.reserve(text.size());
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != u'\n' && u != u'\t') || u == 0x7F)
            result +=
                QStringLiteral("\\x") + QString::number(u, 16).toUpper().rightJustified(2, u'0');
        else if (u >= 0x80 && u <= 0x9F)
            result +=
                QStringLiteral("\\u") + QString::number(u, 16).toUpper().rightJustified(4, u'0');
        else
            result += c;
    }
    return result;
}

// The text as UTF-8 and a newline; control characters escaped when the stream is a
// terminal (terminal_safe). Output to a pipe or a file is the text as it is.
inline void print(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = (isatty(fileno(stream)) ? terminal_safe(text) : text).toUtf8();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
    std::fputc('\n', stream);
}
