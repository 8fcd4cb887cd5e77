// The server as it is built, between real processes: one client stores an object into
// Launch.Launcher, another reads it and calls it in the first client's process; the error object
// of an empty Launcher; a server whose only client was killed ends by itself.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "launch/ILaunch.h"
#include "launch/Identifiers.h"
#include "platform/posix/com/activation/publication.h"
#include "platform/posix/com/remote/proxy_manager.h"
#include "platform/system.h"
#include "tests/activation/runtime_scope.h"
#include "tests/com/widget.h"
#include "tests/remote/peer_process.h"
#include "tests/support/child_process.h"
#include "tests/support/patience.h"
#include "tests/support/temp_dir.h"

namespace {

using std::chrono::seconds;

class LaunchBetweenProcesses : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(S_OK, CoInitialize(nullptr));
        RegisterWidgetMarshaler();
        ASSERT_EQ(0, ChildProcess({TARN_SERVER, "/RegServer"}).Finish());
    }
    void TearDown() override
    {
        m_scope.EndServers();
        CoUninitialize();
    }

    bool Server(tarn::com::activation::Publication* record)
    {
        return tarn::com::activation::ReadPublication(m_scope.Folder(), CLSID_Launch, record);
    }
    void ReadWhileStopped(const char* mode);

    RuntimeScope m_scope;
};

TEST_F(LaunchBetweenProcesses, WhatOneClientStoresAnotherCallsInTheFirstClientsProcess)
{
    Peer putter(m_scope.Folder(), m_scope.Store(), {"launch-put"});
    std::string putterEndpoint = putter.Expect("put");
    ASSERT_FALSE(putterEndpoint.empty());

    ILaunch* launch = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Launch, nullptr, CLSCTX_LOCAL_SERVER, IID_ILaunch, (void**)&launch));
    IUnknown* stored = nullptr;
    ASSERT_EQ(S_OK, launch->get_Launcher(&stored));
    launch->Release();
    auto* manager = tarn::com::ProxyManager::FromPointer(stored);
    ASSERT_NE(nullptr, manager);
    EXPECT_EQ(putterEndpoint, manager->Endpoint()) << "a reference to the putter's object, not the server's proxy";
    manager->Release();

    // The server is not on the way: with it gone, the object still answers.
    tarn::com::activation::Publication record;
    ASSERT_TRUE(Server(&record));
    ASSERT_TRUE(RuntimeScope::End(record.pid, record.startTime));
    ITestWidget* widget = nullptr;
    ASSERT_EQ(S_OK, stored->QueryInterface(IID_ITestWidget, (void**)&widget));
    DWORD thread = 0;
    EXPECT_EQ(S_OK, widget->get_CallThread(&thread));
    widget->Release();
    stored->Release();
}

// tarnctl ping reads Launcher again and again: the count taken at the object's process for the
// first reading serves the next ones, and goes back a while after the last release.
TEST_F(LaunchBetweenProcesses, AThirdProcesssObjectReadAgainAndAgainIsCountedThereOnceAndGivenBackSoon)
{
    Peer putter(m_scope.Folder(), m_scope.Store(), {"launch-put"});
    ASSERT_FALSE(putter.Expect("put").empty());
    ASSERT_EQ(1, putter.Locks()) << "the server holds the widget";
    ILaunch* launch = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Launch, nullptr, CLSCTX_LOCAL_SERVER, IID_ILaunch, (void**)&launch));
    tarn::com::SetReleaseDelay(600LL * 1000 * 1000 * 1000);
    IUnknown* first = nullptr;
    for (int reading = 0; reading < 20; ++reading) {
        IUnknown* object = nullptr;
        ASSERT_EQ(S_OK, launch->get_Launcher(&object));
        if (!first) first = object;
        EXPECT_EQ(first, object) << "reading " << reading << " made a proxy of its own";
        object->Release();
    }
    // The server lets go: our released count still holds the widget there.
    ASSERT_EQ(S_OK, launch->put_Launcher(nullptr));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(1, putter.Locks());
    // With the usual delay it goes back by itself.
    tarn::com::SetReleaseDelay(tarn::com::kReleaseDelayNs);
    EXPECT_TRUE(Eventually([&] { return putter.Locks() == 0; }, std::chrono::seconds(5)));
    launch->Release();
}

// Reading Launcher asks nothing of the process whose object it holds before the read returns:
// with that process stopped the read still comes back. The server may let go at once, as it
// does here while that process is still stopped: our count, asked for first, is counted first,
// also when the object lives in another apartment than the one that takes the connections.
TEST_F(LaunchBetweenProcesses, AThirdProcesssObjectIsReadWhileItsProcessIsStopped)
{
    for (const char* mode : {"launch-put", "launch-put-aside"}) {
        SCOPED_TRACE(mode);
        ReadWhileStopped(mode);
        m_scope.EndServers();
    }
}

