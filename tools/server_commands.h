#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <span>

#include "cli_help.h"

// velmora-cli's commands of the shared server: `server init`, `server upload [--replace]`,
// `server restore CHANGE` and `history [--limit N]`. Each works on the server VELMORA_SERVER
// names.

// The exit status of the command when args name one of these; nothing otherwise.
std::optional<int> run_server_command(const QStringList &args);

// Their lines for velmora-cli's usage text.
QString server_usage();

// Their synopses and paragraphs, for the manual page.
std::span<const CommandHelp> server_help();
