/*
 * Runs a background thread that finds each listed camera's shared ring: a descriptor mapping
 * holding a slot count, and per slot a read event, a write event, a 32-byte metadata block and a
 * shared D3D11 texture. The thread waits on the read events, reads each ready camera's slots
 * oldest frame first, and hands each slot back by resetting its read event and setting its write
 * event. It counts frames, gaps and latencies, optionally composites the frame with the person
 * video to save as PNG and thumbnail or pass to a callback, and logs figures once a second. Other
 * threads talk to it only through flags and lists under Lock; Finish stops and joins it, then
 * builds the figures and the contact sheet.
 */
#include "FrameReader.h"

#include "Images.h"
#include "ProgramText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <sys/stat.h>

namespace ServicePeer
{
namespace
{
// Discover rejects a descriptor whose count lies outside 1..MaxSlots.
constexpr int MaxSlots = 16;
// How long a released slot may stay untouched before it is released again: a writer that made
// its chain again (which starts every event over) or whose texture could not be made waits for
// one. Two of the camera's frame periods: a slot seen that long after its frame was due is not
// coming back by itself.
std::chrono::steady_clock::duration RereleaseAfter(const quorvel::data::VirtualCamera& Record)
{
    const double Rate = Record.renderFramerate;
    // At 60 fps this is 2/60 ≈ 0.033 s; 1 fps would give 2 s, clamped to 1 s, and 200 fps gives
    // 0.01 s, raised to 0.02 s; no rate means 1 s.
    const double Seconds = Rate > 0.0 ? std::clamp(2.0 / Rate, 0.02, 1.0) : 1.0;
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(Seconds));
}
// DiscoverEvery spaces retries of a ring not yet found; WaitMs caps how long the loop blocks
// before looking at the flags and the tick again.
constexpr auto DiscoverEvery = std::chrono::milliseconds(100);
constexpr auto EmptyDescriptorGrace = std::chrono::seconds(1);
constexpr DWORD WaitMs = 50;
constexpr int CanvasFormat = 10; // R16G16B16A16_FLOAT
// Past this many thumbnails the list is halved, keeping the first and every other one.
constexpr size_t MaxThumbnails = 32;

std::u16string Wide(const std::string& Text)
{
    // Each byte becomes one UTF-16 unit unchanged; the names passed here come from RingName plus
    // ASCII text, so no byte is 0x80 or above.
    return std::u16string(Text.begin(), Text.end());
}

// The game's name for a camera's ring: the identifier's bytes (any outside ASCII as "?") and
// "_exp_layers".
std::string RingName(const std::string& Camera)
{
    std::string Name;
    for (const char C : Camera)
    {
        // The cast keeps the test right where char is signed, in which case bytes ≥ 0x80 would
        // otherwise compare as negative.
        Name += static_cast<unsigned char>(C) < 0x80 ? C : '?';
    }
    return Name + "_exp_layers";
}

// One frame period of the camera in 100-ns ticks (a second when it has no rate).
double PeriodTicks(const quorvel::data::VirtualCamera& Record)
{
    // At 60 fps one period is 1e7/60 ≈ 166667 ticks.
    return Record.renderFramerate > 0 ? 1e7 / Record.renderFramerate : 1e7;
}

uint64_t NowTicks()
{
    FILETIME Now;
    GetSystemTimePreciseAsFileTime(&Now);
    // Joins the two 32-bit halves into one 100-ns count and subtracts a fixed offset; the block's
    // frame times are compared with this value, so they must use the same base.
    return ((static_cast<uint64_t>(Now.dwHighDateTime) << 32) | Now.dwLowDateTime) - 116444736000000000ULL;
}

double Percentile(std::vector<float> Values, double Fraction)
{
    if (Values.empty())
    {
        return 0.0;
    }
    // Nearest rank: for 10 values, 0.95 gives ceil(9.5) - 1 = 9 (the largest) and 0.5 gives index
    // 4.
    const size_t At = std::min(Values.size() - 1, static_cast<size_t>(std::ceil(Fraction * static_cast<double>(Values.size()))) - 1);
    // Values is taken by value, so partial reordering here leaves the caller's samples untouched.
    std::nth_element(Values.begin(), Values.begin() + static_cast<std::ptrdiff_t>(At), Values.end());
    return Values[At];
}

double Round2(double Value)
{
    // Two decimals for the log, e.g. 3.14159 becomes 3.14.
    return std::round(Value * 100.0) / 100.0;
}

std::string Fixed(double Value, int Digits = 1)
{
    char Buffer[64];
    std::snprintf(Buffer, sizeof Buffer, "%.*f", Digits, Value);
    return Buffer;
}
} // namespace

// One slot of a ring: its two events, its mapped metadata block, and the shared texture last
// opened for it with a CPU-readable copy of the same shape.
struct FFrameReader::FSlot
{
    HANDLE Read = nullptr;
    HANDLE Write = nullptr;
    HANDLE Mapping = nullptr;
    uint8_t* Block = nullptr;
    // Handle is the texture handle value from the block that Opened was opened from; 0 means none
    // is held, so the next frame opens afresh.
    uint32_t Handle = 0;
    ID3D11Texture2D* Opened = nullptr;
    ID3D11Texture2D* Staging = nullptr;
    // When the slot was last handed to the game; the loop hands it over again if it stays idle too
    // long after this.
    std::chrono::steady_clock::time_point Released;

