/*
 * Keeps a static list of the components that are between BeginPlay and EndPlay, and reports each
 * one's pose relative to the root component of an optional Origin actor. Without Origin, or
 * without its root, the world pose is returned unchanged.
 */
#include "CustomTrackedObjectComponent.h"

#include <cmath>

TArray<UCustomTrackedObjectComponent*> UCustomTrackedObjectComponent::Active;

void UCustomTrackedObjectComponent::BeginPlay()
{
    Super::BeginPlay();
    Active.Add(this);
}

void UCustomTrackedObjectComponent::EndPlay(const EEndPlayReason::Type EndPlayReason)
{
    Super::EndPlay(EndPlayReason);
    Active.Remove(this);
}

FVector UCustomTrackedObjectComponent::GetSharedPosition() const
{
    const FVector World = GetComponentLocation();
    if (!Origin)
    {
        return World;
    }
    const USceneComponent* Root = Origin->GetRootComponent();
    if (!Root)
    {
        return World;
    }
    const FTransform Reference = Root->GetComponentTransform();
    // Undoes the root's transform in reverse order: translation, then rotation, then scale.
    // Example: a root at (100,0,0), unrotated, with scale 2, and a component at (300,0,0) give
    // (200,0,0) and then (100,0,0).
    const FVector Unrotated = Reference.GetRotation().Inverse().RotateVector(World - Reference.GetLocation());
    const FVector Scale = Reference.GetScale3D();
    // An axis scaled to nothing reports 0 rather than a division by it.
    const auto Unscale = [](float Value, float Factor) { return std::fabs(Factor) <= 1e-8f ? 0.0f : Value / Factor; };
    return FVector(Unscale(Unrotated.X, Scale.X), Unscale(Unrotated.Y, Scale.Y), Unscale(Unrotated.Z, Scale.Z));
}

FQuat UCustomTrackedObjectComponent::GetSharedRotation() const
{
    const FQuat World = GetComponentQuat();
    if (!Origin)
    {
        return World;
    }
    const USceneComponent* Root = Origin->GetRootComponent();
    const FQuat Reference = Root ? Root->GetComponentTransform().GetRotation() : FQuat::Identity;
    return Reference.Inverse() * World;
}
