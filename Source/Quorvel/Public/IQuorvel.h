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

    // The module, loaded first if it is not yet. Where it cannot be loaded (not enabled for this
    // target, or being shut down) this is a fatal check: code that may run then asks
    // IsAvailable() first.
    static inline IQuorvel& Get() { return FModuleManager::LoadModuleChecked<IQuorvel>(TEXT("Quorvel")); }
    static inline bool IsAvailable() { return FModuleManager::Get().IsModuleLoaded(TEXT("Quorvel")); }

    virtual ~IQuorvel() = default;

    // True while the compositing service has activated the plugin and is still running. Nothing is
    // rendered for the service or sent to it while false.
    virtual bool IsActive() = 0;
    // Raised on each change of IsActive(), the game's own end included.
    virtual FActivationEvent& OnActiveChanged() = 0;
    // Sends a named experience event to the service; false, and nothing sent, while inactive.
    virtual bool SendExperienceEvent(const FString& EventId) = 0;
    // A command from the service's operator, while active. The service's text arrives as bytes and
    // each byte becomes one character: text outside ASCII reaches the game with "?" for each byte
    // beyond 0x7F, so commands are best kept to ASCII.
    virtual FReceivedCommandEvent& OnCommandReceived() = 0;
    // The service's tracking space was recalibrated: what was placed by it may need placing again.
    virtual FTrackingSpaceChangedEvent& OnTrackingSpaceChanged() = 0;
    // Each active frame, before the plugin moves its tracking origin and renders its cameras.
    virtual FBeforeFrameEvent& OnBeforeFrame() = 0;
};
