#pragma once

#include "core/stock/data.h"

#include <QString>
#include <QStringView>

// The limits every drug keeps, whoever enters it: the drug dialog and the import ask the same
// questions. Each check gives the reason in Arabic when a value cannot be kept, and empty text
// when it can.

// The most a text field holds: what one cell of a workbook can hold, so that every stored
// drug can also be exported.
inline constexpr qsizetype MAX_TEXT_LENGTH = 32767;
// Quantities beyond this either way are taken for a mistake (a code read as a quantity).
inline constexpr qint64 MAX_QTY = 10'000'000;
// Costs and prices beyond this either way, or not finite, are taken for a mistake.
inline constexpr double MAX_MONEY = 1e9;

// A name or batch number: no NUL or other control character (tab and line breaks included:
// the table shows one line), at most MAX_TEXT_LENGTH characters. The name must not be empty.
QString name_problem(QStringView name);
QString batch_problem(QStringView batch);
QString qty_problem(qint64 qty);
QString money_problem(double value);

// The problems of a record, field by field in KEYS order, each named once; empty text when
// it has none.
QString record_problem(const DrugRecord &record);
