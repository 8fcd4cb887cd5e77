// The server as it is built, run with /RegServer and /UnregServer against a store of its own:
// what it leaves in the registry and the exit status it reports.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <thread>

#include "platform/system.h"
#include "tests/registration/RegistryDump.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

using namespace tarn::fixture;

namespace {

// Far above any registration's time; a hang fails the test instead of holding it.
constexpr auto kBound = std::chrono::seconds(120);

const std::string kAppId = "{A9E2106B-4C7D-4F3A-8B15-6D0C2E9F47A8}";
const std::string kClsid = "{3D7A5C21-9E04-4B6F-A1C8-52E0B7F4D913}";
const std::string kLibid = "{C4B81F3E-2A6D-4E09-9F72-1E5D83A06BC2}";

bool Has(const std::set<std::string>& lines, const std::string& prefix)
{
    auto found = lines.lower_bound(prefix);
    return found != lines.end() && found->rfind(prefix, 0) == 0;
}

class Server : public ::testing::Test {
protected:
    void SetUp() override { m_store = m_dir.path() + "/registry.db"; }
    void TearDown() override { tarn::registry::UseStore(":memory:"); }

    // A copy of the server at `relative` below the test folder.
    std::string Install(const std::string& relative)
    {
        std::filesystem::path path = m_dir.path() + "/" + relative;
        std::filesystem::create_directories(path.parent_path());
        std::filesystem::copy_file(TARN_SERVER, path);
        return path.string();
    }
    // Runs the server with one option and the test's store; its exit status.
    int Run(const std::string& server, const char* option) { return Start(server, option)->Wait(kBound); }
    // Starts the server with one option and the test's store.
    std::unique_ptr<ChildProcess> Start(const std::string& server, const char* option)
    {
        tarn::registry::UseStore(":memory:");
        return std::make_unique<ChildProcess>(std::vector<std::string>{server, option},
                                              ChildOptions().Environment({"TARN_REGISTRY=" + m_store}));
    }
    std::set<std::string> Store()
    {
        EXPECT_EQ(tarn::registry::UseStore(m_store.c_str()), ERROR_SUCCESS);
        auto lines = Dump();
        tarn::registry::UseStore(":memory:");
        return lines;
    }
    // A path of exactly `length` bytes inside the test folder.
    std::string Relative(size_t length)
    {
        std::string relative;
        size_t base = m_dir.path().size() + 1;
        while (length - base - relative.size() > 201) relative += std::string(200, 'd') + "/";
        return relative + std::string(length - base - relative.size(), 's');
    }

    TempDir m_dir;
    std::string m_store;
};

TEST_F(Server, RegistersFromAFolderWithAnApostropheAndUnregistersAgain)
{
    std::string server = Install("it's here/tarnlauncher");
    const std::string localServer = "CLSID\\" + kClsid + "\\LocalServer32\\[@]=\"" + server + "\"";
    const std::string library = "TypeLib\\" + kLibid + "\\1.0\\0\\win32\\[@]=" + server;
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(Run(server, "/RegServer"), 0) << round;
        auto lines = Store();
        EXPECT_TRUE(lines.count(localServer)) << round;
        EXPECT_TRUE(lines.count("AppID\\TarnLauncher.EXE\\[AppID]=" + kAppId)) << round;
        EXPECT_TRUE(lines.count(library)) << round;
    }
    // The second run finds no library left to unregister and reports it; the store stays.
    for (int round = 0; round < 2; ++round) {
        int status = Run(server, "-UNREGSERVER");
        if (round == 0) {
            EXPECT_EQ(status, 0);
        }
        auto lines = Store();
        EXPECT_TRUE(lines.count("AppID") && lines.count("CLSID")) << "NoRemove keys stay";
        for (const auto& line : lines) {
            EXPECT_EQ(line.find("TarnLauncher"), std::string::npos) << line;
            EXPECT_EQ(line.find(kLibid), std::string::npos) << line;
        }
    }
}

TEST_F(Server, RefusesAPathThatFillsTheWholeBufferWithItsErrorAsExitStatus)
{
    struct Case {
        size_t length;
        int status;
    };
    const Case cases[] = {
        {259, 0},
        {260, 0x7A},  // the low byte of 0x8007007A
    };
    for (const Case& c : cases) {
        std::filesystem::remove(m_store);
        std::string server = Install(Relative(c.length));
        ASSERT_EQ(server.size(), c.length);
        EXPECT_EQ(Run(server, "/RegServer"), c.status) << c.length;
        auto lines = Store();
        if (c.status == 0) {
            EXPECT_TRUE(lines.count("CLSID\\" + kClsid + "\\LocalServer32\\[@]=\"" + server + "\""));
        } else {
            EXPECT_TRUE(lines.empty()) << "nothing is written";
        }
    }
}

