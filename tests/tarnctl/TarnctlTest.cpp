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
#include "com/remote/activator.h"
#include "com/runtime_folder.h"
#include "tests/support/child_process.h"
#include "tests/support/patience.h"
#include "tests/support/temp_dir.h"

namespace {

namespace activation = tarn::com::activation;
using tarn::com::ProcessStartTime;

// An upper limit for a process to finish or a killed server to vanish, not an expected duration.
constexpr auto kBound = std::chrono::seconds(60);

// What one finished run left behind; errors is also printed by failing expectations to show the
// cause.
struct Outcome {
    int exit;
    std::string output;
    std::string errors;
};

// The processes of a test share m_environment, which is how a sharer, a fetch and the server come
// to meet in one store and runtime folder. The test process looks into the same folder through
// ListPublications, for which it sets the variable in its own environment too.
class TarnctlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // TempDir leaves its path empty when it could not make the folder; going on would put the
        // store at "/registry.db".
        ASSERT_FALSE(m_folder.path().empty());
        m_dir = m_folder.path();
        m_environment = {"TARN_REGISTRY=" + m_dir + "/registry.db", "TARN_RUNTIME_DIR=" + m_dir + "/runtime"};
        // The records that teardown reads are in this test's own folder.
        setenv("TARN_RUNTIME_DIR", (m_dir + "/runtime").c_str(), 1);
        // Registration has to succeed before a test body runs, since the commands find the server
        // through this store. A failed assertion here skips the body, but TearDown still runs.
        Outcome registered = Run({TARNLAUNCHER_PATH, "/RegServer"});
        ASSERT_EQ(registered.exit, 0) << registered.errors;
    }

    void TearDown() override
    {
        // The order matters: the background clients go first, so that none is left to start or use
        // a server while the published ones are being killed. The variable is unset last because
        // ListPublications needs it to find this test's records.
        m_background.clear();
        EndPublishedServers();
        unsetenv("TARN_RUNTIME_DIR");
    }

    // Blocks until the process has finished or kBound has passed, so the streams can be compared
    // as a whole.
    Outcome Run(std::vector<std::string> argv)
    {
        ChildProcess process(argv, ChildOptions().Environment(m_environment).PipeErrors());
        int exit = process.Finish(kBound);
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
        // Held by pointer, so the reference returned here stays valid when a later call makes the
        // vector grow.
        m_background.push_back(std::make_unique<ChildProcess>(args, ChildOptions().Environment(m_environment).PipeErrors()));
        return *m_background.back();
    }

    // Only a process whose start time is still the record's is the server the record names.
    static void EndPublishedServers()
    {
        for (const auto& record : activation::ListPublications()) {
            pid_t pid = static_cast<pid_t>(record.pid);
            if (ProcessStartTime(pid) != record.startTime) continue;
            kill(pid, SIGKILL);
            // SIGKILL takes effect a little later, so this waits until the pid no longer has the
            // recorded start time, which holds both when the process is gone and when its number
            // has been reused.
            Eventually([&] { return ProcessStartTime(pid) != record.startTime; }, kBound, std::chrono::milliseconds(20));
        }
    }

    tarn::fixture::TempDir m_folder;
    std::string m_dir;
    std::vector<std::string> m_environment;
    std::vector<std::unique_ptr<ChildProcess>> m_background;
};

TEST_F(TarnctlTest, FetchBeforeShareGivesTheEmptyLauncherError)
{
    Outcome fetched = Tarnctl({"fetch"});
    EXPECT_EQ(fetched.exit, 1);
    // Standard output stays empty on failure, so a script reading it cannot take an error for a
    // note.
    EXPECT_EQ(fetched.output, "");
    EXPECT_NE(fetched.errors.find("0x800A0001 Failed to load Orvane (source: ILaunch)"), std::string::npos)
        << fetched.errors;
    // The newline after the path shows that the message ends with exactly this test's folder.
    EXPECT_NE(fetched.errors.find("nothing is shared through the server of the runtime folder " + m_dir + "/runtime\n"),
              std::string::npos)
        << fetched.errors;
}

TEST_F(TarnctlTest, FetchShowsAnotherProcesssTextInertAndSaysSo)
{
    // The text carries a clear-screen sequence and a forged owner line. Printed raw, it would put
    // "owner: 1" on a line of its own ahead of the real owner.
    ChildProcess& sharer = Background({"share", "a\x1b[2Jb\nowner: 1"});
    std::string owner = "owner: " + std::to_string(sharer.Pid());
    // The owner line tells that the sharer is ready; a fetch started earlier could find nothing
    // shared.
    ASSERT_NE(sharer.WaitForLine("owner:"), "") << sharer.Errors();
    Outcome fetched = Tarnctl({"fetch"});
    EXPECT_EQ(fetched.exit, 0) << fetched.errors;
    EXPECT_EQ(fetched.output, "text: a\\e[2Jb\\nowner: 1\n" + owner + "\n");
    EXPECT_NE(fetched.errors.find("the text holds control characters; they are shown escaped"), std::string::npos)
        << fetched.errors;
}

