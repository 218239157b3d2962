#pragma once

#include "core/text/cells.h"

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QStringView>

#include <string_view>
#include <vector>

// Text helpers shared by every rule that trims, lower-cases or prints a cell.
QString trimmed(QStringView text);       // strips Unicode white space from both ends
QString lowered(QStringView text);       // Unicode lower-casing
QString real_text(double value);         // shortest round-trip form: '3.0', '0.1', '1e+16'
QString date_text(QDate date);           // 'yyyy-mm-dd'
QString cell_text(const Cell &cell);     // text form of a cell, as normalize gives a name
qsizetype code_points(QStringView text); // length in Unicode code points, not UTF-16 units
QString grouped(qint64 value);           // 1234 -> '1,234', -1234 -> '-1,234'
QString money_text(double value);        // two decimals, grouped: 1234.5 -> '1,234.50'

// A text from outside (a drug's name) as it is laid out beside other text: in a first-strong
// isolate (U+2068 ... U+2069), so that it takes its own direction and moves nothing around it,
// and without embeddings, overrides or isolates of its own (U+202A to U+202E, U+2066 to
// U+2069), so that it reads in the order it was written: "Panadol" U+202E "gnp.exe" is shown
// as "Panadolgnp.exe", never as "Panadolexe.png". The text itself is kept as it is.
QString isolated(QStringView text);

// The same text without the embeddings, overrides and isolates it holds, for a place where it
// stands alone (a table's cell): it reads in the order it was written.
QString as_written(QStringView text);

// UTF-8 of one text at a time into a buffer that is reused, so that a loop over many texts
// allocates nothing per text: the same bytes as QString::toUtf8. The view stays valid until
// the next encode. Its data() is never null, also for an empty text.
class Utf8Buffer
{
public:
    std::string_view encode(QStringView text);
    // The same, terminated by a NUL for C interfaces that take one.
    const char *c_str(QStringView text);

private:
    std::vector<char> m_bytes = std::vector<char>(1);
    QByteArray m_rare;
};
