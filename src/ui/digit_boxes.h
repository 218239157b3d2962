#pragma once

#include <QDateEdit>

// A date box that takes dates written with Arabic-Indic or Eastern Arabic-Indic digits, as
// typed or pasted, and shows them with the digits the box itself uses.

// The text with Arabic digits as Western ones and the Arabic decimal and thousands signs as
// the locale's own.
QString western_input(const QString &text, const QLocale &locale);

class DigitDateEdit : public QDateEdit
{
public:
    using QDateEdit::QDateEdit;
    QValidator::State validate(QString &input, int &pos) const override;
};