    void ForgetTexture()
    {
        // Releasing both textures and zeroing Handle forces ReadSlot to reopen on the next frame,
        // whatever handle that frame names.
        if (Staging)
        {
            Staging->Release();
            Staging = nullptr;
        }
        if (Opened)
        {
            Opened->Release();
            Opened = nullptr;
        }
        Handle = 0;
    }
    void Close()
    {
        ForgetTexture();
        if (Block)
        {
            UnmapViewOfFile(Block);
            Block = nullptr;
        }
        // Null handles are skipped and each is nulled, so Close can run again on the same slot.
        for (HANDLE* Handle : {&Read, &Write, &Mapping})
        {
            if (*Handle)
            {
                CloseHandle(*Handle);
                *Handle = nullptr;
            }
        }
    }
};

struct FFrameReader::FRing
{
    // The descriptor stays open for as long as the ring is used and is closed by CloseRing.
    HANDLE Descriptor = nullptr;
    std::vector<FSlot> Slots;
};

struct FFrameReader::FCamera
{
    quorvel::data::VirtualCamera Record;
    std::unique_ptr<FRing> Ring;
    // Problems already reported, by exact text, so each distinct message is printed and logged
    // once.
    std::set<std::string> Reported;
    // A broken camera is not looked for again until it is relisted or the game is forgotten.
    bool bBroken = false;
    std::chrono::steady_clock::time_point NextDiscovery;
    // When its descriptor was first found holding no slot count, while it still does.
    std::optional<std::chrono::steady_clock::time_point> EmptyDescriptorSince;

    // Frames and Gaps cover the whole run; bHaveIndex and LastIndex let the next frame's index
    // show skipped numbers.
    uint64_t Frames = 0;
    uint64_t Gaps = 0;
    bool bHaveIndex = false;
    uint32_t LastIndex = 0;
    // Latencies in milliseconds for the whole run; the Second, SecondLatencies and GapsInSecond
    // fields hold the current second only and are cleared by Tick.
    std::vector<float> Latencies;
    Json Second = Json::array();
    std::vector<float> SecondLatencies;
    uint64_t GapsInSecond = 0;
    // Thumbnails and Captions stay the same length; both are halved together.
    std::vector<FImage> Thumbnails;
    std::vector<std::string> Captions;
    // Whether the first frame of the ring now open was reported.
    bool bToldFirstFrame = false;

    // Checks: when the asked size last changed (system time, 100-ns ticks) and whether a frame of
    // that size has been read since.
    uint64_t SizeChangedAt = 0;
    bool bAwaitingNewSize = false;
    bool bRateChangedWithSize = false;
    // Counters kept only with the checks on, reported by Figures.
    uint64_t Stale = 0;
    uint64_t LateSize = 0;
    uint64_t SizeChanges = 0;
    double WorstNewSizeWait = 0.0;
};

FFrameReader::FFrameReader(FCallLog& InLog, FFrameReaderOptions InOptions) : Log(InLog), Options(std::move(InOptions))
{
    // The result is not tested; ReadSlot tests Device before opening any texture.
    D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &Device, nullptr, &Context);
    // The frames folder was checked, and made if missing, when the command line was read.
    Options.Every = std::max(1, Options.Every);
    NextTick = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    // The thread starts last, after every field it reads has been set.
    Thread = std::thread([this] { Loop(); });
}

FFrameReader::~FFrameReader()
{
    // The thread must be stopped before the device and context it uses are released.
    Finish();
    if (Context)
    {
        Context->Release();
    }
    if (Device)
    {
        Device->Release();
    }
}

void FFrameReader::ListCameras(const std::vector<quorvel::data::VirtualCamera>& Records)
{
    // Without reading, no camera is ever listed, so the loop opens no ring.
    if (!Options.bRead)
    {
        return;
    }
    std::lock_guard<std::mutex> Guard(Lock);
    Listed = Records;
    bListChanged = true;
    // Wakes the loop if it is idle, waiting on Changed.
    Changed.notify_all();
}

void FFrameReader::ForgetGame()
{
    std::lock_guard<std::mutex> Guard(Lock);
    bForget = true;
    Changed.notify_all();
}

void FFrameReader::SetProjectedCameras(std::set<std::string> Cameras)
{
    std::lock_guard<std::mutex> Guard(Lock);
    // No wake-up: ReadSlot reads this set under Lock for each frame it composites.
    Projected = std::move(Cameras);
}

void FFrameReader::CloseRing(FCamera& Camera)
{
    if (!Camera.Ring)
    {
        return;
    }
    for (FSlot& Slot : Camera.Ring->Slots)
    {
        Slot.Close();
    }
    if (Camera.Ring->Descriptor)
    {
        CloseHandle(Camera.Ring->Descriptor);
    }
    Camera.Ring.reset();
    // So that the first frame of the next ring is announced again.
    Camera.bToldFirstFrame = false;
}

