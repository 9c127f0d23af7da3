/*
 * Declares the transform-carrying component and its attachment tree. Each component stores a
 * relative location, rotation and scale, one parent and a list of children, and caches its world
 * transform in ComponentToWorld. Setters take either world or relative values. Every world-space
 * getter reads only that cache, so it must be recomputed after relative changes before the getters
 * show them. Visibility rests on two flags, and both must allow it.
 */
#pragma once

#include "Components/ActorComponent.h"

#include "SceneComponent.generated.h"

// A component with a transform, attached in a tree. Its world transform is its relative
// transform followed by its parent's world transform.
UCLASS()
class USceneComponent : public UActorComponent
{
    GENERATED_BODY()

public:
    USceneComponent();

    // Offsets in the parent's frame, or in the world when there is no parent. Writing these fields
    // directly does not by itself change ComponentToWorld, which the world getters read.
    UPROPERTY(EditAnywhere, Category = "Transform")
    FVector RelativeLocation;
    UPROPERTY(EditAnywhere, Category = "Transform")
    FRotator RelativeRotation;
    UPROPERTY(EditAnywhere, Category = "Transform")
    FVector RelativeScale3D;
    UPROPERTY(EditAnywhere, Category = "Rendering")
    bool bVisible = true;
    UPROPERTY(EditAnywhere, Category = "Rendering")
    bool bHiddenInGame = false;

    bool AttachToComponent(USceneComponent* Parent, const FAttachmentTransformRules& AttachmentRules,
                           FName SocketName = NAME_None);
    DEPRECATED(4.12, "AttachTo is replaced by AttachToComponent, or SetupAttachment in a constructor.")
    bool AttachTo(USceneComponent* InParent, FName InSocketName = NAME_None,
                  EAttachLocation::Type AttachType = EAttachLocation::KeepRelativeOffset, bool bWeldSimulatedBodies = false);
    void DetachFromComponent(const FDetachmentTransformRules& DetachmentRules);
    // In a constructor: the parent this component will hang under, keeping its relative transform.
    void SetupAttachment(USceneComponent* InParent, FName InSocketName = NAME_None)
    {
        // Attaches at once with KeepRelativeTransform, so the relative fields become the offset
        // under InParent. The bool AttachToComponent returns is dropped.
        AttachToComponent(InParent, FAttachmentTransformRules::KeepRelativeTransform, InSocketName);
    }
    // Null when the component hangs under nothing, which is the default.
    USceneComponent* GetAttachParent() const { return AttachParent; }
    // A const reference to the live array, so later attach or detach calls change what a caller
    // holding it sees.
    const TArray<USceneComponent*>& GetAttachChildren() const { return AttachChildren; }
    bool IsAttachedTo(const USceneComponent* Component) const;

    // By default there is no sweep, no hit result is written and no teleport type is given.
    void SetWorldTransform(const FTransform& NewTransform, bool bSweep = false, FHitResult* OutSweepHitResult = nullptr,
                           ETeleportType Teleport = ETeleportType::None);
    void SetWorldLocation(const FVector& NewLocation, bool bSweep = false, FHitResult* OutSweepHitResult = nullptr,
                          ETeleportType Teleport = ETeleportType::None);
    void SetWorldRotation(const FQuat& NewRotation, bool bSweep = false, FHitResult* OutSweepHitResult = nullptr,
                          ETeleportType Teleport = ETeleportType::None);
    void SetWorldRotation(const FRotator& NewRotation, bool bSweep = false, FHitResult* OutSweepHitResult = nullptr,
                          ETeleportType Teleport = ETeleportType::None);
    void SetWorldLocationAndRotation(const FVector& NewLocation, const FQuat& NewRotation, bool bSweep = false,
                                     FHitResult* OutSweepHitResult = nullptr, ETeleportType Teleport = ETeleportType::None);
    void SetWorldScale3D(const FVector& NewScale);
    void SetRelativeTransform(const FTransform& NewTransform, bool bSweep = false, FHitResult* OutSweepHitResult = nullptr,
                              ETeleportType Teleport = ETeleportType::None);
    void SetRelativeLocation(const FVector& NewLocation, bool bSweep = false, FHitResult* OutSweepHitResult = nullptr,
                             ETeleportType Teleport = ETeleportType::None);
    void SetRelativeRotation(const FRotator& NewRotation, bool bSweep = false, FHitResult* OutSweepHitResult = nullptr,
                             ETeleportType Teleport = ETeleportType::None);
    void SetRelativeRotation(const FQuat& NewRotation, bool bSweep = false, FHitResult* OutSweepHitResult = nullptr,
                             ETeleportType Teleport = ETeleportType::None);
    void SetRelativeLocationAndRotation(const FVector& NewLocation, const FQuat& NewRotation, bool bSweep = false,
                                        FHitResult* OutSweepHitResult = nullptr, ETeleportType Teleport = ETeleportType::None);
    void SetRelativeScale3D(const FVector& NewScale);

    // Returned by value, unlike GetComponentTransform.
    FTransform GetRelativeTransform() const;
    // A reference into this component that stays valid while it lives and follows later moves.
    // GetComponentToWorld below returns a copy instead.
    const FTransform& GetComponentTransform() const { return ComponentToWorld; }
    FTransform GetComponentToWorld() const { return ComponentToWorld; }
    FVector GetComponentLocation() const { return ComponentToWorld.GetLocation(); }
    FRotator GetComponentRotation() const { return ComponentToWorld.Rotator(); }
    FQuat GetComponentQuat() const { return ComponentToWorld.GetRotation(); }
    FVector GetComponentScale() const { return ComponentToWorld.GetScale3D(); }
    // Uses only the rotation of ComponentToWorld, so the component's scale never affects these
    // direction vectors.
    FVector GetForwardVector() const { return ComponentToWorld.GetRotation().GetForwardVector(); }
    FVector GetRightVector() const { return ComponentToWorld.GetRotation().GetRightVector(); }
    FVector GetUpVector() const { return ComponentToWorld.GetRotation().GetUpVector(); }
    void UpdateComponentToWorld();

    void SetVisibility(bool bNewVisibility, bool bPropagateToChildren = false);
    void SetHiddenInGame(bool bNewHidden, bool bPropagateToChildren = false);
    // Both flags count: a component with bVisible set but bHiddenInGame also set reads as not
    // visible.
    bool IsVisible() const { return bVisible && !bHiddenInGame; }

    void DestroyComponent(bool bPromoteChildren = false) override;
    void OnComponentDestroyed(bool bDestroyingHierarchy) override;

private:
    FQuat RelativeQuat() const;

    USceneComponent* AttachParent = nullptr;
    TArray<USceneComponent*> AttachChildren;
    // The cached result of composing the relative transform with the parent's world transform. It
    // is the only thing the world-space getters read.
    FTransform ComponentToWorld;
    // The quaternion last set, kept while the rotator still names it, so that setting a transform
    // and reading it back does not lose precision through the rotator.
    FQuat CachedQuat;
    // The rotator CachedQuat was taken from, so the two can be compared against the current
    // RelativeRotation.
    FRotator CachedRotator;
};
