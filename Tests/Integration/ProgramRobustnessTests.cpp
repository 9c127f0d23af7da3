// The demo game and the service peer run against broken surroundings and hostile input, as real
// processes: they report what is wrong and carry on, or stop with a clear error, never crash.
#include "Service/ThriftClient.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace QuorvelTest;

namespace
{
// Counts matches that do not overlap: each search resumes after the end of the previous match, so
// "aa" occurs twice in "aaaa", not three times.
size_t Occurrences(const std::string& Text, const std::string& Needle)
{
    size_t Count = 0;
    for (size_t At = Text.find(Needle); At != std::string::npos; At = Text.find(Needle, At + Needle.size()))
    {
        ++Count;
    }
    return Count;
}

// The engine's whole log, as a newcomer reads it: child processes started in this scope are not
// quietened as the other tests have them.
class FUnquietLog
{
public:
    // Saves QUORVEL_QUIET_LOG and unsets it for this object's lifetime; the destructor puts it
    // back only when it held a non-empty value.
    FUnquietLog()
    {
        const char* Quiet = std::getenv("QUORVEL_QUIET_LOG");
        WasQuiet = Quiet ? Quiet : "";
        unsetenv("QUORVEL_QUIET_LOG");
    }
    ~FUnquietLog()
    {
        if (!WasQuiet.empty())
        {
            setenv("QUORVEL_QUIET_LOG", WasQuiet.c_str(), 1);
        }
    }
    // Copying is deleted so the saved value is restored by a single destructor.
    FUnquietLog(const FUnquietLog&) = delete;
    FUnquietLog& operator=(const FUnquietLog&) = delete;

private:
    // The variable's value at construction, or an empty string when it was not set.
    std::string WasQuiet;
};

// One way a runtime directory can be unacceptable, with the reason text the demo's output must
// contain.
struct FRefusedDirCase
{
    const char* Name;
    // Makes Path a runtime directory that must be refused; false when this machine cannot.
    bool (*Prepare)(const std::string& Path, const std::string& Scratch);
    const char* Reason;
};

// Mode 0755 is applied with chmod after mkdir because the process umask may narrow the mode mkdir
// gives.
const FRefusedDirCase RefusedDirCases[] = {
    {"open to others", [](const std::string& Path, const std::string&) { return mkdir(Path.c_str(), 0755) == 0 && chmod(Path.c_str(), 0755) == 0; },
     "open to group or others"},
    {"a file", [](const std::string& Path, const std::string&) { WriteFile(Path, "x"); return true; }, "is not a directory"},
    {"a symbolic link to a private folder",
     [](const std::string& Path, const std::string& Scratch) {
         const std::string Target = Scratch + "/target";
         // The link points at a private 0700 folder, so the demo must refuse the path for being a
         // link, not for the target's permissions.
         return mkdir(Target.c_str(), 0700) == 0 && symlink(Target.c_str(), Path.c_str()) == 0;
     },
     "is not a directory"},
    {"another user's folder",
     [](const std::string& Path, const std::string&) {
         // As root, the folder is given to a different uid; any other user tries uid 0, which
         // chown normally refuses, so Prepare returns false and the case is skipped.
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
    // When this machine cannot build the case, the test skips rather than failing.
    if (!Case.Prepare(Path, Scratch.Path()))
    {
        GTEST_SKIP() << "this machine cannot make that folder";
    }
    setenv("QUORVEL_RUNTIME_DIR", Path.c_str(), 1);
    // The demo must start inside Unquiet's scope, or its log would be quietened and the counted
    // lines could be absent.
    FUnquietLog Unquiet;
    FChildProcess Demo(DemoPath(), {"--seconds", "1", "--fps", "30"});
    const int Status = Demo.Wait();
    ASSERT_TRUE(WIFEXITED(Status)) << "signal " << (WIFSIGNALED(Status) ? WTERMSIG(Status) : 0) << "\n" << Demo.Output();
    EXPECT_EQ(WEXITSTATUS(Status), 0) << Demo.Output();
    // The directory must be named in exactly one line, and the case's reason must appear as well.
    EXPECT_EQ(Occurrences(Demo.Output(), "quorvel: runtime directory " + Path), 1u) << Demo.Output();
    EXPECT_NE(Demo.Output().find(Case.Reason), std::string::npos) << Demo.Output();
    // No activation is counted, since the service cannot reach the game without its pipe server.
    EXPECT_NE(Demo.Output().find("0 activation(s)"), std::string::npos) << Demo.Output();
    // Nothing after it points elsewhere: no placeholder pipe path, no failed texture; the plugin
    // says only what it cannot do.
    EXPECT_EQ(Demo.Output().find("quorvel-invalid-pipe"), std::string::npos) << Demo.Output();
    EXPECT_EQ(Demo.Output().find("CreateTexture2D"), std::string::npos) << Demo.Output();
    // Only one error line in all: the pipe server's line checked next, not one per failed step.
    EXPECT_EQ(Occurrences(Demo.Output(), "LogQuorvelSDK: Error: "), 1u) << Demo.Output();
    EXPECT_NE(Demo.Output().find("LogQuorvelSDK: Error: Cannot serve pipe SERVICE_SDK: no usable runtime directory; the service "
                                 "cannot reach the game"),
              std::string::npos)
        << Demo.Output();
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

    // Writes the scenario text into the fixture's temporary folder and returns its path, ready for
    // --scenario.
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

// Builds one UpdateCameraMetadata step with Count cameras named c0, c1 and so on; with 70000 the
// list passes the 65536 records one message may hold.
std::string ManyCameras(size_t Count)
{
    std::string List;
    for (size_t I = 0; I < Count; ++I)
    {
        // The first record has no leading comma, so ManyCameras(2) gives
        // [{"identifier":"c0"},{"identifier":"c1"}].
        List += (I ? ",{\"identifier\":\"c" : "{\"identifier\":\"c") + std::to_string(I) + "\"}";
    }
    return R"({"steps": [{"at": 0, "call": "UpdateCameraMetadata", "cameras": [)" + List + "]}]}";
}

// A one-camera step whose record holds identifier c plus the given field text, so a single field's
// check can be tested.
std::string OneCamera(const std::string& Field)
{
    return R"({"steps": [{"at": 0, "call": "UpdateCameraMetadata", "cameras": [{"identifier": "c", )" + Field + "}]}]}";
}

// A scenario without steps and one texture t, with the given width and height text spliced into
// the record.
std::string OneTexture(const std::string& Size)
{
    return R"({"steps": [], "textures": [{"id": "t", )" + Size + R"(, "format": 28, "pixel": [1, 2, 3, 4]}]})";
}

// Each case pairs a scenario text with a part of the complaint the service prints before exiting
// with status 2; some, such as the field-of-view case, are matched only by their beginning.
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
    {"a misspelled list key", R"({"steps": [{"at": 0, "call": "UpdateCameraMetadata", "camera": [{"identifier": "c"}]}]})",
     "step 0: unknown key 'camera'"},
    {"a key another call takes", R"({"steps": [{"at": 0, "call": "UpdateCameraMetadata", "cmdId": "x"}]})",
     "step 0: unknown key 'cmdId' for UpdateCameraMetadata (it takes 'cameras')"},
    {"a misspelled argument", R"({"steps": [{"at": 0, "call": "SendExperienceCommand", "cmdID": "Go"}]})", "step 0: unknown key 'cmdID'"},
    {"a misspelled field before a missing one", R"({"steps": [{"at": 0, "call": "UpdateViewfinderMetadata", "viewfinders": [{"identifer": "v"}]}]})",
     "step 0: viewfinders[0]: Viewfinder: unknown field 'identifer'"},
    {"a misspelled camera field", OneCamera(R"("widht": 640)"), "step 0: cameras[0]: VirtualCamera: unknown field 'widht'"},
    {"a key given twice", R"({"steps": [{"at": 0, "call": "ResetWorldOrientation"}, {"at": 0, "at": 1, "call": "NotifyTrackingSpaceChanged"}]})",
     "step 1: the key 'at' appears twice in one object"},
    {"a key given twice in a camera", OneCamera(R"("fieldOfView": 60, "fieldOfView": 70)"),
     "step 0: cameras[0]: the key 'fieldOfView' appears twice in one object"},
    {"a key given twice in a texture", R"({"steps": [], "textures": [{"id": "t", "id": "u"}]})", "texture 0: the key 'id' appears twice in one object"},
    {"a key given twice at the top", R"({"steps": [], "steps": []})", "the key 'steps' appears twice in one object"},
    {"a camera list step without its cameras", R"({"steps": [{"at": 0, "call": "UpdateCameraMetadata"}]})", "step 0: missing 'cameras'"},
    {"a camera list that is not a list", R"({"steps": [{"at": 0, "call": "UpdateCameraMetadata", "cameras": {}}]})",
     "step 0: 'cameras' must be a list"},
    {"two cameras with one identifier",
     R"({"steps": [{"at": 0, "call": "UpdateCameraMetadata", "cameras": [{"identifier": "c"}, {"identifier": "d"}, {"identifier": "c"}]}]})",
     "step 0: cameras[2]: the identifier c is also cameras[0]'s; the game would keep only the first of the two"},
    {"two video inputs with one identifier",
     R"({"steps": [{"at": 0, "call": "UpdateVideoInputMetadata", "videoInputs": [{"identifier": "w"}, {"identifier": "w"}]}]})",
     "step 0: videoInputs[1]: the identifier w is also videoInputs[0]'s"},
    {"two viewfinders with one identifier",
     R"({"steps": [{"at": 0, "call": "UpdateViewfinderMetadata", "viewfinders": [{"identifier": "v"}, {"identifier": "v"}]}]})",
     "step 0: viewfinders[1]: the identifier v is also viewfinders[0]'s"},
    {"an empty camera identifier", R"({"steps": [{"at": 0, "call": "UpdateCameraMetadata", "cameras": [{"identifier": ""}]}]})",
     "step 0: cameras[0]: the identifier is empty"},
    {"a camera identifier too long to share frames under",
     R"({"steps": [{"at": 0, "call": "UpdateCameraMetadata", "cameras": [{"identifier": ")" + std::string(205, 'c') + R"("}]}]})",
     "step 0: cameras[0]: the identifier is 205 bytes long; the game shares a camera's frames under names made from it, which hold at most 204"},
    {"a camera identifier with a backslash", R"({"steps": [{"at": 0, "call": "UpdateCameraMetadata", "cameras": [{"identifier": "a\\b"}]}]})",
     "step 0: cameras[0]: the identifier holds a backslash"},
    {"a negative resolution", OneCamera(R"("renderResolutionWidth": -640)"),
     "step 0: cameras[0]: VirtualCamera.renderResolutionWidth: must be 0 to 32768, not -640"},
    {"a frame rate no game has", OneCamera(R"("renderFramerate": 100000)"),
     "step 0: cameras[0]: VirtualCamera.renderFramerate: must be 0 to 1000, not 100000"},
    {"a field of view past a half turn", OneCamera(R"("fieldOfView": 270)"), "step 0: cameras[0]: VirtualCamera.fieldOfView: must be 0"},
    {"an error in the third step of the file, listed last by time",
     R"({"steps": [{"at": 2, "call": "NotifyTrackingSpaceChanged"}, {"at": 3, "call": "ResetWorldOrientation"}, {"at": 0, "call": "Nope"}]})",
     "step 2: unknown call 'Nope'"},
    {"an announcement of a texture the scenario lacks",
     R"({"steps": [{"at": 0, "call": "NotifyExternalTexturesUpdated", "shared": ["nope"]}]})",
     "step 0: 'shared': 'nope' is not one of the scenario's textures"},
};

class ServicePeerScenario : public ServicePeer, public ::testing::WithParamInterface<FBadScenario>
{
};

} // namespace

// A bad scenario must stop the service at start-up with exit status 2 and the case's complaint in
// its output.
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

TEST_F(ServicePeer, ReferencesToCamerasAndVideoInputsNoStepListsAreWarnedOf)
{
    // Two references that match nothing, webcam_9 from a camera and cam_frnt from a video input,
    // and one that matches, cam; only the first two may be warned of.
    FServiceProcess Service({"--passive", "--scenario", Scenario(R"({"steps": [
        {"at": 0, "call": "UpdateCameraMetadata", "cameras": [{"identifier": "cam", "videoInputIds": ["webcam_9"]}]},
        {"at": 0, "call": "UpdateVideoInputMetadata", "videoInputs": [{"identifier": "webcam_1", "projectToCameras": ["cam", "cam_frnt"]}]}]})")});
    // Warnings do not stop the service: it still comes up and runs.
    ASSERT_TRUE(Service.WaitUntilRunning()) << Service.Output();
    EXPECT_NE(Service.Output().find("warning: step 0: cameras[0].videoInputIds: 'webcam_9' is not a video input of this scenario"),
              std::string::npos)
        << Service.Output();
    EXPECT_NE(Service.Output().find("warning: step 1: videoInputs[0].projectToCameras: 'cam_frnt' is not a camera of this scenario"),
              std::string::npos)
        << Service.Output();
    // The existing camera cam must draw no warning.
    EXPECT_EQ(Service.Output().find("'cam' is not"), std::string::npos) << Service.Output();
}

TEST_F(ServicePeer, AnAnnouncedHandleThatOpensNothingIsLoggedAndServingGoesOn)
{
    const std::string Log = Files / "calls.jsonl";
    FServiceProcess Service({"--passive", "--log", Log});
    ASSERT_TRUE(Service.WaitUntilRunning());
    TThriftClient<quorvel::thrift::SharedTextureCommunicationClient> Client("SHAREDTEXTURECOMMUNICATION");
    Client.EnsureTransportIsOpen();
    quorvel::thrift::SharedTex MadeUp;
    // A made-up handle that opens nothing on the service's side; the service must log the failed
    // open and keep serving.
    MadeUp.handle = 0x1234567;
    MadeUp.width = 64;
    MadeUp.height = 64;
    MadeUp.format = 10;
    Client.Client->SharedTextureNotify("made_up", MadeUp);
    // The ping returns only after the service has read the one-way notification before it, so the
    // log is read after that call was handled.
    Client.Client->validate_ping();

    std::ifstream In(Log);
    std::string Line;
    bool bLogged = false;
    while (std::getline(In, Line))
    {
        const nlohmann::json Call = nlohmann::json::parse(Line);
        // Each log line is one JSON record of a call; the one sought is SharedTextureNotify whose
        // read record has opened set to false.
        bLogged = bLogged || (Call["method"] == "SharedTextureNotify" && Call["args"]["read"]["opened"] == false);
    }
    EXPECT_TRUE(bLogged);
    // SIGTERM is the ordinary way to stop the service, and it must then exit with status 0.
    Service.Signal(SIGTERM);
    const int Status = Service.Wait();
    ASSERT_TRUE(WIFEXITED(Status)) << Service.Output();
    EXPECT_EQ(WEXITSTATUS(Status), 0);
}

// ---- The command lines and surroundings a newcomer gets wrong ----

namespace
{
// Arguments for one program, the exit status expected, and a part of the text its output must
// contain.
struct FCommandLineCase
{
    const char* Name;
    std::vector<std::string> Args;
    int Status;
    const char* Message;
};

// Each program, given the case's arguments, ends with the status and says the message; none
// runs a frame or serves when told something it cannot do.
const FCommandLineCase DemoCommandLines[] = {
    {"fps with an exponent", {"--fps", "1e2"}, 2, "--fps takes a whole number from 1 to 1000, not '1e2'"},
    {"fps with a fraction", {"--fps", "2.5"}, 2, "--fps takes a whole number from 1 to 1000, not '2.5'"},
    {"fps with letters after it", {"--fps", "30abc"}, 2, "--fps takes a whole number from 1 to 1000, not '30abc'"},
    {"fps of zero", {"--fps", "0"}, 2, "--fps takes a whole number from 1 to 1000, not '0'"},
    {"seconds not a number", {"--seconds", "nan"}, 2, "--seconds takes a number of seconds above 0 and at most 604800, not 'nan'"},
    {"seconds infinite", {"--seconds", "inf"}, 2, "--seconds takes a number of seconds above 0 and at most 604800, not 'inf'"},
    {"seconds beyond a double", {"--seconds", "1e400"}, 2, "not '1e400'"},
    {"seconds shorter than a frame", {"--seconds", "0.001"}, 2, "--seconds 0.001 is shorter than one frame at 90 fps"},
    {"image frame negative", {"--image-frame", "-1"}, 2, "--image-frame takes a whole number from 1 to 1000000, not '-1'"},
    {"image frame a word", {"--image-frame", "abc"}, 2, "--image-frame takes a whole number from 1 to 1000000, not 'abc'"},
    {"destroy every zero seconds", {"--destroy-every", "0"}, 2, "--destroy-every takes a number of seconds above 0"},
    {"a flag it does not have", {"--fsp", "30"}, 2, "The following arguments were not expected: 30 --fsp"},
    {"a flag without its value", {"--fps"}, 2, "--fps"},
    {"images into a missing folder", {"--images", "/nonexistent/quorvel"}, 2, "--images /nonexistent/quorvel: No such file or directory"},
    {"a frame log in a missing folder", {"--frame-log", "/nonexistent/quorvel/frames.log"}, 2,
     "--frame-log /nonexistent/quorvel/frames.log: No such file or directory"},
    {"a missing plugin descriptor", {"--plugin", "/nonexistent/Quorvel.uplugin"}, 2,
     "--plugin /nonexistent/Quorvel.uplugin: No such file or directory"},
    {"a plugin descriptor that is not one", {"--plugin", "/etc/hostname"}, 2, "--plugin /etc/hostname: not a plugin descriptor"},
    {"a missing project folder", {"--project", "/nonexistent/Demo"}, 2, "--project /nonexistent/Demo: No such file or directory"},
    {"a project folder without Config", {"--project", "/"}, 2, "--project / has no Config folder"},
    {"images into a folder that takes no files", {"--images", "/proc"}, 2, "--images /proc: cannot write there: its file system makes no new files in it"},
};

// The service peer's cases: malformed or out-of-range numbers, an unknown flag, and paths that are
// missing, of the wrong kind, or not writable, each ending with status 2.
const FCommandLineCase ServiceCommandLines[] = {
    {"every zero frames", {"--every", "0"}, 2, "--every takes a whole number from 1 to 1000000, not '0'"},
    {"every with an exponent", {"--every", "1e2"}, 2, "--every takes a whole number from 1 to 1000000, not '1e2'"},
    {"stall after a negative count", {"--stall-after", "-1"}, 2, "--stall-after takes a whole number from 0 to 1000000000, not '-1'"},
    {"a flag it does not have", {"--progres"}, 2, "The following argument was not expected: --progres"},
    {"a scenario that is a folder", {"--scenario", "/tmp"}, 2, "scenario: /tmp: cannot be read: not a file"},
    {"a missing scenario", {"--scenario", "/nonexistent/s.json"}, 2, "scenario: /nonexistent/s.json: cannot be read: No such file or directory"},
    {"dumps into a missing folder", {"--dump", "/nonexistent/quorvel"}, 2, "--dump /nonexistent/quorvel: No such file or directory"},
    {"frames into a missing folder", {"--frames", "/nonexistent/quorvel"}, 2, "--frames /nonexistent/quorvel: No such file or directory"},
    {"frames into a file", {"--frames", "/etc/hostname"}, 2, "--frames /etc/hostname: not a folder"},
    {"a log in a missing folder", {"--log", "/nonexistent/quorvel/calls.jsonl"}, 2,
     "--log /nonexistent/quorvel/calls.jsonl: No such file or directory"},
    // A regular file whose first read fails: the way a failing disk looks to the reader.
    {"a scenario whose reading fails part-way", {"--scenario", "/proc/self/mem"}, 2, "scenario: /proc/self/mem: cannot be read: Input/output error"},
    {"frames into a folder that takes no files", {"--frames", "/proc"}, 2, "--frames /proc: cannot write there: its file system makes no new files in it"},
};

// Runtime is held for the whole case, as in the ServicePeer fixture.
class DemoCommandLine : public ::testing::TestWithParam<FCommandLineCase>
{
protected:
    FScopedRuntimeDir Runtime;
};

class ServiceCommandLine : public ::testing::TestWithParam<FCommandLineCase>
{
protected:
    FScopedRuntimeDir Runtime;
};

// Waits for the program, then requires a normal exit (reporting the signal otherwise), the case's
// exit status and its message in the output.
void ExpectEnds(FChildProcess& Program, const FCommandLineCase& Case)
{
    const int Status = Program.Wait();
    ASSERT_TRUE(WIFEXITED(Status)) << "signal " << (WIFSIGNALED(Status) ? WTERMSIG(Status) : 0) << "\n" << Program.Output();
    EXPECT_EQ(WEXITSTATUS(Status), Case.Status) << Program.Output();
    EXPECT_NE(Program.Output().find(Case.Message), std::string::npos) << Program.Output();
}

// What a program writes on standard output alone, and its exit status.
std::pair<std::string, int> StandardOutput(const std::string& Program, const std::string& Args)
{
    // 2>/dev/null drops standard error, so only what the program writes to standard output is
    // collected.
    FILE* Pipe = popen((Program + " " + Args + " 2>/dev/null").c_str(), "r");
    std::string Out;
    char Buffer[4096];
    size_t Read = 0;
    while (Pipe && (Read = fread(Buffer, 1, sizeof Buffer, Pipe)) > 0)
    {
        Out.append(Buffer, Read);
    }
    // If popen failed the status is -1, which WIFEXITED does not accept, so -1 is also returned as
    // the exit status.
    const int Status = Pipe ? pclose(Pipe) : -1;
    return {Out, WIFEXITED(Status) ? WEXITSTATUS(Status) : -1};
}
} // namespace

TEST_P(DemoCommandLine, EndsWithTheStatusAndSaysWhy)
{
    FChildProcess Demo(DemoPath(), GetParam().Args);
    ExpectEnds(Demo, GetParam());
    // "frames at" would only appear if the demo had run frames, which it must not do after
    // refusing its arguments.
    EXPECT_EQ(Demo.Output().find("frames at"), std::string::npos) << "no frame was run";
}

INSTANTIATE_TEST_SUITE_P(Cases, DemoCommandLine, ::testing::ValuesIn(DemoCommandLines),
                         [](const ::testing::TestParamInfo<FCommandLineCase>& Info) { return CaseName(Info.param.Name); });

TEST_P(ServiceCommandLine, EndsWithTheStatusAndSaysWhy)
{
    FServiceProcess Service(GetParam().Args);
    ExpectEnds(Service, GetParam());
    // "running" would only appear if the service had started serving.
    EXPECT_EQ(Service.Output().find("running"), std::string::npos) << "it never ran";
}

INSTANTIATE_TEST_SUITE_P(Cases, ServiceCommandLine, ::testing::ValuesIn(ServiceCommandLines),
                         [](const ::testing::TestParamInfo<FCommandLineCase>& Info) { return CaseName(Info.param.Name); });

TEST(ProgramHelp, GoesToStandardOutputWithStatusZero)
{
    for (const std::string& Program : {DemoPath(), ServicePath()})
    {
        // Standard error is dropped here, so the usage text and the flag names can only come from
        // standard output.
        const auto [Out, Status] = StandardOutput(Program, "--help");
        EXPECT_EQ(Status, 0) << Program;
        EXPECT_NE(Out.find("Usage:"), std::string::npos) << Program << "\n" << Out;
        EXPECT_NE(Out.find(Program == ServicePath() ? "--scenario" : "--seconds"), std::string::npos) << Out;
        if (Program == DemoPath())
        {
            // The defaults are named as the folders they are, not as something to guess at.
            EXPECT_NE(Out.find("/Game)"), std::string::npos) << Out;
            EXPECT_NE(Out.find("/Quorvel.uplugin)"), std::string::npos) << Out;
            // The help must not describe a default as "built-in".
            EXPECT_EQ(Out.find("built-in"), std::string::npos) << Out;
        }
    }
}

TEST_F(ServicePeer, ACameraTooLargeForATextureIsRefusedByNameAndTheDemoWritesNoImageOfIt)
{
    // A 15360x8640 camera using the foreground and the full render; its canvas stacks two layers
    // to 15360x17280, past the 16384 limit on a side, so the demo refuses to render it.
    FServiceProcess Service({"--scenario", Scenario(R"({"steps": [{"at": 0.1, "call": "UpdateCameraMetadata", "cameras": [
        {"identifier": "huge", "fieldOfView": 60.0, "renderResolutionWidth": 15360, "renderResolutionHeight": 8640,
         "renderFramerate": 30, "usesForeground": true, "usesFullRender": true}]}]})")});
    ASSERT_TRUE(Service.WaitUntilRunning());
    FUnquietLog Unquiet;
    // --image-frame 1 asks for an image of each camera's first frame, which for this camera must
    // never be written.
    FChildProcess Demo(DemoPath(), {"--seconds", "2", "--fps", "30", "--images", Files.Path(), "--image-frame", "1"});
    const int Status = Demo.Wait();
    ASSERT_TRUE(WIFEXITED(Status)) << "signal " << (WIFSIGNALED(Status) ? WTERMSIG(Status) : 0) << "\n" << Demo.Output();
    EXPECT_EQ(WEXITSTATUS(Status), 0) << Demo.Output();
    // The refusal is logged once, not once per frame.
    EXPECT_EQ(Occurrences(Demo.Output(), "Camera 'huge' of 15360x8640 is not rendered: its canvas of 15360x17280 is larger than "
                                         "textures may be (16384 on a side)"),
              1u)
        << Demo.Output();
    EXPECT_NE(Demo.Output().find("camera huge captured no frames: the engine's log says why"), std::string::npos) << "no frame was made\n"
                                                                                                                 << Demo.Output();
    EXPECT_EQ(Demo.Output().find("huge.png"), std::string::npos) << Demo.Output();
    Service.Signal(SIGTERM);
    Service.Wait();
    // The service sees the same camera at the same size and reports that no frames arrived for it.
    EXPECT_NE(Service.Output().find("camera huge (15360x8640): no frames received"), std::string::npos) << Service.Output();
}

