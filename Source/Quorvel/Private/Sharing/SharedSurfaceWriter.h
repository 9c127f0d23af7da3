#pragma once

#include "CoreMinimal.h"

#include "Windows/WindowsHWrapper.h"

#include <atomic>

struct ID3D11Device;
struct ID3D11DeviceContext;
struct ID3D11Query;
struct ID3D11Texture2D;

// One slot of a camera's ring of shared surfaces: a shareable texture the GPU copies each
// published frame into, a 32-byte metadata block with its handle and timing, and two named events
// through which the reader (the service) and this writer hand the slot to each other.
//
// Metadata block (little-endian): 0 shared handle (u32), 4 reserved, 8 ideal time (u64),
// 16 update time (u64), 24 frame index (u32), 28 reserved. The reader sets the write event to
// release the slot; the writer resets it when it takes the slot and sets the read event once the
// copy has finished on the GPU.
class QUORVEL_API SharedSurfaceWriter
{
public:
    static constexpr int32 MetadataSize = 32;

    // Game thread. Opens the objects when the reader made them first, and then starts them over as
    // new ones: events not signalled, block zeroed.
    explicit SharedSurfaceWriter(const FString& SlotName);
    // Any thread, once no render command for this writer is queued any more.
    ~SharedSurfaceWriter();

    SharedSurfaceWriter(const SharedSurfaceWriter&) = delete;
    SharedSurfaceWriter& operator=(const SharedSurfaceWriter&) = delete;

    // Game thread: the frame's timing into the block at once; a new source texture makes a new
    // shared texture on the rendering thread, whose handle then goes to offset 0. A texture is
    // new by identity; its size and format never change.
    void Update(ID3D11Texture2D* Texture, uint64 IdealTime, uint64 UpdateTime, uint32 FrameIndex);
    // Game thread; the work runs on the rendering thread.
    void EnqueueTextureCopy();
    void EnqueueFenceCheck();
    // Rendering thread.
    bool CreateSharedTexture();

    // False when one of its kernel objects could not be made or mapped: frames never use it.
    bool IsUsable() const { return ReadStartEvent && WriteStartEvent && Metadata; }
    // True from a queued copy until its completion has been seen (or the copy had nothing to
    // copy into): the game thread asks cheaply whether a fence check is worth queuing.
    bool IsCopyOutstanding() const { return bCopyOutstanding.load(std::memory_order_acquire); }
    // Frames this slot has told the service of; from any thread.
    uint64 GetPublishedFrames() const { return PublishedFrames.load(std::memory_order_acquire); }
    // The camera's frame number of the last frame it told (valid once one was).
    uint32 GetLastPublishedIndex() const { return LastPublishedIndex.load(std::memory_order_relaxed); }
    uint32 GetFirstPublishedIndex() const { return FirstPublishedIndex.load(std::memory_order_relaxed); }
    // How long the last frame it told took from the camera's clock reading to the telling, in
    // 100-nanosecond ticks.
    uint64 GetLastPublishTicks() const { return LastPublishTicks.load(std::memory_order_relaxed); }

    ID3D11Device* Device = nullptr;
    // The texture being published, as the game thread last gave it. A reference is held, so a new
    // canvas can never be made at a released one's address and pass for it (a resolution change
    // would then publish frames of the old size).
    ID3D11Texture2D* SourceTexture = nullptr;
    ID3D11DeviceContext* PendingContext = nullptr;
    ID3D11Query* CopyQuery = nullptr;
    HANDLE ReadStartEvent = nullptr;
    HANDLE WriteStartEvent = nullptr;
    HANDLE MetadataMapping = nullptr;
    uint8* Metadata = nullptr;
    ID3D11Texture2D* SharedTexture = nullptr;
    uint32 SharedHandle = 0;
    uint32 Width = 0;
    uint32 Height = 0;
    uint32 Format = 0;

private:
    std::atomic<bool> bCopyOutstanding{false};
    std::atomic<uint64> PublishedFrames{0};
    std::atomic<uint32> LastPublishedIndex{0};
    std::atomic<uint32> FirstPublishedIndex{0};
    std::atomic<uint64> LastPublishTicks{0};
    // The frame number of the last update (game thread), and of the copy being made (rendering thread).
    uint32 UpdatedIndex = 0;
    uint32 CopyIndex = 0;
    uint64 UpdatedTime = 0;
    uint64 CopyTime = 0;
    // What the shared texture's memory was counted as in the plugin's figures.
    int64 CountedBytes = 0;
    // The rendering thread's own view of the source (referenced): what its commands copy from.
    ID3D11Texture2D* RenderSource = nullptr;

    void ReleaseSharedTexture();
    void WriteMetadata(int32 Offset, const void* Value, int32 Size);
};
