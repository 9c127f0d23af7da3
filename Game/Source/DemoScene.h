// The demo level: a room with props at several depths around the place where the service's
// headset stands, a sun, a sky light, fog and the player's camera with a graded look.
#pragma once

#include "CoreMinimal.h"

class AActor;
class UWorld;

namespace QuorvelDemo
{
// Registers the demo's materials; safe to call again.
void RegisterDemoMaterials();
// Builds the level in the world (which must not have begun play yet, or must have: both work).
void BuildDemoScene(UWorld* World);
// One painted prop of the engine's basic shapes ("Cube", "Sphere", "Cylinder", "Plane").
AActor* SpawnProp(UWorld* World, const TCHAR* Shape, const FVector& Location, const FVector& Scale, const FLinearColor& Color,
                  float Checker = 0.0f, const FRotator& Rotation = FRotator(0, 0, 0),
                  const TCHAR* Material = TEXT("/Game/Painted.Painted"));
} // namespace QuorvelDemo
