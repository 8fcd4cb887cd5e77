// Replays what a fuzzer keeps in the source tree: every file of the given folders, in turn.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>

// Calls `run(data, size)` for each file; the number of files replayed.
template <class Run>
int ReplayFuzzInputs(std::initializer_list<const char*> folders, Run run)
{
    int replayed = 0;
    for (const char* folder : folders) {
        std::filesystem::path dir = std::filesystem::path(TARN_SOURCE_DIR) / folder;
        if (!std::filesystem::exists(dir)) continue;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            std::ifstream file(entry.path(), std::ios::binary);
            std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            SCOPED_TRACE(entry.path().string());
            run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
            ++replayed;
        }
    }
    return replayed;
}