TEST(RuntimeDirectory, PipePathsTooLongForASocketStopTheServiceBeforeItHoldsTheMutexAndTheGameSaysSo)
{
    FTempDir Scratch;
    // A folder name of 100 letters under the scratch folder, so the folder path plus
    // "/pipe.SDK_SERVICE" goes past the 107 bytes a Unix socket path may hold.
    const std::string Long = Scratch / std::string(100, 'l');
    ASSERT_EQ(mkdir(Long.c_str(), 0700), 0);
    setenv("QUORVEL_RUNTIME_DIR", Long.c_str(), 1);
    FServiceProcess Service({"--passive"});
    const int Status = Service.Wait();
    ASSERT_TRUE(WIFEXITED(Status)) << Service.Output();
    // The service exits with status 1 before printing "running" and before making its running
    // mutex file.
    EXPECT_EQ(WEXITSTATUS(Status), 1) << Service.Output();
    EXPECT_NE(Service.Output().find("quorvel-service: the pipe SDK_SERVICE would be " + Long + "/pipe.SDK_SERVICE"), std::string::npos)
        << Service.Output();
    EXPECT_NE(Service.Output().find("a Unix socket's path may have at most 107"), std::string::npos) << Service.Output();
    EXPECT_EQ(Service.Output().find("running"), std::string::npos) << Service.Output();
    struct stat St{};
    EXPECT_NE(stat((Long + "/obj.G.Quorvel%23Running").c_str(), &St), 0) << "the running mutex was never made";

    // The game has three pipes; it says so once, where its server cannot listen.
    FUnquietLog Unquiet;
    // The game runs in the same directory; although it has three pipes, only the failed listen of
    // its server names the path limit, and only once.
    FChildProcess Demo(DemoPath(), {"--seconds", "0.5", "--fps", "30"});
    ASSERT_TRUE(WIFEXITED(Demo.Wait())) << Demo.Output();
    EXPECT_EQ(Occurrences(Demo.Output(), "a Unix socket's path may have at most 107"), 1u) << Demo.Output();
    // The message gives the full length in bytes, the folder path plus "/pipe.SERVICE_SDK".
    EXPECT_NE(Demo.Output().find("Cannot serve pipe SERVICE_SDK: the pipe \\\\.\\pipe\\SERVICE_SDK would be " + Long +
                                 "/pipe.SERVICE_SDK, " +
                                 std::to_string(Long.size() + std::string("/pipe.SERVICE_SDK").size()) + " bytes"),
              std::string::npos)
        << Demo.Output();
    EXPECT_EQ(Demo.Output().find("quorvel-invalid-pipe"), std::string::npos) << Demo.Output();
    // Unset because this test has no scoped runtime directory to take the setting back.
    unsetenv("QUORVEL_RUNTIME_DIR");
}