void FFrameReader::ReportOnce(FCamera& Camera, const std::string& Problem)
{
    // insert reports false for a problem already in the set.
    if (!Camera.Reported.insert(Problem).second)
    {
        return;
    }
    const std::string Id = Camera.Record.identifier;
    std::fprintf(stderr, "quorvel-service: camera %s: %s; skipped\n", QuorvelProgramText::Shown(Id).c_str(), Problem.c_str());
    Log.Write("FrameReader", "RingProblem", {{"camera", Id}, {"problem", Problem}});
}

void FFrameReader::Discover(FCamera& Camera)
{
    const std::string Name = RingName(Camera.Record.identifier);
    // The descriptor mapping only says the ring exists; the slot count sits in its first four
    // bytes.
    HANDLE Descriptor = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, Wide("Quorvel-Chain(" + Name + ")-Desc").c_str());
    if (!Descriptor)
    {
        return;
    }
    int32_t Count = 0;
    // If the view cannot be mapped, Count stays 0 and is handled as an empty descriptor.
    if (const void* View = MapViewOfFile(Descriptor, FILE_MAP_ALL_ACCESS, 0, 0, sizeof Count))
    {
        std::memcpy(&Count, View, sizeof Count);
        UnmapViewOfFile(View);
    }
    // The game makes the descriptor and then writes the count into it: one found between the two
    // holds 0 for a moment, and is looked at again. Only one that stays so is broken.
    const auto Now = std::chrono::steady_clock::now();
    // The first empty sighting stores the time and returns; later ones within a second return too;
    // after that an empty count falls through and is reported below as 0 slots.
    if (Count == 0 && (!Camera.EmptyDescriptorSince || Now - *Camera.EmptyDescriptorSince < EmptyDescriptorGrace))
    {
        if (!Camera.EmptyDescriptorSince)
        {
            Camera.EmptyDescriptorSince = Now;
        }
        CloseHandle(Descriptor);
        return;
    }
    Camera.EmptyDescriptorSince.reset();
    if (Count < 1 || Count > MaxSlots)
    {
        ReportOnce(Camera, "its ring's descriptor holds " + std::to_string(Count) + " slots");
        Camera.bBroken = true;
        CloseHandle(Descriptor);
        return;
    }
    auto Ring = std::make_unique<FRing>();
    Ring->Descriptor = Descriptor;
    // A count of 1 to MaxSlots sizes the ring, one FSlot per index.
    Ring->Slots.resize(static_cast<size_t>(Count));
    for (int Index = 0; Index < Count; ++Index)
    {
        FSlot& Slot = Ring->Slots[static_cast<size_t>(Index)];
        const std::string SlotName = Name + "[" + std::to_string(Index) + "]";
        Slot.Read = OpenEventW(EVENT_ALL_ACCESS, FALSE, Wide("Global\\Quorvel.SharedTex(" + SlotName + ").ReadStart").c_str());
        Slot.Write = OpenEventW(EVENT_ALL_ACCESS, FALSE, Wide("Global\\Quorvel.SharedTex(" + SlotName + ").WriteStart").c_str());
        // The game makes the block last: once it is there, the game has reset both events.
        Slot.Mapping = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, Wide("Quorvel-SharedTex(" + SlotName + ")-Metadata").c_str());
        // Only the block's first 32 bytes are mapped: handle, frame times and index, as read by
        // ReadSlot.
        Slot.Block = Slot.Mapping ? static_cast<uint8_t*>(MapViewOfFile(Slot.Mapping, FILE_MAP_ALL_ACCESS, 0, 0, 32)) : nullptr;
        if (!Slot.Read || !Slot.Write || !Slot.Block)
        {
            // Still being made: tried again shortly.
            Camera.Ring = std::move(Ring);
            // Handing the partial ring to the camera lets CloseRing close whatever was opened, the
            // descriptor included; NextDiscovery spaces the next try.
            CloseRing(Camera);
            return;
        }
    }
    for (FSlot& Slot : Ring->Slots)
    {
        // Every slot is marked free for the game to write, and stamped so the re-release timer
        // starts now.
        SetEvent(Slot.Write);
        Slot.Released = Now;
    }
    Camera.Ring = std::move(Ring);
    Log.Write("FrameReader", "RingOpened", {{"camera", Camera.Record.identifier}, {"ring", Name}, {"slots", Count}});
}

