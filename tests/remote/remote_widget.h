// A widget of another process, made by the class object that its endpoint hands out.
#pragma once

#include <string>

#include "platform/posix/com/remote/activator.h"
#include "platform/system.h"
#include "tests/com/widget.h"

inline HRESULT RemoteWidget(const std::string& endpoint, ITestWidget** widget)
{
    *widget = nullptr;
    IClassFactory* factory = nullptr;
    HRESULT hr = tarn::com::remote::GetRemoteClassObject(endpoint, CLSID_TestWidget, IID_IClassFactory,
                                                        reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    hr = factory->CreateInstance(nullptr, IID_ITestWidget, reinterpret_cast<void**>(widget));
    factory->Release();
    return hr;
}
