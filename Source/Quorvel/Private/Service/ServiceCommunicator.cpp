/*
 * Connects the plugin to the service through two clients for outgoing calls and a server whose
 * handler receives the service's calls. Every outgoing request goes through CallService, which
 * opens the pipe when needed, bounds the call by the configured timeout and closes the pipe on
 * failure. After a timeout it skips all further requests in that frame, using the one
 * TimedOutFrame field that every request shares. Textures are queued from any thread and drained
 * by SendSharedTextures, which puts failed sends back for the next drain. The constructor and
 * destructor order startup and shutdown so that no callback reaches a destroyed object.
 */
#include "Service/ServiceCommunicator.h"

#include "Async/Async.h"
#include "CoreGlobals.h"
#include "Data/PluginProjectSettings.h"
#include "Engine/TextureRenderTarget2D.h"
#include "MiscUtil.h"
#include "PluginVersion.h"
#include "Quorvel.h"
#include "QuorvelStats.h"
#include "ServiceMutexThread.h"
#include "Service/ServiceSDKHandler.h"
#include "Service/ThriftClient.h"
#include "Service/ThriftServer.h"
#include "Sharing/SharedTexture.h"
#include "Windows/WindowsPlatformProcess.h"

namespace
{

// One attempt: open the pipe if needed and make the call. A failure closes the pipe, so the next
// call starts from a fresh connection. Once a call has run out of time, the service is not asked
// again in the same frame: each call would wait as long, and a frame with several would stall the
// game for all of them together.
template <typename TClient, typename TCall>
bool CallService(const TCHAR* What, uint64& TimedOutFrame, TThriftClient<TClient>& Client, TCall&& Call)
{
    SCOPE_CYCLE_COUNTER(STAT_QuorvelServiceCalls);
    FQuorvelTallies& Tallies = FQuorvelTallies::Get();
    // TimedOutFrame starts at the largest uint64, so it matches no early frame and the first calls
    // always go out.
    if (TimedOutFrame == GFrameCounter)
    {
        // Not asked at all: the service ran out of time earlier in the frame.
        Tallies.NoteCallNotMade(What);
        return false;
    }
    // Counted before the attempt, so CallsMade also includes calls that go on to fail.
    ++Tallies.CallsMade;
    INC_DWORD_STAT(STAT_QuorvelCallsMade);
    try
    {
        // A service that takes a call and never answers must not hold the game thread for long.
        // Zero would mean no limit at all; the configuration cannot ask for that.
        const int32 TimeoutMs = FMath::Clamp(
            UPluginProjectSettings::StaticClass()->GetDefaultObject<UPluginProjectSettings>()->ServiceCallTimeoutMs, 1, 10000);
        // Reopens the pipe if an earlier failure closed it; anything this throws ends in the catch
        // blocks below, just like a failed call.
        Client.EnsureTransportIsOpen();
        // Runs the request under the time limit; only a TIMED_OUT transport exception marks the
        // frame below.
        Client.CallWithin(TimeoutMs, [&] { Call(*Client.Client); });
        return true;
    }
    catch (const apache::thrift::transport::TTransportException& Error)
    {
        // Only a timeout stops further calls this frame; any other failure lets the next request
        // try a fresh connection at once.
        if (Error.getType() == apache::thrift::transport::TTransportException::TIMED_OUT)
        {
            TimedOutFrame = GFrameCounter;
        }
        Client.CloseAfterFailure();
        Tallies.NoteFailedCall(What);
        return false;
    }
    catch (...)
    {
        // Any other exception ends the same way but never marks the frame as timed out.
        Client.CloseAfterFailure();
        Tallies.NoteFailedCall(What);
        return false;
    }
}

// Logs one of two prepared lines and passes the result through, so each request method can return
// Report(...) directly.
bool Report(bool bSucceeded, const FString& SuccessLine, const FString& FailureLine)
{
    UE_LOG(LogQuorvelSDK, Log, TEXT("%s"), bSucceeded ? *SuccessLine : *FailureLine);
    return bSucceeded;
}
} // namespace

