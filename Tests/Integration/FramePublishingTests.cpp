// Frames from the game to the service with real processes: the demo game publishes its cameras'
// layers through the shared surface rings and quorvel-service reads, composites and reports them.
#include "TestSupport.h"

#include "Engine/World.h"
#include "QuorvelSdkActor.h"

#include <Windows.h>
#include <d3d11.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <png.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <sstream>
#include <sys/wait.h>
#include <thread>

using namespace QuorvelTest;
using Json = nlohmann::json;

namespace
{
// Every camera in these tests renders at 320x180, and the canvas and pixel checks below are scaled
// from these two values.
constexpr int Width = 320;
constexpr int Height = 180;

// The demo's front camera at a small size, and the headset 2.5 m in front of it.
std::string Scenario(int Rate, bool bDeactivate = false)
{
    // Both steps run 0.1 s into the scenario. They list one camera whose frame rate is Rate and
    // one connected tracked object whose identifier is hmd.
    std::string Steps = R"({"at": 0.1, "call": "UpdateCameraMetadata", "cameras": [
      {"identifier": "cam1", "fieldOfView": 60.0,
       "currentPosition": {"x": 0.0, "y": 1.6, "z": -2.5}, "currentRotation": {"w": 1.0, "x": 0.0, "y": 0.0, "z": 0.0},
       "renderResolutionWidth": )" + std::to_string(Width) +
                        R"(, "renderResolutionHeight": )" + std::to_string(Height) + R"(, "renderFramerate": )" +
                        std::to_string(Rate) + R"(,
       "usesForeground": true, "usesFullRender": true}]},
    {"at": 0.1, "call": "UpdateTrackedObjectMetadata", "trackedObjects": [
      {"identifier": "hmd", "objectType": 1, "connected": true, "position": {"x": 0.0, "y": 1.7, "z": 0.0},
       "rotation": {"w": 1.0, "x": 0.0, "y": 0.0, "z": 0.0}}]})";
    if (bDeactivate)
    {
        // When asked for, a third step turns activation off 60 s in.
        Steps += R"(, {"at": 60.0, "call": "SetActivationState", "active": false})";
    }
    return "{\"steps\": [" + Steps + "]}";
}

// Returns the JSON log lines from the FrameReader service whose method matches, such as Frames,
// RingProblem or RingOpened.
std::vector<Json> LogLines(const std::string& Path, const std::string& Method)
{
    std::vector<Json> Out;
    std::istringstream Lines(ReadFile(Path));
    for (std::string Line; std::getline(Lines, Line);)
    {
        // Parsing without exceptions marks a line that is not JSON as discarded, so it is skipped
        // instead of ending the test.
        Json Value = Json::parse(Line, nullptr, false);
        if (!Value.is_discarded() && Value.value("service", "") == "FrameReader" && Value.value("method", "") == Method)
        {
            Out.push_back(std::move(Value));
        }
    }
    return Out;
}

// Frames the service reported for a camera: index, ideal time.
std::vector<std::pair<uint32_t, uint64_t>> ReportedFrames(const std::string& LogPath, const std::string& Camera)
{
    std::vector<std::pair<uint32_t, uint64_t>> Frames;
    // Each Frames report is a line with a camera name, and its second.frames array holds index and
    // idealTime pairs. Frames of all matching reports are joined in log order.
    for (const Json& Line : LogLines(LogPath, "Frames"))
    {
        // Reports for other cameras are skipped.
        if (Line["args"]["camera"] != Camera)
        {
            continue;
        }
        for (const Json& Frame : Line["args"]["second"]["frames"])
        {
            Frames.emplace_back(Frame["index"].get<uint32_t>(), Frame["idealTime"].get<uint64_t>());
        }
    }
    return Frames;
}

