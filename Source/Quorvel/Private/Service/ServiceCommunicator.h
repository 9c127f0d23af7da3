#pragma once

#include "CoreMinimal.h"

#include <memory>

class FServiceMutexThread;
class FServiceSDKHandler;
template <typename TProcessor, typename TIf>
class TThriftServer;
namespace quorvel
{
namespace thrift
{
class Service_SDKProcessor;
class Service_SDKIf;
} // namespace thrift
} // namespace quorvel

// The plugin's connection to the compositing service. Exists while an SDK actor is registered:
// serves Service_SDK so the service can reach the game, and while the plugin is active watches
// the service process.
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

    std::shared_ptr<FServiceSDKHandler> ServiceHandler;
    TThriftServer<quorvel::thrift::Service_SDKProcessor, quorvel::thrift::Service_SDKIf>* Server = nullptr;
    FDelegateHandle ActivationBinding;
    FServiceMutexThread* ServiceMutexThread = nullptr;
};
