// How long a test waits for something that must happen; generous, since no test measures time.
#pragma once

#include "platform/system.h"

constexpr DWORD kPatience = 30000;
