/*
 * Implements actor components and scene components: how a component joins its owning actor and a
 * world, ticks, sits in a transform hierarchy and is torn down. A component adds itself to its
 * outer actor on construction and takes a world when registered. It gets BeginPlay at once if its
 * owner is already playing. BeginPlay hooks its tick function into the world, and EndPlay or
 * destruction unhooks it. Scene components keep a relative transform plus a cached
 * ComponentToWorld, and every relative change recomputes that cache for the component and,
 * recursively, all attached children. Attach and detach rules decide, for location, rotation and
 * scale separately, whether to keep the relative value, keep the world pose, or snap to the
 * parent.
 */
#include "Components/SceneComponent.h"
#include "Engine/World.h"
#include "GameFramework/Actor.h"

const FAttachmentTransformRules FAttachmentTransformRules::KeepRelativeTransform(EAttachmentRule::KeepRelative, false);
const FAttachmentTransformRules FAttachmentTransformRules::KeepWorldTransform(EAttachmentRule::KeepWorld, false);
// Location and rotation snap to the parent, while scale keeps its world value.
const FAttachmentTransformRules FAttachmentTransformRules::SnapToTargetNotIncludingScale(
    EAttachmentRule::SnapToTarget, EAttachmentRule::SnapToTarget, EAttachmentRule::KeepWorld, false);
const FAttachmentTransformRules FAttachmentTransformRules::SnapToTargetIncludingScale(EAttachmentRule::SnapToTarget, false);
const FDetachmentTransformRules FDetachmentTransformRules::KeepRelativeTransform(EDetachmentRule::KeepRelative, true);
const FDetachmentTransformRules FDetachmentTransformRules::KeepWorldTransform(EDetachmentRule::KeepWorld, true);

// A null class is not a component class.
bool ReflectionStandIn::IsComponentClass(const UClass* Class)
{
    return Class && Class->IsChildOf(UActorComponent::StaticClass());
}

// ---- Tick functions ----

FTickFunction::~FTickFunction()
{
    // Unregistering here means a world never keeps a pointer to a destroyed tick function.
    UnRegisterTickFunction();
}

void FTickFunction::RegisterTickFunction(UWorld* World)
{
    // Registering again with the same world is a no-op, and a null world is ignored.
    if (!World || RegisteredWorld == World)
    {
        return;
    }
    // Moving to another world first removes the function from the old one, so it is never listed
    // in two worlds.
    UnRegisterTickFunction();
    RegisteredWorld = World;
    // The enabled state is reset from bStartWithTickEnabled on every registration, so a disable
    // made earlier does not survive a re-registration.
    bEnabled = bStartWithTickEnabled;
    World->AddTickFunction(this);
}

void FTickFunction::UnRegisterTickFunction()
{
    if (RegisteredWorld)
    {
        RegisteredWorld->RemoveTickFunction(this);
        RegisteredWorld = nullptr;
    }
}

void FActorTickFunction::ExecuteTick(float DeltaTime, ELevelTick, ENamedThreads::Type, const FGraphEventRef&)
{
    // Actors that are pending kill or have not begun play are skipped even while their tick stays
    // registered.
    if (Target && !Target->IsPendingKill() && Target->HasActorBegunPlay())
    {
        Target->Tick(DeltaTime);
    }
}

void FActorComponentTickFunction::ExecuteTick(float DeltaTime, ELevelTick TickType, ENamedThreads::Type,
                                              const FGraphEventRef&)
{
    // A component only ticks between its BeginPlay and EndPlay, since bHasBegunPlay gates
    // HasBegunPlay.
    if (Target && !Target->IsPendingKill() && Target->HasBegunPlay())
    {
        Target->TickComponent(DeltaTime, TickType, this);
    }
}

// ---- UActorComponent ----

UActorComponent::UActorComponent()
{
    // The tick function must know its component before it can be registered in BeginPlay.
    PrimaryComponentTick.Target = this;
    if (AActor* Owner = GetTypedOuter<AActor>())
    {
        Owner->AddOwnedComponent(this);
    }
}

AActor* UActorComponent::GetOwner() const
{
    return GetTypedOuter<AActor>();
}

UWorld* UActorComponent::GetWorld() const
{
    // WorldPrivate is set only while registered; otherwise the world comes from the outer chain.
    if (WorldPrivate)
    {
        return WorldPrivate;
    }
    return UObject::GetWorld();
}

void UActorComponent::RegisterComponent()
{
    AActor* Owner = GetOwner();
    // With no owner, a null world is passed and registration does nothing.
    RegisterComponentWithWorld(Owner ? Owner->GetWorld() : nullptr);
}

