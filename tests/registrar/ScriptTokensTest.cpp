/*
 * Checks the script language from single characters up to stored values. The first tests call
 * ReadToken directly on a block of exact size, without a registrar. The later ones run whole
 * scripts through the fixture and compare the resulting registry tree.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScriptFixture.h"
#include "registrar/ScriptCharacters.h"

namespace {

// Every token up to the first failure, then that failure's result.
struct Tokens {
    std::vector<std::string> tokens;
    uint32_t end;
};

Tokens ReadAll(const std::string& script)
{
    // Must outlive the runner, which is given only a pointer into it.
    auto text = Exact(script);
    // Reading tokens needs no registrar, so none is passed.
    CRegScriptRunner runner(nullptr);
    runner.SetPosition(text.get());
    Tokens read;
    TokenBuffer token;
    HRESULT hr;
    while (SUCCEEDED(hr = runner.ReadToken(token))) read.tokens.push_back(token);
    // Unsigned, so that it compares with constants such as 0x80020009 without a sign mismatch.
    read.end = (uint32_t)hr;
    return read;
}

struct TokenCase {
    const char* what;
    std::string script;
    std::vector<std::string> tokens;
    uint32_t end;
};

void Check(const TokenCase& c)
{
    Tokens read = ReadAll(c.script);
    EXPECT_EQ(read.tokens, c.tokens) << c.what;
    EXPECT_EQ(read.end, c.end) << c.what;
}

}  // namespace

TEST(ReadToken, SplitsScriptsIntoTokens)
{
    // A token holds at most 4094 bytes. A two-byte character after 4093 others would make 4095, so
    // the whole token fails instead of keeping half a character; after 4092 it just fits.
    const std::string k4094(4094, 'k'), k4095(4095, 'k');
    const TokenCase cases[] = {
        {"blanks of four kinds", "a b\tc\r\nd  ", {"a", "b", "c", "d"}, 0x80020009},
        {"braces do not end a word", "}} {a b}", {"}}", "{a", "b}"}, 0x80020009},
        {"doubled quotes", "'it''s' ''''", {"it's", "'"}, 0x80020009},
        {"a quote ends its token", "'a'b'c'", {"a", "b'c'"}, 0x80020009},
        {"blanks, braces and backslashes inside quotes", "'a {b}\\ \t'", {"a {b}\\ \t"}, 0x80020009},
        {"an empty quoted token", "'' x", {"", "x"}, 0x80020009},
        {"an unterminated quote", "a 'b c", {"a"}, 0x80020009},
        {"an unterminated quote after a doubled one", "'b''", {}, 0x80020009},
        {"4094 bytes fit", k4094 + " '" + k4094 + "'", {k4094, k4094}, 0x80020009},
        {"4095 bytes do not", k4095, {}, 0x80020009},
        {"4095 quoted bytes do not", "'" + k4095 + "'", {}, 0x80020009},
        {"a character is not split at the limit", std::string(4093, 'k') + "\xC3\xA9", {}, 0x80020009},
        {"UTF-8 characters are whole", std::string(4092, 'k') + "\xC3\xA9", {std::string(4092, 'k') + "\xC3\xA9"},
         0x80020009},
        {"a sequence cut by the end of the text", "'\xE2\x82", {}, 0x80020009},
        {"a bare cut sequence", "\xE2\x82", {"\xE2\x82"}, 0x80020009},
    };
    // The end of the script, an open quote and an overlong token all give the same result. What
    // tells them apart is the list of tokens read before it.
    for (const TokenCase& c : cases) Check(c);
}

TEST(ReadToken, TrailBytesOfCodePage932AreNeverQuotesOrBlanks)
{
    // Stays in force until the test ends, as the second byte of a pair is recognised only under
    // this code page.
    tarn::CodePageScope cp(932);
    const TokenCase cases[] = {
        {"a trail byte that looks like a backslash", "\x95\x5C \x81\x7D", {"\x95\x5C", "\x81\x7D"}, 0x80020009},
        {"inside quotes", "'\x95\x5C\x81\x7B' x", {"\x95\x5C\x81\x7B", "x"}, 0x80020009},
        {"a lead byte before the end", "'a\x81", {}, 0x80020009},
        {"a bare lead byte before the end", "a\x81", {"a\x81"}, 0x80020009},
        {"the limit counts both bytes", std::string(4093, 'k') + "\x95\x5C", {}, 0x80020009},
    };
    // The second bytes here equal a backslash or a brace but belong to their character. A lead
    // byte just before the terminator must not take the NUL as its partner, or reading would run
    // past the block.
    for (const TokenCase& c : cases) Check(c);
}

TEST(ValueTypeFromLetter, KnowsFourLettersInEitherCase)
{
    struct {
        const char* token;
        DWORD kind;
    } cases[] = {{"s", REG_SZ}, {"S", REG_SZ}, {"m", REG_MULTI_SZ}, {"D", REG_DWORD}, {"b", REG_BINARY},
                 {"sz", REG_NONE}, {"", REG_NONE}, {"x", REG_NONE}};
    // The whole token has to be the one letter, so "sz" is no type.
    for (const auto& c : cases) EXPECT_EQ(ValueTypeFromLetter(c.token), c.kind) << c.token;
}

TEST(ScriptCharacters, BlanksAndHexDigits)
{
    // All 256 byte values are tried, so those that are negative as a char are covered too.
    for (int c = 0; c < 256; ++c)
        EXPECT_EQ(IsBlank((char)c), c == 9 || c == 10 || c == 13 || c == 32) << c;
    const char* digits = "0123456789abcdefABCDEF";
    const BYTE values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
    for (int i = 0; digits[i]; ++i) EXPECT_EQ(HexNibble(digits[i]), values[i]) << digits[i];
    // Other characters count as 0 and raise no error, which is why the value "zz0g" below is
    // stored as two zero bytes.
    for (char c : std::string("gG/:@`z \x80\xff")) EXPECT_EQ(HexNibble(c), 0) << c;
}

TEST_F(ScriptTest, ValuesOfEveryKind)
{
    // 600 hex digits make 300 bytes, to test values longer than a few characters.
    const std::string hex300(600, 'f'), text300(300, 't');
    struct {
        std::string valueSpec;
        uint32_t result;
        std::string value;  // as RegistryTree shows it; empty: nothing written
    } cases[] = {
        {"s 'abc'", S_OK, "S:abc"},
        {"S ''", S_OK, "S:"},
        {"b 0A1b", S_OK, "B:0a1b"},
        {"B 0A1", 0x80004005, ""},
        {"B ''", S_OK, "B:"},
        {"B zz0g", S_OK, "B:0000"},
        {"b " + hex300, S_OK, "B:" + hex300},
        {"m 'a\\0b'", S_OK, "M:a|b||"},
        {"m 'a\\0\\0b'", S_OK, "M:a||"},
        {"m ''", S_OK, "M:|"},
        {"m 'a\\b\\'", S_OK, "M:a\\b\\||"},
        {"m '" + text300 + "\\0x'", S_OK, "M:" + text300 + "|x||"},
        {"d 4294967295", S_OK, "D:4294967295"},
        {"D 0", S_OK, "D:0"},
        {"d 4294967296", 0x8002000A, ""},
        {"d ten", 0x80020005, ""},
        {"sz 'x'", 0x80020009, ""},
        {"s", 0x80020009, ""},
    };
    for (const auto& c : cases) {
        // Gives every case an empty registry, so a failed script can be seen to have written
        // nothing.
        SetUp();
        std::string script = "HKCR { val V = " + c.valueSpec + " }";
        EXPECT_EQ((uint32_t)Register(script.c_str()), c.result) << c.valueSpec;
        // The value belongs to the root, whose path is empty, so its line begins with the bar. For
        // m 'a\0b' the stored bytes are a, NUL, b, NUL, NUL, shown as "a|b||"; in 'a\0\0b' the
        // empty string ends the list after a.
        EXPECT_EQ(Tree(), c.value.empty() ? "" : "|V=" + c.value + "\n") << c.valueSpec;
    }
}

TEST_F(ScriptTest, GluedEqualsSignTakesTheNextTokenAsType)
{
    // The token "=s" counts as the equals sign alone, so 'x' is read as the type and refused. In
    // the next script "=whatever" is skipped the same way and s is the type.
    EXPECT_EQ((uint32_t)Register("HKCR { A =s 'x' }"), 0x80020009u);
    EXPECT_EQ(Register("HKCR { A =whatever s 'x' }"), S_OK);
    EXPECT_EQ(Tree(), Lines({"A", "A|@=S:x"}));
}

TEST_F(ScriptTest, MultiStringsOfCodePage932KeepTheirTrailBytes)
{
    tarn::CodePageScope cp(932);
    // 0x95 0x5C is one character: its second byte is no backslash of a separator.
    EXPECT_EQ(Register("HKCR { val V = m '\x95\\0a\\0b' }"), S_OK);
    // The first \0 in the script is the end of a character followed by a plain 0, so only the
    // second one separates strings.
    EXPECT_EQ(Tree(), "|V=M:\x95\\0a|b||\n");
}
