/*
 * Keeps one spawned camera actor per camera record and lets each capture once a game frame. The
 * clock reading is handed to NoteGameFrame before any camera captures, so lateness is judged
 * before this frame's captures run.
 */
#include "Rendering/ExpCameraSpawner.h"

#include "Data/PluginProjectSettings.h"
#include "Data/SdkData.h"
#include "Rendering/SpawnedActors.h"
#include "MiscUtil.h"
#include "Quorvel.h"
#include "QuorvelStats.h"

void UExpCameraSpawner::SynchronizeSpawnedCameras()
{
    QUICK_SCOPE_CYCLE_COUNTER(STAT_Quorvel_SynchronizeCameras);
    SCOPE_CYCLE_COUNTER(STAT_QuorvelSynchronizeCameras);
    // Pairing records with actors, spawning with the project's camera class and destroying the
    // leftovers is done by SpawnedActors::Synchronize over the cameras list.
    SpawnedActors::Synchronize(this, cameras, SdkData::VirtualCameras,
                               UPluginProjectSettings::StaticClass()->GetDefaultObject<UPluginProjectSettings>()->CameraClass);
}

void UExpCameraSpawner::RenderCameras()
{
    QUICK_SCOPE_CYCLE_COUNTER(STAT_Quorvel_RenderCameras);
    SCOPE_CYCLE_COUNTER(STAT_QuorvelCaptureCameras);
    AExpCamera::NoteGameFrame(MiscUtil::GetQuorvelTimestamp());
    int32 Live = 0;
    for (AExpCamera* Camera : cameras)
    {
        // Actors that are no longer live stay in the list but neither capture nor count toward the
        // stat.
        if (SpawnedActors::IsLive(Camera))
        {
            ++Live;
            Camera->CaptureIfNeeded();
        }
    }
    SET_DWORD_STAT(STAT_QuorvelCameras, Live);
}

void UExpCameraSpawner::ClearSpawnedCameras()
{
    QUICK_SCOPE_CYCLE_COUNTER(STAT_Quorvel_ClearCameras);
    SpawnedActors::Clear(cameras);
}