void UActorComponent::RegisterComponentWithWorld(UWorld* InWorld)
{
    // Registering twice, with no world, or after destruction has begun is ignored.
    if (bRegistered || !InWorld || IsPendingKill())
    {
        return;
    }
    WorldPrivate = InWorld;
    bRegistered = true;
    OnRegister();
    AActor* Owner = GetOwner();
    // A component registered after its owner started play, or while the owner is inside its own
    // BeginPlay, is initialized and started here. The bHasBegunPlay check keeps BeginPlay from
    // running twice.
    if (Owner && (Owner->HasActorBegunPlay() || Owner->IsActorBeginningPlay()) && !bHasBegunPlay)
    {
        InitializeComponent();
        BeginPlay();
    }
}

void UActorComponent::UnregisterComponent()
{
    if (!bRegistered)
    {
        return;
    }
    // The tick leaves the world before OnUnregister runs and before WorldPrivate is cleared.
    PrimaryComponentTick.UnRegisterTickFunction();
    OnUnregister();
    bRegistered = false;
    WorldPrivate = nullptr;
}

void UActorComponent::BeginPlay()
{
    if (PrimaryComponentTick.bCanEverTick)
    {
        // Only components that can ever tick register, and they use the world stored at
        // registration.
        PrimaryComponentTick.RegisterTickFunction(GetWorld());
    }
    bHasBegunPlay = true;
}

void UActorComponent::EndPlay(const EEndPlayReason::Type)
{
    PrimaryComponentTick.UnRegisterTickFunction();
    bHasBegunPlay = false;
}

void UActorComponent::SetComponentTickEnabled(bool bEnabled)
{
    PrimaryComponentTick.SetTickFunctionEnable(bEnabled);
}

void UActorComponent::DestroyComponent(bool)
{
    // Guards re-entry, since destroying children or the owner can call back into this component.
    if (bIsBeingDestroyed)
    {
        return;
    }
    bIsBeingDestroyed = true;
    // Steps run in a fixed order: EndPlay unhooks ticking, OnComponentDestroyed detaches,
    // unregistering clears the world, the owner forgets the component, and only then is it marked
    // pending kill.
    if (bHasBegunPlay)
    {
        EndPlay(EEndPlayReason::Destroyed);
    }
    OnComponentDestroyed(false);
    UnregisterComponent();
    if (AActor* Owner = GetOwner())
    {
        Owner->RemoveOwnedComponent(this);
    }
    MarkPendingKill();
}

// ---- USceneComponent ----

USceneComponent::USceneComponent() : RelativeScale3D(1.0f, 1.0f, 1.0f) {}

FQuat USceneComponent::RelativeQuat() const
{
    // Returns the exact quaternion last given to SetRelativeLocationAndRotation while
    // RelativeRotation still equals the rotator made from it. After a rotator-only change the two
    // differ and the rotator is converted again.
    return RelativeRotation == CachedRotator ? CachedQuat : RelativeRotation.Quaternion();
}

FTransform USceneComponent::GetRelativeTransform() const
{
    return FTransform(RelativeQuat(), RelativeLocation, RelativeScale3D);
}

void USceneComponent::UpdateComponentToWorld()
{
    const FTransform Relative = GetRelativeTransform();
    // The relative transform is composed with the parent's world transform. This reads the
    // parent's cached value, so a parent must be updated before its children, which the recursion
    // below guarantees.
    ComponentToWorld = AttachParent ? Relative * AttachParent->ComponentToWorld : Relative;
    for (USceneComponent* Child : AttachChildren)
    {
        Child->UpdateComponentToWorld();
    }
}

bool USceneComponent::IsAttachedTo(const USceneComponent* Component) const
{
    // Walks every ancestor, so an attachment that would create a loop can be rejected.
    for (const USceneComponent* Parent = AttachParent; Parent; Parent = Parent->AttachParent)
    {
        if (Parent == Component)
        {
            return true;
        }
    }
    return false;
}

