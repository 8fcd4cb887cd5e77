#include <cstring>
#include <exception>

#include "com/apartment.h"
#include "com/class_table.h"
#include "com/remote/activator.h"
#include "com/remote/connection.h"
#include "com/remote/proxy_manager.h"
#include "kernel/thread_queue.h"

namespace tarn::com {
namespace {

// The error object the callee left, as bytes for the caller.
void CaptureError(std::vector<uint8_t>* bytes)
{
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) != S_OK || !info) return;
    GUID guid = GUID_NULL;
    BSTR source = nullptr, description = nullptr, helpFile = nullptr;
    DWORD context = 0;
    info->GetGUID(&guid);
    info->GetSource(&source);
    info->GetDescription(&description);
    info->GetHelpFile(&helpFile);
    info->GetHelpContext(&context);
    info->Release();
    CallWriter out(bytes, Side::Callee, kFreeThreaded);
    out.Guid(guid);
    out.Bstr(source);
    out.Bstr(description);
    out.Bstr(helpFile);
    out.U32(context);
    SysFreeString(source);
    SysFreeString(description);
    SysFreeString(helpFile);
}

// The activator hands out a registered class object of this apartment.
HRESULT Activate(CallReader& in, CallWriter& out)
{
    uint32_t cookie = 0;
    IID iid;
    HRESULT hr;
    if (FAILED(hr = in.U32(&cookie)) || FAILED(hr = in.Guid(&iid))) return hr;
    IUnknown* object = nullptr;
    hr = GetRegisteredClassObject(cookie, iid, reinterpret_cast<void**>(&object));
    if (FAILED(hr)) return hr;
    hr = out.Interface(object, iid);
    object->Release();
    return hr;
}

// Counts that another process asks for are also its connection's, to be released with it.
HRESULT Control(Apartment& apartment, uint64_t object, uint32_t method, CallReader& in, remote::Connection* from)
{
    if (method == kRemoteQueryInterface) {
        IID iid;
        HRESULT hr = in.Guid(&iid);
        if (FAILED(hr)) return hr;
        IUnknown* found = nullptr;
        hr = apartment.stubs.Find(object, iid, reinterpret_cast<void**>(&found));
        if (found) found->Release();
        return hr;
    }
    uint32_t count = 0;
    HRESULT hr = in.U32(&count);
    if (FAILED(hr)) return hr;
    if (method == kRemoteAddRef) {
        // A count that would overflow the stub's or the peer's changes neither.
        if (FAILED(hr = apartment.stubs.AddReferences(object, count))) return hr;
        if (from && FAILED(hr = from->Credit(apartment.id, object, count)))
            apartment.stubs.ReleaseReferences(object, count);
        return hr;
    }
    if (method == kRemoteRelease) {
        // A peer gives back only what it was counted for.
        if (from) count = from->Debit(apartment.id, object, count);
        if (!count) return S_OK;
        // A holder that passed the object on asks for the new holder's count before the one in
        // between lets go: what has arrived is taken in, and its requests queued, before the
        // object's last count goes.
        auto home = apartment.threadId == GetCurrentThreadId() ? FindApartment(apartment.id) : nullptr;
        if (from && home && apartment.stubs.WouldEnd(object, count)) {
            remote::ReleaseAfterArrivals(home, [home, object, count](bool run) {
                if (run) home->stubs.ReleaseReferences(object, count);
            });
            return S_OK;
        }
        apartment.stubs.ReleaseReferences(object, count);
        return S_OK;
    }
    return RPC_E_INVALID_DATA;
}

