/*
 * Declares the base component: registration with a world, the lifecycle hooks run around
 * registration, play and destruction, and one primary tick function. Registration, play and
 * destruction state live in private flags and a cached world pointer, so callers read them through
 * the Is and Has accessors.
 */
#pragma once

#include "Engine/EngineTypes.h"
#include "UObject/UnrealType.h"

#include "ActorComponent.generated.h"

class AActor;
class UWorld;

// A piece of an actor. Registered components exist in the world; components of an actor that
// has begun play begin play themselves, and tick when they ask to.
UCLASS(Abstract)
class UActorComponent : public UObject
{
    GENERATED_BODY()

public:
    UActorComponent();

    FActorComponentTickFunction PrimaryComponentTick;

    AActor* GetOwner() const;
    UWorld* GetWorld() const override;

    void RegisterComponent();
    void RegisterComponentWithWorld(UWorld* InWorld);
    void UnregisterComponent();
    virtual void DestroyComponent(bool bPromoteChildren = false);
    bool IsRegistered() const { return bRegistered; }
    bool HasBegunPlay() const { return bHasBegunPlay; }
    bool IsBeingDestroyed() const { return bIsBeingDestroyed; }

    virtual void OnRegister() {}
    virtual void OnUnregister() {}
    virtual void InitializeComponent() {}
    virtual void UninitializeComponent() {}
    virtual void BeginPlay();
    virtual void EndPlay(const EEndPlayReason::Type EndPlayReason);
    virtual void TickComponent(float DeltaTime, ELevelTick TickType, FActorComponentTickFunction* ThisTickFunction) {}
    virtual void OnComponentDestroyed(bool bDestroyingHierarchy) {}

    void SetComponentTickEnabled(bool bEnabled);
    // Reads only the tick function's own enabled flag. That flag starts true, so a component whose
    // tick function was never registered can still report tick as enabled.
    bool IsComponentTickEnabled() const { return PrimaryComponentTick.IsTickFunctionEnabled(); }

private:
    // Null by default.
    UWorld* WorldPrivate = nullptr;
    bool bRegistered = false;
    bool bHasBegunPlay = false;
    bool bIsBeingDestroyed = false;
};
