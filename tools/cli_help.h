#pragma once

// velmora-cli's help, in its usage text and in its manual page velmora-cli(1), from the one
// list of synopses and paragraphs the commands give.

#include <QString>
#include <QStringView>

#include <span>

// One command as its usage shows it: "import FILE [--append]..." and its paragraph.
struct CommandHelp
{
    QStringView synopsis;
    QStringView help;
};

// The usage text's lines of these commands: each synopsis, and under it its paragraph.
QString usage_lines(std::span<const CommandHelp> commands);

// The manual page of the companion, with the commands in the order given.
QString manual_page(std::span<const CommandHelp> commands);
