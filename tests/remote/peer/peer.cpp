// Another process for the tests of calls between processes. It prints one line when it is
// ready and then answers lines on its standard input from a thread of its own, while its
// main thread (a single-threaded apartment) serves calls in its message loop:
//   serve             publishes the class objects of the widget, the caller and the echo; prints "endpoint <path>"
//   put <endpoint>    stores a widget of its own into the widget at <endpoint>; prints "put <own endpoint>"
//   lock <endpoint>   takes LockServer(TRUE) and a widget there and holds them; prints "locked"
//   launch-put        stores a widget of its own into the server's Launcher; prints "put <own endpoint>"
//   launch-put-aside  the same from a second single-threaded apartment, the main thread's
//                     apartment taking the connections
//   launch-hold       holds a Launch object of the server (activated on demand); prints "holding"
//   launch-calls      activates Launch, calls get_Launcher and put_Launcher(nothing); prints
//                     "called <get's HRESULT> <put's HRESULT>" in hexadecimal
// Input lines: "locks" answers "locks <n>" (LockServer and outside widget references here);
// "quit" or the end of input ends it.
#include <unistd.h>

#include <atomic>
#include <future>
#include <cstring>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "launch/ILaunch.h"
#include "launch/Identifiers.h"
#include "platform/posix/com/remote/activator.h"
#include "platform/posix/com/remote/connection.h"
#include "platform/posix/com/remote/endpoint.h"
#include "platform/system.h"
#include "tests/com/widget.h"
#include "tests/remote/peer_caller.h"
#include "tests/remote/remote_widget.h"
#include "tests/support/class_factory.h"

namespace {

std::atomic<LONG> g_locks{0};

// put_Item calls the object it is given before it returns: a call back into the caller's
// apartment while the caller waits for the reply.
class Caller final : public ITestWidget {
public:
    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (riid != IID_IUnknown && riid != IID_IDispatch && riid != IID_ITestWidget) return E_NOINTERFACE;
        *object = static_cast<ITestWidget*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++m_references; }
    ULONG Release() override
    {
        ULONG left = --m_references;
        if (left == 0) delete this;
        return left;
    }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
    HRESULT get_Item(IUnknown**) override { return E_NOTIMPL; }
    HRESULT put_Item(IUnknown* value) override
    {
        if (!value) return E_POINTER;
        ITestWidget* widget = nullptr;
        HRESULT hr = value->QueryInterface(IID_ITestWidget, reinterpret_cast<void**>(&widget));
        if (FAILED(hr)) return hr;
        DWORD thread = 0;
        hr = widget->get_CallThread(&thread);
        widget->Release();
        return hr;
    }
    HRESULT get_CallThread(DWORD* id) override
    {
        if (!id) return E_POINTER;
        *id = GetCurrentThreadId();
        return S_OK;
    }

private:
    std::atomic<ULONG> m_references{1};
};