TEST_F(Server, ExitsWithTheClassRegistrationsResultAloneNotTheApplicationIdentifiers)
{
    struct Case {
        const char* readOnlyKey;
        int status;
        bool appIdWritten, classWritten;
    };
    const Case cases[] = {
        {"AppID", 0, false, true},
        {"CLSID", 0x05, true, false},  // the low byte of E_ACCESSDENIED
    };
    for (const Case& c : cases) {
        std::filesystem::remove(m_store);
        ASSERT_EQ(tarn::registry::UseStore(m_store.c_str()), ERROR_SUCCESS);
        HKEY key;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, c.readOnlyKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                  nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(key);
        ASSERT_EQ(tarn::registry::SetReadOnly(HKEY_CLASSES_ROOT, c.readOnlyKey, true), ERROR_SUCCESS);
        std::string server = Install(std::string(c.readOnlyKey) + "/tarnlauncher");
        EXPECT_EQ(Run(server, "/RegServer"), c.status) << c.readOnlyKey;
        auto lines = Store();
        EXPECT_EQ(Has(lines, "AppID\\" + kAppId), c.appIdWritten) << c.readOnlyKey;
        EXPECT_EQ(Has(lines, "CLSID\\" + kClsid), c.classWritten) << c.readOnlyKey;
        EXPECT_EQ(Has(lines, "TypeLib\\" + kLibid), c.classWritten) << "the library follows the classes";
    }
}

// How many rounds a stress test runs: the environment's figure (tools/stress.sh gives the full
// one), else a smaller one that keeps the suite quick under the sanitizers.
int Rounds(const char* variable, int fallback)
{
    const char* set = std::getenv(variable);
    return set && std::atoi(set) > 0 ? std::atoi(set) : fallback;
}

TEST_F(Server, EightServersRegisteringAtOnceLoseNothing)
{
    std::string server = Install("tarnlauncher");
    const std::string localServer = "CLSID\\" + kClsid + "\\LocalServer32\\[@]=\"" + server + "\"";
    const int rounds = Rounds("TARN_STRESS_ROUNDS", 4);
    for (int round = 0; round < rounds; ++round) {
        std::vector<std::unique_ptr<ChildProcess>> children;
        for (int i = 0; i < 8; ++i) children.push_back(Start(server, "/RegServer"));
        for (auto& child : children) EXPECT_EQ(child->Wait(kBound), 0) << "round " << round;
        auto lines = Store();
        ASSERT_TRUE(lines.count(localServer)) << "round " << round;
        ASSERT_TRUE(Has(lines, "TypeLib\\" + kLibid + "\\1.0\\0\\win32")) << "round " << round;
        ASSERT_TRUE(lines.count("AppID\\TarnLauncher.EXE\\[AppID]=" + kAppId)) << "round " << round;
    }
}

// Another writer that keeps the store busy, taking its write lock again and again for a few
// milliseconds, so that a registration is spread out over a long time.
class BusyStore {
public:
    explicit BusyStore(const std::string& path)
    {
        sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_busy_timeout(m_db, 5000);
        m_thread = std::thread([this] {
            while (!m_stop) {
                if (sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(4));
                    sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~BusyStore()
    {
        m_stop = true;
        m_thread.join();
        sqlite3_close(m_db);
    }

private:
    sqlite3* m_db = nullptr;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

TEST_F(Server, AReRegistrationKilledAtAnyMomentOfABusyStoreLeavesTheWholeTree)
{
    std::string server = Install("tarnlauncher");
    ASSERT_EQ(Run(server, "/RegServer"), 0);
    const auto whole = Store();
    // The kills fall anywhere in the time that a whole re-registration takes.
    std::chrono::microseconds span;
    {
        BusyStore busy(m_store);
        auto started = std::chrono::steady_clock::now();
        ASSERT_EQ(Run(server, "/RegServer"), 0);
        span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    }
    std::mt19937 random(20261216);
    const int trials = Rounds("TARN_STRESS_TRIALS", 25);
    for (int trial = 0; trial < trials; ++trial) {
        {
            BusyStore busy(m_store);
            auto child = Start(server, "/RegServer");
            ASSERT_TRUE(child->Started());
            std::this_thread::sleep_for(std::chrono::microseconds(random() % span.count()));
            child->Kill();
        }
        ASSERT_EQ(Store(), whole) << "trial " << trial;
    }
}

TEST_F(Server, RegistrationIntoADamagedStoreFailsWithTheStoresError)
{
    ASSERT_EQ(tarn::registry::UseStore(m_store.c_str()), ERROR_SUCCESS);
    for (int i = 0; i < 200; ++i) {
        HKEY key;
        std::string name = "Loop\\Key" + std::to_string(1000 + i);
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                  nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    tarn::registry::UseStore(":memory:");
    // A name changed in the table and its index alike leaves a duplicate in a unique index.
    std::ifstream in(m_store, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    for (size_t at = bytes.find("Key1150"); at != std::string::npos; at = bytes.find("Key1150", at))
        bytes.replace(at, 7, "Key1010");
    std::ofstream(m_store, std::ios::binary | std::ios::trunc) << bytes;

    std::string server = Install("tarnlauncher");
    EXPECT_EQ(Run(server, "/RegServer"), 0xF7) << "the low byte of ERROR_REGISTRY_CORRUPT as a result";
    EXPECT_EQ(Run(server, "/UnregServer"), 0xF7);
}

}  // namespace