bool USceneComponent::AttachToComponent(USceneComponent* Parent, const FAttachmentTransformRules& Rules, FName)
{
    // Rejects null, self and any parent that is already below this component, which would form a
    // cycle.
    if (!Parent || Parent == this || Parent->IsAttachedTo(this))
    {
        return false;
    }
    // The world pose is captured before detaching so the KeepWorld rules below can rebuild it
    // under the new parent.
    const FTransform World = ComponentToWorld;
    if (AttachParent)
    {
        DetachFromComponent(FDetachmentTransformRules::KeepRelativeTransform);
    }
    AttachParent = Parent;
    Parent->AttachChildren.Add(this);
    // KeptWorld is the relative transform that leaves the world pose unchanged. Example: parent at
    // (100,0,0) with no rotation and unit scale, child at world (150,0,0), gives a relative
    // location of (50,0,0).
    const FTransform KeptWorld = World.GetRelativeTransform(Parent->ComponentToWorld);
    // Generic lambda so one chooser serves quaternions and vectors. SnapToTarget uses the parent's
    // own frame: zero offset, identity rotation, unit scale.
    auto Pick = [](EAttachmentRule Rule, auto Relative, auto FromWorld, auto Snapped) {
        switch (Rule)
        {
        case EAttachmentRule::KeepWorld:
            return FromWorld;
        case EAttachmentRule::SnapToTarget:
            return Snapped;
        default:
            return Relative;
        }
    };
    const FQuat Rotation = Pick(Rules.RotationRule, RelativeQuat(), KeptWorld.GetRotation(), FQuat::Identity);
    SetRelativeLocationAndRotation(Pick(Rules.LocationRule, RelativeLocation, KeptWorld.GetLocation(), FVector::ZeroVector),
                                   Rotation);
    RelativeScale3D = Pick(Rules.ScaleRule, RelativeScale3D, KeptWorld.GetScale3D(), FVector(1.0f));
    // SetRelativeLocationAndRotation already refreshed the transform, but the scale was assigned
    // after it, so this second update applies the new scale.
    UpdateComponentToWorld();
    return true;
}

bool USceneComponent::AttachTo(USceneComponent* InParent, FName InSocketName, EAttachLocation::Type AttachType, bool bWeld)
{
    // Maps the older attach-location enum onto attachment rules; any other value keeps the
    // relative transform.
    switch (AttachType)
    {
    case EAttachLocation::KeepWorldPosition:
        return AttachToComponent(InParent, FAttachmentTransformRules(EAttachmentRule::KeepWorld, bWeld), InSocketName);
    case EAttachLocation::SnapToTarget:
        return AttachToComponent(InParent,
                                 FAttachmentTransformRules(EAttachmentRule::SnapToTarget, EAttachmentRule::SnapToTarget,
                                                           EAttachmentRule::KeepWorld, bWeld),
                                 InSocketName);
    case EAttachLocation::SnapToTargetIncludingScale:
        return AttachToComponent(InParent, FAttachmentTransformRules(EAttachmentRule::SnapToTarget, bWeld), InSocketName);
    default:
        return AttachToComponent(InParent, FAttachmentTransformRules(EAttachmentRule::KeepRelative, bWeld), InSocketName);
    }
}

void USceneComponent::DetachFromComponent(const FDetachmentTransformRules& Rules)
{
    if (!AttachParent)
    {
        return;
    }
    AttachParent->AttachChildren.Remove(this);
    AttachParent = nullptr;
    // With no parent, the world pose is the relative transform, so KeepWorld copies it in.
    // LocationRule alone decides all three parts.
    if (Rules.LocationRule == EDetachmentRule::KeepWorld)
    {
        const FTransform World = ComponentToWorld;
        SetRelativeLocationAndRotation(World.GetLocation(), World.GetRotation());
        RelativeScale3D = World.GetScale3D();
    }
    UpdateComponentToWorld();
}

void USceneComponent::SetWorldTransform(const FTransform& NewTransform, bool, FHitResult*, ETeleportType)
{
    // The requested world pose is converted into the parent's frame, because only relative values
    // are stored.
    const FTransform Relative = AttachParent ? NewTransform.GetRelativeTransform(AttachParent->ComponentToWorld) : NewTransform;
    SetRelativeTransform(Relative);
}

void USceneComponent::SetWorldLocation(const FVector& NewLocation, bool, FHitResult*, ETeleportType)
{
    // Starting from the current world transform keeps rotation and scale while only location
    // changes. The same pattern holds for the other world setters below.
    FTransform World = ComponentToWorld;
    World.SetLocation(NewLocation);
    SetWorldTransform(World);
}

void USceneComponent::SetWorldRotation(const FQuat& NewRotation, bool, FHitResult*, ETeleportType)
{
    FTransform World = ComponentToWorld;
    World.SetRotation(NewRotation);
    SetWorldTransform(World);
}

void USceneComponent::SetWorldRotation(const FRotator& NewRotation, bool, FHitResult*, ETeleportType)
{
    SetWorldRotation(NewRotation.Quaternion());
}

