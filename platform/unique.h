// The one owner template that every resource of both builds is held by: a handle and the way
// to close it, so that no exit path forgets a close, and a scope guard for paired calls.
// Plain C++ with no platform names, so that both builds and both layers can include it.
#pragma once

#include <type_traits>
#include <utility>

namespace tarn {

// Traits give the handle type, the value that holds nothing and the close:
//   struct Traits { using Handle = ...; static Handle Empty(); static void Close(Handle); };
// A handle that cannot be compared with == says whether it holds something by IsEmpty.
template <typename Traits>
class Unique {
public:
    using Handle = typename Traits::Handle;
    using View = std::conditional_t<std::is_scalar_v<Handle>, Handle, const Handle&>;

    Unique() = default;
    explicit Unique(Handle adopted) : handle_(std::move(adopted)) {}
    Unique(const Unique&) = delete;
    Unique& operator=(const Unique&) = delete;
    Unique(Unique&& other) noexcept : handle_(other.Detach()) {}
    Unique& operator=(Unique&& other) noexcept
    {
        if (this != &other) Reset(other.Detach());
        return *this;
    }
    ~Unique() { Reset(); }

    View Get() const { return handle_; }
    explicit operator bool() const { return !IsEmpty(handle_); }
    Handle operator->() const
        requires std::is_pointer_v<Handle>
    {
        return handle_;
    }

    // The slot for an out-parameter; whatever was held is closed first.
    Handle* Receive()
    {
        Reset();
        return &handle_;
    }
    void** ReceiveVoid()
        requires std::is_pointer_v<Handle>
    {
        return reinterpret_cast<void**>(Receive());
    }

    Handle Detach() { return std::exchange(handle_, Traits::Empty()); }
    void Reset(Handle adopted = Traits::Empty())
    {
        Handle old = std::exchange(handle_, std::move(adopted));
        if (!IsEmpty(old)) Traits::Close(old);
    }

private:
    static bool IsEmpty(const Handle& handle)
    {
        if constexpr (requires { Traits::IsEmpty(handle); })
            return Traits::IsEmpty(handle);
        else
            return handle == Traits::Empty();
    }

    Handle handle_ = Traits::Empty();
};

// Runs the second call of a pair when the scope ends, on every path out of it.
template <typename Undo>
class [[nodiscard]] ScopeGuard {
public:
    explicit ScopeGuard(Undo undo) : undo_(std::move(undo)) {}
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;
    ~ScopeGuard()
    {
        if (armed_) undo_();
    }
    // For the path that hands the resource on instead of undoing.
    void Dismiss() { armed_ = false; }

private:
    Undo undo_;
    bool armed_ = true;
};

// One reference on any object with a Release, so that no interface needs its own traits.
template <typename T>
struct ReleaseTraits {
    using Handle = T*;
    static Handle Empty() { return nullptr; }
    static void Close(Handle object) { object->Release(); }
};

template <typename T>
using ComRef = Unique<ReleaseTraits<T>>;

}  // namespace tarn
