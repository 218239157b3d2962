#pragma once

#include <QString>

#include <functional>

// Writes a document beside its target and puts it in place only once complete, so that a
// failure leaves an existing file exactly as it was. `write` is handed the path of the
// temporary file and writes the whole document there (throwing on failure). A link is
// written through: the file it points at is the one replaced. The new file gets the
// permissions of the file it replaces, or those the user's umask gives a new file. The
// document is synced to the disk before it takes the old one's place and the folder after
// (replace_file in core/base/durable.h).
// Throws VelmoraError.
void write_replacing(const QString &path, const std::function<void(const QString &)> &write);
