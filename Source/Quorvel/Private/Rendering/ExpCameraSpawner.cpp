#include "Rendering/ExpCameraSpawner.h"

#include "Quorvel.h"
#include "Stats/Stats.h"
#include "Rendering/ExpCamera.h"

void UExpCameraSpawner::SynchronizeSpawnedCameras()
{
    QUICK_SCOPE_CYCLE_COUNTER(STAT_Quorvel_SynchronizeCameras);
}

void UExpCameraSpawner::RenderCameras()
{
    QUICK_SCOPE_CYCLE_COUNTER(STAT_Quorvel_RenderCameras);
}

void UExpCameraSpawner::ClearSpawnedCameras()
{
    QUICK_SCOPE_CYCLE_COUNTER(STAT_Quorvel_ClearCameras);
    for (AExpCamera* Camera : SpawnedCameras)
    {
        if (IsValid(Camera))
        {
            Camera->Destroy();
        }
    }
    SpawnedCameras.Empty();
}