TEST_F(ServicePeer, ASecondServiceSaysWhichOneRunsAndWhere)
{
    // First must be running before Second starts, so Second finds it, exits with status 1 and
    // names First's folder and pid.
    FServiceProcess First;
    ASSERT_TRUE(First.WaitUntilRunning());
    FServiceProcess Second;
    const int Status = Second.Wait();
    ASSERT_TRUE(WIFEXITED(Status)) << Second.Output();
    EXPECT_EQ(WEXITSTATUS(Status), 1);
    EXPECT_NE(Second.Output().find("another service is running in " + Runtime.Path() + " (pid " + std::to_string(First.Pid()) + ")"),
              std::string::npos)
        << Second.Output();
}

TEST_F(ServicePeer, APartialCameraWithAMistypedIdentifierIsTakenAsTheGameTakesIt)
{
    // The game partners a record whose identifier it does not know with the camera at its place,
    // so "cam_frnt" renders at cam_front's size; the service must read it at that size too.
    FServiceProcess Service({"--scenario", Scenario(R"({"steps": [
        {"at": 0.1, "call": "UpdateCameraMetadata", "cameras": [
            {"identifier": "cam_front", "fieldOfView": 60.0, "renderResolutionWidth": 160, "renderResolutionHeight": 90,
             "renderFramerate": 30, "usesForeground": true, "usesFullRender": true}]},
        {"at": 0.6, "call": "UpdateCameraMetadata", "cameras": [{"identifier": "cam_frnt", "fieldOfView": 70.0}]}]})")});
    ASSERT_TRUE(Service.WaitUntilRunning());
    FChildProcess Demo(DemoPath(), {"--seconds", "2.5", "--fps", "30"});
    ASSERT_TRUE(WIFEXITED(Demo.Wait())) << Demo.Output();
    // The partial record took the place of cam_front, so the demo renders cam_frnt at cam_front's
    // 160x90 and 30 fps.
    EXPECT_NE(Demo.Output().find("cam_frnt: 160x90 at 30 fps"), std::string::npos) << Demo.Output();
    Service.Signal(SIGTERM);
    Service.Wait();
    const size_t Line = Service.Output().find("camera cam_frnt (160x90): ");
    ASSERT_NE(Line, std::string::npos) << Service.Output();
    // The service must have received frames for cam_frnt at that same size.
    EXPECT_EQ(Service.Output().find("camera cam_frnt (160x90): no frames received"), std::string::npos) << Service.Output();
}

