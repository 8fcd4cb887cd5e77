// One fuzz input: arbitrary bytes run as a registration and then as an unregistration
// against a fresh in-memory store, and read as a check. An input of odd length is read in
// code page 932, one of even length in UTF-8. Also what every kept input replays in the unit tests.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/system.h"
#include "registrar/RegObject.h"
#include "registrar/RegScriptRunner.h"

// Aborts, so that the fuzzer keeps the input, when a failed run left no diagnostic behind
// for tools, or one that points outside the script.
inline void ExpectDiagnostic(HRESULT hr, const ScriptDiagnostic& found, size_t size)
{
    if (SUCCEEDED(hr)) return;
    if (!found.Recorded() || found.result != hr || found.offset > size || !found.message[0]) std::abort();
}

inline void RunScriptInput(const uint8_t* data, size_t size)
{
    std::unique_ptr<char[]> text(new char[size + 1]);
    if (size) std::memcpy(text.get(), data, size);
    text[size] = 0;
    tarn::CodePageScope codePage(size % 2 ? 932 : 65001);
    tarn::registry::UseStore(":memory:");

    CRegObject registrar;
    registrar.PutReplacement(TARN_W("Module"), TARN_W("\"C:\\Program Files\\O''Brien\\TarnLauncher.exe\""));
    registrar.PutReplacement(TARN_W("Module_Raw"), TARN_W("C:\\Program Files\\O''Brien\\TarnLauncher.exe"));
    registrar.PutReplacement(TARN_W("APPID"), TARN_W(""));
    registrar.PutReplacement(TARN_W("Odd"), TARN_W("%Module% {'\u20AC\u8868}"));

    size_t length = std::strlen(text.get());
    ScriptDiagnostic found;
    CRegScriptRunner runner(&registrar);
    runner.SetDiagnostic(&found);
    ExpectDiagnostic(runner.RunScript(text.get(), TRUE), found, length);
    ExpectDiagnostic(runner.RunScript(text.get(), FALSE), found, length);
    ExpectDiagnostic(runner.ParseScript(text.get()), found, length);
}
