// Faults of the service, of the game and of the runtime directory, with real quorvel-service and
// demo game processes. For each fault the game must keep running and never hang on the service,
// and the pair must recover. Each case prints its figures: the worst interval between two game
// frames while the fault lasted, the time until the plugin turned inactive, and the time until
// frames flowed again. QUORVEL_FAULT_ITERATIONS repeats the kill at a random moment (default 2).
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace QuorvelTest;

namespace
{
// A game frame that took this long would be the game waiting on the service, not working.
constexpr double HangSeconds = 2.0;

double Monotonic()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct FFrame
{
    double End;
    bool bActive;
    int Cameras;
};

std::vector<FFrame> ReadFrameLog(const std::string& Path)
{
    std::vector<FFrame> Frames;
    std::ifstream In(Path);
    FFrame Frame{};
    int Active = 0;
    while (In >> Frame.End >> Active >> Frame.Cameras)
    {
        Frame.bActive = Active != 0;
        Frames.push_back(Frame);
    }
    return Frames;
}

// The longest gap between the ends of two frames, both inside [From, To].
double WorstInterval(const std::vector<FFrame>& Frames, double From, double To)
{
    double Worst = 0.0;
    for (size_t I = 1; I < Frames.size(); ++I)
    {
        if (Frames[I - 1].End >= From && Frames[I].End <= To)
        {
            Worst = std::max(Worst, Frames[I].End - Frames[I - 1].End);
        }
    }
    return Worst;
}

// The end of the first frame after From whose state matches, or a negative number.
double FirstFrame(const std::vector<FFrame>& Frames, double From, bool bActive)
{
    for (const FFrame& Frame : Frames)
    {
        if (Frame.End >= From && Frame.bActive == bActive)
        {
            return Frame.End;
        }
    }
    return -1.0;
}

// The moment a service said it read the first frame of a ring, at or after an offset of its output.
double FirstFrameAt(FChildProcess& Service, size_t From, double Seconds)
{
    const size_t At = Service.WaitForOutput("first frame of cam_fault at ", Seconds, From);
    if (At == std::string::npos)
    {
        return -1.0;
    }
    Service.WaitForOutput("\n", 1.0, At);
    return std::atof(Service.Output().c_str() + At + std::string("first frame of cam_fault at ").size());
}

// Sleeps while both processes' output is read, so neither ever blocks on a full pipe.
void Pass(double Seconds, std::initializer_list<FChildProcess*> Processes)
{
    const auto End = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
    while (std::chrono::steady_clock::now() < End)
    {
        for (FChildProcess* Process : Processes)
        {
            if (Process)
            {
                Process->Drain();
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool ExitedCleanly(int Status)
{
    return WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
}

void Report(const std::string& Line)
{
    std::printf("fault-matrix: %s\n", Line.c_str());
    std::fflush(stdout);
}

std::string Ms(double Seconds)
{
    if (Seconds < 0.0)
    {
        return "-";
    }
    char Text[32];
    std::snprintf(Text, sizeof Text, "%.0f ms", Seconds * 1000.0);
    return Text;
}

enum class EFault
{
    ServiceKilled,
    ServiceTerminated,
    ServiceStalled,
    ServiceReadsNoFrames,
    GameKilled,
};

struct FFaultCase
{
    const char* Name;
    EFault Fault;
};

const FFaultCase FaultCases[] = {
    {"service SIGKILL while frames flow", EFault::ServiceKilled},
    {"service SIGTERM while frames flow", EFault::ServiceTerminated},
    {"service that takes calls and never answers", EFault::ServiceStalled},
    {"service that reads no frames", EFault::ServiceReadsNoFrames},
    {"game SIGKILL while the service reads", EFault::GameKilled},
};

class FaultMatrix : public ::testing::TestWithParam<FFaultCase>
{
protected:
    FScopedRuntimeDir Runtime;
    FTempDir Files;

    FaultMatrix()
    {
        // One small camera, so the game keeps its frame rate even in a sanitizer build.
        WriteFile(Files / "scenario.json", R"({"steps": [
            {"at": 0.0, "call": "UpdateCameraMetadata", "cameras": [{"identifier": "cam_fault", "fieldOfView": 60.0,
              "currentPosition": {"x": 0.0, "y": 1.6, "z": -2.5}, "currentRotation": {"w": 1.0, "x": 0.0, "y": 0.0, "z": 0.0},
              "renderResolutionWidth": 160, "renderResolutionHeight": 90, "renderFramerate": 30,
              "usesForeground": false, "usesFullRender": true}]}]})");
    }

    std::unique_ptr<FServiceProcess> StartService(std::vector<std::string> Extra = {})
    {
        std::vector<std::string> Args{"--scenario", Files / "scenario.json"};
        Args.insert(Args.end(), Extra.begin(), Extra.end());
        auto Service = std::make_unique<FServiceProcess>(Args);
        EXPECT_TRUE(Service->WaitUntilRunning()) << Service->Output();
        return Service;
    }

    std::unique_ptr<FChildProcess> StartGame(const std::string& FrameLog)
    {
        return std::make_unique<FChildProcess>(DemoPath(), std::vector<std::string>{"--fps", "30", "--frame-log", FrameLog});
    }
};
} // namespace

TEST_P(FaultMatrix, TheGameRunsOnAndThePairRecovers)
{
    const FFaultCase& Case = GetParam();
    const int Iterations = Case.Fault == EFault::ServiceKilled && std::getenv("QUORVEL_FAULT_ITERATIONS")
                               ? std::max(1, std::atoi(std::getenv("QUORVEL_FAULT_ITERATIONS")))
                               : Case.Fault == EFault::ServiceKilled ? 2 : 1;
    std::mt19937 Random(20261215);
    std::vector<std::string> ServiceArgs;
    if (Case.Fault == EFault::ServiceStalled)
    {
        // The game's announcement is answered; from then on its calls (the swaying prop's pose,
        // every frame) are taken and never answered.
        ServiceArgs = {"--stall-after", "2"};
    }
    else if (Case.Fault == EFault::ServiceReadsNoFrames)
    {
        ServiceArgs = {"--no-frames"};
    }
    std::unique_ptr<FServiceProcess> Service = StartService(ServiceArgs);
    const std::string FrameLog = Files / "frames-1.log";
    std::unique_ptr<FChildProcess> Game = StartGame(FrameLog);
    if (Case.Fault == EFault::ServiceReadsNoFrames || Case.Fault == EFault::ServiceStalled)
    {
        ASSERT_NE(Service->WaitForOutput("activated the plugin", 30.0), std::string::npos) << Service->Output();
    }
    else
    {
        ASSERT_GT(FirstFrameAt(*Service, 0, 30.0), 0.0) << Service->Output() << Game->Output();
    }

    for (int Iteration = 0; Iteration < Iterations; ++Iteration)
    {
        Pass(std::uniform_real_distribution<double>(0.1, 1.0)(Random), {Service.get(), Game.get()});
        double FaultAt = Monotonic();
        std::string GameLog = FrameLog;
        switch (Case.Fault)
        {
        case EFault::ServiceKilled:
            Service->Signal(SIGKILL);
            Service->Wait();
            break;
        case EFault::ServiceTerminated:
            Service->Signal(SIGTERM);
            EXPECT_TRUE(ExitedCleanly(Service->Wait())) << Service->Output();
            break;
        case EFault::ServiceStalled:
        {
            ASSERT_NE(Service->WaitForOutput("stalling", 10.0), std::string::npos) << Service->Output();
            FaultAt = Monotonic();
            break;
        }
        case EFault::ServiceReadsNoFrames:
            break;
        case EFault::GameKilled:
            Game->Signal(SIGKILL);
            Game->Wait();
            break;
        }
        // The fault lasts a while: the game must go on (or, killed, be forgotten).
        Pass(3.0, {Service.get(), Game.get()});

        double InactiveAfter = -1.0;
        double RestartAt = 0.0;
        double FlowingAfter = -1.0;
        if (Case.Fault == EFault::GameKilled)
        {
            // The service lives on and takes the next game.
            EXPECT_EQ(waitpid(Service->Pid(), nullptr, WNOHANG), 0) << "the service ended with the game";
            GameLog = Files / ("frames-" + std::to_string(Iteration + 2) + ".log");
            const size_t Mark = Service->Output().size();
            RestartAt = Monotonic();
            Game = StartGame(GameLog);
            const double First = FirstFrameAt(*Service, Mark, 30.0);
            ASSERT_GT(First, 0.0) << Service->Output();
            FlowingAfter = First - RestartAt;
        }
        else
        {
            const std::vector<FFrame> During = ReadFrameLog(FrameLog);
            if (Case.Fault == EFault::ServiceKilled || Case.Fault == EFault::ServiceTerminated)
            {
                int CamerasBefore = 0;
                for (const FFrame& Frame : During)
                {
                    CamerasBefore = Frame.End < FaultAt ? Frame.Cameras : CamerasBefore;
                }
                EXPECT_EQ(CamerasBefore, 1) << "the listed camera was not in the level before the fault";
                const double Inactive = FirstFrame(During, FaultAt, false);
                ASSERT_GT(Inactive, 0.0) << "still active 3 s after the service went";
                InactiveAfter = Inactive - FaultAt;
                EXPECT_EQ(During.back().Cameras, 0) << "camera actors outlived the service";
            }
            else
            {
                EXPECT_TRUE(During.back().bActive) << "a service that still runs keeps the plugin active";
                EXPECT_GT(During.size(), 10u);
            }
            // A new service in place of the one that failed: active again, frames again.
            if (Service)
            {
                Service->Signal(SIGKILL);
                Service->Wait();
            }
            RestartAt = Monotonic();
            Service = StartService();
            const double First = FirstFrameAt(*Service, 0, 30.0);
            ASSERT_GT(First, 0.0) << Service->Output() << Game->Output();
            FlowingAfter = First - RestartAt;
        }
        // The game that lived through the fault; after a killed game, the one that came next.
        const std::vector<FFrame> Frames = ReadFrameLog(GameLog);
        const double Worst = WorstInterval(Frames, FaultAt, Monotonic());
        EXPECT_LT(Worst, HangSeconds) << "a game frame waited on the service";
        EXPECT_FALSE(Frames.empty());
        Report(std::string(Case.Name) + " (" + std::to_string(Iteration + 1) + "/" + std::to_string(Iterations) +
               "): worst game frame " + Ms(Worst) + ", inactive after " + Ms(InactiveAfter) + ", frames again after " +
               Ms(FlowingAfter));
    }

    Game->Signal(SIGTERM);
    EXPECT_TRUE(ExitedCleanly(Game->Wait())) << Game->Output();
    Service->Signal(SIGTERM);
    EXPECT_TRUE(ExitedCleanly(Service->Wait())) << Service->Output();
}

INSTANTIATE_TEST_SUITE_P(Cases, FaultMatrix, ::testing::ValuesIn(FaultCases),
                         [](const ::testing::TestParamInfo<FFaultCase>& Info) { return CaseName(Info.param.Name); });

namespace
{
struct FRuntimeDirCase
{
    const char* Name;
    // Makes the problem at the path; false when this machine cannot make it.
    bool (*Make)(const std::string& Path);
    // What both processes say; empty: no problem, the pair runs.
    const char* Message;
};

const FRuntimeDirCase RuntimeDirCases[] = {
    {"not private", [](const std::string& P) { return mkdir(P.c_str(), 0755) == 0 && chmod(P.c_str(), 0755) == 0; },
     "is open to group or others (mode 755); refusing to use it"},
    {"another owner", [](const std::string& P) { return mkdir(P.c_str(), 0700) == 0 && chown(P.c_str(), 4242, 4242) == 0; },
     "belongs to another user; refusing to use it"},
    {"a file in its place", [](const std::string& P) { WriteFile(P, "not a directory"); return true; },
     "is not a directory; refusing to use it"},
    {"missing, with its parent", [](const std::string&) { return true; }, "cannot be created: No such file or directory"},
    {"missing: made private and used", [](const std::string&) { return true; }, ""},
};

class RuntimeDirectoryFault : public ::testing::TestWithParam<FRuntimeDirCase>
{
};
} // namespace

TEST_P(RuntimeDirectoryFault, IsToldClearlyAndCrashesNothing)
{
    const FRuntimeDirCase& Case = GetParam();
    FTempDir Parent;
    const bool bMissingParent = std::string(Case.Name).find("parent") != std::string::npos;
    const std::string Dir = bMissingParent ? Parent / "gone/run" : Parent / "run";
    if (!Case.Make(Dir))
    {
        GTEST_SKIP() << "this machine cannot make the problem (" << Case.Name << ")";
    }
    const char* Previous = std::getenv("QUORVEL_RUNTIME_DIR");
    const std::string Saved = Previous ? Previous : "";
    setenv("QUORVEL_RUNTIME_DIR", Dir.c_str(), 1);
    FServiceProcess Service({"--passive"});
    FChildProcess Game(DemoPath(), {"--seconds", "1", "--fps", "30"});
    const int GameStatus = Game.Wait();
    if (Previous)
    {
        setenv("QUORVEL_RUNTIME_DIR", Saved.c_str(), 1);
    }
    else
    {
        unsetenv("QUORVEL_RUNTIME_DIR");
    }
    EXPECT_TRUE(ExitedCleanly(GameStatus)) << Game.Output();
    if (*Case.Message)
    {
        const std::string Told = "quorvel: runtime directory " + Dir + " " + Case.Message;
        const int ServiceStatus = Service.Wait();
        EXPECT_TRUE(WIFEXITED(ServiceStatus) && WEXITSTATUS(ServiceStatus) == 1) << Service.Output();
        EXPECT_NE(Service.Output().find(Told), std::string::npos) << Service.Output();
        EXPECT_NE(Game.Output().find(Told), std::string::npos) << Game.Output();
        EXPECT_NE(Game.Output().find("inactive at the end"), std::string::npos) << Game.Output();
    }
    else
    {
        EXPECT_TRUE(Service.WaitUntilRunning()) << Service.Output();
        struct stat Info{};
        ASSERT_EQ(stat(Dir.c_str(), &Info), 0);
        EXPECT_EQ(Info.st_mode & 0777, 0700u);
        Service.Signal(SIGTERM);
        EXPECT_TRUE(ExitedCleanly(Service.Wait())) << Service.Output();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RuntimeDirectoryFault, ::testing::ValuesIn(RuntimeDirCases),
                         [](const ::testing::TestParamInfo<FRuntimeDirCase>& Info) { return CaseName(Info.param.Name); });
