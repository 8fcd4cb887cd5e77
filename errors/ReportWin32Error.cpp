/*
 * Looks up the system's text for a Win32 code, widens it and installs it as the thread's error
 * description. Missing or unconvertible text still yields an error object, with an empty
 * description; without a builder, the creation failure is returned instead.
 */
#include "errors/ReportError.h"

#include <memory>
#include <new>

#include "errors/ControlError.h"
#include "platform/owners.h"

namespace {

// The text that FormatMessageA allocates for us, freed with LocalFree.
class SystemText {
public:
    SystemText() = default;
    // A copy would free the same buffer twice.
    SystemText(const SystemText&) = delete;
    SystemText& operator=(const SystemText&) = delete;
    ~SystemText()
    {
        if (m_text) LocalFree(m_text);
    }
    LPSTR* Receive() { return &m_text; }
    LPCSTR Get() const { return m_text; }

private:
    LPSTR m_text = nullptr;
};

}  // namespace

HRESULT ReportWin32Error(DWORD code)
{
    tarn::ComRef<ICreateErrorInfo> builder;
    HRESULT hr = CreateErrorInfo(builder.Receive());
    if (FAILED(hr)) return hr;
    if (!builder) return E_UNEXPECTED;

    SystemText text;
    // With ALLOCATE_BUFFER the buffer argument is really the address of a pointer, hence the cast;
    // on failure the pointer stays null.
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, code,
                   kUserDefaultLanguage, reinterpret_cast<LPSTR>(text.Receive()), 0, nullptr);

    // The text is taken as the system gives it, line break included; no text, no words.
    static const WCHAR kEmpty[] = {0};
    std::unique_ptr<WCHAR[]> wide;
    if (text.Get()) {
        const int units = MultiByteToWideChar(CP_ACP, 0, text.Get(), -1, nullptr, 0);
        if (units > 0) wide.reset(new (std::nothrow) WCHAR[units]);
        // A failed conversion drops the buffer, so its unfinished contents are never read.
        if (wide && MultiByteToWideChar(CP_ACP, 0, text.Get(), -1, wide.get(), units) <= 0) wide.reset();
    }
    builder->SetDescription(const_cast<LPOLESTR>(wide ? wide.get() : kEmpty));
    InstallErrorInfo(builder.Get());
    return ControlError(0xFFFF);
}
