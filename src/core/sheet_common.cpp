#include "core/sheet_reader.h"
