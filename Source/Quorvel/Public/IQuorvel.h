#pragma once

#include "CoreMinimal.h"
#include "Modules/ModuleManager.h"

// The Quorvel module as game code and other modules see it. All events are raised on the game
// thread.
class IQuorvel : public IModuleInterface
{
public:
    DECLARE_MULTICAST_DELEGATE(FActivationEvent);
    DECLARE_MULTICAST_DELEGATE_OneParam(FReceivedCommandEvent, FString);
    DECLARE_MULTICAST_DELEGATE(FTrackingSpaceChangedEvent);
    DECLARE_MULTICAST_DELEGATE(FBeforeFrameEvent);

    // Loads the module if needed.
    static inline IQuorvel& Get() { return FModuleManager::LoadModuleChecked<IQuorvel>(TEXT("Quorvel")); }
    static inline bool IsAvailable() { return FModuleManager::Get().IsModuleLoaded(TEXT("Quorvel")); }

    virtual ~IQuorvel() = default;

    // True while the compositing service has activated the plugin and is still running.
    virtual bool IsActive() = 0;
    virtual FActivationEvent& OnActiveChanged() = 0;
    // Sends a named experience event to the service; false, and nothing sent, while inactive.
    virtual bool SendExperienceEvent(const FString& EventId) = 0;
    virtual FReceivedCommandEvent& OnCommandReceived() = 0;
    virtual FTrackingSpaceChangedEvent& OnTrackingSpaceChanged() = 0;
    virtual FBeforeFrameEvent& OnBeforeFrame() = 0;
};
