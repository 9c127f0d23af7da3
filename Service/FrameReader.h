// The reader of the game's camera frames. For every camera the service has listed to the game it
// opens the camera's ring of shared surfaces once the game has made it, releases every slot, and
// then waits on all slots' read events at once: a slot whose copy has finished is read (metadata,
// texture by its handle), handed back, and its frame is composited with the service's video of
// the person. Per camera it counts frames, gaps in the frame indices and the latency from the
// game's timer update to the pixels being here, writes them to the call log once a second, and
// can write composited frames and a contact sheet. The ring's layout: Service/README.md.
#pragma once

#include "CallLog.h"
#include "Compositor.h"
#include "QuorvelData_types.h"

#include <Windows.h>
#include <d3d11.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace ServicePeer
{
struct FFrameReaderOptions
{
    // Composited frames go here as PNG files, with a contact sheet at the end; empty: none.
    std::string FramesDir;
    // Every Nth frame of each camera is written.
    int Every = 30;
    // A line of figures a second on standard error.
    bool bProgress = false;
    // False: no ring is ever opened, so every slot stays held by the game.
    bool bRead = true;
    // Checks every frame as a session test needs: each read slot's texture is filled with a
    // poison no render makes, so a frame signalled without a fresh copy shows it (stale); a frame
    // of a size no longer asked, made more than two frame periods after the change, is late.
    bool bCheck = false;
    // Called on the reader's thread with a camera's composite, when WantsComposite (if set) says
    // it is wanted: a composite costs a pass over every pixel, made only for a taker.
    std::function<void(const std::string& Camera, const FImage& Image)> OnComposite;
    std::function<bool(const std::string& Camera)> WantsComposite;
};

// Figures of one camera since its ring was first read.
struct FCameraFigures
{
    std::string Camera;
    int Width = 0;
    int Height = 0;
    uint64_t Frames = 0;
    uint64_t Gaps = 0;
    double P50 = 0.0;
    double P95 = 0.0;
    double Max = 0.0;
    // With checking on: frames read that bore the poison, frames of a size no longer asked made
    // after the change's two periods, size changes seen, and the longest wait, in frame periods,
    // from a change to the first frame of the new size made by the game.
    uint64_t Stale = 0;
    uint64_t LateSize = 0;
    uint64_t SizeChanges = 0;
    double WorstNewSizeWait = 0.0;
    // A size change still waiting for its first frame when the figures were taken.
    bool bNewSizeAwaited = false;
};

class FFrameReader
{
public:
    FFrameReader(FCallLog& Log, FFrameReaderOptions Options);
    ~FFrameReader();

    // The cameras the service has just listed to the game; fields a record leaves unset keep
    // their last value, as in the game. Any thread.
    void ListCameras(const std::vector<quorvel::data::VirtualCamera>& Records);
    // The game has gone (or a new one has come): its rings are forgotten. Any thread.
    void ForgetGame();
    // Cameras into which the game projects the video itself: their frames are not mixed with it
    // again. Any thread.
    void SetProjectedCameras(std::set<std::string> Cameras);
    // Stops reading; writes the contact sheet when frames were written. Returns the figures.
    std::vector<FCameraFigures> Finish();
    // Where the contact sheet went, once finished; empty if none.
    std::string ContactSheetPath() const { return SheetPath; }

private:
    struct FSlot;
    struct FRing;
    struct FCamera;

    void Loop();
    void Discover(FCamera& Camera);
    void ReadSlot(FCamera& Camera, FSlot& Slot);
    void CloseRing(FCamera& Camera);
    void ReportOnce(FCamera& Camera, const std::string& Problem);
    void Tick(std::chrono::steady_clock::time_point Now);
    FCameraFigures Figures(const FCamera& Camera) const;

    FCallLog& Log;
    FFrameReaderOptions Options;
    ID3D11Device* Device = nullptr;
    ID3D11DeviceContext* Context = nullptr;

    std::mutex Lock;
    std::condition_variable Changed;
    bool bStop = false;
    bool bForget = false;
    std::vector<quorvel::data::VirtualCamera> Listed;
    bool bListChanged = false;
    std::set<std::string> Projected;

    // The reader thread's own.
    std::map<std::string, std::unique_ptr<FCamera>> Cameras;
    std::set<std::string> ListedIds;
    std::chrono::steady_clock::time_point NextTick;
    std::string SheetPath;
    std::thread Thread;
};
} // namespace ServicePeer
