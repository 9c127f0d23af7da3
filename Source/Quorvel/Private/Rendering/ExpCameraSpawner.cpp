#include "Rendering/ExpCameraSpawner.h"

#include "Quorvel.h"
#include "Rendering/ExpCamera.h"

void UExpCameraSpawner::SynchronizeSpawnedCameras()
{
    UE_LOG(LogQuorvelSDK, VeryVerbose, TEXT("%s: synchronizing cameras"), *GetName());
}

void UExpCameraSpawner::RenderCameras()
{
    UE_LOG(LogQuorvelSDK, VeryVerbose, TEXT("%s: rendering cameras"), *GetName());
}

void UExpCameraSpawner::ClearSpawnedCameras()
{
    UE_LOG(LogQuorvelSDK, VeryVerbose, TEXT("%s: clearing cameras"), *GetName());
    for (AExpCamera* Camera : SpawnedCameras)
    {
        if (IsValid(Camera))
        {
            Camera->Destroy();
        }
    }
    SpawnedCameras.Empty();
}
