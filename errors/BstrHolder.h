// Owns one BSTR and frees it with SysFreeString.
#pragma once

#include "platform/system.h"

class BstrHolder {
public:
    BstrHolder() = default;
    BstrHolder(const BstrHolder&) = delete;
    BstrHolder& operator=(const BstrHolder&) = delete;
    ~BstrHolder() { Reset(); }

    BSTR Get() const { return m_text; }
    explicit operator bool() const { return m_text != nullptr; }
    BSTR* Receive()
    {
        Reset();
        return &m_text;
    }
    void Reset()
    {
        SysFreeString(m_text);
        m_text = nullptr;
    }

private:
    BSTR m_text = nullptr;
};
