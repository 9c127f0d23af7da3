#include "Rendering/Projections/ExpVideoInputSpawner.h"

#include "Quorvel.h"
#include "Stats/Stats.h"
#include "Rendering/Projections/ExpVideoInput.h"

void UExpVideoInputSpawner::SynchronizeSpawnedVideoInputs()
{
    QUICK_SCOPE_CYCLE_COUNTER(STAT_Quorvel_SynchronizeVideoInputs);
}

void UExpVideoInputSpawner::ClearSpawnedVideoInputs()
{
    QUICK_SCOPE_CYCLE_COUNTER(STAT_Quorvel_ClearVideoInputs);
    for (AExpVideoInput* VideoInput : SpawnedVideoInputs)
    {
        if (IsValid(VideoInput))
        {
            VideoInput->Destroy();
        }
    }
    SpawnedVideoInputs.Empty();
}
