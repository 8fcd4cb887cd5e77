// Loaded modules and their exported functions (GetModuleHandleA, GetProcAddress).
#pragma once

#include "types.h"
