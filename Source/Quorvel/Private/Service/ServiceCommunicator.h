#pragma once

#include "CoreMinimal.h"

class FServiceMutexThread;

// The plugin's connection to the compositing service. Exists while an SDK actor is registered;
// while the plugin is active it watches the service process.
class FServiceCommunicator
{
public:
    FServiceCommunicator();
    ~FServiceCommunicator();

    bool SendExperienceEvent(const FString& EventId);
    // Announces the shared textures queued since the last frame.
    void SendSharedTextures();

    bool IsWatchingService() const { return ServiceMutexThread != nullptr; }

private:
    void HandleActiveChanged();

    FDelegateHandle ActivationBinding;
    FServiceMutexThread* ServiceMutexThread = nullptr;
};
