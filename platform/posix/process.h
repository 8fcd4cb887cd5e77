// The process: its command line, the debugger, system message texts and local memory.
#pragma once

#include "types.h"
