// Reading a property by name through IDispatch, the way a script client does.
#pragma once

#include "platform/system.h"

// Owns a VARIANT and clears it.
class VariantHolder {
public:
    VariantHolder() { VariantInit(&m_value); }
    VariantHolder(const VariantHolder&) = delete;
    VariantHolder& operator=(const VariantHolder&) = delete;
    ~VariantHolder() { VariantClear(&m_value); }
    VARIANT* Get() { return &m_value; }
    const VARIANT* operator->() const { return &m_value; }

private:
    VARIANT m_value;
};

// Owns the texts of an exception record that a failing Invoke filled in.
class ExceptionRecord {
public:
    ExceptionRecord() = default;
    ExceptionRecord(const ExceptionRecord&) = delete;
    ExceptionRecord& operator=(const ExceptionRecord&) = delete;
    ~ExceptionRecord();
    EXCEPINFO* Get() { return &m_record; }
    // Fills in the texts that the callee left for later, if it did.
    const EXCEPINFO& Filled();

private:
    EXCEPINFO m_record{};
};

// GetIDsOfNames for `name`, then a property-get Invoke; a DISP_E_EXCEPTION leaves its details in
// `exception`.
HRESULT GetProperty(IDispatch* object, const OLECHAR* name, VARIANT* value, ExceptionRecord* exception);
