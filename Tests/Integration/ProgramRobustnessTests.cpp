// The demo game and the service peer run against broken surroundings and hostile input, as real
// processes: they report what is wrong and carry on, or stop with a clear error, never crash.
#include "Service/ThriftClient.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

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
                         [](const ::testing::TestParamInfo<FRefusedDirCase>& Info) { return CaseName(Info.param.Name); });

namespace
{
// The service peer in a runtime directory of its own.
class ServicePeer : public ::testing::Test
{
protected:
    FScopedRuntimeDir Runtime;
    FTempDir Files;

    std::string Scenario(const std::string& Text)
    {
        WriteFile(Files / "scenario.json", Text);
        return Files / "scenario.json";
    }
};

struct FBadScenario
{
    const char* Name;
    std::string Text;
    const char* Complaint;
};

std::string ManyCameras(size_t Count)
{
    std::string List;
    for (size_t I = 0; I < Count; ++I)
    {
        List += (I ? ",{\"identifier\":\"c" : "{\"identifier\":\"c") + std::to_string(I) + "\"}";
    }
    return R"({"steps": [{"at": 0, "call": "UpdateCameraMetadata", "cameras": [)" + List + "]}]}";
}

std::string OneCamera(const std::string& Field)
{
    return R"({"steps": [{"at": 0, "call": "UpdateCameraMetadata", "cameras": [{"identifier": "c", )" + Field + "}]}]}";
}

std::string OneTexture(const std::string& Size)
{
    return R"({"steps": [], "textures": [{"id": "t", )" + Size + R"(, "format": 28, "pixel": [1, 2, 3, 4]}]})";
}

const FBadScenario BadScenarios[] = {
    {"width beyond 32 bits", OneCamera(R"("renderResolutionWidth": 4294968576)"),
     "step 0: cameras[0]: VirtualCamera.renderResolutionWidth: out of range for a 32-bit integer: 4294968576"},
    {"width as a boolean", OneCamera(R"("renderResolutionWidth": true)"),
     "step 0: cameras[0]: VirtualCamera.renderResolutionWidth: expected a 32-bit integer, got true"},
    {"frame rate with a fraction", OneCamera(R"("renderFramerate": 30.9)"),
     "step 0: cameras[0]: VirtualCamera.renderFramerate: expected a 32-bit integer, got 30.9"},
    {"flag as a number", OneCamera(R"("usesForeground": 1)"),
     "step 0: cameras[0]: VirtualCamera.usesForeground: expected true or false, got 1"},
    {"position as a text", OneCamera(R"("currentPosition": {"x": "1", "y": 0, "z": 0})"),
     "step 0: cameras[0]: VirtualCamera.currentPosition: Vector3.x: expected a finite number"},
    {"a step a lifetime away", R"({"steps": [{"at": 1e300, "call": "NotifyTrackingSpaceChanged"}]})",
     "step 0: 'at' must be between 0 and 86400 seconds"},
    {"more cameras than one message carries", ManyCameras(70000),
     "step 0: 'cameras' holds 70000 records; at most 65536 go in one message"},
    {"a huge texture", OneTexture(R"("width": 100000, "height": 100000)"), "texture 0.width: must be 1 to 16384"},
    {"a texture wider than the device allows", OneTexture(R"("width": 20000, "height": 1)"), "texture 0.width: must be 1 to 16384"},
    {"a texture of negative width", OneTexture(R"("width": -4, "height": 4)"),
     "texture 0.width: out of range for an unsigned 32-bit integer: -4"},
    {"a pixel byte above 255", R"({"steps": [], "textures": [{"id": "t", "width": 1, "height": 1, "format": 28, "pixel": [1, 2, 3, 256]}]})",
     "texture 0.pixel: out of range for a byte (0 to 255): 256"},
    {"an announcement of a texture the scenario lacks",
     R"({"steps": [{"at": 0, "call": "NotifyExternalTexturesUpdated", "shared": ["nope"]}]})",
     "step 0: 'shared': 'nope' is not one of the scenario's textures"},
};

class ServicePeerScenario : public ServicePeer, public ::testing::WithParamInterface<FBadScenario>
{
};

} // namespace

TEST_P(ServicePeerScenario, ABadValueIsRefusedWithItsStepAndField)
{
    const FBadScenario& Case = GetParam();
    FServiceProcess Service({"--scenario", Scenario(Case.Text)});
    const int Status = Service.Wait();
    ASSERT_TRUE(WIFEXITED(Status)) << Service.Output();
    EXPECT_EQ(WEXITSTATUS(Status), 2) << Service.Output();
    EXPECT_NE(Service.Output().find(Case.Complaint), std::string::npos) << Service.Output();
}

INSTANTIATE_TEST_SUITE_P(Cases, ServicePeerScenario, ::testing::ValuesIn(BadScenarios),
                         [](const ::testing::TestParamInfo<FBadScenario>& Info) { return CaseName(Info.param.Name); });

TEST_F(ServicePeer, AnAnnouncedHandleThatOpensNothingIsLoggedAndServingGoesOn)
{
    const std::string Log = Files / "calls.jsonl";
    FServiceProcess Service({"--passive", "--log", Log});
    ASSERT_TRUE(Service.WaitUntilRunning());
    TThriftClient<quorvel::thrift::SharedTextureCommunicationClient> Client("SHAREDTEXTURECOMMUNICATION");
    Client.EnsureTransportIsOpen();
    quorvel::thrift::SharedTex MadeUp;
    MadeUp.handle = 0x1234567;
    MadeUp.width = 64;
    MadeUp.height = 64;
    MadeUp.format = 10;
    Client.Client->SharedTextureNotify("made_up", MadeUp);
    Client.Client->validate_ping();

    std::ifstream In(Log);
    std::string Line;
    bool bLogged = false;
    while (std::getline(In, Line))
    {
        const nlohmann::json Call = nlohmann::json::parse(Line);
        bLogged = bLogged || (Call["method"] == "SharedTextureNotify" && Call["args"]["read"]["opened"] == false);
    }
    EXPECT_TRUE(bLogged);
    Service.Signal(SIGTERM);
    const int Status = Service.Wait();
    ASSERT_TRUE(WIFEXITED(Status)) << Service.Output();
    EXPECT_EQ(WEXITSTATUS(Status), 0);
}
