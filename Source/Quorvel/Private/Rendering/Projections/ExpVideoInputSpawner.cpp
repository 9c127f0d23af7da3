#include "Rendering/Projections/ExpVideoInputSpawner.h"

#include "Data/PluginProjectSettings.h"
#include "Data/SdkData.h"
#include "Rendering/Projections/ExpVideoInput.h"
#include "Rendering/SpawnedActors.h"
#include "Stats/Stats.h"

void UExpVideoInputSpawner::SynchronizeSpawnedVideoInputs()
{
    QUICK_SCOPE_CYCLE_COUNTER(STAT_Quorvel_SynchronizeVideoInputs);
    SpawnedActors::Synchronize(this, videoInputs, SdkData::VideoInputs,
                               UPluginProjectSettings::StaticClass()->GetDefaultObject<UPluginProjectSettings>()->VideoInputClass);
}

void UExpVideoInputSpawner::ClearSpawnedVideoInputs()
{
    QUICK_SCOPE_CYCLE_COUNTER(STAT_Quorvel_ClearVideoInputs);
    SpawnedActors::Clear(videoInputs);
}
