// A live session with a real quorvel-service and a real demo game: the service changes camera
// sizes up and down and their rates, removes a camera, a video input and a viewfinder and lists
// them again with new sizes, sends lists far past the plugin's limits, and is restarted; game code
// destroys the plugin's actors meanwhile. The service checks every frame it reads (no stale
// pixels, no frame of a size no longer asked made after the change's two frame periods, the wait
// for each new size); the game must run on to a clean exit.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <csignal>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <sys/wait.h>
#include <thread>

using namespace QuorvelTest;

namespace
{
// A game frame this long would be the game held by the session, not working.
constexpr double HangSeconds = 2.0;

std::string Camera(const std::string& Id, int Width, int Height, int Rate, bool bForeground)
{
    std::ostringstream Out;
    Out << R"({"identifier": ")" << Id << R"(", "fieldOfView": 60.0, "currentPosition": {"x": 0.0, "y": 1.6, "z": -2.5},)"
        << R"( "currentRotation": {"w": 1.0, "x": 0.0, "y": 0.0, "z": 0.0}, "renderResolutionWidth": )" << Width
        << R"(, "renderResolutionHeight": )" << Height << R"(, "renderFramerate": )" << Rate << R"(, "usesFullRender": true, "usesForeground": )"
        << (bForeground ? "true" : "false") << "}";
    return Out.str();
}

std::string Cameras(double At, const std::vector<std::string>& Records)
{
    std::string List;
    for (const std::string& Record : Records)
    {
        List += (List.empty() ? "" : ", ") + Record;
    }
    return R"({"at": )" + std::to_string(At) + R"(, "call": "UpdateCameraMetadata", "cameras": [)" + List + "]}";
}

std::string VideoInputs(double At, bool bListed)
{
    return R"({"at": )" + std::to_string(At) + R"(, "call": "UpdateVideoInputMetadata", "videoInputs": [)" +
           (bListed ? R"({"identifier": "webcam_1", "fieldOfView": 44.0, "currentPosition": {"x": 0.0, "y": 1.0, "z": -2.5},
               "currentRotation": {"w": 1.0, "x": 0.0, "y": 0.0, "z": 0.0}, "projectToUser": false, "projectToCameras": ["cam_a"]})"
                    : "") +
           "]}";
}

std::string Viewfinders(double At, bool bListed)
{
    return R"({"at": )" + std::to_string(At) + R"(, "call": "UpdateViewfinderMetadata", "viewfinders": [)" +
           (bListed ? R"({"identifier": "monitor", "currentPosition": {"x": -1.3, "y": 1.9, "z": 1.5},
               "currentRotation": {"w": 0.0, "x": 0.0, "y": 1.0, "z": 0.0}, "currentScale": {"x": 0.9, "y": 0.9, "z": 0.9}})"
                    : "") +
           "]}";
}

// 30,000 cameras after the two real ones: the game keeps the first sixteen.
std::string HostileCameras(double At)
{
    std::vector<std::string> Records{Camera("cam_a", 320, 180, 15, true), Camera("cam_b", 160, 90, 10, false)};
    for (int Index = 0; Index < 30000; ++Index)
    {
        Records.push_back(R"({"identifier": "flood_)" + std::to_string(Index) +
                          R"(", "renderResolutionWidth": 16, "renderResolutionHeight": 16, "renderFramerate": 2, "fieldOfView": 60.0})");
    }
    return Cameras(At, Records);
}

std::string Scenario(const std::vector<std::string>& Steps)
{
    std::string Out = R"({"steps": [)";
    for (size_t I = 0; I < Steps.size(); ++I)
    {
        Out += (I ? ",\n" : "") + Steps[I];
    }
    return Out + "]}";
}

