// Doubling single quotes, so that a path survives inside a quoted script token.
#pragma once

#include <cstddef>

#include "platform/system.h"

// Copies `source` into `destination` (capacity in units, terminator included) with every
// single quote doubled. A quote whose second copy would not fit is written once; the
// destination is always terminated when the capacity is not 0.
void EscapeSingleQuotes(LPOLESTR destination, size_t capacity, LPCOLESTR source);
