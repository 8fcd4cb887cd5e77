// Reads and plants the thread's error object, so that tests see what a COM client would see.
#pragma once

#include <string>

#include "platform/owners.h"
#include "platform/system.h"

struct ThreadErrorObject {
    bool present = false;
    std::u16string description;
    std::u16string source;
    std::u16string helpFile;
    GUID guid = GUID_NULL;
    DWORD helpContext = 0;
};

inline std::u16string TextOf(const tarn::Bstr& text)
{
    return text.Get() ? std::u16string(text.Get(), SysStringLen(text.Get())) : std::u16string();
}

// Takes the thread's error object, as a client does after a failing call.
inline ThreadErrorObject TakeThreadErrorObject()
{
    ThreadErrorObject fields;
    tarn::ComRef<IErrorInfo> error;
    if (GetErrorInfo(0, error.Receive()) != S_OK || !error) return fields;
    fields.present = true;
    tarn::Bstr description, source, helpFile;
    error->GetDescription(description.Receive());
    error->GetSource(source.Receive());
    error->GetHelpFile(helpFile.Receive());
    error->GetGUID(&fields.guid);
    error->GetHelpContext(&fields.helpContext);
    fields.description = TextOf(description);
    fields.source = TextOf(source);
    fields.helpFile = TextOf(helpFile);
    return fields;
}

// A builder that carries only a description.
inline ICreateErrorInfo* NewErrorBuilder(const char16_t* description)
{
    ICreateErrorInfo* builder = nullptr;
    if (FAILED(CreateErrorInfo(&builder))) return nullptr;
    builder->SetDescription(const_cast<LPOLESTR>(description));
    return builder;
}

// Installs an error object whose description marks it, to show later that nothing replaced it.
inline void PlantThreadErrorObject(const char16_t* description)
{
    tarn::ComRef<ICreateErrorInfo> builder(NewErrorBuilder(description));
    tarn::ComRef<IErrorInfo> error;
    if (builder && SUCCEEDED(builder->QueryInterface(IID_IErrorInfo, error.ReceiveVoid())))
        SetErrorInfo(0, error.Get());
}