void FFrameReader::ReadSlot(FCamera& Camera, FSlot& Slot)
{
    uint8_t Block[32];
    // Copying the block first means every field below comes from one snapshot, even if the game
    // writes again meanwhile.
    std::memcpy(Block, Slot.Block, sizeof Block);
    uint32_t Handle;
    uint64_t IdealTime;
    uint64_t UpdateTime;
    uint32_t Index;
    // Block layout: bytes 0-3 the texture handle, 8-15 the ideal time, 16-23 the update time,
    // 24-27 the frame index.
    std::memcpy(&Handle, Block, 4);
    std::memcpy(&IdealTime, Block + 8, 8);
    std::memcpy(&UpdateTime, Block + 16, 8);
    std::memcpy(&Index, Block + 24, 4);
    const auto Release = [&] {
        // Read is cleared before Write is set, so the loop does not see this slot as ready again
        // once the game may reuse it.
        ResetEvent(Slot.Read);
        SetEvent(Slot.Write);
        Slot.Released = std::chrono::steady_clock::now();
    };
    if (Handle == 0)
    {
        ReportOnce(Camera, "a slot was ready without a texture handle");
        Release();
        return;
    }
    // A new handle value means a new texture: the old pair is dropped and the new one opened.
    if (Handle != Slot.Handle)
    {
        Slot.ForgetTexture();
        if (!Device ||
            FAILED(Device->OpenSharedResource(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(Handle)), __uuidof(ID3D11Texture2D),
                                              reinterpret_cast<void**>(&Slot.Opened))) ||
            !Slot.Opened)
        {
            Slot.Opened = nullptr;
            ReportOnce(Camera, "its texture handle " + std::to_string(Handle) + " does not open");
            Release();
            return;
        }
        D3D11_TEXTURE2D_DESC Desc;
        Slot.Opened->GetDesc(&Desc);
        // A staging copy with the shared texture's size and format, readable by the CPU and bound
        // to nothing.
        Desc.Usage = D3D11_USAGE_STAGING;
        Desc.BindFlags = 0;
        Desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
        Desc.MiscFlags = 0;
        if (FAILED(Device->CreateTexture2D(&Desc, nullptr, &Slot.Staging)) || !Slot.Staging)
        {
            Slot.Staging = nullptr;
            // Clearing the opened texture as well leaves Handle at 0, so the next frame tries
            // again.
            Slot.ForgetTexture();
            ReportOnce(Camera, "no staging texture for its frames");
            Release();
            return;
        }
        Slot.Handle = Handle;
    }
    D3D11_TEXTURE2D_DESC Desc;
    Slot.Opened->GetDesc(&Desc);
    const int Width = Camera.Record.renderResolutionWidth;
    const int Height = Camera.Record.renderResolutionHeight;
    // The canvas stacks both layers, so a 1280 × 720 camera expects a 1280 × 1440 texture of
    // format 10.
    if (static_cast<int>(Desc.Width) != Width || static_cast<int>(Desc.Height) != 2 * Height || static_cast<int>(Desc.Format) != CanvasFormat)
    {
        const double Period = PeriodTicks(Camera.Record);
        // A frame counts as late if it was made more than two periods after the size was asked: at
        // 60 fps, more than 333333 ticks (33 ms); with no size change ever recorded, SizeChangedAt
        // is 0, so any mismatched frame counts.
        if (Options.bCheck && UpdateTime > Camera.SizeChangedAt + static_cast<uint64_t>(2.0 * Period))
        {
            ++Camera.LateSize;
            std::fprintf(stderr, "quorvel-service: check: camera %s frame %u is %ux%u, made %.1f frame periods after %dx%d was asked\n",
                         QuorvelProgramText::Shown(Camera.Record.identifier).c_str(), Index, Desc.Width, Desc.Height,
                         (static_cast<double>(UpdateTime) - static_cast<double>(Camera.SizeChangedAt)) / Period, Width, 2 * Height);
        }
        ReportOnce(Camera, "its texture is " + std::to_string(Desc.Width) + "x" + std::to_string(Desc.Height) + " in format " +
                               std::to_string(static_cast<int>(Desc.Format)) + ", not " + std::to_string(Width) + "x" +
                               std::to_string(2 * Height) + " in format " + std::to_string(CanvasFormat));
        Release();
        return;
    }
    // The pixels are copied out only when something here needs them: a picture to save or to hand
    // over, or the checks. Otherwise the slot goes back at once, its frame counted.
    const bool bSaved = !Options.FramesDir.empty() && Camera.Frames % static_cast<uint64_t>(Options.Every) == 0;
    const bool bTaken = Options.OnComposite && (!Options.WantsComposite || Options.WantsComposite(Camera.Record.identifier));
    const bool bReadsPixels = bSaved || bTaken || Options.bCheck;
    D3D11_MAPPED_SUBRESOURCE Mapped{};
    if (bReadsPixels)
    {
        // Map with read access waits for the copy to finish before the pixels are exposed.
        Context->CopyResource(Slot.Staging, Slot.Opened);
        if (FAILED(Context->Map(Slot.Staging, 0, D3D11_MAP_READ, 0, &Mapped)))
        {
            ReportOnce(Camera, "its frame could not be read");
            Release();
            return;
        }
    }
    if (Options.bCheck)
    {
        // Any frame the game made bears no NaN in its corners; one still holding the poison of
        // the slot's last read was signalled without being copied.
        const auto* Pixels = static_cast<const uint8_t*>(Mapped.pData);
        // Byte offsets of the four corner pixels, 8 bytes each (four halves).
        const size_t LastRow = static_cast<size_t>(Mapped.RowPitch) * (Desc.Height - 1);
        const size_t LastPixel = (static_cast<size_t>(Desc.Width) - 1) * 8;
        bool bPoisoned = true;
        for (const size_t At : {size_t{0}, LastPixel, LastRow, LastRow + LastPixel})
        {
            // All-0xFF halves decode to NaN, which a rendered pixel does not hold; only when all
            // four corners are poisoned is the frame counted stale.
            bPoisoned = bPoisoned && std::all_of(Pixels + At, Pixels + At + 8, [](uint8_t Byte) { return Byte == 0xFF; });
        }
        if (bPoisoned)
        {
            ++Camera.Stale;
            std::fprintf(stderr, "quorvel-service: check: camera %s frame %u holds no new pixels\n",
                         QuorvelProgramText::Shown(Camera.Record.identifier).c_str(), Index);
        }
        // An index at or below the last one shows the frame count restarted.
        if (Camera.bAwaitingNewSize && Camera.bHaveIndex && Index <= Camera.LastIndex && !Camera.bRateChangedWithSize)
        {
            // The frame count started over without a new rate: game code made the camera again
            // meanwhile, and its new ring's first frames are not the change's to answer for.
            Camera.bAwaitingNewSize = false;
            --Camera.SizeChanges;
        }
        if (Camera.bAwaitingNewSize)
        {
            const double Period = PeriodTicks(Camera.Record);
            // The wait in frame periods: an update 50 ms after the change, at 60 fps, measures
            // 3.0.
            const double Wait = UpdateTime > Camera.SizeChangedAt ? static_cast<double>(UpdateTime - Camera.SizeChangedAt) / Period : 0.0;
            Camera.WorstNewSizeWait = std::max(Camera.WorstNewSizeWait, Wait);
            Camera.bAwaitingNewSize = false;
        }
    }
    // The pixels are here: the slot goes back to the game before anything is done with them.
    const uint64_t Now = NowTicks();
    if (Options.bCheck)
    {
        // The poison must be in the slot before the game may copy into it again.
        const std::vector<uint8_t> Poison(static_cast<size_t>(Mapped.RowPitch) * Desc.Height, 0xFF);
        // Fills the whole shared texture with 0xFF bytes, the pattern the corner test looks for.
        Context->UpdateSubresource(Slot.Opened, 0, nullptr, Poison.data(), Mapped.RowPitch, 0);
        ID3D11Query* Done = nullptr;
        const D3D11_QUERY_DESC QueryDesc{D3D11_QUERY_EVENT, 0};
        if (SUCCEEDED(Device->CreateQuery(&QueryDesc, &Done)) && Done)
        {
            Context->End(Done);
            // An event query signals once the GPU has done the work before it; spinning on it
            // makes sure the poison has landed before Release hands the slot back.
            while (Context->GetData(Done, nullptr, 0, 0) != S_OK)
            {
                std::this_thread::yield();
            }
            Done->Release();
        }
    }
    Release();
    // Ticks divided by 1e4 give milliseconds: 50000 ticks is 5 ms; an update time ahead of Now
    // counts as 0.
    const double Latency = Now > UpdateTime ? static_cast<double>(Now - UpdateTime) / 1e4 : 0.0;
    ++Camera.Frames;
    if (!Camera.bToldFirstFrame)
    {
        // On the monotonic clock every process of this machine shares: when frames flow again.
        Camera.bToldFirstFrame = true;
        const double Monotonic = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        std::printf("quorvel-service: first frame of %s at %.3f\n", QuorvelProgramText::Shown(Camera.Record.identifier).c_str(), Monotonic);
        std::fflush(stdout);
    }
    // Index 10 after 7 adds two gaps; an equal or lower index adds none.
    if (Camera.bHaveIndex && Index > Camera.LastIndex + 1)
    {
        Camera.Gaps += Index - Camera.LastIndex - 1;
        Camera.GapsInSecond += Index - Camera.LastIndex - 1;
    }
    Camera.bHaveIndex = true;
    Camera.LastIndex = Index;
    Camera.Latencies.push_back(static_cast<float>(Latency));
    Camera.SecondLatencies.push_back(static_cast<float>(Latency));
    Camera.Second.push_back({{"index", Index}, {"idealTime", IdealTime}, {"updateTime", UpdateTime}, {"latencyMs", Round2(Latency)}});

    // The person as the video showed them at the frame's ideal time, unless the game has already
    // put the video into this camera's render.
    bool bProjected;
    {
        // Projected is written by SetProjectedCameras on another thread.
        std::lock_guard<std::mutex> Guard(Lock);
        bProjected = Projected.count(Camera.Record.identifier) != 0;
    }
    // Nothing to make: a frame mapped only for the checks is unmapped, and one never mapped is
    // left alone.
    if (!bSaved && !bTaken)
    {
        if (bReadsPixels)
        {
            Context->Unmap(Slot.Staging, 0);
        }
        return;
    }
    // The ideal time wrapped to within one day and turned into seconds, so the same ideal time
    // always gives the same figure.
    const FPersonVideo Person(static_cast<double>(IdealTime % (86400ULL * 10000000ULL)) / 1e7);
    // An unset usage flag counts as used; the mapped pixels must stay mapped until Composite
    // returns.
    const FImage Mixed = Composite(static_cast<const uint8_t*>(Mapped.pData), Mapped.RowPitch, Width, Height, bProjected ? nullptr : &Person,
                                   !Camera.Record.__isset.usesFullRender || Camera.Record.usesFullRender,
                                   !Camera.Record.__isset.usesForeground || Camera.Record.usesForeground);
    Context->Unmap(Slot.Staging, 0);
    if (bTaken)
    {
        Options.OnComposite(Camera.Record.identifier, Mixed);
    }
    if (bSaved)
    {
        char File[64];
        // The index as eight digits, so saved files sort in frame order.
        std::snprintf(File, sizeof File, "_%08u.png", Index);
        const std::string Path = Options.FramesDir + "/" + QuorvelProgramText::FileNameFor(Camera.Record.identifier) + File;
        std::string Why;
        if (!WritePng(Mixed, Path, &Why))
        {
            ReportOnce(Camera, "cannot write its frames to " + Options.FramesDir + ": " + Why);
        }
        Camera.Thumbnails.push_back(Shrink(Mixed, 320));
        Camera.Captions.push_back("frame " + std::to_string(Index));
        if (Camera.Thumbnails.size() > MaxThumbnails)
        {
            // Every other one goes: the sheet still spans the whole run.
            for (size_t I = 1, Kept = 1; I < Camera.Thumbnails.size(); ++I)
            {
                // With 33 thumbnails, indices 2, 4, … 32 move to positions 1 … 16 while index 0
                // stays, leaving 17.
                if (I % 2 == 0)
                {
                    Camera.Thumbnails[Kept] = std::move(Camera.Thumbnails[I]);
                    Camera.Captions[Kept] = std::move(Camera.Captions[I]);
                    ++Kept;
                }
            }
            // 17 entries remain, so roughly 16 more frames are saved before the next halving.
            Camera.Thumbnails.resize(MaxThumbnails / 2 + 1);
            Camera.Captions.resize(MaxThumbnails / 2 + 1);
        }
    }
}