TEST_F(TarnctlTest, ShareSaysHowItStopsAndNoticesTheServerGone)
{
    ChildProcess& sharer = Background({"share", "left behind"});
    ASSERT_NE(sharer.WaitForLine("owner:"), "") << sharer.Errors();
    // Read while the server still runs, since the expected message names its pid.
    auto records = activation::ListPublications();
    ASSERT_EQ(records.size(), 1u);
    // Only the server is killed here; the sharer must notice the loss by itself and end without a
    // signal.
    EndPublishedServers();
    EXPECT_EQ(sharer.Finish(), 1);
    EXPECT_NE(sharer.Errors().find("Ctrl-C stops it"), std::string::npos) << sharer.Errors();
    EXPECT_NE(sharer.Errors().find("the server (pid " + std::to_string(records[0].pid) + ") is gone"), std::string::npos)
        << sharer.Errors();
}

TEST_F(TarnctlTest, FetchFromAnotherProcessReachesTheSharedNote)
{
    // Either signal makes the sharer take its note back and exit 0, leaving Launcher empty.
    for (int signal : {SIGINT, SIGTERM}) {
        // The second round needs a new sharer, and it also shows that a note can be shared again
        // after the first was taken back.
        ChildProcess& sharer = Background({"share", "a note, with ünïcode"});
        std::string owner = "owner: " + std::to_string(sharer.Pid());
        ASSERT_EQ(sharer.WaitForLine("shared:", kBound), "shared: a note, with ünïcode") << sharer.Errors();
        ASSERT_EQ(sharer.WaitForLine("owner:", kBound), owner);

        Outcome fetched = Tarnctl({"fetch"});
        EXPECT_EQ(fetched.exit, 0) << fetched.errors;
        EXPECT_EQ(fetched.output, "text: a note, with ünïcode\n" + owner + "\n");

        sharer.Signal(signal);
        EXPECT_EQ(sharer.Finish(kBound), 0) << signal << "\n" << sharer.Errors();
        // The sharer has ended by now, so this fetch sees what its withdrawal left: the same error
        // as before anything was shared.
        Outcome after = Tarnctl({"fetch"});
        EXPECT_EQ(after.exit, 1) << signal;
        EXPECT_NE(after.errors.find("0x800A0001 Failed to load Orvane"), std::string::npos) << after.errors;
    }
}

TEST_F(TarnctlTest, FetchAfterTheSharerDiedGivesTheRuntimesError)
{
    ChildProcess& sharer = Background({"share", "soon gone"});
    ASSERT_NE(sharer.WaitForLine("owner:", kBound), "") << sharer.Errors();
    const std::string gone = "the process " + std::to_string(sharer.Pid()) + " that owns the object did not answer";
    // SIGKILL cannot be handled, so the sharer has no chance to take its note back. The server is
    // left with an object whose owner is gone, unlike after SIGINT or SIGTERM, and fetch must tell
    // the two apart.
    sharer.Signal(SIGKILL);
    sharer.Finish(kBound);

    Outcome fetched = Tarnctl({"fetch"});
    EXPECT_EQ(fetched.exit, 1);
    // Expects a failure code followed by words. A match is ": 0x80010002 the process", while a
    // code followed directly by " (" would mean that the description is missing.
    EXPECT_TRUE(std::regex_search(fetched.errors, std::regex(": 0x8[0-9A-F]{7} [^(]"))) << fetched.errors;
    EXPECT_NE(fetched.errors.find("the process that shared the note is gone"), std::string::npos) << fetched.errors;
    EXPECT_NE(fetched.errors.find(gone), std::string::npos) << fetched.errors;
}