TEST_F(ServicePeer, TheViewfinderShowsTheFirstCameraOfTheListWhicheverIsFaster)
{
    // The second camera is small and fast, so its frames come first; the viewfinder still shows
    // the first.
    FServiceProcess Service({"--scenario", Scenario(R"({"steps": [
        {"at": 0.1, "call": "UpdateCameraMetadata", "cameras": [
            {"identifier": "slow", "fieldOfView": 60.0, "renderResolutionWidth": 320, "renderResolutionHeight": 180,
             "renderFramerate": 2, "usesForeground": true, "usesFullRender": true},
            {"identifier": "fast", "fieldOfView": 60.0, "renderResolutionWidth": 64, "renderResolutionHeight": 36,
             "renderFramerate": 30, "usesForeground": false, "usesFullRender": true}]},
        {"at": 0.1, "call": "UpdateViewfinderMetadata", "viewfinders": [{"identifier": "monitor",
            "currentPosition": {"x": 0.0, "y": 1.5, "z": 3.0}}]}]})")});
    ASSERT_TRUE(Service.WaitUntilRunning());
    FChildProcess Demo(DemoPath(), {"--seconds", "3", "--fps", "30"});
    ASSERT_TRUE(WIFEXITED(Demo.Wait())) << Demo.Output();
    Service.Signal(SIGTERM);
    Service.Wait();
    // The first camera of the list is the one shown, although the fast camera's frames arrive
    // sooner.
    EXPECT_NE(Service.Output().find("the viewfinder shows camera slow"), std::string::npos) << Service.Output();
    EXPECT_EQ(Service.Output().find("the viewfinder shows camera fast"), std::string::npos) << Service.Output();
}

