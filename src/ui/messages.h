#pragma once

#include <QString>

// A failure's message as the window shows it. The store, the file system and the server
// give their reasons in English ("attempt to write a readonly database", "Permission
// denied", libpq's texts); in an Arabic sentence the common ones are said in Arabic, the
// message as it came is kept for the tooltip, and file paths read left to right.
namespace messages {

// The message with the English reason at its end said in Arabic: from the first known
// reason on (or from the English text around it, back to the last Arabic word or path
// before it) the text gives way to the Arabic of each known reason it holds. A message
// with no known reason is given back as it is.
QString in_arabic(const QString &message);

// Each file path ("/home/a/Velmora/pharmacy.db") isolated as a left-to-right run (U+2066
// ... U+2069), so that its leading '/' does not take the Arabic text's direction and stand
// at its far end.
QString isolate_paths(const QString &text);

// Both: the text to put on screen.
QString shown(const QString &message);

} // namespace messages
