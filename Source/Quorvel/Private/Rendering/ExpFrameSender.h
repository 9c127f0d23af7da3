#pragma once

#include "CoreMinimal.h"
#include "Delegates/Delegate.h"
#include "Templates/SharedPointer.h"

class AExpCamera;
class SharedSurfaceChain;

// Publishes one camera's layer canvas to the service after each of its captured frames, through
// a ring of three shared surfaces named after the camera ("{id}_exp_layers"). Owned by the camera
// from begin-play to end-play; game thread only, and never waits on the service or the GPU.
class QUORVEL_API FExpFrameSender
{
public:
    static constexpr int32 SlotCount = 3;

    explicit FExpFrameSender(AExpCamera* Camera);
    ~FExpFrameSender();

    FExpFrameSender(const FExpFrameSender&) = delete;
    FExpFrameSender& operator=(const FExpFrameSender&) = delete;

    void HandleFrameUpdated(AExpCamera* Camera);
    // Every game frame: queues a fence check for each copy not yet seen complete, so the service
    // is told within a game frame of the copy rather than at the camera's next frame. Costs a few
    // loads when nothing is outstanding.
    void CheckOutstandingCopies();
    // Frames whose copy into a slot was complete and told to the service, and the camera's frame
    // numbers of the first and last of them (false while none was).
    uint64 GetPublishedFrames() const;
    bool GetPublishedRange(uint32& First, uint32& Last) const;
    // The last published frame's time from the camera's clock reading to its telling, in ms.
    double GetLastPublishMilliseconds() const;
    // Frames whose copy into a slot was queued.
    uint64 GetHandedFrames() const { return HandedFrames; }

    // Null until the camera's first frame has ended.
    SharedSurfaceChain* GetChain() const { return Chain.Get(); }
    // The longest camera identifier whose ring can be named, in bytes (each byte is one unit of the
    // names); a longer one's frames are not published.
    static int32 MaxSharedIdentifierBytes();
    // The chain's name for a camera identifier.
    static FString ChainName(const std::string& Identifier);

private:
    AExpCamera* Camera;
    FDelegateHandle FrameEndedHandle;
    TUniquePtr<SharedSurfaceChain> Chain;
    // Why no ring can be made for the camera's identifier; empty while one can. Said once; such a camera is never published.
    FString ChainRefusal;
    uint64 HandedFrames = 0;
};