void LaunchBetweenProcesses::ReadWhileStopped(const char* mode)
{
    Peer putter(m_scope.Folder(), m_scope.Store(), {mode});
    ASSERT_FALSE(putter.Expect("put").empty());
    ILaunch* launch = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Launch, nullptr, CLSCTX_LOCAL_SERVER, IID_ILaunch, (void**)&launch));
    tarn::com::SetReleaseDelay(0);
    putter.Signal(SIGSTOP);
    std::atomic<bool> returned{false}, rescued{false};
    std::thread watchdog([&] {
        if (Eventually([&] { return returned.load(); }, seconds(10))) return;
        rescued = true;
        putter.Signal(SIGCONT);
    });
    IUnknown* object = nullptr;
    HRESULT read = launch->get_Launcher(&object);
    HRESULT cleared = launch->put_Launcher(nullptr);
    returned = true;
    watchdog.join();
    // The server's release is on its way by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    putter.Signal(SIGCONT);
    EXPECT_FALSE(rescued.load()) << "the read waited for the stopped process";
    ASSERT_EQ(S_OK, read);
    ASSERT_EQ(S_OK, cleared);
    ITestWidget* widget = nullptr;
    ASSERT_EQ(S_OK, object->QueryInterface(IID_ITestWidget, (void**)&widget));
    DWORD thread = 0;
    EXPECT_EQ(S_OK, widget->get_CallThread(&thread));
    EXPECT_EQ(1, putter.Locks()) << "our own count holds it, and nothing else";
    widget->Release();
    object->Release();
    EXPECT_TRUE(Eventually([&] { return putter.Locks() == 0; }, seconds(5))) << "our count went back";
    tarn::com::SetReleaseDelay(tarn::com::kReleaseDelayNs);
    launch->Release();
}

// The count asked for reaches the object's process before it learns that the server, whose count
// held the object until then, has gone: that process takes in what had arrived first.
TEST_F(LaunchBetweenProcesses, AThirdProcesssObjectReadJustBeforeTheServerDiedStillAnswers)
{
    Peer putter(m_scope.Folder(), m_scope.Store(), {"launch-put"});
    ASSERT_FALSE(putter.Expect("put").empty());
    ILaunch* launch = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Launch, nullptr, CLSCTX_LOCAL_SERVER, IID_ILaunch, (void**)&launch));
    putter.Signal(SIGSTOP);
    IUnknown* object = nullptr;
    HRESULT read = launch->get_Launcher(&object);
    launch->Release();
    tarn::com::activation::Publication record;
    bool ended = Server(&record) && RuntimeScope::End(record.pid, record.startTime);
    putter.Signal(SIGCONT);
    ASSERT_EQ(S_OK, read);
    ASSERT_TRUE(ended);
    ITestWidget* widget = nullptr;
    ASSERT_EQ(S_OK, object->QueryInterface(IID_ITestWidget, (void**)&widget));
    DWORD thread = 0;
    EXPECT_EQ(S_OK, widget->get_CallThread(&thread));
    widget->Release();
    object->Release();
}

// The server describes ILaunch with the reference: a client calls it without a registry.
TEST_F(LaunchBetweenProcesses, AClientWhoseStoreKnowsNothingCallsWithTheServersDescription)
{
    ILaunch* launch = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Launch, nullptr, CLSCTX_LOCAL_SERVER, IID_ILaunch, (void**)&launch));
    tarn::fixture::TempDir elsewhere;
    const std::string store = elsewhere.path() + "/registry.db";
    Peer client(m_scope.Folder(), store, {"launch-calls"});
    EXPECT_EQ("800a0001 0", client.Expect("called"));
    EXPECT_FALSE(std::filesystem::exists(store)) << "the client opened a registry store";
    launch->Release();
}

TEST_F(LaunchBetweenProcesses, AnEmptyLauncherReportsTheServersErrorObject)
{
    ILaunch* launch = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Launch, nullptr, CLSCTX_LOCAL_SERVER, IID_ILaunch, (void**)&launch));
    IUnknown* stored = nullptr;
    EXPECT_EQ((HRESULT)0x800A0001, launch->get_Launcher(&stored));
    EXPECT_EQ(nullptr, stored);
    IErrorInfo* info = nullptr;
    ASSERT_EQ(S_OK, GetErrorInfo(0, &info));
    BSTR description = nullptr;
    info->GetDescription(&description);
    EXPECT_EQ(std::u16string(u"Failed to load Orvane"), std::u16string(description ? description : u""));
    SysFreeString(description);
    info->Release();
    launch->Release();
}

TEST_F(LaunchBetweenProcesses, AServerWhoseOnlyClientWasKilledEndsByItself)
{
    Peer holder(m_scope.Folder(), m_scope.Store(), {"launch-hold"});
    ASSERT_EQ("holding", holder.Line());
    tarn::com::activation::Publication record;
    ASSERT_TRUE(Server(&record));
    holder.Kill();
    // The idle countdown and the pause before tear-down, with room to spare.
    EXPECT_TRUE(RuntimeScope::WaitGone(record.pid, record.startTime, seconds(60)));
}

}  // namespace
