#pragma once

// The core's data types and rules in one include: the error type, the drug record and
// table, cells and the raw table, normalize, the text helpers, the clock and the stock
// classes. New code includes the header it needs.

#include "core/base/clock.h"
#include "core/base/error.h"
#include "core/stock/drug.h"
#include "core/stock/normalize.h"
#include "core/stock/stock.h"
#include "core/text/cells.h"
#include "core/text/text.h"
