// Owners for the references and strings that the type-library code hands around.
#pragma once

#include <utility>

#include "oleauto/oleauto.h"

namespace tarn::typelib {

// One reference on a COM object, released when the owner goes.
template <typename T>
class Ref {
public:
    Ref() = default;
    explicit Ref(T* adopted) : m_object(adopted) {}
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    Ref& operator=(Ref&& other) noexcept
    {
        if (this != &other) Reset(std::exchange(other.m_object, nullptr));
        return *this;
    }
    ~Ref() { Reset(); }

    void Reset(T* adopted = nullptr)
    {
        if (m_object) m_object->Release();
        m_object = adopted;
    }
    T* Get() const { return m_object; }
    T* operator->() const { return m_object; }
    T** Out()
    {
        Reset();
        return &m_object;
    }
    T* Detach() { return std::exchange(m_object, nullptr); }

private:
    T* m_object = nullptr;
};

// A BSTR, freed when the owner goes.
class Bstr {
public:
    Bstr() = default;
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    ~Bstr() { SysFreeString(m_text); }

    BSTR Get() const { return m_text; }
    BSTR* Out()
    {
        SysFreeString(m_text);
        m_text = nullptr;
        return &m_text;
    }
    BSTR Detach() { return std::exchange(m_text, nullptr); }

private:
    BSTR m_text = nullptr;
};

}  // namespace tarn::typelib
