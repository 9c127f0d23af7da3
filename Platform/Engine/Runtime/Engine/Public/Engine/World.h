/*
 * Declares the world that holds a level's actors. Every SpawnActor form ends in the untyped
 * overload with a filled FActorSpawnParameters. The world keeps its actors and its registered tick
 * functions in two arrays, beside its net mode and clock values.
 */
#pragma once

#include "GameFramework/Actor.h"

#include "World.generated.h"

namespace EWorldType
{
enum Type
{
    None,
    Game,
    Editor,
    PIE,
};
}

// These are the options every SpawnActor form passes through. With bDeferConstruction true,
// construction waits until the actor's FinishSpawning runs, which is what SpawnActorDeferred asks
// for.
struct FActorSpawnParameters
{
    FName Name;
    AActor* Owner = nullptr;
    bool bDeferConstruction = false;
    ESpawnActorCollisionHandlingMethod SpawnCollisionHandlingOverride = ESpawnActorCollisionHandlingMethod::Undefined;
};

// Holds the actors of one level and runs their frames.
UCLASS()
class UWorld : public UObject
{
    GENERATED_BODY()

public:
    static UWorld* CreateWorld(EWorldType::Type InWorldType, FName WorldName = NAME_None);

    UWorld* GetWorld() const override { return const_cast<UWorld*>(this); }
    EWorldType::Type WorldType = EWorldType::Game;

    AActor* SpawnActor(UClass* Class, const FTransform* Transform, const FActorSpawnParameters& SpawnParameters = FActorSpawnParameters());
    // Cast<T> gives null for a spawned actor that is not a T, or for a failed spawn. The default
    // transform is the identity.
    template <typename T>
    T* SpawnActor(UClass* Class = T::StaticClass(), const FTransform& Transform = FTransform(),
                  const FActorSpawnParameters& SpawnParameters = FActorSpawnParameters())
    {
        return Cast<T>(SpawnActor(Class, &Transform, SpawnParameters));
    }
    // This always defers construction, so the returned actor is not constructed until the caller
    // finishes its spawn.
    template <typename T>
    T* SpawnActorDeferred(UClass* Class, const FTransform& Transform, AActor* Owner = nullptr, void* Instigator = nullptr,
                          ESpawnActorCollisionHandlingMethod CollisionHandling = ESpawnActorCollisionHandlingMethod::Undefined)
    {
        FActorSpawnParameters Parameters;
        Parameters.Owner = Owner;
        Parameters.bDeferConstruction = true;
        Parameters.SpawnCollisionHandlingOverride = CollisionHandling;
        return Cast<T>(SpawnActor(Class, &Transform, Parameters));
    }
    bool DestroyActor(AActor* Actor);
    const TArray<AActor*>& GetActors() const { return Actors; }

    // Begins play for every actor spawned so far; later spawns begin play when they finish spawning.
    void BeginPlay();
    bool HasBegunPlay() const { return bBegunPlay; }
    // Ends play for every actor and destroys them.
    void EndPlay(EEndPlayReason::Type Reason);
    void Tick(ELevelTick TickType, float DeltaSeconds);

    ENetMode GetNetMode() const { return InternalGetNetMode(); }
    bool IsNetMode(ENetMode Mode) const { return InternalGetNetMode() == Mode; }
    void SetNetMode(ENetMode InNetMode) { NetMode = InNetMode; }
    float GetTimeSeconds() const { return TimeSeconds; }
    float GetDeltaSeconds() const { return DeltaTimeSeconds; }
    uint64 GetFrameNumber() const { return FrameNumber; }

    void AddTickFunction(FTickFunction* Function);
    void RemoveTickFunction(FTickFunction* Function);

private:
    ENetMode InternalGetNetMode() const { return NetMode; }

    // GetActors returns a reference to this array, not a copy, so a loop over it sees any spawn or
    // destroy made during the loop.
    TArray<AActor*> Actors;
    // AddTickFunction and RemoveTickFunction add and remove raw pointers here, so a function has
    // to be removed before it is freed.
    TArray<FTickFunction*> TickFunctions;
    ENetMode NetMode = NM_Standalone;
    bool bBegunPlay = false;
    float TimeSeconds = 0.0f;
    float DeltaTimeSeconds = 0.0f;
    uint64 FrameNumber = 0;
};
