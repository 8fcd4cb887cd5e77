/*
 * Checks how the command line chooses what the server does. The first three tests feed literal
 * lines to the parsing functions and need no module. The last one goes through the real entry: it
 * runs each registration sequence directly, then through WinMain, and compares the two results,
 * before a ServerRun covers serving.
 */
#include <gtest/gtest.h>

#include "server/CommandLine.h"
#include "tests/server/ServerRun.h"

// The keyword is matched without regard to case and must reach the very end of the line, so even a
// trailing space means Serve. Dashes and slashes inside the program's path are openers too, and
// must not hide a real option after them. A doubled opener is accepted because the keyword follows
// the second one.
TEST(ChooseMode, OnlyAKeywordThatEndsTheLineChangesTheMode)
{
    struct Case {
        const char* line;
        ServerMode mode;
    } cases[] = {
        {"tarnlauncher.exe /RegServer", ServerMode::Register},
        {"tarnlauncher.exe -RegServer", ServerMode::Register},
        {"tarnlauncher.exe /regserver", ServerMode::Register},
        {"tarnlauncher.exe /UnregServer", ServerMode::Unregister},
        {"tarnlauncher.exe -UNREGSERVER", ServerMode::Unregister},
        {"tarnlauncher.exe /RegServer ", ServerMode::Serve},
        {"tarnlauncher.exe /RegServer /s", ServerMode::Serve},
        {"tarnlauncher.exe \"/RegServer\"", ServerMode::Serve},
        {"tarnlauncher.exe /Reg Server", ServerMode::Serve},
        {"tarnlauncher.exe RegServer", ServerMode::Serve},
        {"tarnlauncher.exe --RegServer", ServerMode::Register},
        {"tarnlauncher.exe /-UnregServer", ServerMode::Unregister},
        {"\"C:\\my-tools\\tarn/launcher.exe\" /UnregServer", ServerMode::Unregister},
        {"C:\\my-tools\\tarnlauncher.exe -Embedding", ServerMode::Serve},
        {"C:\\my-tools\\tarnlauncher.exe", ServerMode::Serve},
        {"", ServerMode::Serve},
        {"/", ServerMode::Serve},
        {"-RegServer", ServerMode::Register},
    };
    for (const Case& c : cases) EXPECT_EQ(ChooseMode(c.line), c.mode) << c.line;
}

TEST(StartedForClient, OnlyAnEmbeddingOptionThatEndsTheLine)
{
    struct Case {
        const char* line;
        bool forClient;
    } cases[] = {
        {"/opt/tarn/tarnlauncher -Embedding", true},
        {"/opt/tarn/tarnlauncher /embedding", true},
        {"\"C:\\my-tools\\tarnlauncher.exe\" -EMBEDDING", true},
        {"/opt/tarn/tarnlauncher", false},
        {"/opt/tarn/tarnlauncher -Embedding ", false},
        {"/opt/tarn/tarnlauncher -Embedding /s", false},
        {"/opt/tarn/tarnlauncher Embedding", false},
        {"/opt/tarn/tarnlauncher /RegServer", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(StartedForClient(c.line), c.forClient) << c.line;
}

TEST(FindNextOption, ReturnsThePositionAfterTheNextOpener)
{
    // The openers are at 1 and 3, so the results are 2 and 4. Each result is a valid start for the
    // next search, and from "c" there is nothing left to find.
    const char text[] = "a-b/c";
    EXPECT_EQ(FindNextOption(text, "-/"), text + 2);
    EXPECT_EQ(FindNextOption(text + 2, "-/"), text + 4);
    EXPECT_EQ(FindNextOption(text + 4, "-/"), nullptr);
    EXPECT_EQ(FindNextOption(nullptr, "-/"), nullptr);
    EXPECT_EQ(FindNextOption("", "-/"), nullptr);
}

// In register and unregister mode the exit code is exactly what the registration sequence
// returned, and nothing is published; serving exits with 0.
TEST(ExitCode, FollowsTheMode)
{
    struct Case {
        const char* option;
        HRESULT (CExeModule::*sequence)();
    } cases[] = {
        {"/RegServer", &CExeModule::RegisterModule},
        {"-unregserver", &CExeModule::UnregisterModule},
    };
    for (const Case& c : cases) {
        // The sequence may succeed or fail on the machine at hand; the test asks just that WinMain
        // reports the same code.
        HRESULT expected = S_OK;
        {
            // This module must be gone before WinMain runs, which gets a newly constructed one
            // below.
            ModuleScope module;
            CoInitialize(nullptr);
            module->InitModule(ClassTable, nullptr, &LIBID_TARNLAUNCHERLib);
            expected = ((*module).*c.sequence)();
            module->TermModule();
            CoUninitialize();
        }
        // The entry reads the process's own command line.
        const char* argv[] = {"tarnlauncher", c.option};
        tarn::SetCommandLine(2, argv);
        // The table is global and keeps old cookies, so it is cleared for a nonzero value
        // afterwards to mean that this call published.
        ClassTable[0].registerCookie = 0;
        ModuleScope module;
        EXPECT_EQ(WinMain(nullptr, nullptr, tarn::ArgumentText(GetCommandLineA()), SW_SHOWDEFAULT), expected)
            << c.option;
        EXPECT_EQ(ClassTable[0].registerCookie, 0u) << c.option;
        // A missing lock shows that the entry tore the module down before it returned.
        EXPECT_FALSE(module->HasModuleLock()) << c.option;
    }

    ServerRun serving("tarnlauncher -Embedding", 200, 0);
    ASSERT_TRUE(serving.WaitPublished());
    // This release brings the count back to 0, which starts the 200 ms countdown that ends the
    // run.
    ASSERT_EQ(CreateAndRelease(), S_OK);
    ASSERT_TRUE(serving.Ended(Millis(30000)));
    EXPECT_EQ(serving.ExitCode(), 0);
}
