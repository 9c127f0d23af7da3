/*
 * Copies one camera's layer canvas into a ring of shared surfaces the service reads, once per
 * captured frame of that camera, reached through the frame-ended event. The first ended frame only
 * builds the ring, or records once why its name cannot be made. Later frames check the canvas
 * texture, the timer, the slot and the slot's write-start event, then queue the copy and advance
 * the ring's counter. Most frames that go nowhere are reported back to the camera through
 * NoteNotSent. The statistics sum or merge over all writers of the ring.
 */
#include "Rendering/ExpFrameSender.h"

#include "Engine/TextureRenderTarget2D.h"
#include "MiscUtil.h"
#include "Quorvel.h"
#include "QuorvelStats.h"
#include "Rendering/ExpCamera.h"
#include "Sharing/SharedSurfaceChain.h"

#include "Windows/AllowWindowsPlatformTypes.h"
#include <d3d11.h>
#include "Windows/HideWindowsPlatformTypes.h"

#include <vector>

// Bound to references below (MakeUnique forwards them), so defined once as C++14 wants.
constexpr int32 FExpFrameSender::SlotCount;

FExpFrameSender::FExpFrameSender(AExpCamera* InCamera) : Camera(InCamera)
{
    // The event fires for every camera, so HandleFrameUpdated filters by camera; the destructor
    // removes the binding so the event never calls a destroyed sender.
    FrameEndedHandle = AExpCamera::OnFrameEnded().AddRaw(this, &FExpFrameSender::HandleFrameUpdated);
}

FExpFrameSender::~FExpFrameSender()
{
    AExpCamera::OnFrameEnded().Remove(FrameEndedHandle);
}

int32 FExpFrameSender::MaxSharedIdentifierBytes()
{
    int32 Bytes = 0;
    // Grows a test identifier of 'c' bytes one byte at a time and returns the last length whose
    // name fits: if 11 bytes is the first to fail, the result is 10; if one byte already fails, 0.
    while (SharedSurfaceChain::CanName(ChainName(std::string(static_cast<size_t>(Bytes) + 1, 'c')), SlotCount))
    {
        ++Bytes;
    }
    return Bytes;
}

FString FExpFrameSender::ChainName(const std::string& Identifier)
{
    // Each byte widened as it is; the rest of the way through the code pages keeps ASCII as it is.
    FString Widened;
    for (const char Byte : Identifier)
    {
        const unsigned char Unit = static_cast<unsigned char>(Byte);
        Widened.AppendChar(Unit < 0x80 ? static_cast<TCHAR>(Unit) : TEXT('?'));
    }
    const FString Formatted = FString::Format(TEXT("{0}_exp_layers"), {FStringFormatArg(Widened)});
    const FTCHARToUTF8 Utf8(*Formatted);
    // The first call only measures; zero or less means the conversion failed, and an empty name
    // comes back.
    const int Length = MultiByteToWideChar(CP_ACP, 0, Utf8.Get(), Utf8.Length(), nullptr, 0);
    if (Length <= 0)
    {
        return FString();
    }
    // One unit longer and zero-filled because the second call, given an explicit input length,
    // writes no terminator.
    std::vector<WCHAR> Wide(static_cast<size_t>(Length) + 1, 0);
    MultiByteToWideChar(CP_ACP, 0, Utf8.Get(), Utf8.Length(), Wide.data(), Length);
    return FString(reinterpret_cast<const TCHAR*>(Wide.data()));
}

void FExpFrameSender::CheckOutstandingCopies()
{
    if (!Chain)
    {
        return;
    }
    for (SharedSurfaceWriter* Writer : Chain->Writers)
    {
        if (Writer->IsCopyOutstanding())
        {
            Writer->EnqueueFenceCheck();
        }
    }
}

uint64 FExpFrameSender::GetPublishedFrames() const
{
    uint64 Published = 0;
    if (Chain)
    {
        for (const SharedSurfaceWriter* Writer : Chain->Writers)
        {
            Published += Writer->GetPublishedFrames();
        }
    }
    return Published;
}

double FExpFrameSender::GetLastPublishMilliseconds() const
{
    uint32 Latest = 0;
    double Milliseconds = 0.0;
    bool bAny = false;
    if (Chain)
    {
        for (const SharedSurfaceWriter* Writer : Chain->Writers)
        {
            // Among writers that have published, the one with the highest last frame index wins;
            // ties go to the later writer in the ring. Zero comes back when none has published.
            if (Writer->GetPublishedFrames() > 0 && (!bAny || Writer->GetLastPublishedIndex() >= Latest))
            {
                Latest = Writer->GetLastPublishedIndex();
                Milliseconds = static_cast<double>(Writer->GetLastPublishTicks()) / 1e4;
                bAny = true;
            }
        }
    }
    return Milliseconds;
}

