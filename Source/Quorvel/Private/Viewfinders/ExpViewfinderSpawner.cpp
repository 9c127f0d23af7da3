#include "Viewfinders/ExpViewfinderSpawner.h"

#include "Quorvel.h"
#include "Stats/Stats.h"
#include "Viewfinders/ExpViewfinder.h"

void UExpViewfinderSpawner::SynchronizeSpawnedViewfinders()
{
    QUICK_SCOPE_CYCLE_COUNTER(STAT_Quorvel_SynchronizeViewfinders);
}

void UExpViewfinderSpawner::ClearSpawnedViewfinders()
{
    QUICK_SCOPE_CYCLE_COUNTER(STAT_Quorvel_ClearViewfinders);
    for (AExpViewfinder* Viewfinder : SpawnedViewfinders)
    {
        if (IsValid(Viewfinder))
        {
            Viewfinder->Destroy();
        }
    }
    SpawnedViewfinders.Empty();
}