TEST_F(ServicePeer, AGameThatEndsWhileActiveSaysItsEndDeactivatedThePlugin)
{
    // The service activates the game and never deactivates it: the only deactivation is the
    // game's own end, which must not read as the service's doing, nor be contradicted after.
    FServiceProcess Service(std::vector<std::string>{});
    ASSERT_TRUE(Service.WaitUntilRunning());
    // Long enough to be activated under the sanitizers too.
    FChildProcess Demo(DemoPath(), {"--seconds", "3", "--fps", "30"});
    ASSERT_TRUE(WIFEXITED(Demo.Wait())) << Demo.Output();
    // At 30 fps for 3 seconds the last frame is 90, where the game's own end deactivates the
    // plugin.
    EXPECT_NE(Demo.Output().find("plugin inactive at frame 90, as the game ends\n"), std::string::npos) << Demo.Output();
    EXPECT_NE(Demo.Output().find("1 activation(s), 1 deactivation(s)"), std::string::npos) << Demo.Output();
    EXPECT_NE(Demo.Output().find("; active until the game ended\n"), std::string::npos) << Demo.Output();
    // "active at the end" would contradict the deactivation the game's end caused.
    EXPECT_EQ(Demo.Output().find("active at the end"), std::string::npos) << Demo.Output();
}