FCameraFigures FFrameReader::Figures(const FCamera& Camera) const
{
    FCameraFigures Out;
    Out.Camera = Camera.Record.identifier;
    Out.Width = Camera.Record.renderResolutionWidth;
    Out.Height = Camera.Record.renderResolutionHeight;
    Out.Frames = Camera.Frames;
    Out.Gaps = Camera.Gaps;
    // Whole-run percentiles, from every latency kept since the camera was first listed.
    Out.P50 = Percentile(Camera.Latencies, 0.5);
    Out.P95 = Percentile(Camera.Latencies, 0.95);
    Out.Max = Camera.Latencies.empty() ? 0.0 : *std::max_element(Camera.Latencies.begin(), Camera.Latencies.end());
    Out.Stale = Camera.Stale;
    Out.LateSize = Camera.LateSize;
    Out.SizeChanges = Camera.SizeChanges;
    Out.WorstNewSizeWait = Camera.WorstNewSizeWait;
    Out.bNewSizeAwaited = Camera.bAwaitingNewSize;
    return Out;
}

void FFrameReader::Tick(std::chrono::steady_clock::time_point Now)
{
    // The next tick is one second after this one, not after the scheduled time, so a late loop
    // does not make ticks pile up.
    NextTick = Now + std::chrono::seconds(1);
    std::string Progress;
    for (auto& [Id, Camera] : Cameras)
    {
        // Cameras never opened and never read are left out of the log and the progress line.
        if (!Camera->Ring && Camera->Frames == 0)
        {
            continue;
        }
        const FCameraFigures All = Figures(*Camera);
        Log.Write("FrameReader", "Frames",
                  {{"camera", Id},
                   {"width", All.Width},
                   {"height", All.Height},
                   {"canvas", {{"width", All.Width}, {"height", 2 * All.Height}, {"format", CanvasFormat}}},
                   {"frames", All.Frames},
                   {"gaps", All.Gaps},
                   {"second", {{"frames", Camera->Second},
                               {"gaps", Camera->GapsInSecond},
                               {"latencyMs",
                                {{"p50", Round2(Percentile(Camera->SecondLatencies, 0.5))},
                                 {"p95", Round2(Percentile(Camera->SecondLatencies, 0.95))},
                                 {"max", Camera->SecondLatencies.empty()
                                             ? 0.0
                                             : Round2(*std::max_element(Camera->SecondLatencies.begin(), Camera->SecondLatencies.end()))}}}}}});
        Progress += (Progress.empty() ? "" : " | ") + Id + ": " + std::to_string(All.Frames) + " frames, " + std::to_string(All.Gaps) +
                    " gaps, " +
                    (Camera->SecondLatencies.empty() ? std::string("none this second")
                                                     : "latency p50 " + Fixed(Percentile(Camera->SecondLatencies, 0.5)) + " ms");
        // Per-second accumulators start over for the next second.
        Camera->Second = Json::array();
        Camera->SecondLatencies.clear();
        Camera->GapsInSecond = 0;
    }
    if (Options.bProgress && !Progress.empty())
    {
        std::fprintf(stderr, "frames: %s\n", Progress.c_str());
    }
}

