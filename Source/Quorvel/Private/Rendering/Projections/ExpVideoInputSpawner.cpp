/*
 * Keeps the spawner's video input actors in step with the service's records, by the shared spawn
 * rule and the class the project settings name, and reports how many show a picture.
 */
#include "Rendering/Projections/ExpVideoInputSpawner.h"

#include "Data/PluginProjectSettings.h"
#include "Data/SdkData.h"
#include "Rendering/Projections/ExpVideoInput.h"
#include "Rendering/SpawnedActors.h"
#include "QuorvelStats.h"

void UExpVideoInputSpawner::SynchronizeSpawnedVideoInputs()
{
    QUICK_SCOPE_CYCLE_COUNTER(STAT_Quorvel_SynchronizeVideoInputs);
    SCOPE_CYCLE_COUNTER(STAT_QuorvelSynchronizeVideoInputs);
    SpawnedActors::Synchronize(this, videoInputs, SdkData::VideoInputs,
                               UPluginProjectSettings::StaticClass()->GetDefaultObject<UPluginProjectSettings>()->VideoInputClass);
    // Showing: its picture has come from the service.
    int32 Showing = 0;
    for (const auto* Actor : videoInputs)
    {
        // Counts only live actors whose colour texture exists, so a freshly spawned one stays out
        // of the figure until its first picture arrives.
        Showing += SpawnedActors::IsLive(Actor) && Actor->ColorTexture() ? 1 : 0;
    }
    SET_DWORD_STAT(STAT_QuorvelVideoInputs, Showing);
}

void UExpVideoInputSpawner::ClearSpawnedVideoInputs()
{
    QUICK_SCOPE_CYCLE_COUNTER(STAT_Quorvel_ClearVideoInputs);
    // Only live actors are destroyed; cleared entries are just dropped.
    SpawnedActors::Clear(videoInputs);
}
