#include "errors/ReportError.h"

#include "errors/ControlError.h"
#include "platform/owners.h"

namespace {

struct HResultMessage {
    HRESULT result;
    LPCOLESTR text;
};

// The row number picks the returned code, so the order is part of the contract.
const HResultMessage kMessages[] = {
    {E_UNEXPECTED, TARN_W("Unexpected result")},
    {E_OUTOFMEMORY, TARN_W("Out of Memory")},
    {E_INVALIDARG, TARN_W("Invalid argument")},
    {E_NOTIMPL, TARN_W("Not implemented")},
    {E_NOINTERFACE, TARN_W("Interface not supported")},
    {0, TARN_W("")},
};

// Unknown results (and S_OK, which the end row does not match) take row 0.
int RowOf(HRESULT result)
{
    for (int row = 0; kMessages[row].result != 0; ++row)
        if (kMessages[row].result == result) return row;
    return 0;
}

}  // namespace

HRESULT ReportHResult(HRESULT result)
{
    if (result == DISP_E_EXCEPTION || HRESULT_FACILITY(result) == FACILITY_CONTROL) return result;
    tarn::ComRef<ICreateErrorInfo> builder;
    if (FAILED(CreateErrorInfo(builder.Receive())) || !builder) return result;

    const int row = RowOf(result);
    builder->SetDescription(const_cast<LPOLESTR>(kMessages[row].text));
    InstallErrorInfo(builder.Get());
    return ControlError(0xFFFE - row);
}