FServiceCommunicator::FServiceCommunicator()
{
    // Made first, because both the restart subscription below and the server built later use this
    // handler.
    Handler = std::make_shared<FServiceSDKHandler>();

    // The service's restart notice arrives on the server thread, while the game thread may be
    // using the service client: the re-announcement is carried out on the game thread. Subscribed
    // before the server starts, so a service that connects at once finds the subscription whole.
    const std::weak_ptr<bool> WeakAlive = Alive;
    // this is captured raw; WeakAlive tells the game-thread task whether the destructor, which
    // resets Alive early, has already run.
    Handler->OnServiceStarted().AddLambda([this, WeakAlive] {
        AsyncTask(ENamedThreads::GameThread, [this, WeakAlive] {
            if (WeakAlive.lock())
            {
                NotifySdkStarted();
                // Called whether or not the re-announcement above reached the service.
                TrackedObjectMediator.MarkAnnounced();
            }
        });
    });

    ServiceClient = std::make_unique<TThriftClient<quorvel::thrift::SDK_ServiceClient>>("SDK_SERVICE");
    TextureClient = std::make_unique<TThriftClient<quorvel::thrift::SharedTextureCommunicationClient>>("SHAREDTEXTURECOMMUNICATION");
    Server = std::make_unique<TThriftServer<quorvel::thrift::Service_SDKProcessor, quorvel::thrift::Service_SDKIf>>("SERVICE_SDK", Handler);

    // An activation that arrived while no actor was registered stays in force; the watch makes
    // it end as soon as the service is found gone.
    HandleActiveChanged();
    // Announces the game at once; if the service is not up and this fails, the announcement is
    // made again when the service reports its start.
    NotifySdkStarted();
    // Subscribed last: a constructor that fails before this leaves no binding to a dead object.
    FQuorvel& Module = FModuleManager::LoadModuleChecked<FQuorvel>(TEXT("Quorvel"));
    ActivationBinding = Module.OnActiveChanged().AddRaw(this, &FServiceCommunicator::HandleActiveChanged);
}

FServiceCommunicator::~FServiceCommunicator()
{
    // Sent first, while the service client still exists; the client is reset further down.
    NotifySdkStopped();
    // From here on, any re-announcement still queued for the game thread finds the object gone and
    // does nothing.
    Alive.reset();
    if (FQuorvel* Module = FModuleManager::GetModulePtr<FQuorvel>(TEXT("Quorvel")))
    {
        // Unbound so the module's activation event cannot call HandleActiveChanged on a destroyed
        // object; skipped when the module is already unloaded.
        Module->OnActiveChanged().Remove(ActivationBinding);
    }
    ServiceMutexThread.reset();
    TrackedObjectMediator = SdkCustomTrackedObjectMediator();
    // Empties the texture queue before the texture client goes.
    DiscardQueuedTextures();
    TextureClient.reset();
    ServiceClient.reset();
    // The server goes before the handler its processor calls.
    Server.reset();
    Handler.reset();
}

void FServiceCommunicator::NotifySdkStarted() const
{
    const UPluginProjectSettings* Settings = UPluginProjectSettings::StaticClass()->GetDefaultObject<UPluginProjectSettings>();
    quorvel::data::ExperienceMetadata Metadata;
    Metadata.quorvelVersion = MiscUtil::ToStdString(PluginVersion::Plugin);
    Metadata.experienceExePath = MiscUtil::ToStdString(MiscUtil::GetExecutablePath());
    Metadata.mainWindowHandle = static_cast<int64_t>(MiscUtil::GetMainWindowHandle());
    Metadata.mainProcessId = static_cast<int64_t>(static_cast<uint64>(FWindowsPlatformProcess::GetCurrentProcessId()));
    Metadata.projectId = MiscUtil::ToStdString(MiscUtil::GetProjectID());
    Metadata.experienceTitle = MiscUtil::ToStdString(MiscUtil::GetProjectName());
    Metadata.organizationName = MiscUtil::ToStdString(MiscUtil::GetCompanyName());
    Metadata.engineVersion = MiscUtil::ToStdString(PluginVersion::Engine);
    Metadata.alphaIsPremultiplied = true;
    Metadata.colorSpaceIsLinear = true;
    Metadata.canRenderOpaqueBg = Settings->CanRenderOpaqueBg;
    Metadata.canRenderTransparentBg = Settings->CanRenderTransparentBg;
    // The result is ignored: a failed announcement is repeated when the service reports a restart.
    CallService(TEXT("NotifySdkStarted"), TimedOutFrame, *ServiceClient, [&](quorvel::thrift::SDK_ServiceClient& Client) { Client.NotifySdkStarted(Metadata); });
}

void FServiceCommunicator::NotifySdkStopped() const
{
    // Also made from the destructor; in a frame that already timed out, it is not sent at all.
    CallService(TEXT("NotifySdkStopped"), TimedOutFrame, *ServiceClient, [](quorvel::thrift::SDK_ServiceClient& Client) { Client.NotifySdkStopped(); });
}

