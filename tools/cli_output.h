#pragma once

// What velmora-cli's commands share: their exit statuses and how a line reaches a stream.

#include <QByteArray>
#include <QString>

#include <cstdio>

inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILED = 1;
inline constexpr int EXIT_USAGE = 2;

// The text as UTF-8 and a newline.
inline void print(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
    std::fputc('\n', stream);
}