TEST_F(ServicePeer, OutputFoldersThatGoAfterStartUpAreReportedWithTheReasonAndNoFileIsClaimed)
{
    // The folders pass the start-up check, then become files while the game runs.
    const std::string Frames = Files / "frames";
    const std::string Dumps = Files / "dumps";
    const std::string Calls = Files / "calls.jsonl";
    FServiceProcess Service({"--frames", Frames, "--every", "1", "--dump", Dumps, "--log", Calls, "--scenario",
                             Scenario(R"({"steps": [{"at": 0.1, "call": "UpdateCameraMetadata", "cameras": [
        {"identifier": "cam", "fieldOfView": 60.0, "renderResolutionWidth": 64, "renderResolutionHeight": 36,
         "renderFramerate": 30, "usesForeground": true, "usesFullRender": true}]}]})")});
    ASSERT_TRUE(Service.WaitUntilRunning());
    // The folders exist once the service is running; replacing them with files makes every later
    // write into them fail with "Not a directory".
    ASSERT_EQ(rmdir(Frames.c_str()), 0);
    ASSERT_EQ(rmdir(Dumps.c_str()), 0);
    WriteFile(Frames, "not a folder");
    WriteFile(Dumps, "not a folder");
    FChildProcess Demo(DemoPath(), {"--seconds", "2", "--fps", "30"});
    ASSERT_TRUE(WIFEXITED(Demo.Wait())) << Demo.Output();
    Service.Signal(SIGTERM);
    Service.Wait();
    const std::string& Out = Service.Output();
    // The frame failure is reported once for the camera, not once per frame.
    EXPECT_EQ(Occurrences(Out, "camera cam: cannot write its frames to " + Frames), 1u) << Out;
    // A name with capitals is its own file's name only with the hash that keeps it apart from the
    // same name in other case.
    const size_t Dumped = Out.find("cannot write " + Dumps + "/QuorvelDemo_splash-");
    ASSERT_NE(Dumped, std::string::npos) << Out;
    const std::string Reason = ".raw: Not a directory\n";
    // The dump file's name goes on after the prefix, so the test finds ".raw" past it and compares
    // the reason from that point.
    EXPECT_EQ(Out.compare(Out.find(".raw", Dumped), Reason.size(), Reason), 0) << Out;
    EXPECT_NE(Out.find("cannot write the contact sheet " + Frames + "/contact-sheet.png: Not a directory"), std::string::npos) << Out;
    // A line "contact sheet: " would name a sheet that was never written.
    EXPECT_EQ(Out.find("contact sheet: "), std::string::npos) << "a sheet that was not written is not named\n" << Out;

    std::ifstream Log(Calls);
    bool bDumpFailed = false;
    for (std::string Line; std::getline(Log, Line);)
    {
        const nlohmann::json Call = nlohmann::json::parse(Line);
        if (Call.value("method", "") != "SharedTextureNotify")
        {
            continue;
        }
        // No SharedTextureNotify record may claim a dump was written, and at least one must record
        // dumpFailed.
        EXPECT_FALSE(Call["args"]["read"].contains("dump")) << Line;
        bDumpFailed = bDumpFailed || Call["args"]["read"].contains("dumpFailed");
    }
    EXPECT_TRUE(bDumpFailed) << "the call log says the dump failed";
}

TEST_F(ServicePeer, AGameThatLeavesCleanlyIsSaidToHaveStoppedAndSecondsWithoutFramesShowNoLatency)
{
    FServiceProcess Service({"--progress", "--scenario", Scenario(R"({"steps": [{"at": 0.1, "call": "UpdateCameraMetadata", "cameras": [
        {"identifier": "cam", "fieldOfView": 60.0, "renderResolutionWidth": 64, "renderResolutionHeight": 36,
         "renderFramerate": 30, "usesForeground": true, "usesFullRender": true}]}]})")});
    ASSERT_TRUE(Service.WaitUntilRunning());
    FChildProcess Demo(DemoPath(), {"--seconds", "2.5", "--fps", "30"});
    ASSERT_TRUE(WIFEXITED(Demo.Wait())) << Demo.Output();
    // Two progress lines after the game's goodbye.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    Service.Signal(SIGTERM);
    Service.Wait();
    const std::string& Out = Service.Output();
    const size_t Stopped = Out.find("the game stopped\n");
    ASSERT_NE(Stopped, std::string::npos) << Out;
    EXPECT_EQ(Out.find("lost the plugin"), std::string::npos) << Out;
    // The per-camera lines go on after the stop, and seconds without frames read "none this
    // second" instead of showing a zero latency.
    EXPECT_GE(Occurrences(Out.substr(Stopped), "cam: "), 1u) << Out;
    EXPECT_EQ(Occurrences(Out.substr(Stopped), "latency p50 0.0"), 0u) << Out;
    EXPECT_GE(Occurrences(Out.substr(Stopped), "none this second"), 1u) << Out;
}