void FFrameReader::Loop()
{
    // Kept across turns so their storage is reused; Owners[i] is the camera and slot whose read
    // event is Waits[i].
    std::vector<HANDLE> Waits;
    std::vector<std::pair<FCamera*, FSlot*>> Owners;
    while (true)
    {
        {
            // All state shared with other threads is handled inside this block; the rest of the
            // turn runs without the lock.
            std::unique_lock<std::mutex> Guard(Lock);
            if (bStop)
            {
                break;
            }
            // Forgetting the game closes every ring and clears the per-ring state, but keeps the
            // run's counts for the summary.
            if (bForget)
            {
                bForget = false;
                for (auto& [Id, Camera] : Cameras)
                {
                    CloseRing(*Camera);
                    Camera->bAwaitingNewSize = false;
                    Camera->bBroken = false;
                    Camera->EmptyDescriptorSince.reset();
                    Camera->Reported.clear();
                    Camera->bHaveIndex = false;
                }
            }
            if (bListChanged)
            {
                bListChanged = false;
                std::set<std::string> Still;
                for (const quorvel::data::VirtualCamera& Record : Listed)
                {
                    const bool bWasListed = ListedIds.count(Record.identifier) != 0;
                    Still.insert(Record.identifier);
                    // A camera is created at its first listing and then stays in Cameras even when
                    // unlisted.
                    std::unique_ptr<FCamera>& Camera = Cameras[Record.identifier];
                    if (!Camera)
                    {
                        Camera = std::make_unique<FCamera>();
                        Camera->Record.identifier = Record.identifier;
                    }
                    quorvel::data::VirtualCamera& Kept = Camera->Record;
                    // Judged before the record is merged below, while Kept still holds the
                    // previous size.
                    const bool bNewSize = (Record.__isset.renderResolutionWidth && Record.renderResolutionWidth != Kept.renderResolutionWidth) ||
                                          (Record.__isset.renderResolutionHeight && Record.renderResolutionHeight != Kept.renderResolutionHeight);
                    // Judged only for a camera that stays listed: one listed anew is a new camera
                    // to the game, whose first frame only makes its ring.
                    if (bNewSize && bWasListed && Camera->Frames > 0)
                    {
                        Camera->SizeChangedAt = NowTicks();
                        Camera->bAwaitingNewSize = true;
                        Camera->bRateChangedWithSize = Record.__isset.renderFramerate && Record.renderFramerate != Kept.renderFramerate;
                        ++Camera->SizeChanges;
                    }
                    // Only fields the new record sets are copied, so a record that leaves a field
                    // out keeps the earlier value.
                    if (Record.__isset.renderResolutionWidth)
                    {
                        Kept.__set_renderResolutionWidth(Record.renderResolutionWidth);
                    }
                    if (Record.__isset.renderResolutionHeight)
                    {
                        Kept.__set_renderResolutionHeight(Record.renderResolutionHeight);
                    }
                    if (Record.__isset.renderFramerate)
                    {
                        Kept.__set_renderFramerate(Record.renderFramerate);
                    }
                    if (Record.__isset.usesFullRender)
                    {
                        Kept.__set_usesFullRender(Record.usesFullRender);
                    }
                    if (Record.__isset.usesForeground)
                    {
                        Kept.__set_usesForeground(Record.usesForeground);
                    }
                }
                // A camera no longer listed: its ring goes, its figures stay for the summary, and a
                // size it was waiting for is no longer asked.
                for (auto& [Id, Camera] : Cameras)
                {
                    if (!Still.count(Id))
                    {
                        CloseRing(*Camera);
                        Camera->bAwaitingNewSize = false;
                    }
                }
                for (auto& [Id, Camera] : Cameras)
                {
                    // A camera no longer listed loses its broken mark, so listing it again lets
                    // discovery try afresh.
                    Camera->bBroken = Camera->bBroken && Still.count(Id);
                }
                ListedIds = Still;
            }
        }
        const auto Now = std::chrono::steady_clock::now();
        Waits.clear();
        Owners.clear();
        for (auto& [Id, Camera] : Cameras)
        {
            if (!ListedIds.count(Id))
            {
                continue;
            }
            // Discovery runs at most once per DiscoverEvery for each camera without a ring.
            if (!Camera->Ring && !Camera->bBroken && Now >= Camera->NextDiscovery)
            {
                Camera->NextDiscovery = Now + DiscoverEvery;
                Discover(*Camera);
            }
            if (!Camera->Ring)
            {
                continue;
            }
            for (FSlot& Slot : Camera->Ring->Slots)
            {
                // A block with no frame time is a slot made anew; one with a time may still be
                // copying its frame, and is released again only after a second.
                uint64_t MadeAt = 0;
                std::memcpy(&MadeAt, Slot.Block + 16, sizeof MadeAt);
                // MadeAt is the block's update time at offset 16.
                const auto Rerelease = MadeAt == 0 ? RereleaseAfter(Camera->Record) : std::chrono::steady_clock::duration(std::chrono::seconds(1));
                // Handed back only when idle past its time and neither free for the game nor
                // holding a frame ready here.
                if (Now - Slot.Released > Rerelease && WaitForSingleObject(Slot.Write, 0) != WAIT_OBJECT_0 &&
                    WaitForSingleObject(Slot.Read, 0) != WAIT_OBJECT_0)
                {
                    SetEvent(Slot.Write);
                    Slot.Released = Now;
                }
                // The wait call accepts at most MAXIMUM_WAIT_OBJECTS handles; slots past that are
                // still re-released but not waited on in this turn.
                if (Waits.size() < MAXIMUM_WAIT_OBJECTS)
                {
                    Waits.push_back(Slot.Read);
                    Owners.emplace_back(Camera.get(), &Slot);
                }
            }
        }
        if (Now >= NextTick)
        {
            Tick(Now);
        }
        // With no ring to wait on, the loop sleeps on the condition until a flag changes or WaitMs
        // passes.
        if (Waits.empty())
        {
            std::unique_lock<std::mutex> Guard(Lock);
            Changed.wait_for(Guard, std::chrono::milliseconds(WaitMs), [this] { return bStop || bForget || bListChanged; });
            continue;
        }
        // Wakes for any one ready slot, or after WaitMs so the flags and the tick are looked at
        // again.
        const DWORD Woken = WaitForMultipleObjects(static_cast<DWORD>(Waits.size()), Waits.data(), FALSE, WaitMs);
        if (Woken < WAIT_OBJECT_0 + Waits.size())
        {
            // Every ready slot of that camera, oldest frame first: the wait names the first ready
            // slot in slot order, which after a slow moment need not hold the oldest frame.
            FCamera& Camera = *Owners[Woken - WAIT_OBJECT_0].first;
            std::vector<std::pair<uint32_t, FSlot*>> Ready;
            for (FSlot& Slot : Camera.Ring->Slots)
            {
                if (WaitForSingleObject(Slot.Read, 0) == WAIT_OBJECT_0)
                {
                    uint32_t Index;
                    std::memcpy(&Index, Slot.Block + 24, sizeof Index);
                    Ready.emplace_back(Index, &Slot);
                }
            }
            // Reading in index order keeps gap counting and saved frames in sequence.
            std::sort(Ready.begin(), Ready.end(), [](const auto& A, const auto& B) { return A.first < B.first; });
            for (auto& [Index, Slot] : Ready)
            {
                ReadSlot(Camera, *Slot);
            }
        }
    }
    // The loop has stopped: every ring is closed on this thread, so no handle outlives it.
    for (auto& [Id, Camera] : Cameras)
    {
        CloseRing(*Camera);
    }
}

