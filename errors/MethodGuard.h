// Runs an interface method's body and turns any exception that leaves it into the method's
// result, so that no exception crosses a COM interface. The body receives the result variable
// (S_OK at its start) and may set it.
#pragma once

#include "errors/ComError.h"
#include "errors/ReportError.h"
#include "platform/owners.h"
#include "platform/system.h"

template <typename Body>
HRESULT GuardMethod(Body&& body) noexcept
{
    HRESULT result = S_OK;
    try {
        body(result);
    } catch (CComError) {
        result = DISP_E_EXCEPTION;
    } catch (HRESULT raised) {
        result = ReportHResult(raised);
    } catch (DWORD win32Code) {
        result = ReportWin32Error(win32Code);
    } catch (ICreateErrorInfo* prepared) {
        // The body hands over its reference with the throw; the result stays as it set it.
        tarn::ComRef<ICreateErrorInfo> owned(prepared);
        if (owned) InstallErrorInfo(owned.Get());
    } catch (...) {
        result = E_UNEXPECTED;
    }
    return result;
}
