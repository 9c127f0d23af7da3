// "Quorvel.Status": what the plugin is doing now, for a developer at the console: the link to the
// service, each camera and how its frames fare, what the service shows in the world, and the
// tracked objects.
#include "CoreMinimal.h"
#include "Data/SdkData.h"
#include "HAL/IConsoleManager.h"
#include "MiscUtil.h"
#include "Modules/ModuleManager.h"
#include "Quorvel.h"
#include "QuorvelStats.h"
#include "Rendering/ExpCamera.h"
#include "Service/ServiceCommunicator.h"
#include "Rendering/ExpFrameSender.h"
#include "Sharing/SharedTextureReceiver.h"

namespace
{
// Logs one snapshot in four parts (link, cameras, shared textures, tracked objects), each a header
// line with a count followed by one indented line per item.
void PrintStatus()
{
    // Null when the module is not loaded; every use below checks it, falling back to "inactive"
    // and no connection.
    FQuorvel* Module = FModuleManager::GetModulePtr<FQuorvel>(TEXT("Quorvel"));
    const FQuorvelTallies& Tallies = FQuorvelTallies::Get();
    UE_LOG(LogQuorvelSDK, Display, TEXT("Quorvel status:"));
    FString Failed;
    FDateTime FailedAt;
    // GetLastFailedCall fills both outputs and returns whether anything was noted, so "none" is
    // printed until the first failed or not-made call.
    const FString LastFailure = Tallies.GetLastFailedCall(Failed, FailedAt)
                                    ? FString::Printf(TEXT("%s at %s UTC"), *Failed, *FailedAt.ToString())
                                    : FString(TEXT("none"));
    // A null connection is reported as "no connection" rather than leaving the line out, and the
    // watch state is then shown as not watched.
    const FServiceCommunicator* Connection = Module ? Module->GetClientConnection() : nullptr;
    UE_LOG(LogQuorvelSDK, Display,
           TEXT("  link: %s, %s; pipes SDK_SERVICE and SHAREDTEXTURECOMMUNICATION (calls), SERVICE_SDK (the service's calls); "
                "the service's process %s; calls made %lld, failed %lld, not made %lld (an earlier call of their frame had run out of time); "
                "last failed call: %s"),
           Module && Module->IsActive() ? TEXT("active") : TEXT("inactive"),
           Connection ? TEXT("connection open") : TEXT("no connection (no SDK actor playing)"),
           Connection && Connection->IsWatchingService() ? TEXT("watched (the plugin ends when its running mutex is let go)")
                                                         : TEXT("not watched (only while active)"),
           static_cast<long long>(Tallies.CallsMade.load()), static_cast<long long>(Tallies.CallsFailed.load()),
           static_cast<long long>(Tallies.CallsNotMade.load()), *LastFailure);
    // Only cameras between their BeginPlay and EndPlay are listed, since those are where
    // AExpCamera adds itself to this list and removes itself.
    const TArray<AExpCamera*>& Cameras = AExpCamera::GetPlayingCameras();
    UE_LOG(LogQuorvelSDK, Display, TEXT("  cameras: %d"), Cameras.Num());
    for (const AExpCamera* Camera : Cameras)
    {
        // The camera may outlive its record in the service's data; its size is then shown as "no
        // longer listed".
        const quorvel::data::VirtualCamera* Record = SdkData::GetCameraById(Camera->identifier);
        const FString Size = Record ? FString::Printf(TEXT("%dx%d at %d fps"), Record->renderResolutionWidth, Record->renderResolutionHeight,
                                                      Record->renderFramerate)
                                    : FString(TEXT("no longer listed"));
        const FString LastSkip = Camera->GetLastSkipReason().IsEmpty() ? FString(TEXT("none")) : Camera->GetLastSkipReason();
        const FString LastNotSent = Camera->GetLastNotSentReason().IsEmpty() ? FString(TEXT("none")) : Camera->GetLastNotSentReason();
        const FExpFrameSender* Sender = Camera->GetSender();
        // A camera without a sender, before BeginPlay or after EndPlay resets it, shows zero
        // published and nothing in flight.
        const uint64 Published = Sender ? Sender->GetPublishedFrames() : 0;
        const uint64 Handed = Sender ? Sender->GetHandedFrames() : 0;
        uint32 First = 0;
        uint32 Last = 0;
        // GetPublishedRange gives the first and last published frame numbers. The missing count
        // covers only indices strictly between them that the camera noted as skipped or not sent,
        // and that list is capped at MissedIndexLimit.
        const FString Range = Sender && Sender->GetPublishedRange(First, Last)
                                  ? FString::Printf(TEXT("frames %u to %u, %u missing between; the last %.1f ms from capture to the service's read event"),
                                                    First, Last, Camera->CountMissedBetween(First, Last), Sender->GetLastPublishMilliseconds())
                                  : FString(TEXT("none yet"));
        // In flight is frames handed to the sender but not yet published, clamped at zero: 12
        // handed and 10 published shows 2, while 10 handed and 12 published shows 0 instead of an
        // unsigned wrap.
        UE_LOG(LogQuorvelSDK, Display,
               TEXT("    '%s': %s; captured %u, published %llu (%s), in flight %llu, skipped %u (last: %s), not sent %u (last: %s)"),
               *MiscUtil::ShowReceived(Camera->identifier), *Size, Camera->GetCapturedFrames(), static_cast<unsigned long long>(Published), *Range,
               static_cast<unsigned long long>(Handed > Published ? Handed - Published : 0), Camera->GetSkippedFrames(), *LastSkip,
               Camera->GetNotSentFrames(), *LastNotSent);
    }
    // Every live receiver is listed, whether or not the service has shared its texture yet.
    const TArray<SharedTextureReceiver*>& Receivers = SharedTextureReceiver::GetLiveReceivers();
    UE_LOG(LogQuorvelSDK, Display, TEXT("  textures the service shares (video inputs, viewfinders, cutoff images): %d"), Receivers.Num());
    for (const SharedTextureReceiver* Receiver : Receivers)
    {
        // With zero updates LastUpdate carries no meaning, so it is not printed.
        const FString Updated = Receiver->Updates > 0 ? FString::Printf(TEXT("last update %s UTC, %llu updates"), *Receiver->LastUpdate.ToString(),
                                                                        static_cast<unsigned long long>(Receiver->Updates))
                                                      : FString(TEXT("no update yet"));
        // The receiver's name is converted to UTF-8 for ShowReceived, matching how camera and
        // object identifiers are passed, and the converted buffer lives only until the end of this
        // statement. The size is read from Info only once Texture is set.
        UE_LOG(LogQuorvelSDK, Display, TEXT("    %s: %s; %s"), *MiscUtil::ShowReceived(TCHAR_TO_UTF8(*Receiver->Name)),
               Receiver->Texture ? *FString::Printf(TEXT("%dx%d"), Receiver->Info.width, Receiver->Info.height) : TEXT("not shared yet"),
               *Updated);
    }
    // The container's size is cast to int32 to match the %d format.
    UE_LOG(LogQuorvelSDK, Display, TEXT("  tracked objects: %d"), static_cast<int32>(SdkData::TrackedObjects.size()));
    for (const quorvel::data::TrackedObject& Object : SdkData::TrackedObjects)
    {
        UE_LOG(LogQuorvelSDK, Display, TEXT("    '%s': %s"), *MiscUtil::ShowReceived(Object.identifier), Object.connected ? TEXT("connected") : TEXT("not connected"));
    }
}

// A static object registered as the module's statics are built, so the command exists as soon as
// the module is loaded, with no call at start-up.
FAutoConsoleCommand StatusCommand(TEXT("Quorvel.Status"),
                                  TEXT("Prints the link to the compositing service, each camera's frames, the textures the service shows "
                                       "and the tracked objects."),
                                  FConsoleCommandDelegate::CreateStatic(&PrintStatus));
} // namespace