TEST_F(TarnctlTest, PingStartsTheServerAndStatusShowsIt)
{
    // Runs before any ping, so it also shows that status works with no server running.
    Outcome idle = Tarnctl({"status"});
    EXPECT_EQ(idle.exit, 0) << idle.errors;
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(idle.output.rfind("nothing runs for this user", 0), 0u) << idle.output;

    Outcome first = Tarnctl({"ping", "-n", "25"});
    EXPECT_EQ(first.exit, 0) << first.errors;
    EXPECT_TRUE(std::regex_search(first.output, std::regex("^activation: [0-9]+ us \\(server started: yes\\)\n"
                                                           "round trip: [0-9.]+ us \\(median of 25\\)\n$")))
        << first.output;
    // The server started by the first ping is still running, so this one must reuse it.
    Outcome second = Tarnctl({"ping", "-n", "3"});
    EXPECT_NE(second.output.find("(server started: no)"), std::string::npos) << second.output;

    auto records = activation::ListPublications();
    // Two pings and one record: the second did not publish another server. The check also guards
    // records[0] below.
    ASSERT_EQ(records.size(), 1u);
    // One row per process in stable columns; the server's own connection to us is not counted,
    // and the pings' connections close soon after they end.
    std::string pid = std::to_string(records[0].pid);
    std::regex header("^PID +PROGRAM +STARTED +STATE +CONNECTIONS +CLASSES\n");
    // The leading newline ties the pid to the start of a row, so that pid 12 does not match within
    // 312. The connection count must be 0, which is why the row is polled for.
    std::regex row("\n" + pid + " +tarnlauncher +[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8} +running +0 +"
                   "TarnLauncher\\.Launch\\.1 \\{3D7A5C21-9E04-4B6F-A1C8-52E0B7F4D913\\}\n");
    // Declared outside the loop so that the checks below use, and print, the last answer even when
    // the row never matched.
    Outcome status;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatience);
    do {
        status = Tarnctl({"status"});
        if (std::regex_search(status.output, row)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < end);
    EXPECT_EQ(status.exit, 0) << status.errors;
    EXPECT_TRUE(std::regex_search(status.output, header)) << status.output;
    EXPECT_TRUE(std::regex_search(status.output, row)) << status.output;
    // Asked for only after the table showed no connections, so the 0 can be expected at once.
    Outcome json = Tarnctl({"status", "--json"});
    EXPECT_EQ(json.exit, 0) << json.errors;
    EXPECT_TRUE(std::regex_search(json.output, std::regex("\\{\"pid\": " + pid + ", \"program\": \"tarnlauncher\", \"started\": \"[^\"]+\", "
                                                          "\"state\": \"running\", \"connections\": 0, \"classes\": \\[\\{\"clsid\": "
                                                          "\"\\{3D7A5C21-9E04-4B6F-A1C8-52E0B7F4D913\\}\", \"name\": \"TarnLauncher.Launch.1\"\\}\\]\\}")))
        << json.output;
}

TEST_F(TarnctlTest, PingOfAServerKilledMidwayReportsTheDisconnectionNotAnEarlierError)
{
    // The largest count that ping accepts, so that it is still at work when the server is killed.
    ChildProcess& pinger = Background({"ping", "-n", "10000000"});
    std::vector<activation::Publication> records;
    tarn::com::remote::EndpointDescription server;
    // Once the pinger holds a connection to the server, it is activating or already pinging.
    Eventually(
        [&] {
            // The size is tested before records[0] is used, because the first rounds may run
            // before the server has published itself.
            records = activation::ListPublications();
            return records.size() == 1 &&
                   SUCCEEDED(tarn::com::remote::DescribeEndpoint(records[0].endpoint, &server)) &&
                   server.connections >= 2;
        },
        kBound, std::chrono::milliseconds(50));
    // The result of Eventually is not looked at, so this is what keeps records[0] valid if no
    // server appeared.
    ASSERT_EQ(records.size(), 1u) << pinger.Errors();
    // Holding a connection may still mean activating; the pause gives the pinger time to get on to
    // its round trips.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    kill(records[0].pid, SIGKILL);

    EXPECT_EQ(pinger.Finish(kBound), 1);
    // That name belongs to the launcher's own error for an empty launcher. Finding it here would
    // mean that an older error was reported in place of the lost connection.
    EXPECT_EQ(pinger.Errors().find("Orvane"), std::string::npos) << pinger.Errors();
    EXPECT_TRUE(std::regex_search(pinger.Errors(), std::regex(": 0x8[0-9A-F]{7} [^(]"))) << pinger.Errors();
}

TEST_F(TarnctlTest, CommandLinesThatCannotRunAreRefusedWithTheReason)
{
    // Exit 2 is for a command line that is refused as written, exit 1 for a well-formed command
    // that then fails.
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
        // The remedy registers into the store that was given.
        {{"--registry", "empty.db", "fetch"}, 1, "    TARN_REGISTRY=empty.db /"},
        {{"--registry", "empty.db", "ping", "-n", "1"}, 1, "0x800401F3 Invalid class string"},
        // A store that cannot be used is named with its cause, not taken for one without the server.
        {{"--registry", "/dev/null", "fetch"}, 1, "the registry store cannot be used: '/dev/null' is not a regular file"},
        // A runtime folder that others can reach is refused, and the reason named.
        {{"--runtime", "open", "fetch"}, 1, "is open to group or others (mode 777); it must be 0700"},
        {{"--runtime", "open", "status"}, 1, "is open to group or others (mode 777); it must be 0700"},
    };
    mkdir((m_dir + "/open").c_str(), 0700);
    // The umask may take bits away from the mode given to mkdir but not from that given to chmod,
    // and the expected message names mode 777 exactly.
    chmod((m_dir + "/open").c_str(), 0777);
    for (const auto& c : cases) {
        // A copy, because the table is const and its file and folder names are turned into paths
        // inside the test's folder.
        std::vector<std::string> args = c.args;
        for (std::string& arg : args)
            if (arg == "empty.db" || arg == "open") arg = m_dir + "/" + arg;
        Outcome outcome = Tarnctl(args);
        // The expected text gets the same path, so "TARN_REGISTRY=empty.db /" is looked for with
        // the full name of the store.
        std::string errors = std::regex_replace(c.errors, std::regex("empty\\.db"), m_dir + "/empty.db");
        EXPECT_EQ(outcome.exit, c.exit) << c.errors;
        EXPECT_NE(outcome.errors.find(errors), std::string::npos) << errors << "\n" << outcome.errors;
    }
}

