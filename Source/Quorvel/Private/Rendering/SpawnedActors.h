#pragma once

#include "Components/SceneComponent.h"
#include "CoreMinimal.h"
#include "Kismet/GameplayStatics.h"

#include <string>
#include <vector>

// The rule every spawner of the plugin follows to keep one actor per record of a service list,
// matched by identifier: actors whose record is gone are destroyed (last first, the others keep
// their order), then each record without an actor gets one of the class the settings name (the
// base class when the setting is empty or does not load), spawned deferred so that its identifier
// is set before its begin-play, attached to the spawner. Only live actors count: one that game
// code destroyed is replaced.
namespace SpawnedActors
{
template <typename TActor>
UClass* ClassFor(const FSoftClassPath& Path)
{
    if (Path.IsValid())
    {
        if (UClass* Loaded = StaticLoadClass(TActor::StaticClass(), nullptr, *Path.ToString()))
        {
            return Loaded;
        }
    }
    return TActor::StaticClass();
}

// An actor game code destroyed stays pending kill until the collector clears the reference (up to
// a minute later): it is as gone as a cleared entry, and its record gets a fresh actor.
template <typename TActor>
bool IsLive(const TActor* Actor)
{
    return IsValid(Actor) && !Actor->IsActorBeingDestroyed();
}

template <typename TActor, typename TRecord>
void Synchronize(USceneComponent* Spawner, TArray<TActor*>& Spawned, const std::vector<TRecord>& Records, const FSoftClassPath& ClassPath)
{
    const auto IsListed = [&Records](const std::string& Identifier) {
        for (const TRecord& Record : Records)
        {
            if (Record.identifier == Identifier)
            {
                return true;
            }
        }
        return false;
    };
    for (int32 Index = Spawned.Num() - 1; Index >= 0; --Index)
    {
        TActor* Actor = Spawned[Index];
        // An entry the engine cleared, or whose actor was destroyed elsewhere, matches no record.
        if (IsLive(Actor) && IsListed(Actor->identifier))
        {
            continue;
        }
        if (IsLive(Actor))
        {
            Actor->Destroy();
        }
        Spawned.RemoveAt(Index);
    }
    for (const TRecord& Record : Records)
    {
        bool bHasActor = false;
        for (const TActor* Actor : Spawned)
        {
            bHasActor = bHasActor || (Actor && Actor->identifier == Record.identifier);
        }
        if (bHasActor)
        {
            continue;
        }
        TActor* Actor = Cast<TActor>(UGameplayStatics::BeginDeferredActorSpawnFromClass(Spawner, ClassFor<TActor>(ClassPath), FTransform::Identity));
        if (!Actor)
        {
            continue;
        }
        Actor->identifier = Record.identifier;
        Actor->GetRootComponent()->AttachToComponent(Spawner, FAttachmentTransformRules::KeepRelativeTransform);
        UGameplayStatics::FinishSpawningActor(Actor, FTransform::Identity);
        Spawned.Add(Actor);
    }
}

template <typename TActor>
void Clear(TArray<TActor*>& Spawned)
{
    for (TActor* Actor : Spawned)
    {
        if (IsLive(Actor))
        {
            Actor->Destroy();
        }
    }
    Spawned.Empty();
}
} // namespace SpawnedActors
