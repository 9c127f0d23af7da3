/*
 * Checks which runtime folders GetRuntimeDirectory accepts, and how object and pipe names map to
 * file names. Each parameter case starts from a private folder, changes it in its own way, and
 * points QUORVEL_RUNTIME_DIR at it. The test then compares the accept result with the case and
 * tries to create an event there. An accepted folder must be the one used and must allow the
 * event. A refused folder must report its reason text and make CreateEventW fail with
 * ERROR_ACCESS_DENIED.
 */
#include "TestSupport.h"
#include "Win32StandIn/RuntimeDir.h"

#include <Windows.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

using namespace QuorvelTest;

namespace
{
struct FDirCase
{
    const char* Name;
    void (*Prepare)(const std::string& Dir);
    bool bAccepted;
    // A substring the refusal message must contain; empty for the accepted cases.
    const char* Reason;
};

const FDirCase DirCases[] = {
    {"private folder", [](const std::string& Dir) { chmod(Dir.c_str(), 0700); }, true, ""},
    {"missing folder is created", [](const std::string& Dir) { rmdir(Dir.c_str()); }, true, ""},
    {"open to group", [](const std::string& Dir) { chmod(Dir.c_str(), 0750); }, false, "open to group or others"},
    {"open to others", [](const std::string& Dir) { chmod(Dir.c_str(), 0701); }, false, "open to group or others"},
    {"another user's folder",
     [](const std::string& Dir) {
         chmod(Dir.c_str(), 0700);
         // Gives the folder to a user other than the effective one (0 unless the test runs as uid
         // 0). Without that privilege chown fails and the case is skipped.
         if (chown(Dir.c_str(), geteuid() == 0 ? 65534 : 0, static_cast<gid_t>(-1)) != 0)
         {
             // GTEST_SKIP here only returns from the lambda, so the test body checks IsSkipped
             // itself after Prepare.
             GTEST_SKIP() << "cannot give the folder away";
         }
     },
     false, "belongs to another user"},
    {"a file, not a folder",
     [](const std::string& Dir) {
         rmdir(Dir.c_str());
         WriteFile(Dir, "x");
     },
     false, "is not a directory"},
};

class RuntimeDirectory : public ::testing::TestWithParam<FDirCase>
{
};
} // namespace

TEST_P(RuntimeDirectory, IsUsedOnlyWhenPrivateToTheUser)
{
    const FDirCase& Case = GetParam();
    FTempDir Base;
    const std::string Dir = Base / "rt";
    // Every case starts from a private folder, which Prepare then removes, replaces or changes.
    mkdir(Dir.c_str(), 0700);
    Case.Prepare(Dir);
    if (::testing::Test::IsSkipped())
    {
        return;
    }
    setenv("QUORVEL_RUNTIME_DIR", Dir.c_str(), 1);
    std::string Used;
    std::string Error;
    // Error is printed on failure, so a wrongly refused folder shows its reason.
    EXPECT_EQ(Win32StandIn::GetRuntimeDirectory(Used, &Error), Case.bAccepted) << Error;
    HANDLE Event = CreateEventW(nullptr, TRUE, FALSE, u"Probe");
    if (Case.bAccepted)
    {
        EXPECT_EQ(Used, Dir);
        EXPECT_NE(Event, nullptr);
        CloseHandle(Event);
    }
    else
    {
        EXPECT_NE(Error.find(Case.Reason), std::string::npos) << Error;
        EXPECT_EQ(Event, nullptr);
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    }
    // Cleared so that later tests do not inherit this folder.
    unsetenv("QUORVEL_RUNTIME_DIR");
}

INSTANTIATE_TEST_SUITE_P(Cases, RuntimeDirectory, ::testing::ValuesIn(DirCases),
                         [](const ::testing::TestParamInfo<FDirCase>& Info) { return CaseName(Info.param.Name); });

// Pipe names lose the "\\.\pipe\" prefix and '/' is percent-encoded; a non-pipe path or an empty
// pipe name gives "". Object names take "obj.G." for Global and "obj.L." otherwise. Because '/' is
// encoded, "../escape" stays one file inside the folder.
TEST(RuntimeNames, PipePathsMapToSocketFilesAndOtherPathsToNothing)
{
    EXPECT_EQ(Win32StandIn::PipeFileName(u"\\\\.\\pipe\\SERVICE_SDK"), "pipe.SERVICE_SDK");
    EXPECT_EQ(Win32StandIn::PipeFileName(u"\\\\.\\pipe\\a/b"), "pipe.a%2Fb");
    EXPECT_EQ(Win32StandIn::PipeFileName(u"SERVICE_SDK"), "");
    EXPECT_EQ(Win32StandIn::PipeFileName(u"\\\\.\\pipe\\"), "");
    EXPECT_EQ(Win32StandIn::ObjectFileName(u"Global\\Quorvel#Running"), "obj.G.Quorvel%23Running");
    EXPECT_EQ(Win32StandIn::ObjectFileName(u"../escape"), "obj.L...%2Fescape");
}
