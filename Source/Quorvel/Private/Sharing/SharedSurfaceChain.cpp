#include "Sharing/SharedSurfaceChain.h"

#include "Quorvel.h"
#include "RenderingThread.h"

#include <cstring>

namespace
{
// The longest name the chain makes for its slot number Slot, without the chain's own name.
int32 LongestNameAround(int32 Slot)
{
    const FString SlotSuffix = FString::Printf(TEXT("[%d]"), Slot);
    const int32 Longest = FString(TEXT("Global\\Quorvel.SharedTex().WriteStart")).Len();
    return Longest + SlotSuffix.Len();
}
} // namespace

bool SharedSurfaceChain::CanName(const FString& Name, int32 SlotCount)
{
    if (Name.IsEmpty() || SlotCount <= 0)
    {
        return false;
    }
    // The descriptor's name is shorter than every slot's; the last slot has the longest number.
    return Name.Len() + LongestNameAround(SlotCount - 1) < MaxNameLength;
}

SharedSurfaceChain::SharedSurfaceChain(const FString& Name, int32 SlotCount)
{
    const FString DescriptorName = FString::Printf(TEXT("Quorvel-Chain(%s)-Desc"), *Name);
    DescriptorMapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(int32), *DescriptorName);
    void* View = DescriptorMapping ? MapViewOfFile(DescriptorMapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(int32)) : nullptr;
    if (View)
    {
        std::memcpy(View, &SlotCount, sizeof SlotCount);
        UnmapViewOfFile(View);
    }
    else
    {
        UE_LOG(LogQuorvelSDK, Error, TEXT("Failed to create the chain descriptor %s (error %u)"), *DescriptorName, GetLastError());
    }
    for (int32 Slot = 0; Slot < SlotCount; ++Slot)
    {
        Writers.Add(new SharedSurfaceWriter(FString::Printf(TEXT("%s[%d]"), *Name, Slot)));
    }
}

SharedSurfaceChain::~SharedSurfaceChain()
{
    // Render commands already queued refer to the writers: they go after those have run.
    TArray<SharedSurfaceWriter*> Doomed = Writers;
    Writers.Empty();
    ENQUEUE_RENDER_COMMAND(DestroySharedSurfaces)([Doomed](FRHICommandListImmediate&) {
        for (SharedSurfaceWriter* Writer : Doomed)
        {
            delete Writer;
        }
    });
    if (DescriptorMapping)
    {
        CloseHandle(DescriptorMapping);
        DescriptorMapping = nullptr;
    }
}

SharedSurfaceWriter* SharedSurfaceChain::GetCurrentWriter() const
{
    if (Writers.Num() == 0)
    {
        return nullptr;
    }
    return Writers[static_cast<int32>(static_cast<uint32>(FrameCounter) % static_cast<uint32>(Writers.Num()))];
}