// Polls Condition every 50 ms until it holds or Seconds have passed.
bool WaitFor(const std::function<bool()>& Condition, double Seconds)
{
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
    while (std::chrono::steady_clock::now() < Deadline)
    {
        if (Condition())
        {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // A last check after the deadline counts a condition that became true during the final sleep.
    return Condition();
}

// Rows are packed, four bytes per pixel. For example, At(8, 4) at width 320 starts at byte (4 *
// 320 + 8) * 4 = 5152.
struct FRgba
{
    std::vector<uint8_t> Pixels;
    int Width = 0;
    int Height = 0;
    const uint8_t* At(int X, int Y) const { return &Pixels[(static_cast<size_t>(Y) * Width + X) * 4]; }
};

bool ReadPng(const std::string& Path, FRgba& Out)
{
    png_image Image{};
    Image.version = PNG_IMAGE_VERSION;
    // The first call reads only the header, which gives width and height.
    if (!png_image_begin_read_from_file(&Image, Path.c_str()))
    {
        return false;
    }
    // The format must be set before PNG_IMAGE_SIZE is taken. It makes libpng convert any stored
    // format to four RGBA bytes per pixel, which is the stride At relies on.
    Image.format = PNG_FORMAT_RGBA;
    Out.Width = static_cast<int>(Image.width);
    Out.Height = static_cast<int>(Image.height);
    Out.Pixels.resize(PNG_IMAGE_SIZE(Image));
    // A row stride of 0 asks for packed rows, and the null colormap is unused for RGBA.
    return png_image_finish_read(&Image, nullptr, Out.Pixels.data(), 0, nullptr) != 0;
}

// Where the service's video puts the person across the picture at a moment (Service/README.md:
// the figure's centre swings 0.18 picture heights each way of the middle every 8 s).
float PersonCentreU(uint64_t IdealTime)
{
    // Ideal times count 1e7 ticks per second. Taking the remainder of a day keeps the double small
    // enough to keep sub-second precision.
    const double Seconds = static_cast<double>(IdealTime % (86400ULL * 10000000ULL)) / 1e7;
    // For example, 2 s into the cycle, sin(pi / 2) = 1 and the centre lies at 0.68 of the picture
    // height measured across.
    const float CentreX = static_cast<float>(0.5 + 0.18 * std::sin(Seconds * 2.0 * 3.14159265358979 / 8.0));
    const float Aspect = static_cast<float>(Width) / static_cast<float>(Height);
    // That offset from the middle is in picture heights, so dividing by the aspect 320 / 180 turns
    // it into a fraction of the width. Here 0.18 / 1.778 = 0.101, so U = 0.601 and the shirt
    // column is 192.
    return (CentreX - 0.5f) / Aspect + 0.5f;
}
} // namespace

TEST(FramePublishing, TheServiceReadsEveryCamerasFramesInOrderOnTheFrameClockAndCompositesTheScene)
{
    FScopedRuntimeDir Runtime;
    FTempDir Files;
    WriteFile(Files / "scenario.json", Scenario(30));
    // The flags make the service write its calls to calls.jsonl and save composited frames as PNGs
    // under frames. The value 1 follows --every.
    FServiceProcess Service({"--scenario", Files / "scenario.json", "--log", Files / "calls.jsonl", "--frames", Files / "frames", "--every", "1"});
    ASSERT_TRUE(Service.WaitUntilRunning());
    // The game runs at 90 fps while the camera asks for 30, so the camera's clock, not the game's
    // frames, must set the ideal times.
    FChildProcess Game(DemoPath(), {"--seconds", "4", "--fps", "90"});
    // Waiting for the game first means every frame it published has been offered before the
    // service is stopped.
    const int GameStatus = Game.Wait();
    ASSERT_TRUE(WIFEXITED(GameStatus) && WEXITSTATUS(GameStatus) == 0) << Game.Output();
    Service.Signal(SIGTERM);
    Service.Wait();

    const auto Frames = ReportedFrames(Files / "calls.jsonl", "cam1");
    ASSERT_GE(Frames.size(), 10u) << Service.Output();
    // The camera's clock: ideal time = start + whole ticks of its frames since it started.
    const auto TicksOf = [](uint32_t Index) { return static_cast<uint64_t>(static_cast<double>(Index) * 10000000.0 / 30.0); };
    // The start is derived back from the first reported frame. For example, index 3 with ideal
    // time T gives Start = T - 1000000.
    const uint64_t Start = Frames[0].second - TicksOf(Frames[0].first);
    for (size_t I = 0; I < Frames.size(); ++I)
    {
        if (I > 0)
        {
            // Indices must strictly rise, so no frame is reported twice or out of order.
            EXPECT_GT(Frames[I].first, Frames[I - 1].first) << "frame " << I;
        }
        // The check uses exact equality, so the service must derive ideal times with the same
        // truncation of Index * 1e7 / 30.
        EXPECT_EQ(Frames[I].second, Start + TicksOf(Frames[I].first)) << "frame " << Frames[I].first;
    }
    const auto Reports = LogLines(Files / "calls.jsonl", "Frames");
    ASSERT_FALSE(Reports.empty());
    // Only the last report's canvas is checked.
    const Json& Canvas = Reports.back()["args"]["canvas"];
    EXPECT_EQ(Canvas["width"], Width);
    // The canvas is as wide as the camera and twice as tall.
    EXPECT_EQ(Canvas["height"], 2 * Height);
    EXPECT_EQ(Canvas["format"], 10);
    // The log must hold no RingProblem lines.
    EXPECT_TRUE(LogLines(Files / "calls.jsonl", "RingProblem").empty());
    // The summary at exit counts every frame reported, and any read after the last report.
    const std::string Summary = "camera cam1 (320x180): ";
    const size_t At = Service.Output().find(Summary);
    ASSERT_NE(At, std::string::npos) << Service.Output();
    // std::stoi reads the leading count right after the summary prefix. It can exceed the last
    // report's frames figure by frames read after that report.
    EXPECT_GE(std::stoi(Service.Output().substr(At + Summary.size())), Reports.back()["args"]["frames"].get<int>()) << Service.Output();

    // A composited frame: sky at the top, the red-orange box in front at the bottom left, the
    // floor's light tiles at the bottom right, and the person's blue shirt where the video puts it.
    const auto& [Index, Ideal] = Frames[Frames.size() / 2];
    char Name[64];
    // The file name holds the index padded to eight digits, for example cam1_00000042.png.
    std::snprintf(Name, sizeof Name, "cam1_%08u.png", Index);
    FRgba Image;
    ASSERT_TRUE(ReadPng(Files / "frames/" + Name, Image)) << Name;
    ASSERT_EQ(Image.Width, Width);
    ASSERT_EQ(Image.Height, Height);
    const uint8_t* Sky = Image.At(8, 4);
    // Channels are R, G, B. Sky must be bright blue, with green and blue both above red.
    EXPECT_TRUE(Sky[2] > 180 && Sky[2] > Sky[0] && Sky[1] > Sky[0]) << "sky " << +Sky[0] << " " << +Sky[1] << " " << +Sky[2];
    // The box pixel is at (96, 171).
    const uint8_t* Box = Image.At(Width * 30 / 100, Height * 95 / 100);
    // The box must be mostly red, with red at least 40 above green and green above blue.
    EXPECT_TRUE(Box[0] > 150 && Box[0] > Box[1] + 40 && Box[1] > Box[2]) << "box " << +Box[0] << " " << +Box[1] << " " << +Box[2];
    // The floor pixel is at (310, 174), since integer division drops the fractions of 310.4 and
    // 174.6.
    const uint8_t* Floor = Image.At(Width * 97 / 100, Height * 97 / 100);
    EXPECT_TRUE(Floor[0] > 150 && std::abs(Floor[0] - Floor[2]) < 40) << "floor " << +Floor[0] << " " << +Floor[1] << " " << +Floor[2];
    // The shirt is looked for at the frame's own ideal time, so it tests that the video frame
    // matches the game frame.
    const int ShirtX = static_cast<int>(PersonCentreU(Ideal) * Width);
    // The shirt row is 99, which is 55 percent of 180.
    const uint8_t* Shirt = Image.At(ShirtX, Height * 55 / 100);
    EXPECT_TRUE(Shirt[2] > Shirt[0] + 40 && Shirt[2] > 100) << "shirt at " << ShirtX << ": " << +Shirt[0] << " " << +Shirt[1] << " " << +Shirt[2];
}

TEST(FramePublishing, TheDemosAvatarIsDrawnInVirtualCamerasAndLeftOutOfMixedOnes)
{
    // Two cameras at the same pose, one mixing the real person in (foreground layer), one virtual.
    FScopedRuntimeDir Runtime;
    FTempDir Files;
    std::string Cameras;
    for (const char* Kind : {"mixed", "virtual"})
    {
        // The two cameras differ only in usesForeground, which is true for mixed and false for
        // virtual. Each entry after the first gets a leading comma.
        Cameras += std::string(Cameras.empty() ? "" : ",") + R"({"identifier": ")" + Kind + R"(", "fieldOfView": 60.0,
           "currentPosition": {"x": 0.0, "y": 1.6, "z": -2.5}, "currentRotation": {"w": 1.0, "x": 0.0, "y": 0.0, "z": 0.0},
           "renderResolutionWidth": 320, "renderResolutionHeight": 180, "renderFramerate": 30,
           "usesForeground": )" + (std::string(Kind) == "mixed" ? "true" : "false") + R"(, "usesFullRender": true})";
    }
    WriteFile(Files / "scenario.json", R"({"steps": [{"at": 0.1, "call": "UpdateCameraMetadata", "cameras": [)" + Cameras + "]}]}");
    FServiceProcess Service({"--scenario", Files / "scenario.json"});
    ASSERT_TRUE(Service.WaitUntilRunning());
    // The game writes one PNG per camera into the temporary directory, named after the identifier.
    // The test reads mixed.png and virtual.png from there.
    FChildProcess Game(DemoPath(), {"--seconds", "3", "--fps", "30", "--images", Files.Path(), "--image-frame", "3"});
    const int GameStatus = Game.Wait();
    ASSERT_TRUE(WIFEXITED(GameStatus) && WEXITSTATUS(GameStatus) == 0) << Game.Output();

    FRgba Mixed;
    FRgba Virtual;
    ASSERT_TRUE(ReadPng(Files / "mixed.png", Mixed)) << Game.Output();
    ASSERT_TRUE(ReadPng(Files / "virtual.png", Virtual)) << Game.Output();
    // The full layer (the canvas's top half): the avatar's chest, 1.2 m up at the origin, 2.5 m
    // in front of the lens, falls at the middle column 44 pixels below the middle row.
    const uint8_t* Shown = Virtual.At(160, 134);
    // Teal means green and blue each at least 60 above red, and within 40 of each other.
    EXPECT_TRUE(Shown[1] > Shown[0] + 60 && Shown[2] > Shown[0] + 60 && std::abs(Shown[1] - Shown[2]) < 40)
        << "teal avatar in the virtual camera: " << +Shown[0] << " " << +Shown[1] << " " << +Shown[2];
    const uint8_t* Hidden = Mixed.At(160, 134);
    // In the mixed camera the same pixel must fail the teal test, because the avatar is left out
    // there.
    EXPECT_FALSE(Hidden[1] > Hidden[0] + 60 && Hidden[2] > Hidden[0] + 60)
        << "what stands behind it in the mixed camera: " << +Hidden[0] << " " << +Hidden[1] << " " << +Hidden[2];
    // Away from the avatar both cameras see the same (the orange box at the bottom left).
    const uint8_t* BoxMixed = Mixed.At(96, 171);
    const uint8_t* BoxVirtual = Virtual.At(96, 171);
    for (int Channel = 0; Channel < 3; ++Channel)
    {
        // A tolerance of 3 per channel allows for small rendering differences between the two
        // cameras.
        EXPECT_NEAR(BoxMixed[Channel], BoxVirtual[Channel], 3) << "channel " << Channel;
    }
}