// A late-bound object only: Echo hands back its argument's value; WriteBack changes what each
// by-reference argument holds: a number grows by one, a text gets "!" added, an object becomes
// this one, an array gets one more element (its count), a VARIANT becomes the text "written",
// a DECIMAL changes sign.
class Echo final : public IDispatch {
public:
    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (riid != IID_IUnknown && riid != IID_IDispatch) return E_NOINTERFACE;
        *object = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++m_references; }
    ULONG Release() override
    {
        ULONG left = --m_references;
        if (left == 0) delete this;
        return left;
    }
    HRESULT GetTypeInfoCount(UINT* count) override
    {
        if (!count) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return DISP_E_BADINDEX; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    HRESULT Invoke(DISPID member, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                   UINT* argumentError) override
    {
        if (!params) return E_INVALIDARG;
        if (member == kEchoEcho) {
            if (params->cArgs != 1) return DISP_E_BADPARAMCOUNT;
            return result ? VariantCopyInd(result, &params->rgvarg[0]) : S_OK;
        }
        if (member != kEchoWriteBack) return DISP_E_MEMBERNOTFOUND;
        LONG written = 0;
        for (UINT i = 0; i < params->cArgs; ++i) {
            HRESULT hr = WriteBack(params->rgvarg[i]);
            if (FAILED(hr)) {
                if (argumentError) *argumentError = i;
                return hr;
            }
            if (hr == S_OK) ++written;
        }
        if (result) {
            VariantInit(result);
            result->vt = VT_I4;
            result->lVal = written;
        }
        return S_OK;
    }

private:
    HRESULT WriteBack(VARIANT& argument)
    {
        if (!(argument.vt & VT_BYREF)) return S_FALSE;
        VARTYPE base = argument.vt & ~VT_BYREF;
        if (base == (VT_ARRAY | VT_I4)) {
            SAFEARRAY* old = *argument.pparray;
            LONG lower = 0, upper = -1;
            if (old && (FAILED(SafeArrayGetLBound(old, 1, &lower)) || FAILED(SafeArrayGetUBound(old, 1, &upper))))
                return E_INVALIDARG;
            ULONG count = (ULONG)(upper - lower + 1);
            SAFEARRAY* grown = SafeArrayCreateVector(VT_I4, lower, count + 1);
            if (!grown) return E_OUTOFMEMORY;
            if (count) std::memcpy(grown->pvData, old->pvData, count * sizeof(LONG));
            static_cast<LONG*>(grown->pvData)[count] = (LONG)count;
            SafeArrayDestroy(old);
            *argument.pparray = grown;
            return S_OK;
        }
        switch (base) {
        case VT_I4: ++*argument.plVal; return S_OK;
        case VT_BSTR: {
            std::u16string text(*argument.pbstrVal ? *argument.pbstrVal : u"", SysStringLen(*argument.pbstrVal));
            text += u"!";
            BSTR grown = SysAllocStringLen(text.data(), (UINT)text.size());
            if (!grown) return E_OUTOFMEMORY;
            SysFreeString(*argument.pbstrVal);
            *argument.pbstrVal = grown;
            return S_OK;
        }
        case VT_UNKNOWN: case VT_DISPATCH:
            // The caller's object goes, as OLE Automation lets a callee replace it.
            if (*argument.ppunkVal) (*argument.ppunkVal)->Release();
            AddRef();
            *argument.ppdispVal = this;
            return S_OK;
        case VT_VARIANT: {
            VariantClear(argument.pvarVal);
            argument.pvarVal->vt = VT_BSTR;
            argument.pvarVal->bstrVal = SysAllocString(u"written");
            return argument.pvarVal->bstrVal ? S_OK : E_OUTOFMEMORY;
        }
        case VT_DECIMAL: argument.pdecVal->sign ^= DECIMAL_NEG; return S_OK;
        default: return DISP_E_BADVARTYPE;
        }
    }

    std::atomic<ULONG> m_references{1};
};

void Say(const std::string& line)
{
    std::cout << line << std::endl;
}

void Listen(DWORD mainThread)
{
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "locks") Say("locks " + std::to_string(g_locks.load()));
        if (line == "quit") break;
    }
    PostThreadMessageA(mainThread, WM_QUIT, 0, 0);
}

