// A reference from the object's own process may describe its interface; the receiver then makes
// the proxy from that description, for that object only, instead of reading a type library.
#include <gtest/gtest.h>

#include "fuzz/CallInput.h"
#include "platform/posix/com/remote/proxy_manager.h"
#include "tests/remote/raw_peer.h"

namespace {

using namespace tarn::com;
using call_input::PeerLink;

// Registered nowhere: only a description can give it a proxy.
// {5F0C2E91-7B34-4D8A-9E61-A2C4B7D0E3F5}
const IID IID_ITestDescribed = {0x5F0C2E91, 0x7B34, 0x4D8A, {0x9E, 0x61, 0xA2, 0xC4, 0xB7, 0xD0, 0xE3, 0xF5}};

// One parameter as it stands in the record: two 32-bit words, wide enough to hold values that a
// real type or direction could not have.
struct Param {
    uint32_t vt, out;
};

// kRemoteDescribed: the record of kRemote, then the layout.
class RecordBytes {
public:
    // Starts from an ordinary reference to `object` at the peer's endpoint, counted once.
    RecordBytes(uint64_t object, REFIID iid, bool described)
        : m_bytes(raw_peer::Reference(call_input::kPeerEndpoint, 1, object, iid))
    {
        // Overwriting the first byte changes only the kind of the record; the fields after it stay
        // as they were, and Layout has to add the description.
        if (described) m_bytes[0] = 3;
    }
    // Appends the base flag and the method count, then for each method its parameter count and its
    // pairs. The three methods of the first test become the words 1, 3, then 1, VT_BSTR, 0, then
    // 1, VT_UNKNOWN, 1, then 0. Nothing is checked here, so that malformed layouts can be built
    // too.
    RecordBytes& Layout(uint32_t dispatch, const std::vector<std::vector<Param>>& methods)
    {
        Append({dispatch, (uint32_t)methods.size()});
        for (const auto& method : methods) {
            Append({(uint32_t)method.size()});
            for (const Param& param : method) Append({param.vt, param.out});
        }
        return *this;
    }
    // Drops bytes from the end to imitate a truncated record; `bytes` must not exceed the current
    // size.
    RecordBytes& Cut(size_t bytes)
    {
        m_bytes.resize(m_bytes.size() - bytes);
        return *this;
    }
    const std::vector<uint8_t>& Bytes() const { return m_bytes; }

private:
    void Append(std::initializer_list<uint32_t> words)
    {
        const auto more = raw_peer::Words(words);
        m_bytes.insert(m_bytes.end(), more.begin(), more.end());
    }
    std::vector<uint8_t> m_bytes;
};

class DescribedLayout : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
    void TearDown() override { CoUninitialize(); }

    // Unmarshals one reference the way a caller reads a reply. Each read has its own reader, but
    // all reads in a test share the peer link, as references from one peer would. On success the
    // caller owns the returned pointer.
    HRESULT Read(const RecordBytes& record, REFIID iid, IUnknown** object)
    {
        CallReader in(record.Bytes(), Side::Caller, 0, m_link.get());
        return in.Interface(iid, reinterpret_cast<void**>(object));
    }

    std::shared_ptr<PeerLink> m_link = std::make_shared<PeerLink>();
};

TEST_F(DescribedLayout, TheOwnersDescriptionMakesTheProxyOfThatObjectOnly)
{
    // One in-parameter, one out-parameter and a method without parameters.
    const std::vector<std::vector<Param>> methods = {{{VT_BSTR, 0}}, {{VT_UNKNOWN, 1}}, {}};
    IUnknown* described = nullptr;
    ASSERT_EQ(S_OK, Read(RecordBytes(41, IID_ITestDescribed, true).Layout(1, methods), IID_ITestDescribed, &described));
    ASSERT_NE(nullptr, described);

    ProxyManager* manager = ProxyManager::FromPointer(described);
    ASSERT_NE(nullptr, manager);
    auto layout = manager->OfferedLayout(IID_ITestDescribed);
    ASSERT_NE(nullptr, layout);
    EXPECT_TRUE(layout->dispatch);
    // IDispatch fills slots 0 to 6, so the first described method has slot 7.
    EXPECT_EQ(7u, layout->firstSlot);
    ASSERT_EQ(3u, layout->methods.size());
    EXPECT_TRUE(layout->methods[1].params[0].out);
    // FromPointer gave a counted reference, separate from the one in `described`.
    manager->Release();

    // Another object of the same interface, undescribed, gets nothing from the first one's.
    IUnknown* other = nullptr;
    // Object 42 instead of 41, read while the first proxy is still alive, so a layout remembered
    // by interface alone would be found here.
    EXPECT_EQ(E_NOINTERFACE, Read(RecordBytes(42, IID_ITestDescribed, false), IID_ITestDescribed, &other));
    EXPECT_EQ(nullptr, other);
    described->Release();
}

TEST_F(DescribedLayout, ADescriptionOfAnInterfaceWithItsOwnMarshalerIsIgnored)
{
    IUnknown* dispatch = nullptr;
    // The description is well formed but claims an IUnknown base and no methods. The read still
    // succeeds, because IDispatch has a marshaler of its own, and the manager keeps no offered
    // layout for it.
    ASSERT_EQ(S_OK, Read(RecordBytes(43, IID_IDispatch, true).Layout(0, {}), IID_IDispatch, &dispatch));
    ProxyManager* manager = ProxyManager::FromPointer(dispatch);
    ASSERT_NE(nullptr, manager);
    EXPECT_EQ(nullptr, manager->OfferedLayout(IID_IDispatch));
    manager->Release();
    dispatch->Release();
}

TEST_F(DescribedLayout, ADescriptionThatCouldNotBeReadFromALibraryIsRefused)
{
    // With the 7 slots of IDispatch, 58 methods would need 65 slots.
    const std::vector<std::vector<Param>> tooMany(58);
    // Each record departs from a valid one in a single way. The type 0x10003 would become 3, which
    // is VT_I4, if it were narrowed to 16 bits before the check. Cutting 4 bytes removes just the
    // last direction word.
    struct Case {
        const char* what;
        RecordBytes record;
    } cases[] = {
        {"a base that is neither IUnknown nor IDispatch", RecordBytes(50, IID_ITestDescribed, true).Layout(2, {})},
        {"more slots than a table has", RecordBytes(51, IID_ITestDescribed, true).Layout(1, tooMany)},
        {"seven parameters",
         RecordBytes(52, IID_ITestDescribed, true).Layout(0, {std::vector<Param>(7, Param{VT_I4, 0})})},
        {"a type that does not travel", RecordBytes(53, IID_ITestDescribed, true).Layout(0, {{{VT_R8, 0}}})},
        {"a direction that is neither in nor out", RecordBytes(54, IID_ITestDescribed, true).Layout(0, {{{VT_I4, 2}}})},
        {"a type wider than a VARTYPE", RecordBytes(55, IID_ITestDescribed, true).Layout(0, {{{0x10003, 0}}})},
        {"cut short", RecordBytes(56, IID_ITestDescribed, true).Layout(0, {{{VT_I4, 0}}}).Cut(4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A non-null start value, so the null check below proves that the failed read cleared the
        // pointer.
        IUnknown* object = reinterpret_cast<IUnknown*>(&object);
        EXPECT_EQ(RPC_E_INVALID_DATA, Read(c.record, IID_ITestDescribed, &object));
        EXPECT_EQ(nullptr, object);
    }
}

}  // namespace