TEST(FramePublishing, AServiceKilledWhileFramesFlowLeavesTheGameRunningAndANewOneReadsAgain)
{
    FScopedRuntimeDir Runtime;
    FTempDir Files;
    WriteFile(Files / "scenario.json", Scenario(30));
    // The game starts before any service exists. It runs a fixed 10 s at 60 fps, which the line
    // check later relies on.
    FChildProcess Game(DemoPath(), {"--seconds", "10", "--fps", "60"});
    std::size_t FirstFrames = 0;
    {
        FServiceProcess First({"--scenario", Files / "scenario.json", "--log", Files / "first.jsonl"});
        ASSERT_TRUE(First.WaitUntilRunning());
        ASSERT_TRUE(WaitFor([&] { return ReportedFrames(Files / "first.jsonl", "cam1").size() >= 5; }, 20.0)) << First.Output();
        First.Signal(SIGKILL);
        First.Wait();
        // The count is taken after the kill, so it holds every report the first service logged.
        FirstFrames = ReportedFrames(Files / "first.jsonl", "cam1").size();
    }
    // A pause of 500 ms leaves the game without a service for a while before the second one
    // starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    FServiceProcess Second({"--scenario", Files / "scenario.json", "--log", Files / "second.jsonl"});
    ASSERT_TRUE(Second.WaitUntilRunning());
    EXPECT_TRUE(WaitFor([&] { return ReportedFrames(Files / "second.jsonl", "cam1").size() >= 5; }, 20.0)) << Second.Output();
    // A game blocked on the dead service would never finish its frames.
    const int Status = Game.Wait();
    Second.Signal(SIGTERM);
    Second.Wait();
    // The game's status is checked only after the second service is stopped, so a failing
    // assertion cannot leave that service running.
    ASSERT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Game.Output();
    EXPECT_GE(FirstFrames, 5u);
    // 10 s at 60 fps gives the 600 frames.
    EXPECT_NE(Game.Output().find("600 frames at 60 fps"), std::string::npos) << Game.Output();
    // There is one activation per service.
    EXPECT_NE(Game.Output().find("2 activation(s)"), std::string::npos) << Game.Output();
    EXPECT_TRUE(LogLines(Files / "second.jsonl", "RingProblem").empty());
}

