#pragma once

#include "CoreMinimal.h"
#include "Sharing/SharedSurfaceWriter.h"

#include "Windows/WindowsHWrapper.h"

// A camera's ring of shared surfaces: a 4-byte descriptor block "Quorvel-Chain(N)-Desc" holding the
// slot count, and the slots "N[0]", "N[1]", ... that published frames go through in turn. Game
// thread.
class QUORVEL_API SharedSurfaceChain
{
public:
    // Every kernel object name of a chain, with its terminator, fits this many UTF-16 units.
    static constexpr int32 MaxNameLength = 256;

    // Whether every name of a chain called Name with SlotCount slots fits; a chain is never made
    // with a name that does not, so one camera's names are never cut into another's.
    static bool CanName(const FString& Name, int32 SlotCount);

    SharedSurfaceChain(const FString& Name, int32 SlotCount);
    // The writers go on the rendering thread after every command queued for them has run; the
    // game thread does not wait for that.
    ~SharedSurfaceChain();

    SharedSurfaceChain(const SharedSurfaceChain&) = delete;
    SharedSurfaceChain& operator=(const SharedSurfaceChain&) = delete;

    SharedSurfaceWriter* GetCurrentWriter() const;

    HANDLE DescriptorMapping = nullptr;
    TArray<SharedSurfaceWriter*> Writers;
    int32 FrameCounter = 0;
};
