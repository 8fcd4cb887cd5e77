// Type libraries: loading, registration and ITypeLib/ITypeInfo.
#pragma once

#include "types.h"
