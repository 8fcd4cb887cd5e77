// tarnctl between real processes: each test has its own store and runtime folder, registers the
// server there, and ends at teardown whatever its processes and the published servers still run.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "com/activation/publication.h"
#include "com/remote/endpoint.h"
#include "com/runtime_folder.h"
#include "tarnctl/ChildProcess.h"

namespace {

namespace activation = tarn::com::activation;
using tarn::com::ProcessStartTime;

constexpr int kPatienceSeconds = 60;

struct Outcome {
    int exit;
    std::string output;
    std::string errors;
};

class TarnctlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char dir[] = "/tmp/tarnctl-test-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_dir = dir;
        m_environment = {"TARN_REGISTRY=" + m_dir + "/registry.db", "TARN_RUNTIME_DIR=" + m_dir + "/runtime"};
        // The records that teardown reads are in this test's own folder.
        setenv("TARN_RUNTIME_DIR", (m_dir + "/runtime").c_str(), 1);
        Outcome registered = Run({TARNLAUNCHER_PATH, "/RegServer"});
        ASSERT_EQ(registered.exit, 0) << registered.errors;
    }

    void TearDown() override
    {
        m_background.clear();
        EndPublishedServers();
        unsetenv("TARN_RUNTIME_DIR");
        std::system(("rm -rf '" + m_dir + "'").c_str());
    }

    Outcome Run(std::vector<std::string> argv)
    {
        ChildProcess process(argv, m_environment);
        int exit = process.Finish(kPatienceSeconds);
        return {exit, process.Output(), process.Errors()};
    }
    Outcome Tarnctl(std::vector<std::string> args)
    {
        args.insert(args.begin(), TARNCTL_PATH);
        return Run(args);
    }
    // A tarnctl that runs on while the test goes on; teardown kills it if it is still there.
    ChildProcess& Background(std::vector<std::string> args)
    {
        args.insert(args.begin(), TARNCTL_PATH);
        m_background.push_back(std::make_unique<ChildProcess>(args, m_environment));
        return *m_background.back();
    }

    // Only a process whose start time is still the record's is the server the record names.
    static void EndPublishedServers()
    {
        for (const auto& record : activation::ListPublications()) {
            pid_t pid = static_cast<pid_t>(record.pid);
            if (ProcessStartTime(pid) != record.startTime) continue;
            kill(pid, SIGKILL);
            auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kPatienceSeconds);
            while (ProcessStartTime(pid) == record.startTime && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    std::string m_dir;
    std::vector<std::string> m_environment;
    std::vector<std::unique_ptr<ChildProcess>> m_background;
};

TEST_F(TarnctlTest, FetchBeforeShareGivesTheEmptyLauncherError)
{
    Outcome fetched = Tarnctl({"fetch"});
    EXPECT_EQ(fetched.exit, 1);
    EXPECT_EQ(fetched.output, "");
    EXPECT_NE(fetched.errors.find("0x800A0001 Failed to load Orvane (source: ILaunch)"), std::string::npos)
        << fetched.errors;
}

TEST_F(TarnctlTest, FetchFromAnotherProcessReachesTheSharedNote)
{
    // Either signal makes the sharer take its note back and exit 0, leaving Launcher empty.
    for (int signal : {SIGINT, SIGTERM}) {
        ChildProcess& sharer = Background({"share", "a note, with ünïcode"});
        std::string owner = "owner: " + std::to_string(sharer.Pid());
        ASSERT_EQ(sharer.WaitForLine("shared:", kPatienceSeconds), "shared: a note, with ünïcode") << sharer.Errors();
        ASSERT_EQ(sharer.WaitForLine("owner:", kPatienceSeconds), owner);

        Outcome fetched = Tarnctl({"fetch"});
        EXPECT_EQ(fetched.exit, 0) << fetched.errors;
        EXPECT_EQ(fetched.output, "text: a note, with ünïcode\n" + owner + "\n");

        sharer.Signal(signal);
        EXPECT_EQ(sharer.Finish(kPatienceSeconds), 0) << signal << "\n" << sharer.Errors();
        Outcome after = Tarnctl({"fetch"});
        EXPECT_EQ(after.exit, 1) << signal;
        EXPECT_NE(after.errors.find("0x800A0001 Failed to load Orvane"), std::string::npos) << after.errors;
    }
}

TEST_F(TarnctlTest, FetchAfterTheSharerDiedGivesTheRuntimesError)
{
    ChildProcess& sharer = Background({"share", "soon gone"});
    ASSERT_NE(sharer.WaitForLine("owner:", kPatienceSeconds), "") << sharer.Errors();
    sharer.Signal(SIGKILL);
    sharer.Finish(kPatienceSeconds);

    Outcome fetched = Tarnctl({"fetch"});
    EXPECT_EQ(fetched.exit, 1);
    EXPECT_TRUE(std::regex_search(fetched.errors, std::regex(": 0x8[0-9A-F]{7} [^(]"))) << fetched.errors;
}

TEST_F(TarnctlTest, PingStartsTheServerAndStatusShowsIt)
{
    Outcome idle = Tarnctl({"status"});
    EXPECT_EQ(idle.exit, 0) << idle.errors;
    EXPECT_EQ(idle.output.rfind("nothing runs for this user", 0), 0u) << idle.output;

    Outcome first = Tarnctl({"ping", "-n", "25"});
    EXPECT_EQ(first.exit, 0) << first.errors;
    EXPECT_TRUE(std::regex_search(first.output, std::regex("^activation: [0-9]+ us \\(server started: yes\\)\n"
                                                           "round trip: [0-9.]+ us\n$")))
        << first.output;
    Outcome second = Tarnctl({"ping", "-n", "3"});
    EXPECT_NE(second.output.find("(server started: no)"), std::string::npos) << second.output;

    auto records = activation::ListPublications();
    ASSERT_EQ(records.size(), 1u);
    Outcome status = Tarnctl({"status"});
    EXPECT_EQ(status.exit, 0) << status.errors;
    std::string line = "  TarnLauncher.Launch.1 {3D7A5C21-9E04-4B6F-A1C8-52E0B7F4D913}  server pid " +
                       std::to_string(records[0].pid) + ", started ";
    EXPECT_NE(status.output.find(line), std::string::npos) << status.output;
    EXPECT_NE(status.output.find("  pid " + std::to_string(records[0].pid) + ", started "), std::string::npos)
        << status.output;
}

TEST_F(TarnctlTest, PingOfAServerKilledMidwayReportsTheDisconnectionNotAnEarlierError)
{
    ChildProcess& pinger = Background({"ping", "-n", "10000000"});
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kPatienceSeconds);
    std::vector<activation::Publication> records;
    tarn::com::remote::EndpointDescription server;
    // Once the pinger holds a connection to the server, it is activating or already pinging.
    while (std::chrono::steady_clock::now() < end) {
        records = activation::ListPublications();
        if (records.size() == 1 && SUCCEEDED(tarn::com::remote::DescribeEndpoint(records[0].endpoint, &server)) &&
            server.connections >= 2)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(records.size(), 1u) << pinger.Errors();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    kill(records[0].pid, SIGKILL);

    EXPECT_EQ(pinger.Finish(kPatienceSeconds), 1);
    EXPECT_EQ(pinger.Errors().find("Orvane"), std::string::npos) << pinger.Errors();
    EXPECT_TRUE(std::regex_search(pinger.Errors(), std::regex(": 0x8[0-9A-F]{7} [^(]"))) << pinger.Errors();
}

TEST_F(TarnctlTest, CommandLinesThatCannotRunAreRefusedWithTheReason)
{
    struct {
        std::vector<std::string> args;
        int exit;
        const char* errors;  // expected inside stderr
    } cases[] = {
        {{}, 2, "no command given"},
        {{"launch"}, 2, "unknown command 'launch'"},
        {{"--verbose", "status"}, 2, "unknown option '--verbose'"},
        {{"--registry"}, 2, "--registry needs a value"},
        {{"--runtime=", "status"}, 2, "--runtime needs a value"},
        {{"share"}, 2, "share needs one TEXT"},
        {{"fetch", "now"}, 2, "fetch takes no arguments"},
        {{"ping", "-n", "0"}, 2, "-n needs a whole number from 1 to 10000000, not '0'"},
        {{"ping", "-n", "-5"}, 2, "not '-5'"},
        {{"ping", "-n", "12x"}, 2, "not '12x'"},
        {{"ping", "-n"}, 2, "-n needs a number"},
        // A store without the server's entries: the remedy names the server's path.
        {{"--registry", "empty.db", "fetch"}, 1, "/tarnlauncher /RegServer"},
        {{"--registry", "empty.db", "ping", "-n", "1"}, 1, "0x800401F3 Invalid class string"},
        // A runtime folder that others can reach is refused, and the reason named.
        {{"--runtime", "open", "fetch"}, 1, "is open to group or others (mode 777); it must be 0700"},
        {{"--runtime", "open", "status"}, 1, "is open to group or others (mode 777); it must be 0700"},
    };
    mkdir((m_dir + "/open").c_str(), 0700);
    chmod((m_dir + "/open").c_str(), 0777);
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        for (std::string& arg : args)
            if (arg == "empty.db" || arg == "open") arg = m_dir + "/" + arg;
        Outcome outcome = Tarnctl(args);
        EXPECT_EQ(outcome.exit, c.exit) << c.errors;
        EXPECT_NE(outcome.errors.find(c.errors), std::string::npos) << c.errors << "\n" << outcome.errors;
    }
}

TEST_F(TarnctlTest, HelpAndVersionAnswerWithoutTheRuntime)
{
    Outcome help = Tarnctl({"--help"});
    EXPECT_EQ(help.exit, 0);
    for (const char* command : {"share TEXT", "fetch", "status", "ping [-n N]"})
        EXPECT_NE(help.output.find("  " + std::string(command) + "\n"), std::string::npos) << command;
    Outcome version = Tarnctl({"--version"});
    EXPECT_EQ(version.exit, 0);
    EXPECT_EQ(version.output, "tarnctl 1.0.0.1 (TarnLauncher)\n");
}

}  // namespace
