// OLE Automation: BSTR, VARIANT, error objects and number conversion.
#pragma once

#include "types.h"