std::vector<FCameraFigures> FFrameReader::Finish()
{
    {
        // Stopping is flagged under the lock and the loop woken if it is idle, waiting on Changed.
        std::lock_guard<std::mutex> Guard(Lock);
        bStop = true;
        Changed.notify_all();
    }
    // A second call finds the thread already joined and goes straight to the figures.
    if (Thread.joinable())
    {
        Thread.join();
    }
    std::vector<FCameraFigures> All;
    std::vector<FSheetRow> Rows;
    for (auto& [Id, Camera] : Cameras)
    {
        const FCameraFigures Figured = Figures(*Camera);
        All.push_back(Figured);
        if (Camera->Thumbnails.empty())
        {
            continue;
        }
        FSheetRow Row;
        Row.Title = Id + " (" + std::to_string(Figured.Width) + " x " + std::to_string(Figured.Height) + ")";
        // Four frames spread over the run.
        const size_t Count = Camera->Thumbnails.size();
        const size_t Shown = std::min<size_t>(4, Count);
        for (size_t I = 0; I < Shown; ++I)
        {
            // Four picks spread evenly: with 17 thumbnails, indices 0, 5, 10 and 16; with fewer
            // than four, every one.
            const size_t At = Shown == 1 ? 0 : I * (Count - 1) / (Shown - 1);
            Row.Thumbnails.push_back(Camera->Thumbnails[At]);
            Row.Captions.push_back(Camera->Captions[At]);
        }
        Row.Lines.push_back(std::to_string(Figured.Frames) + " frames received, " + std::to_string(Figured.Gaps) +
                            " frame numbers skipped; canvas " + std::to_string(Figured.Width) + " x " + std::to_string(2 * Figured.Height) +
                            " half-float RGBA");
        Row.Lines.push_back("latency from the game's frame to the frame taken here: p50 " + Fixed(Figured.P50) + " ms, p95 " +
                            Fixed(Figured.P95) + " ms, max " + Fixed(Figured.Max) + " ms");
        Rows.push_back(std::move(Row));
    }
    // Thumbnails exist only when frames were saved, which needs FramesDir set; SheetPath keeps a
    // repeat call from writing the sheet again.
    if (!Rows.empty() && SheetPath.empty())
    {
        const std::string Path = Options.FramesDir + "/contact-sheet.png";
        std::string Why;
        if (WritePng(ContactSheet("Quorvel service: the game's layers with the live video mixed in", Rows), Path, &Why))
        {
            SheetPath = Path;
        }
        else
        {
            std::fprintf(stderr, "quorvel-service: cannot write the contact sheet %s: %s\n", Path.c_str(), Why.c_str());
        }
    }
    return All;
}
} // namespace ServicePeer