void FServiceCommunicator::HandleActiveChanged()
{
    FQuorvel* Module = FModuleManager::GetModulePtr<FQuorvel>(TEXT("Quorvel"));
    // Active: the service watch is started once, and a repeated notice keeps the existing thread.
    if (Module && Module->IsActive())
    {
        if (!ServiceMutexThread)
        {
            ServiceMutexThread = std::make_unique<FServiceMutexThread>();
        }
        return;
    }
    // Inactive or module gone: the watch stops and the queued textures are discarded, so none of
    // them is sent after a later activation.
    ServiceMutexThread.reset();
    DiscardQueuedTextures();
}

void FServiceCommunicator::DiscardQueuedTextures()
{
    FQueuedTexture Entry;
    // Drains the queue entry by entry, then zeroes the count, which this loop does not adjust
    // itself.
    while (TextureQueue.Dequeue(Entry))
    {
    }
    QueuedCount = 0;
}

bool FServiceCommunicator::SendExperienceEvent(const FString& EventId) const
{
    const std::string Id = MiscUtil::ToStdString(EventId);
    const bool bSent =
        CallService(TEXT("SendExperienceEvent"), TimedOutFrame, *ServiceClient, [&](quorvel::thrift::SDK_ServiceClient& Client) { Client.SendExperienceEvent(Id); });
    // Returns CallService's result, which is also false when the call was skipped because the
    // frame had already timed out.
    return Report(bSent,
                  FString::Printf(TEXT("Successfully sent experience event: %s"), *EventId),
                  FString::Printf(TEXT("Failed to send experience event: %s"), *EventId));
}

bool FServiceCommunicator::SetAutoSnapshot(bool bEnable, const FString& CameraId) const
{
    const std::string Id = MiscUtil::ToStdString(CameraId);
    // The name passed as What is the service's method name; CallService uses it only for the
    // tallies.
    const bool bSent =
        CallService(TEXT("RequestSetAutoSnapshot"), TimedOutFrame, *ServiceClient, [&](quorvel::thrift::SDK_ServiceClient& Client) { Client.RequestSetAutoSnapshot(Id, bEnable); });
    return Report(bSent,
                  FString::Printf(TEXT("Successfully set auto snapshot for camera: %s"), *CameraId),
                  FString::Printf(TEXT("Failed to set auto snapshot for camera: %s"), *CameraId));
}

bool FServiceCommunicator::SetVideoRecording(bool bEnable, const FString& CameraId) const
{
    const std::string Id = MiscUtil::ToStdString(CameraId);
    const bool bSent =
        CallService(TEXT("RequestSetVideoRecording"), TimedOutFrame, *ServiceClient, [&](quorvel::thrift::SDK_ServiceClient& Client) { Client.RequestSetVideoRecording(Id, bEnable); });
    return Report(bSent,
                  FString::Printf(TEXT("Set video recording for camera: %s"), *CameraId),
                  FString::Printf(TEXT("Failed to set video recording for camera: %s"), *CameraId));
}

bool FServiceCommunicator::SetVideoStreaming(bool bEnable, const FString& CameraId) const
{
    const std::string Id = MiscUtil::ToStdString(CameraId);
    const bool bSent =
        CallService(TEXT("RequestSetVideoStreaming"), TimedOutFrame, *ServiceClient, [&](quorvel::thrift::SDK_ServiceClient& Client) { Client.RequestSetVideoStreaming(Id, bEnable); });
    return Report(bSent,
                  FString::Printf(TEXT("Successfully set video streaming for camera: %s"), *CameraId),
                  FString::Printf(TEXT("Failed to set video streaming for camera: %s"), *CameraId));
}

bool FServiceCommunicator::TakeSnapshot(const FString& CameraId) const
{
    const std::string Id = MiscUtil::ToStdString(CameraId);
    const bool bSent =
        CallService(TEXT("RequestTakeSnapshot"), TimedOutFrame, *ServiceClient, [&](quorvel::thrift::SDK_ServiceClient& Client) { Client.RequestTakeSnapshot(Id); });
    return Report(bSent,
                  FString::Printf(TEXT("Successfully took snapshot for camera: %s"), *CameraId),
                  FString::Printf(TEXT("Failed to take snapshot for camera: %s"), *CameraId));
}

// Reached through the mediator, a friend class; true only when the list reached the service within
// the time limit.
bool FServiceCommunicator::UpdateExperienceTrackedObjects(const std::vector<quorvel::data::TrackedObject>& TrackedObjects)
{
    return CallService(TEXT("UpdateExperienceTrackedObjectMetadata"), TimedOutFrame, *ServiceClient, [&](quorvel::thrift::SDK_ServiceClient& Client) {
        Client.UpdateExperienceTrackedObjectMetadata(TrackedObjects);
    });
}

