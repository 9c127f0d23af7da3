#pragma once

#include "CoreMinimal.h"
#include "IQuorvel.h"

#include <memory>
#include <string>

QUORVEL_API DECLARE_LOG_CATEGORY_EXTERN(LogQuorvelSDK, Log, All);

namespace quorvel
{
namespace thrift
{
class SharedTex;
}
} // namespace quorvel

class AQuorvelSdkActor;
class FServiceCommunicator;
class UWorld;

// The module object: activation state, the registered SDK actors, the one connection to the
// service (alive exactly while an actor is registered) and the module's events. Game thread only.
class QUORVEL_API FQuorvel : public IQuorvel
{
public:
    FQuorvel();
    ~FQuorvel() override;

    // The texture id as UTF-8 bytes, then the texture's description.
    DECLARE_MULTICAST_DELEGATE_TwoParams(FExternalTextureUpdatedEvent, const std::string&, const quorvel::thrift::SharedTex&);

    void StartupModule() override;
    void ShutdownModule() override;

    bool IsActive() override { return bActive; }
    FActivationEvent& OnActiveChanged() override { return ActivationEvent; }
    bool SendExperienceEvent(const FString& EventId) override;
    FReceivedCommandEvent& OnCommandReceived() override { return CommandEvent; }
    FTrackingSpaceChangedEvent& OnTrackingSpaceChanged() override { return TrackingSpaceChangedEvent; }
    FBeforeFrameEvent& OnBeforeFrame() override { return BeforeFrameEvent; }

    void SetActive(bool bNewActive);
    FServiceCommunicator* GetClientConnection() { return ClientConnection.get(); }
    UWorld* GetWorld() { return CurrentWorld; }
    FExternalTextureUpdatedEvent& OnExternalTextureUpdated() { return ExternalTextureUpdatedEvent; }

protected:
    friend class AQuorvelSdkActor;
    void RegisterSdkActor(AQuorvelSdkActor* Actor);
    void UnregisterSdkActor(AQuorvelSdkActor* Actor);

private:
    void ValidateSettings();

    FDelegateHandle ConfigReadyBinding;
    bool bActive = false;
    FActivationEvent ActivationEvent;
    FReceivedCommandEvent CommandEvent;
    FTrackingSpaceChangedEvent TrackingSpaceChangedEvent;
    FExternalTextureUpdatedEvent ExternalTextureUpdatedEvent;
    FBeforeFrameEvent BeforeFrameEvent;
    TArray<AQuorvelSdkActor*> RegisteredActors;
    UWorld* CurrentWorld = nullptr;
    std::unique_ptr<FServiceCommunicator> ClientConnection;
};