int Fail(const char* step, HRESULT hr)
{
    Say(std::string("failed ") + step + " " + std::to_string((uint32_t)hr));
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return 2;
    std::string mode = argv[1];
    CoInitialize(nullptr);
    RegisterWidgetMarshaler();
    DWORD cookie = 0, callerCookie = 0, echoCookie = 0;
    IClassFactory* local = MakeWidgetFactory(&g_locks);
    ITestWidget* held = nullptr;
    ILaunch* launch = nullptr;
    IClassFactory* lockedFactory = nullptr;
    HRESULT hr;
    if (mode == "serve") {
        if (FAILED(hr = CoRegisterClassObject(CLSID_TestWidget, local, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie)))
            return Fail("register", hr);
        auto* callers = new NewEachTime<Caller>;
        hr = CoRegisterClassObject(CLSID_TestCaller, callers, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &callerCookie);
        callers->Release();
        if (FAILED(hr)) return Fail("register", hr);
        auto* echoes = new NewEachTime<Echo>;
        hr = CoRegisterClassObject(CLSID_TestEcho, echoes, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &echoCookie);
        echoes->Release();
        if (FAILED(hr)) return Fail("register", hr);
        std::string path;
        if (FAILED(hr = tarn::com::remote::LocalEndpoint(&path))) return Fail("endpoint", hr);
        Say("endpoint " + path);
    } else if (mode == "put" && argc > 2) {
        if (FAILED(hr = RemoteWidget(argv[2], &held))) return Fail("widget", hr);
        ITestWidget* own = nullptr;
        if (FAILED(hr = local->CreateInstance(nullptr, IID_ITestWidget, reinterpret_cast<void**>(&own))))
            return Fail("own", hr);
        hr = held->put_Item(own);
        own->Release();
        if (FAILED(hr)) return Fail("put", hr);
        std::string path;
        tarn::com::remote::LocalEndpoint(&path);
        Say("put " + path);
    } else if (mode == "lock" && argc > 2) {
        if (FAILED(hr = tarn::com::remote::GetRemoteClassObject(argv[2], CLSID_TestWidget, IID_IClassFactory,
                                                               reinterpret_cast<void**>(&lockedFactory))))
            return Fail("factory", hr);
        if (FAILED(hr = lockedFactory->LockServer(TRUE))) return Fail("lock", hr);
        if (FAILED(hr = RemoteWidget(argv[2], &held))) return Fail("widget", hr);
        Say("locked");
    } else if (mode == "launch-calls") {
        if (FAILED(hr = CoCreateInstance(CLSID_Launch, nullptr, CLSCTX_LOCAL_SERVER, IID_ILaunch,
                                         reinterpret_cast<void**>(&launch))))
            return Fail("launch", hr);
        IUnknown* got = nullptr;
        const HRESULT get = launch->get_Launcher(&got);
        if (got) got->Release();
        const HRESULT put = launch->put_Launcher(nullptr);
        char line[64];
        std::snprintf(line, sizeof line, "called %x %x", (unsigned)get, (unsigned)put);
        Say(line);
    } else if (mode == "launch-put-aside") {
        std::string path;
        if (FAILED(hr = tarn::com::remote::LocalEndpoint(&path))) return Fail("endpoint", hr);
        std::promise<HRESULT> put;
        std::thread([local, &put] {
            CoInitialize(nullptr);
            ILaunch* aside = nullptr;
            ITestWidget* own = nullptr;
            HRESULT result = CoCreateInstance(CLSID_Launch, nullptr, CLSCTX_LOCAL_SERVER, IID_ILaunch,
                                              reinterpret_cast<void**>(&aside));
            if (SUCCEEDED(result))
                result = local->CreateInstance(nullptr, IID_ITestWidget, reinterpret_cast<void**>(&own));
            if (SUCCEEDED(result)) result = aside->put_Launcher(own);
            if (own) own->Release();
            put.set_value(result);
            MSG message;
            while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
        }).detach();
        if (FAILED(hr = put.get_future().get())) return Fail("put", hr);
        Say("put " + path);
    } else if (mode == "launch-put" || mode == "launch-hold") {
        if (FAILED(hr = CoCreateInstance(CLSID_Launch, nullptr, CLSCTX_LOCAL_SERVER, IID_ILaunch,
                                         reinterpret_cast<void**>(&launch))))
            return Fail("launch", hr);
        if (mode == "launch-hold") {
            Say("holding");
        } else {
            ITestWidget* own = nullptr;
            if (FAILED(hr = local->CreateInstance(nullptr, IID_ITestWidget, reinterpret_cast<void**>(&own))))
                return Fail("own", hr);
            hr = launch->put_Launcher(own);
            own->Release();
            if (FAILED(hr)) return Fail("put", hr);
            std::string path;
            tarn::com::remote::LocalEndpoint(&path);
            Say("put " + path);
        }
    } else {
        return 2;
    }
    std::thread(Listen, GetCurrentThreadId()).detach();
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
    if (held) held->Release();
    if (launch) launch->Release();
    if (lockedFactory) {
        lockedFactory->LockServer(FALSE);
        lockedFactory->Release();
    }
    if (cookie) CoRevokeClassObject(cookie);
    if (callerCookie) CoRevokeClassObject(callerCookie);
    if (echoCookie) CoRevokeClassObject(echoCookie);
    local->Release();
    CoUninitialize();
    // The listening thread may still be reading; the process ends here either way.
    std::fflush(stdout);
    _exit(0);
}
