// The note that `tarnctl share` lends to other processes through the server's Launcher property.
#pragma once

#include <string>

#include "platform/system.h"

// INote of Note.idl, as C++ sees it: IDispatch's seven slots, then the two getters.
struct INote : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get_Text(BSTR* text) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Owner(LONG* owner) = 0;
};
extern const IID IID_INote;

// A note holding `text`, owned by this process, with one reference for the caller. Its IDispatch
// is served from the type library in this executable's own resources.
HRESULT CreateNote(const std::string& text, INote** note);
