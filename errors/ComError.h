// Our stand-in for the COM support library's error class: a method body raises it to make the
// method fail with DISP_E_EXCEPTION, without an error object.
#pragma once

#include "platform/system.h"

class CComError {
public:
    explicit CComError(HRESULT result) : m_result(result) {}
    HRESULT Error() const { return m_result; }

private:
    HRESULT m_result;
};
