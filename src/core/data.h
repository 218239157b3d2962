#pragma once

// The core's data types and rules in one include: the error type, the drug record and
// table, cells and the raw table, normalize, the text helpers, the clock and the stock
// classes. New code includes the header it needs.

#include "core/cells.h"
#include "core/clock.h"
#include "core/drug.h"
#include "core/error.h"
#include "core/normalize.h"
#include "core/stock.h"
#include "core/text.h"
