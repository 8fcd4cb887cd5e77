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
#include "posix/base/types.h"
#include "posix/text/text.h"
#include "posix/process/process.h"
#include "posix/module/library.h"
#include "posix/kernel/kernel.h"
#include "posix/registry/registry.h"
#include "posix/oleauto/oleauto.h"
#include "posix/com/com.h"
#include "posix/typelib/typelib.h"
#include "posix/module/module.h"
#define TARN_W(text) u##text
#endif

// The owners of those resources, the same on both platforms.
#include "owners.h"
