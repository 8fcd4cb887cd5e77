/*
 * Checks how placeholders in a script are replaced before the script is run, together with the
 * parts that this rests on. The tests add names and values to a registrar object, have a script
 * runner expand a text and compare both the result code and the text handed out. Further tests
 * take the character search, the growing output buffer and the replacement map on their own.
 * Injected allocation failures show that a failed call hands out nothing and leaves earlier
 * content as it was.
 */
#include <gtest/gtest.h>

#include <string>

#include "ScriptFixture.h"
#include "platform/posix/base/faults.h"
#include "registrar/ExpandBuffer.h"
#include "registrar/ScriptCharacters.h"

namespace {

struct Expanded {
    HRESULT result;
    std::string text;
};

// Runs one expansion and turns the outcome into values that can be compared. The text handed out
// belongs to the caller, so it is copied before it is freed.
Expanded Expand(CRegObject& registrar, const std::string& script)
{
    auto text = Exact(script);
    CRegScriptRunner runner(&registrar);
    // An invalid address instead of null: a failing expansion must itself set the pointer to null,
    // or the next lines would read from address 1.
    LPSTR result = reinterpret_cast<LPSTR>(1);
    HRESULT hr = runner.ExpandReplacements(text.get(), &result);
    // The marker keeps a null pointer apart from an empty expansion, which is a valid result for
    // an empty script.
    Expanded expanded{hr, result ? result : "<none>"};
    CoTaskMemFree(result);
    return expanded;
}

class ExpandTest : public ::testing::Test {
protected:
    // The names and values are chosen for the case tables below, so a change here changes what
    // those expect.
    void SetUp() override
    {
        Put(u"Module", u"\"C:\\x\"");
        Put(u"APPID", u"");
        // Two spellings of one name. Both insertions succeed, but lookup ignores case and finds
        // the earlier entry, so %Twice% gives "first".
        Put(u"Twice", u"first");
        Put(u"twice", u"second");
        // The two names lie on either side of the limit for a name inside percent signs: 31 bytes
        // are found, 32 fail with E_FAIL. The insertion itself accepts both.
        Put(u"Name_with_exactly_31_bytes_xxxx", u"31");
        Put(u"Name_with_exactly_32_bytes_xxxxx", u"32");
        // The value contains a placeholder and script syntax, which must come out literally:
        // inserted text is not expanded a second time.
        Put(u"Raw", u"%Module% {'}");
        // Four UTF-16 units that become twelve bytes of UTF-8, so a size taken from the number of
        // characters would be too small.
        Put(u"Euro", u"\u20AC\u20AC\u20AC\u20AC");
    }
    // A failed assertion leaves only this helper, not the test that called it, though the test is
    // still reported as failed.
    void Put(const char16_t* name, const char16_t* value) { ASSERT_EQ(m_registrar.PutReplacement(name, value), S_OK); }

    CRegObject m_registrar;
};

}  // namespace

// A doubled percent sign stands for one, so "%%%%" gives "%%". A single one opens a name that must
// be closed and known; "abc%" and "%Nobody%" both fail with DISP_E_EXCEPTION and hand out no text.
TEST_F(ExpandTest, ReplacesPlaceholdersAndReducesDoublePercents)
{
    struct {
        const char* script;
        uint32_t result;
        const char* text;
    } cases[] = {
        {"", S_OK, ""},
        {"%MODULE%", S_OK, "\"C:\\x\""},
        {"a%%b%%", S_OK, "a%b%"},
        {"%%%%", S_OK, "%%"},
        {"abc%", 0x80020009, "<none>"},
        {"abc%Module", 0x80020009, "<none>"},
        {"%Name_with_exactly_31_bytes_xxxx%", S_OK, "31"},
        {"%Name_with_exactly_32_bytes_xxxxx%", 0x80004005, "<none>"},
        {"%Twice%", S_OK, "first"},
        {"%Raw%", S_OK, "%Module% {'}"},
        {"val = s '%module%'", S_OK, "val = s '\"C:\\x\"'"},
        {"[%APPID%]", S_OK, "[]"},
        {"%Nobody%", 0x80020009, "<none>"},
        {"%Euro%", S_OK, "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"},
        {"caf\xC3\xA9 %%", S_OK, "caf\xC3\xA9 %"},
    };
    for (const auto& c : cases) {
        Expanded expanded = Expand(m_registrar, c.script);
        EXPECT_EQ((uint32_t)expanded.result, c.result) << c.script;
        EXPECT_EQ(expanded.text, c.text) << c.script;
    }
}

TEST_F(ExpandTest, LeadBytesOfCodePage932HideTheirTrailBytes)
{
    tarn::CodePageScope cp(932);
    Put(u"A\u8868", u"table");  // U+8868 is 0x95 0x5C in code page 932
    struct {
        const char* script;
        uint32_t result;
        const char* text;
    } cases[] = {
        {"\x81%", S_OK, "\x81%"},                       // a trail byte never opens a placeholder
        {"%A\x95\x5C%", S_OK, "table"},                 // nor does the backslash inside a name matter
        {"%A\x81%B%", 0x80020009, "<none>"},            // the name is "A\x81%B", which nobody added
        {"\x95\x5C%%\x81", S_OK, "\x95\x5C%\x81"},      // a lead byte at the very end stands alone
    };
    for (const auto& c : cases) {
        Expanded expanded = Expand(m_registrar, c.script);
        EXPECT_EQ((uint32_t)expanded.result, c.result) << c.script;
        EXPECT_EQ(expanded.text, c.text) << c.script;
    }
}

