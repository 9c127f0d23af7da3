// The demo game and the service peer run against broken surroundings and hostile input, as real
// processes: they report what is wrong and carry on, or stop with a clear error, never crash.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace QuorvelTest;

namespace
{
size_t Occurrences(const std::string& Text, const std::string& Needle)
{
    size_t Count = 0;
    for (size_t At = Text.find(Needle); At != std::string::npos; At = Text.find(Needle, At + Needle.size()))
    {
        ++Count;
    }
    return Count;
}

struct FRefusedDirCase
{
    const char* Name;
    // Makes Path a runtime directory that must be refused; false when this machine cannot.
    bool (*Prepare)(const std::string& Path, const std::string& Scratch);
    const char* Reason;
};

const FRefusedDirCase RefusedDirCases[] = {
    {"open to others", [](const std::string& Path, const std::string&) { return mkdir(Path.c_str(), 0755) == 0 && chmod(Path.c_str(), 0755) == 0; },
     "open to group or others"},
    {"a file", [](const std::string& Path, const std::string&) { WriteFile(Path, "x"); return true; }, "is not a directory"},
    {"a symbolic link to a private folder",
     [](const std::string& Path, const std::string& Scratch) {
         const std::string Target = Scratch + "/target";
         return mkdir(Target.c_str(), 0700) == 0 && symlink(Target.c_str(), Path.c_str()) == 0;
     },
     "is not a directory"},
    {"another user's folder",
     [](const std::string& Path, const std::string&) {
         return mkdir(Path.c_str(), 0700) == 0 && chown(Path.c_str(), geteuid() == 0 ? 65534 : 0, static_cast<gid_t>(-1)) == 0;
     },
     "belongs to another user"},
};

class DemoWithRefusedRuntimeDirectory : public ::testing::TestWithParam<FRefusedDirCase>
{
};
} // namespace

TEST_P(DemoWithRefusedRuntimeDirectory, RunsInactiveAndExitsCleanlyTellingWhyOnce)
{
    const FRefusedDirCase& Case = GetParam();
    FTempDir Scratch;
    const std::string Path = Scratch / "rt";
    if (!Case.Prepare(Path, Scratch.Path()))
    {
        GTEST_SKIP() << "this machine cannot make that folder";
    }
    setenv("QUORVEL_RUNTIME_DIR", Path.c_str(), 1);
    FChildProcess Demo(DemoPath(), {"--seconds", "1", "--fps", "30"});
    const int Status = Demo.Wait();
    ASSERT_TRUE(WIFEXITED(Status)) << "signal " << (WIFSIGNALED(Status) ? WTERMSIG(Status) : 0) << "\n" << Demo.Output();
    EXPECT_EQ(WEXITSTATUS(Status), 0) << Demo.Output();
    EXPECT_EQ(Occurrences(Demo.Output(), "quorvel: runtime directory " + Path), 1u) << Demo.Output();
    EXPECT_NE(Demo.Output().find(Case.Reason), std::string::npos) << Demo.Output();
    EXPECT_NE(Demo.Output().find("0 activation(s)"), std::string::npos) << Demo.Output();
}

INSTANTIATE_TEST_SUITE_P(Cases, DemoWithRefusedRuntimeDirectory, ::testing::ValuesIn(RefusedDirCases),
                         [](const ::testing::TestParamInfo<FRefusedDirCase>& Info) {
                             std::string Name;
                             for (const char* C = Info.param.Name; *C; ++C)
                             {
                                 Name += std::isalnum(static_cast<unsigned char>(*C)) ? *C : '_';
                             }
                             return Name;
                         });