TEST(FramePublishing, AGameKilledWhileTheServiceReadsIsForgottenAndTheNextGamesFramesAreRead)
{
    FScopedRuntimeDir Runtime;
    FTempDir Files;
    WriteFile(Files / "scenario.json", Scenario(30));
    FServiceProcess Service({"--scenario", Files / "scenario.json", "--log", Files / "calls.jsonl"});
    ASSERT_TRUE(Service.WaitUntilRunning());
    {
        // Without --seconds this game runs until it is killed.
        FChildProcess First(DemoPath(), {"--fps", "60"});
        ASSERT_TRUE(WaitFor([&] { return ReportedFrames(Files / "calls.jsonl", "cam1").size() >= 5; }, 20.0)) << Service.Output();
        First.Signal(SIGKILL);
        First.Wait();
    }
    // Reports after this count can only come from the second game.
    const size_t Before = ReportedFrames(Files / "calls.jsonl", "cam1").size();
    FChildProcess Second(DemoPath(), {"--seconds", "4", "--fps", "60"});
    const int Status = Second.Wait();
    ASSERT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Second.Output();
    // The frames reported after the second game came are its own: read from its new rings.
    EXPECT_TRUE(WaitFor([&] { return ReportedFrames(Files / "calls.jsonl", "cam1").size() >= Before + 5; }, 5.0)) << Service.Output();
    Service.Signal(SIGTERM);
    const int ServiceStatus = Service.Wait();
    EXPECT_TRUE(WIFEXITED(ServiceStatus) && WEXITSTATUS(ServiceStatus) == 0) << Service.Output();
    EXPECT_TRUE(LogLines(Files / "calls.jsonl", "RingProblem").empty()) << ReadFile(Files / "calls.jsonl");
    // One ring opening per game is expected, so at least two.
    EXPECT_GE(LogLines(Files / "calls.jsonl", "RingOpened").size(), 2u);
}

