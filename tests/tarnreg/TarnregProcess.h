// Runs the real tarnreg against a store of the test's own, without a shell, and bounds the wait.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

struct TarnregResult {
    int status = -1;  // the exit status; -1 when it did not exit normally or in time
    std::string out, err;
};

class TarnregTest : public ::testing::Test {
protected:
    void SetUp() override;

    // Runs tarnreg with `args`; `input` goes to its stdin.
    TarnregResult Tarnreg(std::vector<std::string> args, const std::string& input = "");
    // Runs `argv` (a program and its arguments) the same way, against the same store.
    TarnregResult RunProgram(std::vector<std::string> argv, const std::string& input = "");
    // Writes `bytes` to a file in the test's folder and returns its path.
    std::string WriteFile(const std::string& name, const std::string& bytes);
    // The whole store as export shows it (stdout only); a store never made shows as empty.
    std::string ExportAll();

    tarn::fixture::TempDir m_dir;
    std::string m_folder;
    std::string m_store;  // the store that the next run uses; a file in m_folder at first
};
