// Owns one BSTR and frees it with SysFreeString.
#pragma once

#include "platform/system.h"

using BstrHolder = tarn::Bstr;