namespace
{
// A ring made by hand, as a faulty or hostile game might leave one.
struct FFakeRing
{
    // Every mapping and event made here is kept so the destructor can release it.
    std::vector<HANDLE> Handles;
    std::vector<void*> Views;

    // The mapping is backed by the paging file and named, so the service process can open it by
    // name.
    HANDLE Mapping(const std::u16string& Name, int32_t Size)
    {
        HANDLE Made = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, static_cast<DWORD>(Size), Name.c_str());
        Handles.push_back(Made);
        return Made;
    }
    void* View(HANDLE Made, int32_t Size)
    {
        void* Mapped = MapViewOfFile(Made, FILE_MAP_ALL_ACCESS, 0, 0, static_cast<SIZE_T>(Size));
        Views.push_back(Mapped);
        return Mapped;
    }
    HANDLE Event(const std::u16string& Name)
    {
        // These are manual-reset events that start unset. A signalled Write stays set until
        // ResetEvent, which is why the test resets it before writing a frame.
        HANDLE Made = CreateEventW(nullptr, TRUE, FALSE, Name.c_str());
        Handles.push_back(Made);
        return Made;
    }
    // A descriptor with the given slot count and, when Slots > 0, one slot whose block holds Handle.
    struct FSlot
    {
        HANDLE Read = nullptr;
        HANDLE Write = nullptr;
        uint8_t* Block = nullptr;
    };
    // Writes Count into a 4-byte descriptor. It then makes Count slots, each with read and write
    // events and a 32-byte metadata block whose first four bytes hold Handle. Only slot 0's
    // objects are returned.
    FSlot Make(const std::string& Camera, int32_t Count, uint32_t Handle)
    {
        const std::u16string Ring = Wide(Camera + "_exp_layers");
        void* Descriptor = View(Mapping(u"Quorvel-Chain(" + Ring + u")-Desc", 4), 4);
        std::memcpy(Descriptor, &Count, sizeof Count);
        FSlot Slot;
        // A count of zero or less makes only the descriptor, and the returned slot is all null.
        if (Count <= 0)
        {
            return Slot;
        }
        for (int32_t I = 0; I < Count; ++I)
        {
            const std::u16string Name = Ring + u"[" + Wide(std::to_string(I)) + u"]";
            HANDLE Read = Event(u"Global\\Quorvel.SharedTex(" + Name + u").ReadStart");
            HANDLE Write = Event(u"Global\\Quorvel.SharedTex(" + Name + u").WriteStart");
            auto* Block = static_cast<uint8_t*>(View(Mapping(u"Quorvel-SharedTex(" + Name + u")-Metadata", 32), 32));
            std::memcpy(Block, &Handle, sizeof Handle);
            if (I == 0)
            {
                Slot = {Read, Write, Block};
            }
        }
        return Slot;
    }
    // Each char is widened as it is, which is faithful for ASCII names only.
    static std::u16string Wide(const std::string& Text) { return std::u16string(Text.begin(), Text.end()); }
    ~FFakeRing()
    {
        // Views are unmapped before their mappings are closed.
        for (void* Mapped : Views)
        {
            UnmapViewOfFile(Mapped);
        }
        for (HANDLE Made : Handles)
        {
            CloseHandle(Made);
        }
    }
};
} // namespace

