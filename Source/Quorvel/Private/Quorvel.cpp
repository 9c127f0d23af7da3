#include "Quorvel.h"

#include "Data/PluginProjectSettings.h"
#include "Editor/PluginAnalytics.h"
#include "Editor/PluginUpdater.h"
#include "Misc/ConfigCacheIni.h"
#include "Misc/CoreDelegates.h"
#include "Misc/CoreMisc.h"
#include "QuorvelSdkActor.h"
#include "Data/SdkData.h"
#include "Service/ServiceCommunicator.h"
#include "Service/ThriftUtil.h"

DEFINE_LOG_CATEGORY(LogQuorvelSDK);

IMPLEMENT_MODULE(FQuorvel, Quorvel)

FQuorvel::FQuorvel() = default;
// Out of line, where the communicator is a complete type.
FQuorvel::~FQuorvel() = default;

void FQuorvel::StartupModule()
{
    UPluginProjectSettings::Register();

    // Editor services only: a packaged game has no editor configuration to keep their state and
    // nobody to answer the update dialog, and its players' machines are not ours to report on.
    if (GIsEditor && !IsRunningGame())
    {
        FPluginAnalytics::SendReport();
        FPluginUpdater::CheckForUpdates(true);
    }

    if (FModuleManager::Get().IsModuleLoaded(TEXT("SteamVR")))
    {
        FModuleManager::Get().LoadModule(TEXT("Quorvel_SteamVR"));
    }
    if (FModuleManager::Get().IsModuleLoaded(TEXT("OculusHMD")))
    {
        FModuleManager::Get().LoadModule(TEXT("Quorvel_Oculus"));
    }

    quorvel::thrift::ThriftUtil::SetUpLogCallback();

    UPluginProjectSettings* Settings = UPluginProjectSettings::StaticClass()->GetDefaultObject<UPluginProjectSettings>();
    ConfigReadyBinding =
        FCoreDelegates::ConfigReadyForUse.AddUObject(Settings, &UPluginProjectSettings::ValidateCurrentSettings);
    if (GConfig && GConfig->IsReadyForUse())
    {
        Settings->ValidateCurrentSettings();
    }
}

void FQuorvel::ShutdownModule()
{
    if (bActive)
    {
        bActive = false;
        ActivationEvent.Broadcast();
    }
    FCoreDelegates::ConfigReadyForUse.Remove(ConfigReadyBinding);
    ConfigReadyBinding.Reset();
    // The library outlives the module and must not call into it once it is gone.
    quorvel::thrift::ThriftUtil::ResetLogCallback();
    UPluginProjectSettings::Unregister();
    // The metadata store lives as long as the module: a module loaded again starts empty.
    SdkData::VirtualCameras.clear();
    SdkData::VideoInputs.clear();
    SdkData::Viewfinders.clear();
    SdkData::TrackedObjects.clear();
}

void FQuorvel::ValidateSettings()
{
    UPluginProjectSettings::StaticClass()->GetDefaultObject<UPluginProjectSettings>()->ValidateCurrentSettings();
}

void FQuorvel::SetActive(bool bNewActive)
{
    if (bNewActive == bActive)
    {
        return;
    }
    bActive = bNewActive;
    if (bNewActive)
    {
        ValidateSettings();
    }
    ActivationEvent.Broadcast();
}

bool FQuorvel::SendExperienceEvent(const FString& EventId)
{
    if (!bActive || !ClientConnection)
    {
        return false;
    }
    return ClientConnection->SendExperienceEvent(EventId);
}

void FQuorvel::RegisterSdkActor(AQuorvelSdkActor* Actor)
{
    if (RegisteredActors.Contains(Actor))
    {
        UE_LOG(LogQuorvelSDK, Log, TEXT("Actor already registered!"));
        return;
    }
    if (RegisteredActors.Num() == 0)
    {
        ValidateSettings();
        ClientConnection = std::make_unique<FServiceCommunicator>();
    }
    RegisteredActors.Add(Actor);
    CurrentWorld = RegisteredActors.Last()->GetWorld();
}

void FQuorvel::UnregisterSdkActor(AQuorvelSdkActor* Actor)
{
    if (!RegisteredActors.Contains(Actor))
    {
        UE_LOG(LogQuorvelSDK, Log, TEXT("Actor not registered!"));
        return;
    }
    RegisteredActors.Remove(Actor);
    if (RegisteredActors.Num() > 0)
    {
        CurrentWorld = RegisteredActors.Last()->GetWorld();
        return;
    }
    if (bActive)
    {
        bActive = false;
        ActivationEvent.Broadcast();
    }
    CurrentWorld = nullptr;
    ClientConnection.reset();
}
