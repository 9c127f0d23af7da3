#include "Viewfinders/ExpViewfinderSpawner.h"

#include "Data/PluginProjectSettings.h"
#include "Data/SdkData.h"
#include "Rendering/SpawnedActors.h"
#include "Stats/Stats.h"
#include "Viewfinders/ExpViewfinder.h"

void UExpViewfinderSpawner::SynchronizeSpawnedViewfinders()
{
    QUICK_SCOPE_CYCLE_COUNTER(STAT_Quorvel_SynchronizeViewfinders);
    SpawnedActors::Synchronize(this, viewfinders, SdkData::Viewfinders,
                               UPluginProjectSettings::StaticClass()->GetDefaultObject<UPluginProjectSettings>()->ViewfinderClass);
}

void UExpViewfinderSpawner::ClearSpawnedViewfinders()
{
    QUICK_SCOPE_CYCLE_COUNTER(STAT_Quorvel_ClearViewfinders);
    SpawnedActors::Clear(viewfinders);
}
