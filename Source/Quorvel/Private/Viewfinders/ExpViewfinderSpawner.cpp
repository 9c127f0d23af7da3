#include "Viewfinders/ExpViewfinderSpawner.h"

#include "Quorvel.h"
#include "Viewfinders/ExpViewfinder.h"

void UExpViewfinderSpawner::SynchronizeSpawnedViewfinders()
{
    UE_LOG(LogQuorvelSDK, VeryVerbose, TEXT("%s: synchronizing viewfinders"), *GetName());
}

void UExpViewfinderSpawner::ClearSpawnedViewfinders()
{
    UE_LOG(LogQuorvelSDK, VeryVerbose, TEXT("%s: clearing viewfinders"), *GetName());
    for (AExpViewfinder* Viewfinder : SpawnedViewfinders)
    {
        if (IsValid(Viewfinder))
        {
            Viewfinder->Destroy();
        }
    }
    SpawnedViewfinders.Empty();
}
