// The executable's own file: its path and its embedded resources.
#pragma once

#include "types.h"
