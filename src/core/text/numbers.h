#pragma once

#include <QString>
#include <QStringView>
#include <QtGlobal>

#include <string>

// How a text reads as a number, for the quantity, cost and price of a drug. The grammar: an
// optional sign, digits with an optional fraction after a decimal sign (at least one digit in
// all), an optional exponent; spaces, tabs and line breaks around it. 'inf' and 'infinity'
// (any case, any sign) are the infinite numbers. Beyond ASCII, what a user plainly means is
// read too: Arabic-Indic (٠-٩) and Eastern Arabic-Indic (۰-۹) digits, the Arabic decimal
// sign (٫) and thousands separators, ',' or the Arabic '٬', in whole groups of three
// ("1,200", "١٬٢٠٠", "12,345.5"). Everything else ("1,5", "12 kg") is unreadable. Read with
// the decimal comma (DecimalSign below), ',' and '.' trade places: "1.250,5" is 1250.5.
struct NumberText
{
    enum Kind { BAD, FINITE, INFINITE } kind = BAD;
    bool negative = false;
    // The unsigned number in ASCII: integer digits, then '.' and the fraction when there
    // is one, then the exponent when there is one. Digit counts say where the parts lie.
    std::string plain;
    std::size_t digits = 0;   // integer digits at the start of plain
    std::size_t fraction = 0; // fraction digits after the '.'
    qint64 exponent = 0;      // saturated at +-1e9
    bool has_exponent = false;
};

// The decimal sign a text is read with: the point, with ',' between thousands, or the comma of
// the systems that write "12,5", with '.' between thousands ("1.250,5"). The Arabic signs
// keep their meaning under both.
enum class DecimalSign { Point, Comma };

NumberText scan_number(QStringView text, DecimalSign sign = DecimalSign::Point);

// A number text of a column whose decimal sign is `sign`: read under that sign, unless it
// reads under the other sign only ("12,5" in a column of points). A whole count (`whole`)
// that reads under the point without a fraction is read so whatever the column ("1,200" is
// 1200 pieces).
NumberText read_number(QStringView text, DecimalSign sign, bool whole);

// What the number texts of a column tell of its decimal sign.
struct DecimalEvidence
{
    int comma = 0;   // texts that read with a decimal comma only: "12,5", "1.250,5", "1.250.000"
    int point = 0;   // texts that read with a decimal point only: "12.5", "1,250.5"
    int either = 0;  // texts that read as two different numbers: "1,250", "1.250"
    QString example; // the first of those

    void add(QStringView text, bool whole);
    // The sign most of the texts that settle it settle; `lean` when as many settle each.
    DecimalSign sign(DecimalSign lean) const;
    // Whether texts read two ways and nothing else tells which.
    bool ambiguous() const { return either > 0 && comma == 0 && point == 0; }
};

// Whether two scans read as the same number.
bool same_number(const NumberText &a, const NumberText &b);

// The value of a finite number, rounded to the nearest double; too large a value gives an
// infinity, too small a one zero. 0 for an unreadable one.
double number_value(const NumberText &number);

// A finite number as a whole count: the integer digits read exactly (the fraction only
// truncates away), held to the 64-bit range; through the double when it has an exponent.
qint64 whole_value(const NumberText &number);
// A double truncated toward zero and held to the 64-bit range; 0 for NaN.
qint64 whole_value(double value);

// The text with Arabic-Indic and Eastern Arabic-Indic digits written as ASCII digits, so
// that dates written with them read as the same dates; other characters are kept.
QString latin_digits(QStringView text);
// Whether the text holds a digit latin_digits would change.
bool has_arabic_digits(QStringView text);
