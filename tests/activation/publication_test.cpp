/*
 * Exercises the records through which a process announces its class objects to others, one file
 * per class in a runtime folder. The first tests write, read, remove and list records directly;
 * the last goes through CoRegisterClassObject and looks at the record that results. A process is
 * identified by its pid together with its start time, since a pid alone can be reused. Each test
 * creates its RuntimeScope first, because calls such as ListPublications take no folder and still
 * have to find the scope's records.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/posix/com/activation/publication.h"
#include "platform/posix/com/class_table.h"
#include "platform/posix/com/runtime_folder.h"
#include "tests/activation/runtime_scope.h"
#include "tests/support/counted_object.h"

using namespace tarn::com::activation;
using tarn::com::ProcessStartTime;
using tarn::com::RuntimeFolder;

namespace {

const CLSID kClass = {0x5A17C0DE, 0x1234, 0x4321, {0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88}};
const CLSID kOther = {0x5A17C0DE, 0x1234, 0x4321, {0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x89}};

// Describes the running test process, so the record counts as live. The spaces in the endpoint
// check that a reader takes the rest of the line and does not stop at the first word.
Publication Mine(REFCLSID clsid)
{
    Publication record;
    record.clsid = clsid;
    record.endpoint = "/run/endpoint with a space";
    record.pid = getpid();
    record.startTime = ProcessStartTime(getpid());
    return record;
}

// A pid and start time that no process has any more.
Publication Ended(REFCLSID clsid)
{
    Publication record = Mine(clsid);
    pid_t child = fork();
    // _exit skips the exit handlers and stream buffers that the child inherited from the test
    // program.
    if (child == 0) _exit(0);
    record.pid = child;
    // Read before waitpid: a child that has exited keeps its process entry until it is reaped, and
    // afterwards there is no start time left to ask for.
    record.startTime = ProcessStartTime(child);
    int status;
    waitpid(child, &status, 0);
    if (record.startTime == 0) record.startTime = 1;
    return record;
}

// Looks at the top level only and skips subfolders. Tests use the count to notice leftover
// temporary files and stale records that were not deleted.
size_t FilesIn(const std::string& folder)
{
    size_t count = 0;
    for (auto& entry : std::filesystem::directory_iterator(folder)) count += entry.is_regular_file() ? 1 : 0;
    return count;
}

}  // namespace

TEST(PublicationRecord, IsWrittenWholeAndReadBack)
{
    RuntimeScope scope;
    Publication record = Mine(kClass);
    ASSERT_EQ(WritePublication(scope.Folder(), record), S_OK);
    EXPECT_EQ(FilesIn(scope.Folder()), 1u) << "no temporary file stays behind";
    Publication read;
    ASSERT_TRUE(ReadPublication(scope.Folder(), kClass, &read));
    EXPECT_EQ(read.clsid, kClass);
    EXPECT_EQ(read.endpoint, record.endpoint);
    EXPECT_TRUE(SameProcess(read, record));
    EXPECT_TRUE(IsLive(read));
    EXPECT_FALSE(ReadPublication(scope.Folder(), kOther, &read));

    // A record holds one field per line, so a line break in the endpoint would spill into the next
    // field; the write has to refuse it.
    record.endpoint = "two\nlines";
    EXPECT_EQ(WritePublication(scope.Folder(), record), E_INVALIDARG);
}

TEST(PublicationRecord, ABrokenRecordIsNoRecord)
{
    RuntimeScope scope;
    // The cases below depart from this text, in order: empty file, other version, another class's
    // identifier, no start line, a letter in the pid, pid 0, empty endpoint, an extra line, and a
    // pid of 99999999999, which exceeds the 32-bit maximum of 2147483647.
    const std::string good = "tarn-class-record 1\nclsid {5A17C0DE-1234-4321-8182-838485868788}\n"
                             "endpoint /e\npid 10\nstart 20\n";
    const char* cases[] = {
        "",
        "tarn-class-record 2\nclsid {5A17C0DE-1234-4321-8182-838485868788}\nendpoint /e\npid 10\nstart 20\n",
        "tarn-class-record 1\nclsid {5A17C0DE-1234-4321-8182-838485868789}\nendpoint /e\npid 10\nstart 20\n",
        "tarn-class-record 1\nclsid {5A17C0DE-1234-4321-8182-838485868788}\nendpoint /e\npid 10\n",
        "tarn-class-record 1\nclsid {5A17C0DE-1234-4321-8182-838485868788}\nendpoint /e\npid 1x\nstart 20\n",
        "tarn-class-record 1\nclsid {5A17C0DE-1234-4321-8182-838485868788}\nendpoint /e\npid 0\nstart 20\n",
        "tarn-class-record 1\nclsid {5A17C0DE-1234-4321-8182-838485868788}\nendpoint \npid 10\nstart 20\n",
        "tarn-class-record 1\nclsid {5A17C0DE-1234-4321-8182-838485868788}\nendpoint /e\npid 10\nstart 20\nmore\n",
        "tarn-class-record 1\nclsid {5A17C0DE-1234-4321-8182-838485868788}\nendpoint /e\npid 99999999999\nstart 20\n",
    };
    Publication read;
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the read. Reading judges the form alone: pid 10 with start 20 need not be a live process.
    std::ofstream(RecordPath(scope.Folder(), kClass)) << good;
    ASSERT_TRUE(ReadPublication(scope.Folder(), kClass, &read)) << "the table's base case reads";
    for (const char* text : cases) {
        std::ofstream(RecordPath(scope.Folder(), kClass), std::ios::trunc) << text;
        EXPECT_FALSE(ReadPublication(scope.Folder(), kClass, &read)) << text;
    }
}

TEST(PublicationRecord, RemovalTakesOnlyTheRecordOfItsOwnProcess)
{
    RuntimeScope scope;
    Publication mine = Mine(kClass);
    ASSERT_EQ(WritePublication(scope.Folder(), mine), S_OK);
    // Same class, hence the same path as the record just written; only pid and start time tell the
    // two apart, so removal has to compare the contents first.
    RemovePublication(scope.Folder(), Ended(kClass));
    Publication read;
    ASSERT_TRUE(ReadPublication(scope.Folder(), kClass, &read)) << "a newer process's record stays";
    EXPECT_TRUE(SameProcess(read, mine));
    EXPECT_EQ(FilesIn(scope.Folder()), 1u);
    RemovePublication(scope.Folder(), mine);
    EXPECT_FALSE(ReadPublication(scope.Folder(), kClass, &read));
    EXPECT_EQ(FilesIn(scope.Folder()), 0u);
}

// What is not its own record is not even moved for a look: whoever reads the place meanwhile
// finds it there (a rename back would still change the file's ctime).
TEST(PublicationRecord, RemovalLeavesWhatIsNotItsOwnUntouched)
{
    RuntimeScope scope;
    const std::string path = RecordPath(scope.Folder(), kClass);
    const Publication newer = Mine(kClass);
    struct Case {
        const char* name;
        // A failed ASSERT in one of these lambdas leaves only the lambda; the lstat that follows
        // then reports the missing file.
        std::function<void()> make;
    } cases[] = {
        {"a newer process's record", [&] { ASSERT_EQ(WritePublication(scope.Folder(), newer), S_OK); }},
        {"a large file", [&] { std::ofstream(path) << std::string(8192, 'x'); }},
        {"a broken record", [&] { std::ofstream(path) << "tarn-class-record 1\n"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        struct stat before {}, after {};
        ASSERT_EQ(lstat(path.c_str(), &before), 0);
        // File times advance in clock ticks of some milliseconds. Without the pause, a rename
        // could get the same ctime as the creation and go unnoticed.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        RemovePublication(scope.Folder(), Ended(kClass));
        ASSERT_EQ(lstat(path.c_str(), &after), 0);
        EXPECT_EQ(before.st_ctim.tv_sec, after.st_ctim.tv_sec);
        EXPECT_EQ(before.st_ctim.tv_nsec, after.st_ctim.tv_nsec);
        // Clears the place, so the next case creates its own file there.
        unlink(path.c_str());
    }
}

TEST(PublicationRecord, ListingShowsLiveRecordsAndDropsTheOthers)
{
    RuntimeScope scope;
    Publication live = Mine(kClass);
    Publication reused = Mine(kOther);  // our pid, but another process's start time
    reused.startTime += 1;
    ASSERT_EQ(WritePublication(scope.Folder(), live), S_OK);
    ASSERT_EQ(WritePublication(scope.Folder(), reused), S_OK);
    const CLSID third = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    ASSERT_EQ(WritePublication(scope.Folder(), Ended(third)), S_OK);
    EXPECT_FALSE(IsLive(reused));

    // Of three records one is live; one has the right pid with a start time off by 1, and one
    // names an ended process. Listing also deletes, so the folder goes from 3 files to 1.
    auto listed = ListPublications();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].clsid, kClass);
    EXPECT_EQ(listed[0].endpoint, live.endpoint);
    EXPECT_EQ(FilesIn(scope.Folder()), 1u) << "the stale records are gone";
}

// CoRegisterClassObject with CLSCTX_LOCAL_SERVER publishes; the flags decide when and for how long.
TEST(Publishing, RegistrationFlagsDecideWhatOtherProcessesSee)
{
    struct Case {
        const char* name;
        DWORD context, flags;
        bool publishedAtOnce;
        bool publishedAfterResume;
        bool publishedAfterOneActivation;
    } cases[] = {
        {"multiple use", CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, true, true, true},
        {"single use", CLSCTX_LOCAL_SERVER, REGCLS_SINGLEUSE, true, true, false},
        {"suspended", CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED, false, true, true},
        {"in-process only", CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, false, false, false},
    };
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each row, so no record carries over from the row before.
        RuntimeScope scope;
        // A record left by a process that ended is replaced.
        ASSERT_EQ(WritePublication(scope.Folder(), Ended(kClass)), S_OK);
        // Lives on the stack, so every reference must be given back before the row ends; the Held
        // check at the bottom verifies that.
        CountedObject object;
        DWORD cookie = 0;
        ASSERT_EQ(CoRegisterClassObject(kClass, &object, c.context, c.flags, &cookie), S_OK);
        Publication read;
        // Reads the file again at each call and fills read as a side effect, which the pid check
        // below relies on. The ended process's record fails IsLive, so it does not count as
        // published while a registration is suspended.
        auto published = [&] { return ReadPublication(scope.Folder(), kClass, &read) && IsLive(read); };
        EXPECT_EQ(published(), c.publishedAtOnce);
        EXPECT_EQ(tarn::com::PublishedClasses().size(), c.publishedAtOnce ? 1u : 0u);
        // Called for every row, though only the suspended one changes: false before, true after.
        // The others must keep their state.
        EXPECT_EQ(CoResumeClassObjects(), S_OK);
        EXPECT_EQ(published(), c.publishedAfterResume);
        if (c.publishedAfterResume) {
            EXPECT_EQ(read.pid, getpid());
            std::string endpoint;
            IUnknown* found = nullptr;
            ASSERT_EQ(tarn::com::GetLocalServerClassObject(kClass, IID_IUnknown, (void**)&found), S_OK);
            EXPECT_EQ(found, &object);
            found->Release();
            // For the single-use row the activation just made uses up the registration: the record
            // is withdrawn and the second lookup gives CO_E_SERVER_STOPPING. A multiple-use class
            // is found again.
            EXPECT_EQ(published(), c.publishedAfterOneActivation);
            found = nullptr;
            EXPECT_EQ(tarn::com::GetLocalServerClassObject(kClass, IID_IUnknown, (void**)&found),
                      c.publishedAfterOneActivation ? S_OK : CO_E_SERVER_STOPPING);
            if (found) found->Release();
        }
        // Revoking succeeds even for the single-use row, whose record is already gone by now.
        EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
        EXPECT_FALSE(published());
        EXPECT_TRUE(tarn::com::PublishedClasses().empty());
        IUnknown* found = nullptr;
        EXPECT_EQ(tarn::com::GetLocalServerClassObject(kClass, IID_IUnknown, (void**)&found), CO_E_SERVER_STOPPING);
        EXPECT_EQ(object.Held(), 0u);
    }
    CoUninitialize();
}