void USceneComponent::SetWorldLocationAndRotation(const FVector& NewLocation, const FQuat& NewRotation, bool, FHitResult*,
                                                  ETeleportType)
{
    FTransform World = ComponentToWorld;
    World.SetLocation(NewLocation);
    World.SetRotation(NewRotation);
    SetWorldTransform(World);
}

void USceneComponent::SetWorldScale3D(const FVector& NewScale)
{
    FTransform World = ComponentToWorld;
    World.SetScale3D(NewScale);
    SetWorldTransform(World);
}

void USceneComponent::SetRelativeTransform(const FTransform& NewTransform, bool, FHitResult*, ETeleportType)
{
    // Scale is stored first so that the single update inside SetRelativeLocationAndRotation
    // already uses it.
    RelativeScale3D = NewTransform.GetScale3D();
    SetRelativeLocationAndRotation(NewTransform.GetLocation(), NewTransform.GetRotation());
}

void USceneComponent::SetRelativeLocation(const FVector& NewLocation, bool, FHitResult*, ETeleportType)
{
    RelativeLocation = NewLocation;
    UpdateComponentToWorld();
}

void USceneComponent::SetRelativeRotation(const FRotator& NewRotation, bool, FHitResult*, ETeleportType)
{
    // Only the rotator changes here; the cached quaternion no longer matches, so RelativeQuat
    // converts the rotator.
    RelativeRotation = NewRotation;
    UpdateComponentToWorld();
}

void USceneComponent::SetRelativeRotation(const FQuat& NewRotation, bool, FHitResult*, ETeleportType)
{
    SetRelativeLocationAndRotation(RelativeLocation, NewRotation);
}

void USceneComponent::SetRelativeLocationAndRotation(const FVector& NewLocation, const FQuat& NewRotation, bool, FHitResult*,
                                                     ETeleportType)
{
    RelativeLocation = NewLocation;
    // The quaternion and its rotator are cached together so RelativeQuat can return this exact
    // quaternion later.
    CachedQuat = NewRotation;
    CachedRotator = NewRotation.Rotator();
    RelativeRotation = CachedRotator;
    UpdateComponentToWorld();
}

void USceneComponent::SetRelativeScale3D(const FVector& NewScale)
{
    RelativeScale3D = NewScale;
    UpdateComponentToWorld();
}

void USceneComponent::SetVisibility(bool bNewVisibility, bool bPropagateToChildren)
{
    bVisible = bNewVisibility;
    if (bPropagateToChildren)
    {
        // Recursion reaches every descendant, not only direct children.
        for (USceneComponent* Child : AttachChildren)
        {
            Child->SetVisibility(bNewVisibility, true);
        }
    }
}

void USceneComponent::SetHiddenInGame(bool bNewHidden, bool bPropagateToChildren)
{
    bHiddenInGame = bNewHidden;
    if (bPropagateToChildren)
    {
        for (USceneComponent* Child : AttachChildren)
        {
            Child->SetHiddenInGame(bNewHidden, true);
        }
    }
}

void USceneComponent::DestroyComponent(bool bPromoteChildren)
{
    // Promotion happens only on the first destroy call. Children move to this component's parent
    // keeping their world pose, or become unattached if there is none. The array is copied because
    // detaching edits AttachChildren.
    if (bPromoteChildren && !IsBeingDestroyed())
    {
        USceneComponent* NewParent = AttachParent;
        for (USceneComponent* Child : TArray<USceneComponent*>(AttachChildren))
        {
            Child->DetachFromComponent(FDetachmentTransformRules::KeepWorldTransform);
            if (NewParent)
            {
                Child->AttachToComponent(NewParent, FAttachmentTransformRules::KeepWorldTransform);
            }
        }
    }
    UActorComponent::DestroyComponent(bPromoteChildren);
}

void USceneComponent::OnComponentDestroyed(bool bDestroyingHierarchy)
{
    UActorComponent::OnComponentDestroyed(bDestroyingHierarchy);
    // Children left behind keep where they are in the world.
    for (USceneComponent* Child : TArray<USceneComponent*>(AttachChildren))
    {
        Child->DetachFromComponent(FDetachmentTransformRules::KeepWorldTransform);
    }
    DetachFromComponent(FDetachmentTransformRules::KeepWorldTransform);
    // An owner whose root is this component is left with no root rather than a dangling one.
    if (AActor* Owner = GetOwner(); Owner && Owner->GetRootComponent() == this)
    {
        Owner->SetRootComponent(nullptr);
    }
}
