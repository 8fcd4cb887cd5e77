#include "TarnregProcess.h"

#include <chrono>
#include <fstream>

#include "tests/support/child_process.h"

namespace {

// Far above any run of the tool; a hang is reported as a failure, not waited out.
constexpr auto kRunBound = std::chrono::seconds(60);

}  // namespace

void TarnregTest::SetUp()
{
    ASSERT_FALSE(m_dir.path().empty());
    m_folder = m_dir.path();
    m_store = m_folder + "/registry.db";
}

std::string TarnregTest::WriteFile(const std::string& name, const std::string& bytes)
{
    std::string path = m_folder + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

TarnregResult TarnregTest::Tarnreg(std::vector<std::string> args, const std::string& input)
{
    args.insert(args.begin(), TARNREG_PATH);
    return RunProgram(args, input);
}

TarnregResult TarnregTest::RunProgram(std::vector<std::string> args, const std::string& input)
{
    // None of the caller's own TARN_ settings reach the tool: only the test's store and folder.
    ChildProcess tool(args, ChildOptions()
                                .Environment({"TARN_REGISTRY=" + m_store, "TARN_RUNTIME_DIR=" + m_folder})
                                .Without("TARN_")
                                .InputFrom(WriteFile("stdin", input))
                                .PipeErrors());
    TarnregResult result;
    if (!tool.Started()) return result;
    result.status = tool.Finish(kRunBound);
    if (tool.Overran()) ADD_FAILURE() << "tarnreg did not end within the bound: " << args.back();
    result.out = tool.Output();
    result.err = tool.Errors();
    return result;
}

std::string TarnregTest::ExportAll()
{
    // A store that was never made holds nothing; export refuses to make one.
    if (m_store != ":memory:" && access(m_store.c_str(), F_OK) != 0) return "REGEDIT4\n\n";
    return Tarnreg({"export"}).out;
}
