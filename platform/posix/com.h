// The COM runtime: apartments, class objects, activation and calls between threads.
#pragma once

#include "types.h"
