// Owns one reference on an interface pointer, so that no exit path forgets a Release.
#pragma once

#include "platform/system.h"

template <typename T>
using ComPtr = tarn::ComRef<T>;
