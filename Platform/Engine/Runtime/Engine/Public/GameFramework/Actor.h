/*
 * Declares the actor, whose life the owning world drives through the public world-side calls:
 * PostSpawnInitialize, FinishSpawning, DispatchBeginPlay and RouteEndPlay. Subclasses hook in by
 * overriding the virtual callbacks. Its state is a three-stage begin-play marker, initialised and
 * being-destroyed flags, an owner pointer and the list of owned components. The component lookups
 * filter that list with Cast, in the order it holds them. Ticking is controlled through
 * PrimaryActorTick, which the tick-enable calls forward to.
 */
#pragma once

#include "Components/SceneComponent.h"

#include "Actor.generated.h"

// An object placed in a world. Spawned by the world, begins play with it, ticks in its tick
// group, ends play when destroyed or when the world ends.
UCLASS()
class AActor : public UObject
{
    GENERATED_BODY()

public:
    AActor();

    // This is the actor's own tick function. SetActorTickEnabled and IsActorTickEnabled act on it
    // alone.
    FActorTickFunction PrimaryActorTick;

    UPROPERTY()
    USceneComponent* RootComponent = nullptr;
    UPROPERTY(EditAnywhere, Category = "Rendering")
    bool bHidden = false;

    virtual void BeginPlay();
    virtual void EndPlay(const EEndPlayReason::Type EndPlayReason);
    // Tick, PostActorCreated, OnConstruction, PostInitializeComponents and Destroyed have empty
    // bodies here, so an override loses nothing by not calling the base.
    virtual void Tick(float DeltaSeconds) {}
    virtual void PostActorCreated() {}
    virtual void OnConstruction(const FTransform& Transform) {}
    virtual void PostInitializeComponents() {}
    virtual void Destroyed() {}

    UWorld* GetWorld() const override;
    ENetMode GetNetMode() const;
    AActor* GetOwner() const { return Owner; }
    void SetOwner(AActor* NewOwner) { Owner = NewOwner; }

    bool Destroy(bool bNetForce = false, bool bShouldModifyLevel = true);
    // Nothing collides in the stand-in; the flag is kept for what reads it.
    void SetActorEnableCollision(bool bNewActorEnableCollision) { bActorEnableCollision = bNewActorEnableCollision; }
    bool GetActorEnableCollision() const { return bActorEnableCollision; }
    bool IsActorBeingDestroyed() const { return bActorIsBeingDestroyed; }
    // Each of these two is true in one begin-play stage only, so at most one holds at a time, and
    // both are false before begin play.
    bool HasActorBegunPlay() const { return BeginPlayState == EBeginPlayState::HasBegunPlay; }
    bool IsActorBeginningPlay() const { return BeginPlayState == EBeginPlayState::BeginningPlay; }
    bool IsActorInitialized() const { return bActorInitialized; }

    USceneComponent* GetRootComponent() const { return RootComponent; }
    bool SetRootComponent(USceneComponent* NewRootComponent);
    FTransform GetActorTransform() const;
    FVector GetActorLocation() const;
    FRotator GetActorRotation() const;
    FQuat GetActorQuat() const;
    bool SetActorTransform(const FTransform& NewTransform, bool bSweep = false, FHitResult* OutSweepHitResult = nullptr,
                           ETeleportType Teleport = ETeleportType::None);
    bool SetActorLocation(const FVector& NewLocation, bool bSweep = false, FHitResult* OutSweepHitResult = nullptr,
                          ETeleportType Teleport = ETeleportType::None);
    bool SetActorRotation(const FRotator& NewRotation, ETeleportType Teleport = ETeleportType::None);
    void AttachToComponent(USceneComponent* Parent, const FAttachmentTransformRules& AttachmentRules,
                           FName SocketName = NAME_None);
    void AttachToActor(AActor* ParentActor, const FAttachmentTransformRules& AttachmentRules, FName SocketName = NAME_None);
    void DetachFromActor(const FDetachmentTransformRules& DetachmentRules);

    void SetActorHiddenInGame(bool bNewHidden) { bHidden = bNewHidden; }
    bool IsHidden() const { return bHidden; }
    void SetActorTickEnabled(bool bEnabled) { PrimaryActorTick.SetTickFunctionEnable(bEnabled); }
    bool IsActorTickEnabled() const { return PrimaryActorTick.IsTickFunctionEnabled(); }

    const TArray<UActorComponent*>& GetComponents() const { return OwnedComponents; }
    // Out is emptied first, so the call replaces its contents rather than appending. Each entry of
    // OwnedComponents that Cast<T> accepts (a T or a subclass) is added in list order.
    template <typename T>
    void GetComponents(TArray<T*>& Out) const
    {
        Out.Empty();
        for (UActorComponent* Component : OwnedComponents)
        {
            if (T* Typed = Cast<T>(Component))
            {
                Out.Add(Typed);
            }
        }
    }
    // Returns the first entry, in OwnedComponents order, that Cast<T> accepts, or null when none
    // does or the list is empty. With several matches, the list order decides which one comes
    // back.
    template <typename T>
    T* FindComponentByClass() const
    {
        for (UActorComponent* Component : OwnedComponents)
        {
            if (T* Typed = Cast<T>(Component))
            {
                return Typed;
            }
        }
        return nullptr;
    }

    // The world's side of the actor's life; called by UWorld.
    void PostSpawnInitialize(const FTransform* SpawnTransform, AActor* InOwner, bool bDeferConstruction);
    void FinishSpawning(const FTransform& Transform, bool bIsDefaultTransform = false);
    void DispatchBeginPlay();
    void RouteEndPlay(const EEndPlayReason::Type EndPlayReason);
    void RegisterAllComponents();
    void AddOwnedComponent(UActorComponent* Component);
    void RemoveOwnedComponent(UActorComponent* Component);

private:
    // Three stages rather than a flag, so the span while begin play is under way can be told apart
    // from both before and after.
    enum class EBeginPlayState : uint8
    {
        NotBegun,
        BeginningPlay,
        HasBegunPlay,
    };
    AActor* Owner = nullptr;
    TArray<UActorComponent*> OwnedComponents;
    EBeginPlayState BeginPlayState = EBeginPlayState::NotBegun;
    bool bActorInitialized = false;
    bool bActorIsBeingDestroyed = false;
    bool bActorEnableCollision = true;
};
