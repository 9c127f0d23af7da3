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

quorvel::data::ObjectType::type UCustomTrackedObjectComponent::UnrealObjectTypeToThrift(const EObjectType& Type)
{
    switch (Type)
    {
    case EObjectType::Hmd:
        return quorvel::data::ObjectType::HMD;
    case EObjectType::Controller:
        return quorvel::data::ObjectType::CONTROLLER;
    case EObjectType::Tracker:
        return quorvel::data::ObjectType::TRACKER;
    case EObjectType::BaseStation:
        return quorvel::data::ObjectType::BASE_STATION;
    case EObjectType::Virtual:
        return quorvel::data::ObjectType::VIRTUAL;
    default:
        return quorvel::data::ObjectType::UNKNOWN;
    }
}

quorvel::data::AssignedRole::type UCustomTrackedObjectComponent::UnrealAssignedRoleToThrift(const EAssignedRole& Role)
{
    switch (Role)
    {
    case EAssignedRole::Head:
        return quorvel::data::AssignedRole::HEAD;
    case EAssignedRole::LeftHand:
        return quorvel::data::AssignedRole::LEFT_HAND;
    case EAssignedRole::RightHand:
        return quorvel::data::AssignedRole::RIGHT_HAND;
    default:
        return quorvel::data::AssignedRole::UNKNOWN;
    }
}
