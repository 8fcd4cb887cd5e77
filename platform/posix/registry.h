// The registry functions over the persistent store.
#pragma once

#include "types.h"
