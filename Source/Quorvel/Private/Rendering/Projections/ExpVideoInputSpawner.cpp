#include "Rendering/Projections/ExpVideoInputSpawner.h"

#include "Quorvel.h"
#include "Rendering/Projections/ExpVideoInput.h"

void UExpVideoInputSpawner::SynchronizeSpawnedVideoInputs()
{
    UE_LOG(LogQuorvelSDK, VeryVerbose, TEXT("%s: synchronizing video inputs"), *GetName());
}

void UExpVideoInputSpawner::ClearSpawnedVideoInputs()
{
    UE_LOG(LogQuorvelSDK, VeryVerbose, TEXT("%s: clearing video inputs"), *GetName());
    for (AExpVideoInput* VideoInput : SpawnedVideoInputs)
    {
        if (IsValid(VideoInput))
        {
            VideoInput->Destroy();
        }
    }
    SpawnedVideoInputs.Empty();
}
