/*
 * Prepares an in-memory registry and runs scripts against it through a new runner each time. Tests
 * also call SetUp between cases to start again from an empty tree.
 */
#include "ScriptFixture.h"

#include <algorithm>

void ScriptTest::SetUp()
{
    ASSERT_EQ(tarn::registry::UseStore(":memory:"), ERROR_SUCCESS);
    // The apostrophe is doubled because the value is placed inside quoted script text.
    ASSERT_EQ(m_registrar.PutReplacement(TARN_W("Module"), TARN_W("\"C:\\O''Brien\\TarnLauncher.exe\"")), S_OK);
}

HRESULT ScriptTest::Run(const char* script, BOOL doRegister)
{
    auto text = Exact(script);
    CRegScriptRunner runner(&m_registrar);
    runner.SetDiagnostic(m_diagnostic);
    return runner.RunScript(text.get(), doRegister);
}

std::string Lines(std::vector<std::string> lines)
{
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

std::unique_ptr<char[]> Exact(const std::string& text)
{
    std::unique_ptr<char[]> bytes(new char[text.size() + 1]);
    std::copy(text.begin(), text.end(), bytes.get());
    // The terminator is the block's last byte.
    bytes[text.size()] = 0;
    return bytes;
}
