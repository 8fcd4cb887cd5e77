// What a peer is counted for goes through its ledger only: a reference that a failed call
// wrote goes back once, and not at all when the peer's ledger was released while the call ran.
#include <gtest/gtest.h>

#include "fuzz/CallInput.h"

namespace {

using namespace tarn::com;
using call_input::PeerLink;

// {8E3B51C2-6D07-4A9F-B1E4-2C7F90A3D516}
const IID IID_ITestFailsAfterWriting = {0x8E3B51C2, 0x6D07, 0x4A9F, {0xB1, 0xE4, 0x2C, 0x7F, 0x90, 0xA3, 0xD5, 0x16}};

class Ledger : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        RegisterWidgetMarshaler();
        m_factory = MakeWidgetFactory(&m_locks);
        ASSERT_EQ(S_OK, m_factory->CreateInstance(nullptr, IID_ITestWidget, (void**)&m_widget));
        m_apartment = CurrentApartment();
        ASSERT_NE(nullptr, m_apartment);
    }
    void TearDown() override
    {
        m_widget->Release();
        m_factory->Release();
        m_apartment.reset();
        CoUninitialize();
    }

    std::atomic<LONG> m_locks{0};
    IClassFactory* m_factory = nullptr;
    ITestWidget* m_widget = nullptr;
    std::shared_ptr<Apartment> m_apartment;
};

TEST_F(Ledger, AReferenceOfAPeerThatLeftDuringTheCallIsNotReleasedAgain)
{
    // Another peer's count keeps the widget exported.
    uint64_t id = 0;
    ASSERT_EQ(S_OK, m_apartment->stubs.Export(m_widget, IID_ITestWidget, &id));
    auto link = std::make_shared<PeerLink>();
    std::vector<uint8_t> bytes;
    {
        CallWriter out(&bytes, Side::Callee, m_apartment->id, link.get());
        ASSERT_EQ(S_OK, out.Interface(m_widget, IID_ITestWidget));
        // The peer's last connection closes while the call runs: its ledger goes back then.
        link->Close();
        out.Abandon();
    }
    EXPECT_TRUE(m_apartment->stubs.Has(id)) << "the other peer's reference was released for the departed one";
    m_apartment->stubs.ReleaseReferences(id, 1);
    EXPECT_FALSE(m_apartment->stubs.Has(id));
}

TEST_F(Ledger, AFailedCallTakesBackWhatItsStubWrote)
{
    IUnknown* widget = m_widget;
    RegisterInterfaceMarshaler(IID_ITestFailsAfterWriting,
                               {nullptr, [widget](IUnknown*, uint32_t, CallReader&, CallWriter& out) {
                                    HRESULT hr = out.Interface(widget, IID_ITestWidget);
                                    return FAILED(hr) ? hr : E_FAIL;
                                }});
    uint64_t id = 0;
    ASSERT_EQ(S_OK, m_apartment->stubs.Export(m_widget, IID_ITestFailsAfterWriting, &id));
    auto link = std::make_shared<PeerLink>();
    Request request;
    request.apartment = m_apartment->id;
    request.object = id;
    request.iid = IID_ITestFailsAfterWriting;
    request.method = 3;
    request.from = link;
    Reply reply;
    ASSERT_EQ(S_OK, Dispatch(request, &reply));
    EXPECT_EQ(E_FAIL, reply.result);
    EXPECT_EQ(0u, link->Held());
    EXPECT_TRUE(reply.results.empty());
    // Only our own export is left.
    m_apartment->stubs.ReleaseReferences(id, 1);
    EXPECT_FALSE(m_apartment->stubs.Has(id));
    request.from.reset();
    link->Close();
}

}  // namespace
