/*
 * Enums and rule structs for end-of-play reasons, attachment and detachment, teleports and spawn
 * collision handling. The attachment and detachment rule structs each hold one rule for location,
 * one for rotation and one for scale, and offer named static presets. Attachment rules can be
 * built with one rule for all three or with each given separately.
 */
#pragma once

#include "Engine/EngineBaseTypes.h"

namespace EEndPlayReason
{
enum Type
{
    Destroyed,
    LevelTransition,
    EndPlayInEditor,
    RemovedFromWorld,
    Quit,
};
}

namespace EAttachLocation
{
/* The older attach option, still the type of AttachType in the deprecated
   USceneComponent::AttachTo. AttachToComponent takes FAttachmentTransformRules instead. */
enum Type
{
    KeepRelativeOffset,
    KeepWorldPosition,
    SnapToTarget,
    SnapToTargetIncludingScale,
};
}

enum class EAttachmentRule : uint8
{
    KeepRelative,
    KeepWorld,
    SnapToTarget,
};

enum class EDetachmentRule : uint8
{
    KeepRelative,
    KeepWorld,
};

struct FAttachmentTransformRules
{
    EAttachmentRule LocationRule;
    EAttachmentRule RotationRule;
    EAttachmentRule ScaleRule;
    bool bWeldSimulatedBodies;

    /* Gives location, rotation and scale the same rule; the four-argument form below sets each one
       separately. */
    FAttachmentTransformRules(EAttachmentRule InRule, bool bInWeld)
        : LocationRule(InRule), RotationRule(InRule), ScaleRule(InRule), bWeldSimulatedBodies(bInWeld)
    {
    }
    FAttachmentTransformRules(EAttachmentRule InLocation, EAttachmentRule InRotation, EAttachmentRule InScale, bool bInWeld)
        : LocationRule(InLocation), RotationRule(InRotation), ScaleRule(InScale), bWeldSimulatedBodies(bInWeld)
    {
    }
    static const FAttachmentTransformRules KeepRelativeTransform;
    static const FAttachmentTransformRules KeepWorldTransform;
    static const FAttachmentTransformRules SnapToTargetNotIncludingScale;
    static const FAttachmentTransformRules SnapToTargetIncludingScale;
};

/* Its only constructor takes one rule, so all three rules start equal. They differ only if the
   public fields are changed afterwards. */
struct FDetachmentTransformRules
{
    EDetachmentRule LocationRule;
    EDetachmentRule RotationRule;
    EDetachmentRule ScaleRule;
    bool bCallModify;

    FDetachmentTransformRules(EDetachmentRule InRule, bool bInCallModify)
        : LocationRule(InRule), RotationRule(InRule), ScaleRule(InRule), bCallModify(bInCallModify)
    {
    }
    static const FDetachmentTransformRules KeepRelativeTransform;
    static const FDetachmentTransformRules KeepWorldTransform;
};

enum class ETeleportType : uint8
{
    None,
    TeleportPhysics,
    ResetPhysics,
};

enum class ESpawnActorCollisionHandlingMethod : uint8
{
    Undefined,
    AlwaysSpawn,
    AdjustIfPossibleButAlwaysSpawn,
    AdjustIfPossibleButDontSpawnIfColliding,
    DontSpawnIfColliding,
};

/* Has no members, so a sweep result written through OutSweepHitResult carries no information. */
struct FHitResult
{
};
