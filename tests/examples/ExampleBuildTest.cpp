// A program of the user's own builds on the installed runtime and reaches the server: the
// example of examples/, from a prefix that `cmake --install` filled, by its CMake package and by
// its pkg-config file; and the project configures as a subdirectory of another.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "com/activation/publication.h"
#include "com/runtime_folder.h"
#include "tests/support/child_process.h"

namespace {

namespace activation = tarn::com::activation;

// Upper bound for the install, configure and compile commands. kRunSeconds below bounds the
// registration, the example program and the wait for a killed server in TearDown.
constexpr int kBuildSeconds = 600;
constexpr int kRunSeconds = 60;

// What a finished command left: its exit code, and its standard output followed by its error
// output, so that a failed assertion can print the command's own diagnostics.
struct Outcome {
    int exit;
    std::string output;
};

// Each test works in a temporary directory of its own, which holds the install prefix, the
// registry store, the runtime folder and the build trees. Commands go through Run, so they see
// that registry and runtime folder rather than the user's.
class ExampleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the six X's in place, so the template has to be a
        // writable array and not a pointer to a literal.
        char dir[] = "/tmp/tarn-example-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_dir = dir;
        m_prefix = m_dir + "/prefix";
        m_environment = {"TARN_REGISTRY=" + m_dir + "/registry.db", "TARN_RUNTIME_DIR=" + m_dir + "/runtime"};
        // m_environment reaches the child processes alone. The test process calls ListPublications
        // itself, so it needs the same runtime folder in its own environment.
        setenv("TARN_RUNTIME_DIR", (m_dir + "/runtime").c_str(), 1);
    }

    void TearDown() override
    {
        // The server that the example started on demand, as its record names it.
        for (const auto& record : activation::ListPublications()) {
            pid_t pid = static_cast<pid_t>(record.pid);
            // A pid can be reused once its process has ended. The signal goes out only if the
            // process that has the pid now started at the time in the record, so an unrelated
            // process is not killed.
            if (tarn::com::ProcessStartTime(pid) != record.startTime) continue;
            kill(pid, SIGKILL);
            auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kRunSeconds);
            // SIGKILL takes effect asynchronously. The loop polls every 20 ms until the pid is
            // gone or belongs to another process, for at most kRunSeconds, before the directory is
            // removed.
            while (tarn::com::ProcessStartTime(pid) == record.startTime && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // This comes after the loop above, because ListPublications has to find the test's runtime
        // folder.
        unsetenv("TARN_RUNTIME_DIR");
        std::filesystem::remove_all(m_dir);
    }

    // Runs a command to its end under the test's environment. Error text is appended to the
    // output, so the exact comparison in RunExample also fails if the program prints a warning to
    // its error stream.
    Outcome Run(const std::vector<std::string>& argv, int seconds)
    {
        ChildProcess process(argv, ChildOptions().Environment(m_environment).PipeErrors());
        int exit = process.Finish(std::chrono::seconds(seconds));
        return {exit, process.Output() + process.Errors()};
    }

    void Install()
    {
        // `cmake --install` copies what the build tree already holds and compiles nothing, so the
        // project has to be built before this test runs.
        Outcome installed = Run({TARN_CMAKE, "--install", TARN_BUILD_DIR, "--prefix", m_prefix}, kBuildSeconds);
        // A fatal assertion returns from this helper alone; callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop the test as well.
        ASSERT_EQ(installed.exit, 0) << installed.output;
    }

    // Registers the installed server and runs the example's program against it.
    void RunExample(const std::string& program)
    {
        // Registration writes to the store that TARN_REGISTRY names, and it has to come first,
        // since the program finds the server through it.
        Outcome registered = Run({m_prefix + "/bin/tarnlauncher", "/RegServer"}, kRunSeconds);
        ASSERT_EQ(registered.exit, 0) << registered.output;
        Outcome ran = Run({program}, kRunSeconds);
        EXPECT_EQ(ran.exit, 0) << ran.output;
        EXPECT_EQ(ran.output, "stored the token into Launcher, read it back and emptied Launcher\n");
        // The program has already exited here, so a record still listed belongs to a server that
        // outlives its client. TearDown ends that server.
        EXPECT_FALSE(activation::ListPublications().empty()) << "no server was started on demand";
    }

    std::string m_dir, m_prefix;
    std::vector<std::string> m_environment;
};

}  // namespace