void FServiceCommunicator::UpdateCustomTrackedObjects()
{
    // Passes this object to the mediator, which as a friend can reach the private
    // UpdateExperienceTrackedObjects.
    TrackedObjectMediator.UpdateClientIfChanged(this);
}

void FServiceCommunicator::ShareTexture(const FString& TextureId, const UTextureRenderTarget2D* RenderTarget)
{
    // fetch_add returns the count before this entry, so the first texture queued logs 0.
    const int32 CountBefore = QueuedCount.fetch_add(1);
    UE_LOG(LogQuorvelSDK, Log, TEXT("Queueing shared texture (%s), queue size was %d"), *TextureId, CountBefore);
    // The render target is held weakly, so a target collected before the drain shows up there as
    // null.
    TextureQueue.Enqueue(FQueuedTexture{TextureId, RenderTarget});
}

void FServiceCommunicator::SendSharedTextures()
{
    // Failed sends are collected and queued again only after the loop; enqueuing them inside it
    // would dequeue the same entry again and the loop would never end.
    TArray<FQueuedTexture> Retry;
    FQueuedTexture Entry;
    while (TextureQueue.Dequeue(Entry))
    {
        // The count drops with every dequeue, dropped entries included, and goes back up for each
        // retry.
        --QueuedCount;
        // Null when queued, or collected since.
        const UTextureRenderTarget2D* RenderTarget = Entry.Value.Get();
        if (!RenderTarget)
        {
            UE_LOG(LogQuorvelSDK, Log, TEXT("Unable to send shared texture because render target is null"));
            continue;
        }
        if (!SendSharedTexture(Entry.Key, RenderTarget))
        {
            Retry.Add(Entry);
        }
    }
    // Retries go behind anything other threads queued in the meantime.
    for (const FQueuedTexture& Again : Retry)
    {
        ++QueuedCount;
        TextureQueue.Enqueue(Again);
    }
}

bool FServiceCommunicator::SendSharedTexture(const FString& TextureId, const UTextureRenderTarget2D* RenderTarget) const
{
    // Looked up anew on every attempt; an invalid result is kept for the next drain rather than
    // dropped.
    const FSharedTexture Shared = FSharedTexture::FromRenderTarget(*RenderTarget);
    if (!Shared.IsValid())
    {
        UE_LOG(LogQuorvelSDK, Log, TEXT("Shared texture is invalid; will retry"));
        return false;
    }
    quorvel::thrift::SharedTex Texture;
    // The handle is widened without sign first, then stored in the message's signed 64-bit field.
    Texture.handle = static_cast<int64_t>(static_cast<uint64>(Shared.Handle));
    Texture.width = static_cast<int32_t>(Shared.Width);
    Texture.height = static_cast<int32_t>(Shared.Height);
    Texture.format = Shared.Format;
    const std::string Id = MiscUtil::ToStdString(TextureId);
    const unsigned long HandleForLog = Shared.Handle;
    if (CallService(TEXT("SharedTextureNotify"), TimedOutFrame, *TextureClient, [&](quorvel::thrift::SharedTextureCommunicationClient& Client) {
            Client.SharedTextureNotify(Id, Texture);
        }))
    {
        UE_LOG(LogQuorvelSDK, Log, TEXT("Successfully sent shared texture with handle %lu"), HandleForLog);
        return true;
    }
    UE_LOG(LogQuorvelSDK, Log, TEXT("Failed to send shared texture with handle %lu; will retry"), HandleForLog);
    return false;
}

quorvel::thrift::SharedTex FServiceCommunicator::GetSharedTextureInfo(const FString& TextureId)
{
    quorvel::thrift::SharedTex Answer;
    const std::string Id = MiscUtil::ToStdString(TextureId);
    if (CallService(TEXT("SharedTextureRequest"), TimedOutFrame, *TextureClient, [&](quorvel::thrift::SharedTextureCommunicationClient& Client) {
            Client.SharedTextureRequest(Answer, Id);
        }))
    {
        quorvel::thrift::SharedTex Copy;
        Copy.handle = Answer.handle;
        Copy.width = Answer.width;
        Copy.height = Answer.height;
        Copy.format = Answer.format;
        return Copy;
    }
    UE_LOG(LogQuorvelSDK, Error, TEXT("Failed to get shared texture with ID %s"), *TextureId);
    // A default-constructed SharedTex, which the header describes as all zero.
    return quorvel::thrift::SharedTex();
}