TEST(FindCharacter, StepsByCharacters)
{
    EXPECT_EQ(FindCharacter(nullptr, '\\'), nullptr);
    const char* text = "a\\b";
    EXPECT_EQ(FindCharacter(text, '\\'), text + 1);
    EXPECT_EQ(FindCharacter("abc", '\\'), nullptr);
    tarn::CodePageScope cp(932);
    const char* table = "\x95\x5C\\";
    // 0x95 0x5C is one character whose second byte has the value of a backslash. The search steps
    // over both bytes and finds the real backslash at offset 2.
    EXPECT_EQ(FindCharacter(table, '\\'), table + 2);
    EXPECT_EQ(FindCharacter("\x95\x5C", '\\'), nullptr);
}

// Requests below 100 get 1000 bytes and larger ones exactly what they ask for; growth then doubles
// the capacity.
TEST(ExpandBuffer, StartsAtTwiceTheScriptAndDoubles)
{
    struct {
        int request, capacity;
    } starts[] = {{80, 1000}, {99, 1000}, {100, 100}, {120, 120}, {1200, 1200}};
    for (const auto& s : starts) EXPECT_EQ(CExpandBuffer(s.request).Capacity(), s.capacity) << s.request;

    CExpandBuffer buffer(1200);
    std::string bytes(1198, 'x');
    ASSERT_TRUE(buffer.AppendBytes(bytes.data(), 1198));
    EXPECT_EQ(buffer.Capacity(), 1200);
    // Length 1199 and the terminator would fill the 1200 bytes exactly, and the buffer already
    // doubles at that point, not one byte later.
    ASSERT_TRUE(buffer.AppendBytes("y", 1));
    EXPECT_EQ(buffer.Capacity(), 2400);
    EXPECT_EQ(buffer.Length(), 1199);
    EXPECT_EQ(buffer.Data()[1199], 0);
}

TEST(ExpandBuffer, FailedGrowthKeepsTheContent)
{
    tarn::faults::Scope faults;
    CExpandBuffer buffer(100);
    // Makes the next reallocation fail. 200 bytes do not fit into 100, so the append needs it;
    // "ab" fits without growing and must then stand at the very start.
    tarn::faults::FailNext(tarn::faults::Point::CoTaskMemRealloc, 0);
    std::string bytes(200, 'x');
    EXPECT_FALSE(buffer.AppendBytes(bytes.data(), 200));
    EXPECT_TRUE(buffer.AppendBytes("ab", 2));
    EXPECT_STREQ(buffer.Data(), "ab");
}

TEST_F(ExpandTest, OutOfMemoryHandsOutNothing)
{
    tarn::faults::Scope faults;
    tarn::faults::FailNext(tarn::faults::Point::CoTaskMemAlloc, 0);
    Expanded expanded = Expand(m_registrar, "HKCR");
    EXPECT_EQ((uint32_t)expanded.result, 0x8007000Eu);
    EXPECT_EQ(expanded.text, "<none>");
    LPSTR result = nullptr;
    CRegScriptRunner runner(&m_registrar);
    EXPECT_EQ(runner.ExpandReplacements(nullptr, &result), E_POINTER);
    EXPECT_EQ(runner.ExpandReplacements("x", nullptr), E_POINTER);
}

// The object has a COM interface but no reference counting: AddRef and Release return fixed
// numbers, and it stays usable after Release, as the calls further down show.
TEST(RegObject, AnswersItsInterfaceSlotsAsAPlainObject)
{
    CRegObject registrar;
    IRegistrarBase* base = &registrar;
    // Starts as a valid pointer, so that the check for null proves that QueryInterface cleared it.
    void* object = &registrar;
    EXPECT_EQ(base->QueryInterface(IID_IUnknown, &object), E_NOTIMPL);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(base->AddRef(), 1u);
    EXPECT_EQ(base->Release(), 0u);
    EXPECT_EQ(base->PutReplacement(u"Name", nullptr), E_INVALIDARG);
    EXPECT_EQ(base->PutReplacement(nullptr, u"value"), E_INVALIDARG);
    EXPECT_EQ(registrar.Replacements().Count(), 0);
    EXPECT_EQ(base->PutReplacement(u"Name", u"value"), S_OK);
    EXPECT_EQ(base->ResetReplacements(), S_OK);
    EXPECT_EQ(registrar.Replacements().Count(), 0);
    EXPECT_EQ(registrar.Replacements().Find("Name"), nullptr);
}

TEST(RegObject, FailedInsertionLeavesTheMapAsItWas)
{
    tarn::faults::Scope faults;
    CRegObject registrar;
    ASSERT_EQ(registrar.PutReplacement(u"A", u"1"), S_OK);
    // Passes 0 and 1 fail the first and the second allocation, passes 2 and 3 the first and the
    // second reallocation. An insertion needs all four, and whichever fails, the map must still
    // hold just A.
    for (unsigned skip = 0; skip < 4; ++skip) {
        tarn::faults::FailNext(skip < 2 ? tarn::faults::Point::CoTaskMemAlloc : tarn::faults::Point::CoTaskMemRealloc, 0, skip % 2);
        EXPECT_EQ(registrar.PutReplacement(u"B", u"2"), E_OUTOFMEMORY) << skip;
        tarn::faults::Reset();
        EXPECT_EQ(registrar.Replacements().Count(), 1);
        EXPECT_EQ(registrar.Replacements().Find("B"), nullptr);
    }
    ASSERT_EQ(registrar.PutReplacement(u"B", u"2"), S_OK);
    EXPECT_EQ(std::u16string(registrar.Replacements().Find("b")), u"2");
}
