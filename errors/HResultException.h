// Raised where a helper cannot finish its work and has no result of its own to hand back
// (ReportErrorA's text conversion); the method guard's catch-all takes it.
#pragma once

#include "platform/system.h"

class CHResultException {
public:
    explicit CHResultException(HRESULT result) : m_result(result) {}
    HRESULT Result() const { return m_result; }

private:
    HRESULT m_result;
};
