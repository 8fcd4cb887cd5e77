// The one door from the system's code to the operating system: the real Windows services on
// Windows, our POSIX layer elsewhere. Only platform code and the build may test for _WIN32.
#pragma once

#ifdef _WIN32
#include <windows.h>
#include <ole2.h>
#include <oleauto.h>
#include <olectl.h>
#define TARN_W(text) L##text
#else
#include "posix/types.h"
#include "posix/text.h"
#include "posix/process.h"
#include "posix/library.h"
#include "posix/kernel.h"
#include "posix/registry.h"
#include "posix/oleauto.h"
#include "posix/com.h"
#include "posix/typelib.h"
#include "posix/module.h"
#define TARN_W(text) u##text
#endif
