#include "Rendering/ExpCameraSpawner.h"

#include "Data/PluginProjectSettings.h"
#include "Data/SdkData.h"
#include "Rendering/SpawnedActors.h"
#include "Quorvel.h"
#include "Stats/Stats.h"

void UExpCameraSpawner::SynchronizeSpawnedCameras()
{
    QUICK_SCOPE_CYCLE_COUNTER(STAT_Quorvel_SynchronizeCameras);
    SpawnedActors::Synchronize(this, cameras, SdkData::VirtualCameras,
                               UPluginProjectSettings::StaticClass()->GetDefaultObject<UPluginProjectSettings>()->CameraClass);
}

void UExpCameraSpawner::RenderCameras()
{
    QUICK_SCOPE_CYCLE_COUNTER(STAT_Quorvel_RenderCameras);
    for (AExpCamera* Camera : cameras)
    {
        if (SpawnedActors::IsLive(Camera))
        {
            Camera->CaptureIfNeeded();
        }
    }
}

void UExpCameraSpawner::ClearSpawnedCameras()
{
    QUICK_SCOPE_CYCLE_COUNTER(STAT_Quorvel_ClearCameras);
    SpawnedActors::Clear(cameras);
}
