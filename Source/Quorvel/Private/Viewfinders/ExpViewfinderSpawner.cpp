/*
 * Keeps the spawner's viewfinder actors in step with the service's viewfinder list through the
 * shared spawned-actor helper, and reports how many of them show a picture.
 */
#include "Viewfinders/ExpViewfinderSpawner.h"

#include "Data/PluginProjectSettings.h"
#include "Data/SdkData.h"
#include "Rendering/SpawnedActors.h"
#include "QuorvelStats.h"
#include "Viewfinders/ExpViewfinder.h"

void UExpViewfinderSpawner::SynchronizeSpawnedViewfinders()
{
    QUICK_SCOPE_CYCLE_COUNTER(STAT_Quorvel_SynchronizeViewfinders);
    SCOPE_CYCLE_COUNTER(STAT_QuorvelSynchronizeViewfinders);
    SpawnedActors::Synchronize(this, viewfinders, SdkData::Viewfinders,
                               UPluginProjectSettings::StaticClass()->GetDefaultObject<UPluginProjectSettings>()->ViewfinderClass);
    // Showing: its picture has come from the service.
    int32 Showing = 0;
    for (const auto* Actor : viewfinders)
    {
        // An actor counts only when it is live, has a receiver, and that receiver already holds a
        // texture. An actor whose image has not yet arrived adds 0.
        Showing += SpawnedActors::IsLive(Actor) && Actor->GetReceiver() && Actor->GetReceiver()->Texture ? 1 : 0;
    }
    SET_DWORD_STAT(STAT_QuorvelViewfinders, Showing);
}

void UExpViewfinderSpawner::ClearSpawnedViewfinders()
{
    QUICK_SCOPE_CYCLE_COUNTER(STAT_Quorvel_ClearViewfinders);
    SpawnedActors::Clear(viewfinders);
}
