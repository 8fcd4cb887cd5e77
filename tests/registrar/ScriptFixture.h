// A fresh in-memory registry and a registrar with a few replacements for every test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "RegistryTree.h"
#include "platform/system.h"
#include "registrar/RegObject.h"
#include "registrar/RegScriptRunner.h"

class ScriptTest : public ::testing::Test {
protected:
    void SetUp() override;

    HRESULT Register(const char* script) { return Run(script, TRUE); }
    HRESULT Unregister(const char* script) { return Run(script, FALSE); }
    HRESULT Run(const char* script, BOOL doRegister);
    // HKEY_CLASSES_ROOT as RegistryTree lines.
    std::string Tree() { return RegistryTree(HKEY_CLASSES_ROOT); }

    CRegObject m_registrar;
    ScriptDiagnostic* m_diagnostic = nullptr;  // given to the runner when set
};

// Sorted lines, each ended by a line feed, as RegistryTree gives them.
std::string Lines(std::vector<std::string> lines);
// A script in a heap block of exactly its size, so that a read past its end is caught.
std::unique_ptr<char[]> Exact(const std::string& text);