TEST_F(ExampleTest, BuildsFromTheInstalledPackageAndReachesTheServer)
{
    ASSERT_NO_FATAL_FAILURE(Install());
    for (const char* installed : {"/bin/tarnlauncher", "/bin/tarnreg", "/bin/tarnctl", "/include/tarn/platform/system.h",
                                  "/include/tarn/launch/ILaunch.h", "/include/tarn/platform/owners.h"})
        EXPECT_TRUE(std::filesystem::exists(m_prefix + installed)) << installed;
    // The example is configured as a separate project. CMAKE_PREFIX_PATH leads its package search
    // to the fresh prefix, while the generator, make program and compiler are those given to this
    // test.
    std::vector<std::string> configure = {TARN_CMAKE, "-S", TARN_SOURCE_DIR "/examples", "-B", m_dir + "/build",
                                          "-G", TARN_GENERATOR, "-DCMAKE_MAKE_PROGRAM=" TARN_MAKE,
                                          "-DCMAKE_CXX_COMPILER=" TARN_CXX, "-DCMAKE_PREFIX_PATH=" + m_prefix,
                                          "-DCMAKE_CXX_FLAGS=" TARN_EXAMPLE_FLAGS};
    Outcome configured = Run(configure, kBuildSeconds);
    ASSERT_EQ(configured.exit, 0) << configured.output;
    Outcome built = Run({TARN_CMAKE, "--build", m_dir + "/build"}, kBuildSeconds);
    ASSERT_EQ(built.exit, 0) << built.output;
    RunExample(m_dir + "/build/store_token");
}

TEST_F(ExampleTest, BuildsWithPkgConfig)
{
    ASSERT_NO_FATAL_FAILURE(Install());
    // The library directory's name differs between systems, so the whole prefix is searched. The
    // folder is kept rather than the file, because PKG_CONFIG_PATH lists folders.
    std::string pc;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_prefix))
        if (entry.path().filename() == "tarnlauncher.pc") pc = entry.path().parent_path().string();
    ASSERT_NE(pc, "") << "no tarnlauncher.pc was installed";
    std::string program = m_dir + "/store_token";
    // The `export` put in front below makes the path visible to pkg-config, which runs in a
    // command substitution after the `&&`. The substitution is unquoted so that the shell splits
    // its result into separate compiler arguments.
    std::string line = "PKG_CONFIG_PATH='" + pc + "' && " TARN_CXX " " TARN_EXAMPLE_FLAGS " -o '" + program +
                       "' '" TARN_SOURCE_DIR "/examples/StoreToken.cpp' $(pkg-config --cflags --libs tarnlauncher)";
    Outcome built = Run({"/bin/sh", "-c", "export " + line}, kBuildSeconds);
    ASSERT_EQ(built.exit, 0) << built.output;
    RunExample(program);
}

TEST_F(ExampleTest, TheProjectConfiguresAsASubdirectory)
{
    std::filesystem::create_directories(m_dir + "/outer");
    // The stream is a temporary that is destroyed at the end of this statement, which flushes and
    // closes the file before CMake reads it.
    std::ofstream(m_dir + "/outer/CMakeLists.txt")
        << "cmake_minimum_required(VERSION 3.20)\nproject(Outer LANGUAGES C CXX)\n"
           "add_subdirectory(" TARN_SOURCE_DIR " tarn)\n"
           "add_executable(store_token " TARN_SOURCE_DIR "/examples/StoreToken.cpp)\n"
           "target_link_libraries(store_token PRIVATE TarnLauncher::tarn_system)\n";
    // Nothing is installed for this test and no prefix is passed: the outer project gets
    // TarnLauncher::tarn_system from the subdirectory itself.
    Outcome configured = Run({TARN_CMAKE, "-S", m_dir + "/outer", "-B", m_dir + "/outer/build", "-G", TARN_GENERATOR,
                              "-DCMAKE_MAKE_PROGRAM=" TARN_MAKE, "-DCMAKE_CXX_COMPILER=" TARN_CXX},
                             kBuildSeconds);
    ASSERT_EQ(configured.exit, 0) << configured.output;
    // The tests stay out of another project's build; the runtime, the server and the tools are
    // in, and the steps that make files in the build tree find their way.
    std::ifstream rules(m_dir + "/outer/build/build.ninja");
    std::string text((std::istreambuf_iterator<char>(rules)), std::istreambuf_iterator<char>());
    for (const char* target : {"build store_token:", "build tarn/tarnlauncher:", "build tarn/tools/tarnreg:"})
        EXPECT_NE(text.find(target), std::string::npos) << target;
    EXPECT_EQ(text.find("test_tarnreg"), std::string::npos);
    // Two targets that generate files are enough to show that their paths hold when the project is
    // not the top level; the full build is not repeated here.
    Outcome built = Run({TARN_CMAKE, "--build", m_dir + "/outer/build", "--target", "tarn_typelib", "tarn_resources"},
                        kBuildSeconds);
    EXPECT_EQ(built.exit, 0) << built.output;
}