HRESULT Invoke(Apartment& apartment, const Request& request, CallReader& in, CallWriter& out)
{
    if (request.object == 0) return request.from ? remote::ActivateLocalServer(request.method, in, out) : Activate(in, out);
    if (request.iid == IID_IRemoteControl)
        return Control(apartment, request.object, request.method, in, request.from.get());
    InterfaceMarshaler marshaler;
    if (!FindInterfaceMarshaler(request.iid, &marshaler) || !marshaler.invoke) return E_NOINTERFACE;
    IUnknown* target = nullptr;
    HRESULT hr = apartment.stubs.Find(request.object, request.iid, reinterpret_cast<void**>(&target));
    if (FAILED(hr)) return hr;
    // Another process's locks are its connection's, undone when it goes; it may only give back
    // its own: an unlock it does not hold would end the server under everyone else.
    bool lockCall = request.from && request.iid == IID_IClassFactory && request.method == 4 &&
                    request.arguments.size() >= sizeof(uint32_t);
    // Only a class factory's stub is one; any other target is some other interface.
    IClassFactory* factory = lockCall ? static_cast<IClassFactory*>(target) : nullptr;
    uint32_t lock = 0;
    if (lockCall) std::memcpy(&lock, request.arguments.data(), sizeof lock);
    IClassFactory* unlocked = nullptr;
    if (lockCall && !lock && !request.from->TakeLock(apartment.id, factory, &unlocked)) {
        target->Release();
        return E_UNEXPECTED;
    }
    try {
        hr = marshaler.invoke(target, request.method, in, out);
    } catch (...) {
        // An exception never crosses an interface; the caller learns that the callee failed.
        hr = RPC_E_SERVERFAULT;
    }
    if (lockCall && lock && SUCCEEDED(hr) && !request.from->NoteLock(apartment.id, factory)) {
        // Gone while the call ran: its lock goes with it.
        factory->LockServer(FALSE);
    }
    if (unlocked) unlocked->Release();
    target->Release();
    return hr;
}

// Calls into free-threaded objects run on the caller's own thread.
class DirectChannel : public Channel {
public:
    HRESULT Deliver(const Request& request, Reply* reply) override { return Dispatch(request, reply); }
};

// Calls into a single-threaded apartment run inside its thread's DispatchMessageA.
class ThreadChannel : public Channel {
public:
    explicit ThreadChannel(std::shared_ptr<Apartment> apartment) : apartment_(std::move(apartment)) {}

    HRESULT Deliver(const Request& request, Reply* reply) override
    {
        if (GetCurrentThreadId() == apartment_->threadId) return Dispatch(request, reply);
        struct Pending {
            Request request;
            Reply reply;
            HRESULT delivered = RPC_E_DISCONNECTED;
            tarn::kernel::ReplyWait wait;
        };
        auto pending = std::make_shared<Pending>();
        pending->request = request;
        {
            std::lock_guard<tarn::RankedMutex> guard(apartment_->postLock);
            if (apartment_->closed) return RPC_E_DISCONNECTED;
            bool posted = tarn::kernel::PostTask(apartment_->threadId, [pending](bool run) {
                if (run) pending->delivered = Dispatch(pending->request, &pending->reply);
                pending->wait.Signal();
            });
            if (!posted) return RPC_E_DISCONNECTED;
        }
        pending->wait.Wait();
        *reply = std::move(pending->reply);
        return pending->delivered;
    }

private:
    std::shared_ptr<Apartment> apartment_;
};

class ClosedChannel : public Channel {
public:
    HRESULT Deliver(const Request&, Reply*) override { return RPC_E_DISCONNECTED; }
};

}  // namespace

std::shared_ptr<Channel> ChannelTo(uint32_t apartment)
{
    if (apartment == kFreeThreaded) {
        static auto* direct = new std::shared_ptr<Channel>(std::make_shared<DirectChannel>());
        return *direct;
    }
    auto found = FindApartment(apartment);
    if (!found) return std::make_shared<ClosedChannel>();
    return std::make_shared<ThreadChannel>(std::move(found));
}

HRESULT Dispatch(const Request& request, Reply* reply)
{
    auto apartment = FindApartment(request.apartment);
    if (!apartment) return RPC_E_DISCONNECTED;
    if (apartment->threadId && apartment->threadId != GetCurrentThreadId()) return RPC_E_WRONG_THREAD;
    // Free-threaded calls run on the caller's thread, whose error object is its own business.
    bool ownThread = apartment->id != kFreeThreaded;
    IErrorInfo* callerError = nullptr;
    if (ownThread) {
        SetErrorInfo(0, nullptr);
    } else {
        GetErrorInfo(0, &callerError);
    }
    CallReader in(request.arguments, Side::Callee, apartment->id, request.from.get());
    CallWriter out(&reply->results, Side::Callee, apartment->id, request.from.get());
    reply->result = Invoke(*apartment, request, in, out);
    // A failed call hands out nothing: what its stub wrote before it failed goes back here, in
    // one place, and its records with it.
    if (FAILED(reply->result) && out.Abandon()) reply->results.clear();
    else reply->references = out.References();
    CaptureError(&reply->error);
    if (!ownThread) {
        SetErrorInfo(0, callerError);
        if (callerError) callerError->Release();
    }
    return S_OK;
}

}  // namespace tarn::com