TEST_F(TarnctlTest, HelpAndVersionAnswerWithoutTheRuntime)
{
    Outcome help = Tarnctl({"--help"});
    EXPECT_EQ(help.exit, 0);
    // The two spaces and the newline make each entry match a whole usage line, so "fetch" is not
    // satisfied by a longer line.
    for (const char* command : {"share TEXT", "fetch", "status [--json]", "ping [-n N]"})
        EXPECT_NE(help.output.find("  " + std::string(command) + "\n"), std::string::npos) << command;
    Outcome version = Tarnctl({"--version"});
    EXPECT_EQ(version.exit, 0);
    EXPECT_EQ(version.output, "tarnctl 1.0.0.1 (TarnLauncher)\n");
}

}  // namespace

// A sharer stopped with SIGSTOP (Ctrl-Z) answers nothing: fetch gives up after --timeout, names
// the process that did not answer and exits 1; status marks it and goes on with the others.
TEST_F(TarnctlTest, AStoppedProcessIsGivenUpOnAfterTheTimeoutAndNamed)
{
    ChildProcess& sharer = Background({"share", "soon stopped"});
    ASSERT_NE(sharer.WaitForLine("owner:"), "") << sharer.Errors();
    const std::string pid = std::to_string(sharer.Pid());
    // A stopped process stays alive with its connections open, so no disconnection reports the
    // trouble as it does after SIGKILL; only the timeout can end the wait.
    sharer.Signal(SIGSTOP);

    auto began = std::chrono::steady_clock::now();
    Outcome fetched = Tarnctl({"--timeout", "2", "fetch"});
    // Two seconds for the timeout itself and two for starting the process and everything else it
    // does.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2 + 2));
    EXPECT_EQ(fetched.exit, 1);
    const std::string named = "0x80010002 the process " + pid + " did not answer";
    EXPECT_NE(fetched.errors.find(named), std::string::npos) << fetched.errors;
    EXPECT_NE(fetched.errors.find("no answer within 2 s"), std::string::npos) << fetched.errors;

    // The clock starts again, so status gets the same allowance without the time that fetch used.
    began = std::chrono::steady_clock::now();
    Outcome status = Tarnctl({"--timeout", "2", "status"});
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2 + 2));
    EXPECT_EQ(status.exit, 0) << status.errors;
    // A process that does not answer still gets its row, with 0 connections and "-" in place of
    // its classes.
    EXPECT_TRUE(std::regex_search(status.output, std::regex("\n" + pid + " +tarnctl +[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8} +"
                                                              "not answering +0 +-\n")))
        << status.output;
    // The number of connections is left open here, because the stopped sharer may still hold one
    // to the server.
    EXPECT_TRUE(std::regex_search(status.output, std::regex(" running +[0-9]+ +TarnLauncher\\.Launch")))
        << "the server is still described\n" << status.output;

    // A stopped process acts on SIGINT only once it is continued. Exit 0 below then shows that the
    // sharer recovered and ended in the normal way.
    sharer.Signal(SIGCONT);
    sharer.Signal(SIGINT);
    EXPECT_EQ(sharer.Finish(), 0) << sharer.Errors();
}

TEST_F(TarnctlTest, TheTimeoutIsAWholeNumberOfSeconds)
{
    // 0 and 86401 are whole numbers outside the accepted range, and "-1" must be read as the value
    // of --timeout rather than as an option. Exit 2 shows that the refusal comes from the command
    // line, since status with nothing running exits 0.
    for (const char* bad : {"0", "-1", "1.5", "x", "86401"}) {
        Outcome refused = Tarnctl({"--timeout", bad, "status"});
        EXPECT_EQ(refused.exit, 2) << bad;
        EXPECT_NE(refused.errors.find("--timeout needs a whole number of seconds"), std::string::npos) << refused.errors;
    }
}
