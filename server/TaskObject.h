// COM objects and module records live in COM task memory rather than on the C++ heap: the
// allocation then fails the way the platform's allocator fails (null, never an exception), and
// tests can make it fail through the same service on every platform.
#pragma once

#include <new>
#include <utility>

#include "platform/system.h"

// A new T, or null when memory runs out or T's construction raises.
template <typename T, typename... Args>
T* NewTaskObject(Args&&... args) noexcept
{
    void* memory = CoTaskMemAlloc(sizeof(T));
    if (!memory) return nullptr;
    try {
        return new (memory) T(std::forward<Args>(args)...);
    } catch (...) {
        CoTaskMemFree(memory);
        return nullptr;
    }
}

template <typename T>
void DeleteTaskObject(T* object) noexcept
{
    if (!object) return;
    object->~T();
    CoTaskMemFree(object);
}
