// register and unregister refuse exactly what the engine's own run of that direction refuses,
// on scripts made at random from the pieces that tripped the tool before: value data that only
// a registration parses, keywords, nested and unbalanced blocks.
#include <cstdio>
#include <functional>
#include <iterator>
#include <random>
#include <string>

#include "TarnregProcess.h"
#include "platform/system.h"
#include "registrar/RegScriptRunner.h"

namespace {

class VerdictTest : public TarnregTest {};

// Builds a script by recursion. Each block gets one to three entries, about a quarter of them
// named values, and any entry may be followed by a nested block down to depth 3. One named value
// in eight brings a stray '}', and one script in ten lacks its last brace.
std::string RandomScript(std::mt19937& random)
{
    const char* const names[] = {"A", "B", "'Key 1'", "ForceRemove C", "NoRemove D", "Delete E", "ForceRemove 'F G'"};
    // Good and bad data are mixed: 99999999999 does not fit in 32 bits, 0a1 has an odd number of
    // digits and q is no type.
    const char* const values[] = {"= s 'x'", "= d 12", "= d 99999999999", "= b 0a1", "= b 0a", "= q 1",
                                  "= m 'a\\0b'", "= d x", ""};
    auto pick = [&](auto& items) { return std::string(items[random() % std::size(items)]); };
    std::string script = "HKCR {";
    std::function<void(int)> block = [&](int depth) {
        for (int entries = (int)(random() % 3); entries >= 0; --entries) {
            if (random() % 4 == 0)
                script += " val v" + std::to_string(random() % 3) + " " + pick(values).substr(0) + (random() % 8 ? "" : " }");
            else
                script += " " + pick(names) + " " + pick(values);
            if (depth < 3 && random() % 2) {
                script += " {";
                block(depth + 1);
                script += " }";
            }
        }
    };
    block(0);
    if (random() % 10) script += " }";
    return script;
}

// Runs the engine inside the test process on a store in memory, so the test's files stay
// untouched. The registrar is declared before the runner that points to it and so outlives it.
HRESULT EngineVerdict(const std::string& script, BOOL doRegister)
{
    EXPECT_EQ(tarn::registry::UseStore(":memory:"), ERROR_SUCCESS);
    CRegObject registrar;
    CRegScriptRunner runner(&registrar);
    return runner.RunScript(script.c_str(), doRegister);
}

}  // namespace

TEST_F(VerdictTest, RegisterAndUnregisterRefuseWhatTheEngineRefusesAndNothingElse)
{
    // The fixed seed repeats the same sequence of numbers on every run.
    std::mt19937 random(22);
    int refused = 0, passed = 0;
    for (int round = 0; round < 60; ++round) {
        std::string script = RandomScript(random);
        std::string path = WriteFile("s.rgs", script);
        // The two directions can judge one script differently, so each gets its own verdict.
        for (BOOL doRegister : {TRUE, FALSE}) {
            HRESULT expected = EngineVerdict(script, doRegister);
            TarnregResult result = Tarnreg({"--registry", ":memory:", doRegister ? "register" : "unregister", path});
            EXPECT_EQ(result.status, SUCCEEDED(expected) ? 0 : 1) << script << "\n" << result.err;
            if (FAILED(expected)) {
                char code[16];
                // Eight hex digits, as in "(0x80020009"; the bracket stays open because the tool
                // puts an explanation behind the code.
                std::snprintf(code, sizeof code, "(0x%08X", (unsigned)expected);
                EXPECT_NE(result.err.find(code), std::string::npos) << script << "\n" << result.err;
                ++refused;
            } else {
                ++passed;
            }
        }
    }
    // The scripts reach both verdicts.
    EXPECT_GT(refused, 10);
    // Of the 120 verdicts more than 10 must fall on each side, or agreement would prove little.
    EXPECT_GT(passed, 10);
}
