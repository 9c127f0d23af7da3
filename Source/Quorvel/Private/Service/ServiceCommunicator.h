#pragma once

#include "Containers/Queue.h"
#include "CoreMinimal.h"
#include "SdkCustomTrackedObjectMediator.h"
#include "Service/ThriftIncludes.h"
#include "UObject/WeakObjectPtr.h"

#include <atomic>
#include <memory>
#include <vector>

class AQuorvelSdkActor;
class FServiceMutexThread;
class FServiceSDKHandler;
class UTextureRenderTarget2D;
template <typename TProcessor, typename TIf>
class TThriftServer;
template <typename TClient>
class TThriftClient;

// The plugin's connection to the compositing service. Exists while an SDK actor is registered:
// serves Service_SDK, announces the game (again after every service restart) and says goodbye,
// watches the service process while the plugin is active, and makes the plugin's requests.
// Every request is one attempt that reports failure by its result and a log line.
class QUORVEL_API FServiceCommunicator
{
public:
    FServiceCommunicator();
    ~FServiceCommunicator();

    bool SendExperienceEvent(const FString& EventId) const;
    bool SetAutoSnapshot(bool bEnable, const FString& CameraId) const;
    bool SetVideoRecording(bool bEnable, const FString& CameraId) const;
    bool SetVideoStreaming(bool bEnable, const FString& CameraId) const;
    bool TakeSnapshot(const FString& CameraId) const;
    // Queues a render target of the game for announcement to the service; any thread may queue.
    // Sent from the SDK actor's tick, retried every frame until it goes; a target collected
    // meanwhile is dropped.
    void ShareTexture(const FString& TextureId, const UTextureRenderTarget2D* RenderTarget);
    // The service's description of a texture it shares; all zero when it cannot be had.
    quorvel::thrift::SharedTex GetSharedTextureInfo(const FString& TextureId);
    void UpdateCustomTrackedObjects();

    bool IsWatchingService() const { return ServiceMutexThread != nullptr; }

private:
    friend class AQuorvelSdkActor;
    friend class SdkCustomTrackedObjectMediator;

    void NotifySdkStarted() const;
    void NotifySdkStopped() const;
    void HandleActiveChanged();
    bool SendSharedTexture(const FString& TextureId, const UTextureRenderTarget2D* RenderTarget) const;
    void SendSharedTextures();
    // True when the list reached the service.
    bool UpdateExperienceTrackedObjects(const std::vector<quorvel::data::TrackedObject>& TrackedObjects);
    void DiscardQueuedTextures();

    using FQueuedTexture = TPair<FString, TWeakObjectPtr<const UTextureRenderTarget2D>>;

    // Declared so that anything built later is destroyed first: the server, whose processor
    // calls the handler, goes before the handler.
    FDelegateHandle ActivationBinding;
    std::shared_ptr<FServiceSDKHandler> Handler;
    std::unique_ptr<TThriftClient<quorvel::thrift::SDK_ServiceClient>> ServiceClient;
    std::unique_ptr<TThriftClient<quorvel::thrift::SharedTextureCommunicationClient>> TextureClient;
    std::unique_ptr<TThriftServer<quorvel::thrift::Service_SDKProcessor, quorvel::thrift::Service_SDKIf>> Server;
    // Game threads and others queue, the SDK actor's tick drains.
    TQueue<FQueuedTexture, EQueueMode::Mpsc> TextureQueue;
    std::atomic<int32> QueuedCount{0};
    std::unique_ptr<FServiceMutexThread> ServiceMutexThread;
    SdkCustomTrackedObjectMediator TrackedObjectMediator;
    // Lets a re-announcement queued from the server thread know whether this object still exists.
    std::shared_ptr<bool> Alive = std::make_shared<bool>(true);
    // The engine frame in which a call to the service last ran out of time.
    mutable uint64 TimedOutFrame = ~0ull;
};
