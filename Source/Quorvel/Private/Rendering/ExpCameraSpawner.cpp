#include "Rendering/ExpCameraSpawner.h"

#include "Data/PluginProjectSettings.h"
#include "Data/SdkData.h"
#include "Kismet/GameplayStatics.h"
#include "Quorvel.h"
#include "Stats/Stats.h"

namespace
{
bool IsListed(const std::string& Identifier)
{
    for (const quorvel::data::VirtualCamera& Record : SdkData::VirtualCameras)
    {
        if (Record.identifier == Identifier)
        {
            return true;
        }
    }
    return false;
}

UClass* CameraClass()
{
    const FSoftClassPath& Path = UPluginProjectSettings::StaticClass()->GetDefaultObject<UPluginProjectSettings>()->CameraClass;
    if (Path.IsValid())
    {
        if (UClass* Loaded = StaticLoadClass(AExpCamera::StaticClass(), nullptr, *Path.ToString()))
        {
            return Loaded;
        }
    }
    return AExpCamera::StaticClass();
}
} // namespace

void UExpCameraSpawner::SynchronizeSpawnedCameras()
{
    QUICK_SCOPE_CYCLE_COUNTER(STAT_Quorvel_SynchronizeCameras);
    for (int32 Index = cameras.Num() - 1; Index >= 0; --Index)
    {
        AExpCamera* Camera = cameras[Index];
        // An entry the engine cleared (its actor destroyed elsewhere) matches no record.
        if (Camera && IsListed(Camera->identifier))
        {
            continue;
        }
        if (Camera && Camera->IsValidLowLevel())
        {
            Camera->Destroy();
        }
        cameras.RemoveAt(Index);
    }
    for (const quorvel::data::VirtualCamera& Record : SdkData::VirtualCameras)
    {
        bool bHasActor = false;
        for (const AExpCamera* Camera : cameras)
        {
            bHasActor = bHasActor || (Camera && Camera->identifier == Record.identifier);
        }
        if (bHasActor)
        {
            continue;
        }
        AExpCamera* Camera = Cast<AExpCamera>(UGameplayStatics::BeginDeferredActorSpawnFromClass(this, CameraClass(), FTransform::Identity));
        if (!Camera)
        {
            continue;
        }
        Camera->identifier = Record.identifier;
        Camera->GetRootComponent()->AttachToComponent(this, FAttachmentTransformRules::KeepRelativeTransform);
        UGameplayStatics::FinishSpawningActor(Camera, FTransform::Identity);
        cameras.Add(Camera);
    }
}

void UExpCameraSpawner::RenderCameras()
{
    QUICK_SCOPE_CYCLE_COUNTER(STAT_Quorvel_RenderCameras);
    for (AExpCamera* Camera : cameras)
    {
        if (Camera)
        {
            Camera->CaptureIfNeeded();
        }
    }
}

void UExpCameraSpawner::ClearSpawnedCameras()
{
    QUICK_SCOPE_CYCLE_COUNTER(STAT_Quorvel_ClearCameras);
    for (AExpCamera* Camera : cameras)
    {
        if (Camera && Camera->IsValidLowLevel())
        {
            Camera->Destroy();
        }
    }
    cameras.Empty();
}