bool FExpFrameSender::GetPublishedRange(uint32& First, uint32& Last) const
{
    bool bAny = false;
    if (Chain)
    {
        for (const SharedSurfaceWriter* Writer : Chain->Writers)
        {
            if (Writer->GetPublishedFrames() == 0)
            {
                continue;
            }
            // The first publishing writer seeds First and Last; when none has published they are
            // left untouched and false is returned.
            First = bAny ? FMath::Min(First, Writer->GetFirstPublishedIndex()) : Writer->GetFirstPublishedIndex();
            Last = bAny ? FMath::Max(Last, Writer->GetLastPublishedIndex()) : Writer->GetLastPublishedIndex();
            bAny = true;
        }
    }
    return bAny;
}

void FExpFrameSender::HandleFrameUpdated(AExpCamera* FrameCamera)
{
    if (FrameCamera != Camera)
    {
        return;
    }
    // Once refused, every later frame is counted as not sent with the same reason and the name is
    // never checked again.
    if (!ChainRefusal.IsEmpty())
    {
        Camera->NoteNotSent(*ChainRefusal);
        return;
    }
    SCOPE_CYCLE_COUNTER(STAT_QuorvelPublish);
    if (Chain)
    {
        // A slot with no copy outstanding has nothing to check: its check is not queued at all.
        CheckOutstandingCopies();
    }
    else
    {
        // The ring is built lazily on the first ended frame, and that frame itself is not
        // published.
        const FString Name = ChainName(Camera->identifier);
        // A backslash in a kernel object's name would be read as a namespace's end.
        if (Camera->identifier.find('\\') != std::string::npos)
        {
            ChainRefusal = TEXT("its identifier holds a backslash, which no name of shared memory may hold");
        }
        else if (!SharedSurfaceChain::CanName(Name, SlotCount))
        {
            ChainRefusal = FString::Printf(TEXT("its identifier is too long to share its frames under (%d bytes, at most %d)"),
                                           static_cast<int32>(Camera->identifier.size()), MaxSharedIdentifierBytes());
        }
        if (!ChainRefusal.IsEmpty())
        {
            UE_LOG(LogQuorvelSDK, Error, TEXT("Camera '%s' is not published: %s"), *MiscUtil::ShowReceived(Camera->identifier), *ChainRefusal);
            return;
        }
        // Created only after both checks pass, so a refused camera never owns a chain.
        Chain = MakeUnique<SharedSurfaceChain>(Name, SlotCount);
        Camera->NoteNotSent(TEXT("its ring of shared surfaces was being made"));
        return;
    }
    UQuorvelFrameCanvas* Canvas = Camera->GetLayersCanvas();
    if (!Canvas || !Canvas->IsValidLowLevel())
    {
        Camera->NoteNotSent(TEXT("its canvas had no texture to copy"));
        return;
    }
    FTextureRenderTargetResource* Resource = Canvas->GameThread_GetRenderTargetResource();
    if (!Resource || !Resource->TextureRHI)
    {
        Camera->NoteNotSent(TEXT("its canvas had no texture to copy"));
        return;
    }
    auto* Texture = static_cast<ID3D11Texture2D*>(Resource->TextureRHI->GetNativeResource());
    if (!Texture)
    {
        Camera->NoteNotSent(TEXT("its canvas had no texture to copy"));
        return;
    }
    const FFrameTimer* Timer = Camera->GetTimer();
    if (!Timer)
    {
        return;
    }
    SharedSurfaceWriter* Writer = Chain->GetCurrentWriter();
    if (!Writer)
    {
        return;
    }
    if (!Writer->IsUsable())
    {
        // Its kernel objects were never made: the frame is skipped and the next goes on to the next slot.
        ++Chain->FrameCounter;
        Camera->NoteNotSent(TEXT("a slot of its ring could not be made"));
        return;
    }
    // Polled with a zero timeout: if the service has not freed the slot, the frame is dropped
    // rather than waited for, and the ring's counter is not advanced.
    if (WaitForSingleObject(Writer->WriteStartEvent, 0) != WAIT_OBJECT_0)
    {
        Camera->NoteNotSent(TEXT("the service had not taken the frame in its next slot yet"));
        return;
    }
    // Reset before writing, so the service has to signal this slot again before it can take
    // another frame.
    ResetEvent(Writer->WriteStartEvent);
    Writer->Update(Texture, Timer->LastIdealTime(), Timer->LastUpdateTime(), Timer->LastFrameIndex());
    Writer->EnqueueTextureCopy();
    // HandedFrames counts queued copies only; their completion is seen later through
    // CheckOutstandingCopies.
    ++Chain->FrameCounter;
    ++HandedFrames;
}