TEST_F(ServicePeer, StatQuorvelAndTheStatusCommandShowWhatTheGameDidAndAgreeWithIt)
{
    FServiceProcess Service({"--scenario", Scenario(R"({"steps": [{"at": 0.1, "call": "UpdateCameraMetadata", "cameras": [
        {"identifier": "cam", "fieldOfView": 60.0, "renderResolutionWidth": 320, "renderResolutionHeight": 180,
         "renderFramerate": 60, "usesForeground": true, "usesFullRender": true}]}]})")});
    // A camera at 60 fps in a game at 30: every other frame number comes and goes between two game
    // frames, so there are skips for the two sides to agree on.
    ASSERT_TRUE(Service.WaitUntilRunning());
    // The status and the refusal are the engine log's lines.
    FUnquietLog Unquiet;
    // --stat prints the Quorvel stat group, and --exec runs the status command at second 1 and
    // asks for a stat group that does not exist, which must be refused by name.
    FChildProcess Demo(DemoPath(), {"--seconds", "3", "--fps", "30", "--stat", "--exec", "Quorvel.Status", "--exec-at", "1", "stat NoSuchGroup"});
    const int Status = Demo.Wait();
    ASSERT_TRUE(WIFEXITED(Status)) << Demo.Output();
    EXPECT_EQ(WEXITSTATUS(Status), 0) << Demo.Output();
    const std::string& Out = Demo.Output();
    // Once a second of game time and at the end.
    EXPECT_EQ(Occurrences(Out, "QuorvelDemo: stat Quorvel in the last second"), 2u) << Out;
    EXPECT_EQ(Occurrences(Out, "QuorvelDemo: stat Quorvel at the end"), 1u) << Out;
    EXPECT_NE(Out.find("no stat group is called 'NoSuchGroup'"), std::string::npos) << Out;
    // Each row must appear indented by four spaces in the stat output.
    for (const char* Row : {"Camera synchronisation", "Capture queueing", "Publishing", "Service calls", "Slot copies (rendering thread)",
                            "Frames captured (total)", "Frames published (total)", "Camera canvases", "Shared frame rings"})
    {
        EXPECT_NE(Out.find(std::string("    ") + Row), std::string::npos) << Row << "\n" << Out;
    }
    // The status names the camera with the frames the game itself counted.
    const size_t Counted = Out.find("QuorvelDemo: camera cam captured ");
    ASSERT_NE(Counted, std::string::npos) << Out;
    // atoi reads the number right after the prefix; the same count must then appear in the status
    // line built next.
    const int Captured = std::atoi(Out.c_str() + Counted + std::strlen("QuorvelDemo: camera cam captured "));
    EXPECT_GT(Captured, 10) << Out;
    const std::string Line = "'cam': 320x180 at 60 fps; captured " + std::to_string(Captured) + ", published ";
    const size_t Shown = Out.find(Line);
    ASSERT_NE(Shown, std::string::npos) << Line << "\n" << Out;
    unsigned Published = 0, First = 0, Last = 0, Missing = 0, InFlight = 0, Skipped = 0, NotSent = 0;
    double ReadAfter = -1.0;
    // Reads the published count, the first and last frame numbers, the number missing between
    // them, the capture-to-read time in ms, and the in-flight and skipped counts; all seven must
    // parse.
    ASSERT_EQ(std::sscanf(Out.c_str() + Shown + Line.size(), "%u (frames %u to %u, %u missing between; the last %lf ms from capture to the service's read event), in flight %u, skipped %u",
                          &Published, &First, &Last, &Missing, &ReadAfter, &InFlight, &Skipped),
              7)
        << Out;
    const size_t NotSentAt = Out.find("not sent ", Shown);
    ASSERT_NE(NotSentAt, std::string::npos);
    // 9 is the length of "not sent ", so atoi reads the count that follows it.
    NotSent = static_cast<unsigned>(std::atoi(Out.c_str() + NotSentAt + 9));
    // Every frame captured is published, in flight at the end, or named as not sent.
    EXPECT_EQ(Published + InFlight + NotSent, static_cast<unsigned>(Captured)) << Out;
    EXPECT_GE(NotSent, 1u) << "the first frame makes the ring";
    // A 60 fps camera in a 30 fps game loses about every other frame number, so a 3 second run
    // yields well over 20 skips.
    EXPECT_GT(Skipped, 20u) << Out;
    EXPECT_GT(ReadAfter, 0.0) << Out;
    EXPECT_LT(ReadAfter, 1000.0) << Out;
    Service.Signal(SIGTERM);
    Service.Wait();
    // What the service received is what the plugin published, and its gaps are the frames the
    // plugin skipped or did not send between the first and the last it published.
    const std::string Summary = "camera cam (320x180): ";
    const size_t At = Service.Output().find(Summary);
    ASSERT_NE(At, std::string::npos) << Service.Output();
    unsigned Received = 0, Gaps = 0;
    // The service's summary gives frames received and gaps, which must equal the plugin's
    // published and missing counts.
    ASSERT_EQ(std::sscanf(Service.Output().c_str() + At + Summary.size(), "%u frames received, %u gaps", &Received, &Gaps), 2) << Service.Output();
    EXPECT_EQ(Received, Published) << Out << Service.Output();
    EXPECT_EQ(Gaps, Missing) << Out << Service.Output();
    // Published frames fill the range from First to Last except for the missing ones: First 3,
    // Last 12 and 8 published give 12 - 3 + 1 - 8 = 2 missing.
    EXPECT_EQ(Last - First + 1 - Published, Missing) << "no frame between the first and the last went unaccounted";
    EXPECT_NE(Out.find("link: active, connection open"), std::string::npos) << Out;
    EXPECT_NE(Out.find("last failed call: none"), std::string::npos) << Out;
    // The canvas of two 320 x 180 layers and the two layers, four half floats a texel.
    const size_t Canvases = Out.rfind("    Camera canvases");
    ASSERT_NE(Canvases, std::string::npos) << Out;
    // The lower bound is the 320x360 canvas of the two stacked layers plus the two 320x180 layers,
    // at 8 bytes a texel: 921600 + 921600 = 1843200 bytes.
    EXPECT_GE(std::atoll(Out.c_str() + Canvases + std::strlen("    Camera canvases")), 320LL * 360 * 8 + 2LL * 320 * 180 * 8) << Out;
}

namespace
{
std::string CameraRecord(const std::string& Identifier, int Rate)
{
    // The identifier goes through nlohmann::json's dump, so quotes, backslashes and newlines
    // become valid JSON text; every record is 64x48 at the given rate.
    return R"({"identifier": )" + nlohmann::json(Identifier).dump() + R"(, "fieldOfView": 60.0, "renderResolutionWidth": 64,
               "renderResolutionHeight": 48, "renderFramerate": )" + std::to_string(Rate) + R"(, "usesForeground": false, "usesFullRender": true})";
}

// Entry names sorted, so comparisons do not depend on the order of the directory listing.
std::vector<std::string> FilesIn(const std::string& Folder)
{
    std::vector<std::string> Names;
    for (const auto& Entry : std::filesystem::directory_iterator(Folder))
    {
        Names.push_back(Entry.path().filename().string());
    }
    std::sort(Names.begin(), Names.end());
    return Names;
}
} // namespace

