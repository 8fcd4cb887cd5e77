// Error-reporting functions: each fills a thread error object and returns the HRESULT that the
// failing method hands its caller.
#pragma once

#include "platform/system.h"

// 0x800A0000 | (code & 0xFFFF); without a description no error object is made.
HRESULT ReportError(IDispatch* source, LPCOLESTR description, DWORD code, DWORD helpContext);
// The same with 8-bit text in the thread's code page; raises CHResultException when the
// text cannot be converted.
HRESULT ReportErrorA(IDispatch* source, LPCSTR description, DWORD code, DWORD helpContext);
// Describes a well-known HRESULT and returns 0x800AFFFA..0x800AFFFE; control errors and
// DISP_E_EXCEPTION pass through untouched.
HRESULT ReportHResult(HRESULT result);
// Describes a Win32 error code with the system's text and returns 0x800AFFFF.
HRESULT ReportWin32Error(DWORD code);

// Makes the builder's error object the thread's error object. The builder stays the caller's.
void InstallErrorInfo(ICreateErrorInfo* builder);
