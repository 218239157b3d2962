#pragma once

#include <QByteArray>

// A PDF file as QPdfWriter writes it, with the text layer made to read as the text that was
// laid out. The writer maps each glyph of an embedded font back to the first character the
// font's own table gives for it, which for a joined Arabic letter (and a ligature such as
// lam-alef or "fi") is a presentation form: a search for «قائمة» finds nothing, and a copied
// word is not the word. Here every such form in the fonts' character maps becomes the
// letters it shows. The rest of the file is kept byte for byte; the cross-reference table is
// moved with it. Throws VelmoraError when the file is not laid out as QPdfWriter lays it.
QByteArray with_logical_text(const QByteArray &pdf);
