#pragma once

#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QSpinBox>

// Input boxes that take numbers and dates written with Arabic-Indic or Eastern Arabic-Indic
// digits and the Arabic decimal and thousands signs, as typed or pasted, and show them with
// the digits the box itself uses.

// The text with Arabic digits as Western ones and the Arabic decimal and thousands signs as
// the locale's own.
QString western_input(const QString &text, const QLocale &locale);

class DigitSpinBox : public QSpinBox
{
public:
    using QSpinBox::QSpinBox;
    QValidator::State validate(QString &input, int &pos) const override;
};

class DigitDoubleSpinBox : public QDoubleSpinBox
{
public:
    using QDoubleSpinBox::QDoubleSpinBox;
    QValidator::State validate(QString &input, int &pos) const override;
};

class DigitDateEdit : public QDateEdit
{
public:
    using QDateEdit::QDateEdit;
    QValidator::State validate(QString &input, int &pos) const override;
};
