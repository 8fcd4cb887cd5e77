// The owners of the Windows resources that both builds hold: interface references, BSTRs,
// VARIANTs, task memory, registry keys and kernel handles, and the guards for paired calls.
// It is written against the Windows names only, so the system's code and the POSIX layer
// share it; it needs no more of the platform than the declarations it names.
#pragma once

#include "unique.h"

#ifdef _WIN32
#include <windows.h>
#include <ole2.h>
#include <oleauto.h>
#else
#include "base/types.h"
#include "kernel/kernel.h"
#include "oleauto/oleauto.h"
#include "registry/registry.h"
#endif

namespace tarn {

struct BstrTraits {
    using Handle = BSTR;
    static Handle Empty() { return nullptr; }
    static void Close(Handle text) { SysFreeString(text); }
};
using Bstr = Unique<BstrTraits>;

struct VariantTraits {
    using Handle = VARIANT;
    static Handle Empty()
    {
        VARIANT empty;
        VariantInit(&empty);
        return empty;
    }
    static bool IsEmpty(const Handle& value) { return value.vt == VT_EMPTY; }
    static void Close(Handle value) { VariantClear(&value); }
};
using Variant = Unique<VariantTraits>;

template <typename T>
struct TaskMemoryTraits {
    using Handle = T*;
    static Handle Empty() { return nullptr; }
    static void Close(Handle block) { CoTaskMemFree(block); }
};
template <typename T = void>
using TaskMemory = Unique<TaskMemoryTraits<T>>;

struct KeyTraits {
    using Handle = HKEY;
    static Handle Empty() { return nullptr; }
    static void Close(Handle key) { RegCloseKey(key); }
};
using Key = Unique<KeyTraits>;

struct KernelHandleTraits {
    using Handle = HANDLE;
    static Handle Empty() { return nullptr; }
    static void Close(Handle handle) { CloseHandle(handle); }
};
using KernelHandle = Unique<KernelHandleTraits>;

// Holds the critical section for the rest of the scope.
[[nodiscard]] inline auto EnterSection(CRITICAL_SECTION& section)
{
    EnterCriticalSection(&section);
    return ScopeGuard([&section] { LeaveCriticalSection(&section); });
}

// Keeps the calling thread's error object through calls that may set their own, and gives
// it back to the thread when the scope ends.
class [[nodiscard]] ErrorInfoKeeper {
public:
    ErrorInfoKeeper() { GetErrorInfo(0, saved_.Receive()); }
    ErrorInfoKeeper(const ErrorInfoKeeper&) = delete;
    ErrorInfoKeeper& operator=(const ErrorInfoKeeper&) = delete;
    ~ErrorInfoKeeper() { SetErrorInfo(0, saved_.Get()); }

private:
    ComRef<IErrorInfo> saved_;
};

}  // namespace tarn
