#pragma once

#include <QString>

#include <stdexcept>
#include <string>

// Every failure the core reports is one of these: a readable description, in UTF-8.
class VelmoraError : public std::runtime_error
{
public:
    explicit VelmoraError(const QString &message)
        : std::runtime_error(message.toStdString())
    {
    }
    explicit VelmoraError(const std::string &message)
        : std::runtime_error(message)
    {
    }
    QString message() const { return QString::fromUtf8(what()); }
};
