// ILaunch as C++ sees it: the slots of the interface in the type library, in the same order
// (IDispatch's seven, then the Launcher getter and setter).
#pragma once

#include "platform/system.h"

struct ILaunch : public IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get_Launcher(IUnknown** pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Launcher(IUnknown* newVal) = 0;
};
