#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz/CallInput.h"

// Every seed of the call fuzzer and every request it once broke the server with, replayed
// through the same steps on this thread's apartment.
TEST(CallInputs, ReplayWithoutFaults)
{
    call_input::SetUpCallInputs();
    int replayed = 0;
    for (const char* folder : {"fuzz/call_corpus", "fuzz/call_regressions"}) {
        std::filesystem::path dir = std::filesystem::path(TARN_SOURCE_DIR) / folder;
        if (!std::filesystem::exists(dir)) continue;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            std::ifstream file(entry.path(), std::ios::binary);
            std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            SCOPED_TRACE(entry.path().string());
            call_input::RunCallInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
            ++replayed;
        }
    }
    EXPECT_GE(replayed, 9);
    CoUninitialize();
}
