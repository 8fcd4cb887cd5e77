// Code pages and the 8-bit/UTF-16 text services.
#pragma once

#include "types.h"