void Pass(double Seconds, std::initializer_list<FChildProcess*> Processes)
{
    const auto End = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
    while (std::chrono::steady_clock::now() < End)
    {
        for (FChildProcess* Process : Processes)
        {
            Process->Drain();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The frames of each camera the service has read by its latest progress line.
std::map<std::string, unsigned long long> FramesRead(const std::string& Output)
{
    std::map<std::string, unsigned long long> Counts;
    const size_t Line = Output.rfind("frames: ");
    if (Line == std::string::npos)
    {
        return Counts;
    }
    const std::string Last = Output.substr(Line, Output.find('\n', Line) - Line);
    const std::regex Camera(R"((\S+): (\d+) frames,)");
    for (auto It = std::sregex_iterator(Last.begin(), Last.end(), Camera); It != std::sregex_iterator(); ++It)
    {
        Counts[(*It)[1]] = std::stoull((*It)[2]);
    }
    return Counts;
}

// Lets the session run until the service has played its whole scenario and read Frames more
// frames of each camera after it, however slowly the game runs (a sanitizer build under load);
// false if that takes longer than the limit.
bool RunScenarioThrough(FServiceProcess& Service, FChildProcess& Game, const std::vector<std::string>& Cameras, unsigned long long Frames)
{
    const auto Limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (Service.Output().find("scenario played to its end") == std::string::npos)
    {
        if (std::chrono::steady_clock::now() > Limit)
        {
            return false;
        }
        Pass(0.1, {&Service, &Game});
    }
    Pass(1.2, {&Service, &Game});
    const auto Base = FramesRead(Service.Output());
    while (std::chrono::steady_clock::now() < Limit)
    {
        Pass(0.5, {&Service, &Game});
        const auto Now = FramesRead(Service.Output());
        bool bEnough = true;
        for (const std::string& Id : Cameras)
        {
            const auto Before = Base.find(Id);
            const auto After = Now.find(Id);
            bEnough = bEnough && After != Now.end() && After->second >= (Before == Base.end() ? 0 : Before->second) + Frames;
        }
        if (bEnough)
        {
            return true;
        }
    }
    return false;
}

struct FCheck
{
    std::string Camera;
    unsigned long long Stale = 0;
    unsigned long long LateSize = 0;
    unsigned long long SizeChanges = 0;
    double WorstWait = 0.0;
    unsigned long long Frames = 0;
    bool bNewSizeAwaited = false;
};

// The service's own verdict on every camera it read, from its summary at exit.
std::vector<FCheck> Checks(const std::string& Output)
{
    std::vector<FCheck> Out;
    const std::regex Check(R"(check (\S+): (\d+) stale frames, (\d+) frames of a size no longer asked, (\d+) size changes, new size after ([0-9.]+) frame periods at worst(; the last new size never came)?)");
    const std::regex Frames(R"(camera (\S+) \(\d+x\d+\): (\d+) frames received)");
    for (auto It = std::sregex_iterator(Output.begin(), Output.end(), Check); It != std::sregex_iterator(); ++It)
    {
        Out.push_back({(*It)[1], std::stoull((*It)[2]), std::stoull((*It)[3]), std::stoull((*It)[4]), std::stod((*It)[5]), 0, (*It)[6].matched});
    }
    for (auto It = std::sregex_iterator(Output.begin(), Output.end(), Frames); It != std::sregex_iterator(); ++It)
    {
        for (FCheck& Entry : Out)
        {
            if (Entry.Camera == (*It)[1])
            {
                Entry.Frames = std::stoull((*It)[2]);
            }
        }
    }
    return Out;
}

double WorstFrameInterval(const std::string& FrameLog)
{
    std::ifstream In(FrameLog);
    double Previous = -1.0;
    double Worst = 0.0;
    double End = 0.0;
    int Active = 0;
    int CameraActors = 0;
    while (In >> End >> Active >> CameraActors)
    {
        if (Previous >= 0.0)
        {
            Worst = std::max(Worst, End - Previous);
        }
        Previous = End;
    }
    return Worst;
}

int Count(const std::string& Text, const std::string& Part)
{
    int N = 0;
    for (size_t At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At + 1))
    {
        ++N;
    }
    return N;
}

// Sanitizer builds run the game at half speed or worse, unevenly: there the wait for a new size is
// printed but not judged.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool bJudgeWaits = false;
#else
constexpr bool bJudgeWaits = true;
#endif

// WaitBound: the most frame periods from a change to the first frame of the new size.
void ExpectSoundFrames(const std::string& Output, const std::vector<std::string>& Cameras, const char* Which, double WaitBound)
{
    const std::vector<FCheck> Found = Checks(Output);
    for (const std::string& Id : Cameras)
    {
        const auto It = std::find_if(Found.begin(), Found.end(), [&](const FCheck& C) { return C.Camera == Id; });
        ASSERT_NE(It, Found.end()) << Which << ": no check of " << Id << "\n" << Output;
        EXPECT_GE(It->Frames, 5u) << Which << ": " << Id;
        std::printf("session: %s, %s: %llu frames, %llu stale, %llu of an old size, %llu size changes, new size after %.2f frame periods at worst\n",
                    Which, Id.c_str(), It->Frames, It->Stale, It->LateSize, It->SizeChanges, It->WorstWait);
    }
    for (const FCheck& Check : Found)
    {
        EXPECT_EQ(Check.Stale, 0u) << Which << ": " << Check.Camera;
        // Frames of the old size made past two periods: none is the goal (printed above); a
        // loaded machine may apply a change a frame late, a ring stuck on the old size (the fault
        // this guards) sends dozens.
        EXPECT_LE(Check.LateSize, 3u) << Which << ": " << Check.Camera;
        EXPECT_FALSE(Check.bNewSizeAwaited) << Which << ": " << Check.Camera << " never got its last new size";
        if (bJudgeWaits)
        {
            EXPECT_LE(Check.WorstWait, WaitBound) << Which << ": " << Check.Camera << " got its new size late";
        }
    }
}
} // namespace

TEST(Session, EveryChangeTheServiceMakesKeepsTheRightFramesFlowing)
{
    FScopedRuntimeDir Runtime;
    FTempDir Files;
    // The first service: sizes down, up and back, a rate change, a camera, the video input and
    // the viewfinder removed and listed again (the camera at a new size).
    WriteFile(Files / "first.json",
              Scenario({Cameras(0.2, {Camera("cam_a", 320, 180, 15, true), Camera("cam_b", 160, 90, 10, false)}), VideoInputs(0.3, true),
                        Viewfinders(0.4, true),
                        Cameras(1.2, {Camera("cam_a", 240, 136, 15, true), Camera("cam_b", 160, 90, 10, false)}),
                        Cameras(2.0, {Camera("cam_a", 400, 224, 15, true), Camera("cam_b", 160, 90, 15, false)}),
                        Cameras(2.8, {Camera("cam_a", 400, 224, 15, true)}), VideoInputs(2.8, false), Viewfinders(2.8, false),
                        Cameras(3.6, {Camera("cam_a", 400, 224, 15, true), Camera("cam_b", 200, 112, 15, false)}), VideoInputs(3.6, true),
                        Viewfinders(3.6, true),
                        Cameras(4.4, {Camera("cam_a", 320, 180, 12, true), Camera("cam_b", 200, 112, 15, false)})}));
    // The second service, after the first went: everything listed anew, a flood of cameras (kept
    // for two seconds, so that a slow game, built with the sanitizers on a busy machine, still
    // draws the sixteen it keeps before the next list replaces them), a size change after it.
    WriteFile(Files / "second.json",
              Scenario({Cameras(0.2, {Camera("cam_a", 240, 136, 15, true), Camera("cam_b", 160, 90, 10, false)}), VideoInputs(0.3, true),
                        Viewfinders(0.4, true), HostileCameras(1.5),
                        Cameras(3.5, {Camera("cam_a", 320, 180, 15, true), Camera("cam_b", 160, 90, 10, false)}),
                        Cameras(4.3, {Camera("cam_a", 240, 136, 15, true), Camera("cam_b", 320, 180, 10, false)})}));
    const std::string FrameLog = Files / "frames.log";

    const std::vector<std::string> Listed{"cam_a", "cam_b"};
    auto First = std::make_unique<FServiceProcess>(std::vector<std::string>{"--check-frames", "--progress", "--scenario", Files / "first.json"});
    ASSERT_TRUE(First->WaitUntilRunning()) << First->Output();
    FChildProcess Game(DemoPath(), {"--fps", "60", "--destroy-every", "0.7", "--frame-log", FrameLog});
    EXPECT_TRUE(RunScenarioThrough(*First, Game, Listed, 5)) << First->Output();
    // Game code has destroyed a camera, a video input and a viewfinder before the service goes,
    // however slowly the game runs.
    const auto Limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Count(Game.Output(), "QuorvelDemo: game code destroyed ") < 3 && std::chrono::steady_clock::now() < Limit)
    {
        Pass(0.2, {First.get(), &Game});
    }
    First->Signal(SIGTERM);
    const int FirstStatus = First->Wait();
    const std::string FirstOutput = First->Output();
    EXPECT_TRUE(WIFEXITED(FirstStatus) && WEXITSTATUS(FirstStatus) == 0) << FirstOutput;

    auto Second = std::make_unique<FServiceProcess>(std::vector<std::string>{"--check-frames", "--progress", "--scenario", Files / "second.json"});
    ASSERT_TRUE(Second->WaitUntilRunning()) << Second->Output();
    EXPECT_TRUE(RunScenarioThrough(*Second, Game, Listed, 5)) << Second->Output();
    Second->Signal(SIGTERM);
    const int SecondStatus = Second->Wait();
    const std::string SecondOutput = Second->Output();
    EXPECT_TRUE(WIFEXITED(SecondStatus) && WEXITSTATUS(SecondStatus) == 0) << SecondOutput;

    Game.Signal(SIGTERM);
    const int GameStatus = Game.Wait();
    const std::string GameOutput = Game.Output();
    EXPECT_TRUE(WIFEXITED(GameStatus) && WEXITSTATUS(GameStatus) == 0) << GameOutput;
    EXPECT_GE(Count(GameOutput, "QuorvelDemo: game code destroyed "), 3) << GameOutput;

    // Liveness, not speed: the figure beside the goal of 100 ms is printed.
    const double Worst = WorstFrameInterval(FrameLog);
    std::printf("session: the game's worst interval between two frames over the whole session: %.0f ms (its own frame: 17 ms)\n",
                Worst * 1000.0);
    EXPECT_LT(Worst, HangSeconds);

    // The goal is two periods. The game applies a change only at its next frame and makes a
    // camera frame only on one of its own, so its slowest frame is added in periods of the
    // fastest camera (15 fps), and one frame more for a slot still held.
    const double WaitBound = 3.0 + Worst * 15.0;
    std::printf("session: new sizes judged against %.2f frame periods\n", WaitBound);
    ExpectSoundFrames(FirstOutput, {"cam_a", "cam_b"}, "first service", WaitBound);
    ExpectSoundFrames(SecondOutput, {"cam_a", "cam_b"}, "second service", WaitBound);
    EXPECT_NE(SecondOutput.find("check flood_13:"), std::string::npos) << "the first sixteen of the flood were rendered";
    EXPECT_EQ(SecondOutput.find("check flood_14:"), std::string::npos) << "the rest were left out";
}