TEST(FramePublishing, AMalformedRingIsReportedOnceAndSkippedAndTheServiceGoesOn)
{
    // The plugin in this process answers the service, which lists the cameras; the world never
    // ticks, so the only rings are the ones made here.
    FTestEngine Engine;
    // The world begins play but is never ticked, so the plugin publishes no rings of its own.
    Engine.World()->BeginPlay();
    Engine.World()->SpawnActor<AQuorvelSdkActor>();
    FTempDir Files;
    const std::string Cameras[] = {"bad_count", "stuck_count", "late_count", "zero_handle", "bad_handle", "wrong_size", "good"};
    std::string List;
    for (const std::string& Camera : Cameras)
    {
        // Every camera is 16x8 at 30 fps.
        List += std::string(List.empty() ? "" : ",") + R"({"identifier": ")" + Camera +
                R"(", "renderResolutionWidth": 16, "renderResolutionHeight": 8, "renderFramerate": 30})";
    }
    WriteFile(Files / "scenario.json", R"({"steps": [{"at": 0.0, "call": "UpdateCameraMetadata", "cameras": [)" + List + "]}]}");
    ID3D11Device* Device = nullptr;
    ID3D11DeviceContext* Context = nullptr;
    // The test needs a hardware D3D11 device and fails without one.
    ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &Device, nullptr, &Context), S_OK);
    // Makes a shared half-float texture and returns its shared handle cut to 32 bits, the size of
    // a slot block's handle field.
    const auto SharedTexture = [&](UINT W, UINT H, ID3D11Texture2D** Out) {
        D3D11_TEXTURE2D_DESC Desc{};
        Desc.Width = W;
        Desc.Height = H;
        Desc.MipLevels = 1;
        Desc.ArraySize = 1;
        Desc.Format = DXGI_FORMAT_R16G16B16A16_FLOAT;
        Desc.SampleDesc.Count = 1;
        Desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
        Desc.MiscFlags = D3D11_RESOURCE_MISC_SHARED;
        EXPECT_EQ(Device->CreateTexture2D(&Desc, nullptr, Out), S_OK);
        IDXGIResource* Resource = nullptr;
        (*Out)->QueryInterface(__uuidof(IDXGIResource), reinterpret_cast<void**>(&Resource));
        HANDLE Handle = nullptr;
        Resource->GetSharedHandle(&Handle);
        Resource->Release();
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(Handle));
    };
    ID3D11Texture2D* Wrong = nullptr;
    ID3D11Texture2D* Right = nullptr;
    const uint32_t WrongHandle = SharedTexture(16, 8, &Wrong);
    // Right is 16x16, which is the camera width by twice its height, the canvas shape the first
    // test checks. The 16x8 texture goes to wrong_size.
    const uint32_t RightHandle = SharedTexture(16, 16, &Right);

    FFakeRing Rings;
    // A descriptor claiming 17 slots whose handles are all 0. The test expects one problem report
    // for it.
    Rings.Make("bad_count", 17, 0);
    // A descriptor that never gets its count, and one that gets it late, as the game writes it
    // just after making the descriptor: only the first is broken.
    Rings.Make("stuck_count", 0, 0);
    // Late gets three real slots, but its count is then set to 0 through a second view of the same
    // named descriptor.
    const FFakeRing::FSlot Late = Rings.Make("late_count", 3, RightHandle);
    HANDLE LateDescriptor = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, u"Quorvel-Chain(late_count_exp_layers)-Desc");
    auto* LateCount = static_cast<int32_t*>(MapViewOfFile(LateDescriptor, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(int32_t)));
    ASSERT_NE(LateCount, nullptr);
    *LateCount = 0;
    const std::pair<std::string, uint32_t> Slotted[] = {
        {"zero_handle", 0}, {"bad_handle", 0x7ABCDEF1u}, {"wrong_size", WrongHandle}, {"good", RightHandle}};
    std::map<std::string, FFakeRing::FSlot> Slots;
    for (const auto& [Camera, Handle] : Slotted)
    {
        Slots[Camera] = Rings.Make(Camera, 3, Handle);
    }
    // The start time is checked at the end: the stuck count must be reported no sooner than a
    // second after this.
    const auto Started = std::chrono::steady_clock::now();
    FServiceProcess Service({"--scenario", Files / "scenario.json", "--log", Files / "calls.jsonl"});
    ASSERT_TRUE(Service.WaitUntilRunning());
    // The service has looked at every ring once it releases the good one's slot; a few looks
    // later the late count is written.
    ASSERT_TRUE(WaitFor([&] {
        Engine.PumpTasks();
        return WaitForSingleObject(Slots["good"].Write, 0) == WAIT_OBJECT_0;
    }, 10.0)) << Service.Output();
    // After 250 ms the late count is written. late_count joins Slots only now, so the first wait
    // did not depend on it.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    *LateCount = 3;
    Slots["late_count"] = Late;
    // Each slot twice: released by the service, written, then read.
    for (int Round = 0; Round < 2; ++Round)
    {
        for (auto& [Camera, Slot] : Slots)
        {
            ASSERT_TRUE(WaitFor([&] {
                Engine.PumpTasks();
                return WaitForSingleObject(Slot.Write, 0) == WAIT_OBJECT_0;
            }, 10.0)) << Camera << " round " << Round << "\n" << Service.Output();
            ResetEvent(Slot.Write);
            uint32_t Index = static_cast<uint32_t>(Round + 1);
            std::memcpy(Slot.Block + 24, &Index, sizeof Index);
            SetEvent(Slot.Read);
        }
    }
    // The good ring's frames are both read; the others' are handed back each time.
    for (auto& [Camera, Slot] : Slots)
    {
        // After the second round every slot must be released again, whether its frame was read or
        // handed back.
        EXPECT_TRUE(WaitFor([&] { return WaitForSingleObject(Slot.Write, 0) == WAIT_OBJECT_0; }, 10.0)) << Camera;
    }
    // A count still missing after a second is a broken ring.
    EXPECT_NE(Service.WaitForOutput("camera stuck_count: its ring's descriptor holds 0 slots; skipped", 10.0), std::string::npos);
    EXPECT_GE(std::chrono::steady_clock::now() - Started, std::chrono::seconds(1));
    Service.Signal(SIGTERM);
    const int Status = Service.Wait();
    // The test's own view of the late descriptor is closed only after the service has exited.
    UnmapViewOfFile(LateCount);
    CloseHandle(LateDescriptor);
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Service.Output();
    std::map<std::string, int> Problems;
    // Problem reports are counted per camera, so each faulty ring must be reported exactly once
    // however often it is looked at.
    for (const Json& Line : LogLines(Files / "calls.jsonl", "RingProblem"))
    {
        ++Problems[Line["args"]["camera"].get<std::string>()];
    }
    EXPECT_EQ(Problems["bad_count"], 1);
    EXPECT_EQ(Problems["stuck_count"], 1);
    EXPECT_EQ(Problems.count("late_count"), 0u);
    // Two frames received matches the two rounds.
    EXPECT_NE(Service.Output().find("camera late_count (16x8): 2 frames received"), std::string::npos) << Service.Output();
    EXPECT_EQ(Problems["zero_handle"], 1);
    EXPECT_EQ(Problems["bad_handle"], 1);
    EXPECT_EQ(Problems["wrong_size"], 1);
    EXPECT_EQ(Problems.count("good"), 0u);
    EXPECT_NE(Service.Output().find("camera good (16x8): 2 frames received"), std::string::npos) << Service.Output();
    Wrong->Release();
    Right->Release();
    Context->Release();
    Device->Release();
}
