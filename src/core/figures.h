#pragma once

#include <QString>

// Figures as the program writes them wherever it formats them itself: Western digits, a
// comma between thousands.

// Money with two decimals: 1234.5 -> '1,234.50', -3 -> '-3.00'.
QString money_text(double value);

// A whole number: 1234 -> '1,234', -1234 -> '-1,234'.
QString grouped(qint64 value);