TEST_F(ServicePeer, IdentifiersFromTheServiceNameFilesOnlyInsideTheFolderEachItsOwnAndShowAsSent)
{
    // Identifiers a service may send, each a camera of the game: the files written for them must
    // stay in the folders given, be one for each, and the lines that name them show them as sent.
    const std::vector<std::string> Hostile = {"../../escaped", "a/b", "a_b", "A_B", "con", "caméra_前面", ".hidden",
                                              "line\nbreak", std::string(204, 'l')};
    std::string Cameras;
    for (const std::string& Identifier : Hostile)
    {
        Cameras += (Cameras.empty() ? "" : ",") + CameraRecord(Identifier, 30);
    }
    // A tenth camera at 0 fps, which the game does not render; it is cameras[9] in the warning
    // below.
    Cameras += "," + CameraRecord("still", 0);
    FTempDir Deep;
    // Deep holds only the a and f folders, so any file written outside them shows up in the first
    // check below.
    const std::string Images = Deep / "a";
    const std::string Frames = Deep / "f";
    FServiceProcess Service({"--frames", Frames, "--every", "1000000", "--scenario", Scenario(R"({"steps": [
        {"at": 0.1, "call": "UpdateCameraMetadata", "cameras": [)" + Cameras + "]}]}")});
    ASSERT_TRUE(Service.WaitUntilRunning()) << Service.Output();
    EXPECT_NE(Service.Output().find("warning: step 0: cameras[9]: still has a frame rate of 0: the game renders a camera at its rate, so this "
                                    "one is not rendered"),
              std::string::npos)
        << Service.Output();
    FUnquietLog Unquiet;
    FChildProcess Demo(DemoPath(), {"--seconds", "2", "--fps", "30", "--images", Images, "--image-frame", "2"});
    const int Status = Demo.Wait();
    ASSERT_TRUE(WIFEXITED(Status)) << Demo.Output();
    Service.Signal(SIGTERM);
    Service.Wait();

    EXPECT_EQ(FilesIn(Deep.Path()), (std::vector<std::string>{"a", "f"})) << "nothing climbed out of the folders";
    const std::vector<std::string> Written = FilesIn(Images);
    // One image per rendered camera: the nine listed identifiers and none for still.
    EXPECT_EQ(Written.size(), Hostile.size()) << Demo.Output();
    std::set<std::string> Folded;
    for (std::string Name : Written)
    {
        EXPECT_NE(Name[0], '.') << Name;
        // Names are lowercased so that two names differing only in case would collapse into one
        // entry of the set.
        std::transform(Name.begin(), Name.end(), Name.begin(), [](unsigned char C) { return static_cast<char>(std::tolower(C)); });
        Folded.insert(Name);
    }
    EXPECT_EQ(Folded.size(), Written.size()) << "no two names differ only in case";
    EXPECT_NE(std::find(Written.begin(), Written.end(), "a_b.png"), Written.end()) << "a plain name stays as it is";
    // The service's frames are named by the same rule: the two folders hold the same cameras (its
    // first frame of each, then none for a million).
    std::vector<std::string> FrameCameras;
    for (const std::string& Name : FilesIn(Frames))
    {
        if (Name != "contact-sheet.png")
        {
            // Cutting each frame file's name at its last "_" leaves the camera's file name, which
            // must match the demo's image names.
            FrameCameras.push_back(Name.substr(0, Name.rfind('_')) + ".png");
        }
    }
    std::sort(FrameCameras.begin(), FrameCameras.end());
    EXPECT_EQ(FrameCameras, Written);

    EXPECT_NE(Demo.Output().find("camera caméra_前面 captured"), std::string::npos) << Demo.Output();
    // The newline is written escaped inside quotes instead of breaking the log line.
    EXPECT_NE(Demo.Output().find("camera 'line\\x0Abreak' captured"), std::string::npos) << Demo.Output();
    EXPECT_NE(Demo.Output().find("camera still captured no frames: its frame rate is 0"), std::string::npos) << Demo.Output();
    EXPECT_NE(Demo.Output().find("Camera 'still' has a frame rate of 0: it is not rendered until the service gives it one"), std::string::npos)
        << Demo.Output();
    // The non-ASCII name must never be printed with its letters replaced by question marks.
    EXPECT_EQ(Demo.Output().find("cam??ra"), std::string::npos) << Demo.Output();
    EXPECT_NE(Service.Output().find("camera caméra_前面 (64x48): "), std::string::npos) << Service.Output();
    // The longest identifier the game can share under: its frames reach the service, and its line
    // is cut with the figures kept.
    const size_t Long = Service.Output().find("camera " + std::string(96, 'l') + "... (204 bytes in all) (64x48): ");
    ASSERT_NE(Long, std::string::npos) << Service.Output();
    const std::string LongLine = Service.Output().substr(Long, Service.Output().find('\n', Long) - Long);
    EXPECT_NE(LongLine.find(" frames received, "), std::string::npos) << LongLine;
    EXPECT_NE(LongLine.find(" max "), std::string::npos) << LongLine;
    EXPECT_NE(Service.Output().find("camera still (64x48): no frames received"), std::string::npos) << Service.Output();
    // Only still may have no frames, so every other camera's frames reached the service.
    EXPECT_EQ(Occurrences(Service.Output(), "(64x48): no frames received"), 1u) << "only the camera at 0 fps has none\n" << Service.Output();
}

TEST_F(ServicePeer, AnImageFramePastTheEndAndACameraListNamingOneIdentifierTwiceAreSaid)
{
    // The second list's first record has no identifier and takes its place's, "left"; the second
    // names "left" again. The game renders the first of the two, and the service reads it so.
    FServiceProcess Service({"--scenario", Scenario(R"({"steps": [
        {"at": 0.1, "call": "UpdateCameraMetadata", "cameras": [)" + CameraRecord("left", 30) + R"(]},
        {"at": 0.3, "call": "UpdateCameraMetadata", "cameras": [{"fieldOfView": 50.0},
            {"identifier": "left", "renderResolutionWidth": 32, "renderResolutionHeight": 24}]}]})")});
    ASSERT_TRUE(Service.WaitUntilRunning()) << Service.Output();
    FUnquietLog Unquiet;
    // --image-frame 1000 lies past the at most 45 frames a 1.5 second run at 30 fps captures, so
    // no image is written and the demo says why.
    FChildProcess Demo(DemoPath(), {"--seconds", "1.5", "--fps", "30", "--images", Files.Path(), "--image-frame", "1000"});
    ASSERT_TRUE(WIFEXITED(Demo.Wait())) << Demo.Output();
    Service.Signal(SIGTERM);
    Service.Wait();
    EXPECT_NE(Demo.Output().find("no image of camera left: it captured "), std::string::npos) << Demo.Output();
    EXPECT_NE(Demo.Output().find(" frames, fewer than --image-frame 1000"), std::string::npos) << Demo.Output();
    // The duplicate name is reported once, even though the list stays in force for many frames.
    EXPECT_EQ(Occurrences(Demo.Output(), "The camera list names 'left' twice: only the first of them is rendered"), 1u) << Demo.Output();
    EXPECT_NE(Service.Output().find("step 1: the game's camera list now names left twice; the game renders only the first of the two"),
              std::string::npos)
        << Service.Output();
    // The service reads left at the first list's 64x48, the size at which the game renders it.
    EXPECT_NE(Service.Output().find("camera left (64x48): "), std::string::npos) << Service.Output();
    EXPECT_EQ(Service.Output().find("skipped"), std::string::npos) << "every frame read at the size the game renders\n" << Service.Output();
    EXPECT_EQ(Service.Output().find("left (64x48): no frames received"), std::string::npos) << Service.Output();
}
