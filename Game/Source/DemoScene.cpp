#include "DemoScene.h"

#include "Camera/CameraComponent.h"
#include "Components/LightComponents.h"
#include "Components/StaticMeshComponent.h"
#include "Engine/StaticMesh.h"
#include "Engine/World.h"
#include "GameFramework/PlayerController.h"
#include "Materials/MaterialInstanceDynamic.h"
#include "UObject/ConstructorHelpers.h"

#include <algorithm>
#include <cmath>

namespace QuorvelDemo
{
namespace
{
// The 50 cm cell a coordinate falls in, rounding down (floor without a library call, so that the
// loop over a batch vectorises; scene coordinates are far inside the range of an int).
int32 FloorToCell(float Coordinate)
{
    const float Cells = Coordinate / 50.0f;
    const int32 Truncated = static_cast<int32>(Cells);
    return Truncated - (Cells < static_cast<float>(Truncated) ? 1 : 0);
}
} // namespace

void RegisterDemoMaterials()
{
    static bool bRegistered = false;
    if (bRegistered)
    {
        return;
    }
    bRegistered = true;
    // A painted surface: its colour, darkened in a checker of 50 cm squares on the floor and walls.
    FMaterialDescription Painted;
    Painted.Path = TEXT("/Game/Painted.Painted");
    Painted.VectorParameters.Add({FName(TEXT("Color")), FLinearColor(0.5f, 0.5f, 0.5f, 1.0f)});
    Painted.ScalarParameters.Add({FName(TEXT("Checker")), 0.0f});
    Painted.Inputs = EMaterialInputs::WorldPosition;
    Painted.Batch = [](const FMaterialBatchInputs& In, FMaterialBatchOutputs& Out) {
        const FLinearColor Color = In.Vectors[0];
        const float Checker = In.Scalars[0];
        for (int32 I = 0; I < In.Count; ++I)
        {
            const int32 Cell = FloorToCell(In.WorldX[I]) + FloorToCell(In.WorldY[I]) + FloorToCell(In.WorldZ[I]);
            const float Shade = Checker > 0.0f && (Cell & 1) == 0 ? 1.0f - Checker : 1.0f;
            Out.BaseR[I] = Color.R * Shade;
            Out.BaseG[I] = Color.G * Shade;
            Out.BaseB[I] = Color.B * Shade;
        }
    };
    RegisterMaterial(Painted);
    // A lamp that glows.
    FMaterialDescription Glow;
    Glow.Path = TEXT("/Game/Glow.Glow");
    Glow.ShadingModel = MSM_Unlit;
    Glow.VectorParameters.Add({FName(TEXT("Color")), FLinearColor(1.0f, 0.8f, 0.4f, 1.0f)});
    Glow.Inputs = 0;
    Glow.Batch = [](const FMaterialBatchInputs& In, FMaterialBatchOutputs& Out) {
        std::fill(Out.EmissiveR, Out.EmissiveR + In.Count, In.Vectors[0].R);
        std::fill(Out.EmissiveG, Out.EmissiveG + In.Count, In.Vectors[0].G);
        std::fill(Out.EmissiveB, Out.EmissiveB + In.Count, In.Vectors[0].B);
    };
    RegisterMaterial(Glow);
}

AActor* SpawnProp(UWorld* World, const TCHAR* Shape, const FVector& Location, const FVector& Scale, const FLinearColor& Color,
                  float Checker, const FRotator& Rotation, const TCHAR* Material)
{
    AActor* Actor = World->SpawnActor<AActor>();
    auto* Mesh = NewObject<UStaticMeshComponent>(Actor);
    Actor->SetRootComponent(Mesh);
    Mesh->SetStaticMesh(LoadObject<UStaticMesh>(nullptr, *(FString(TEXT("/Engine/BasicShapes/")) + Shape + TEXT(".") + Shape)));
    UMaterialInstanceDynamic* Instance = UMaterialInstanceDynamic::Create(LoadObject<UMaterialInterface>(nullptr, Material), Actor);
    Instance->SetVectorParameterValue(FName(TEXT("Color")), Color);
    Instance->SetScalarParameterValue(FName(TEXT("Checker")), Checker);
    Mesh->SetMaterial(0, Instance);
    Mesh->SetWorldTransform(FTransform(Rotation.Quaternion(), Location, Scale));
    Mesh->RegisterComponent();
    return Actor;
}

void BuildDemoScene(UWorld* World)
{
    RegisterDemoMaterials();
    // The service's tracking space: x right, y up, z forward in metres; the engine's X forward,
    // Y right, Z up in centimetres. The front camera stands 2.5 m behind the origin looking
    // forward, the headset at the origin: props between them reach the foreground layer.
    SpawnProp(World, TEXT("Plane"), FVector(0, 0, 0), FVector(12, 12, 1), FLinearColor(0.55f, 0.5f, 0.45f, 1), 0.35f);
    SpawnProp(World, TEXT("Cube"), FVector(400, 0, 150), FVector(0.2f, 12, 3), FLinearColor(0.35f, 0.45f, 0.6f, 1), 0.15f);
    SpawnProp(World, TEXT("Cube"), FVector(0, -450, 150), FVector(12, 0.2f, 3), FLinearColor(0.6f, 0.4f, 0.35f, 1), 0.15f);
    SpawnProp(World, TEXT("Cube"), FVector(0, 450, 150), FVector(12, 0.2f, 3), FLinearColor(0.4f, 0.55f, 0.4f, 1), 0.15f);
    // Near the front camera, before the headset: foreground.
    SpawnProp(World, TEXT("Cube"), FVector(-60, -70, 40), FVector(0.8f), FLinearColor(0.85f, 0.25f, 0.15f, 1), 0.0f, FRotator(0, 25, 0));
    SpawnProp(World, TEXT("Sphere"), FVector(-90, 80, 120), FVector(0.6f), FLinearColor(0.2f, 0.5f, 0.9f, 1));
    // Behind the headset: background only.
    SpawnProp(World, TEXT("Cylinder"), FVector(150, -160, 75), FVector(0.7f, 0.7f, 1.5f), FLinearColor(0.25f, 0.75f, 0.3f, 1));
    SpawnProp(World, TEXT("Sphere"), FVector(250, 150, 60), FVector(1.2f), FLinearColor(0.9f, 0.8f, 0.2f, 1));
    SpawnProp(World, TEXT("Cube"), FVector(300, -20, 30), FVector(0.6f), FLinearColor(0.6f, 0.3f, 0.7f, 1), 0.0f, FRotator(0, -35, 0));
    SpawnProp(World, TEXT("Sphere"), FVector(330, 250, 240), FVector(0.3f), FLinearColor(1.0f, 0.85f, 0.5f, 1), 0.0f, FRotator(0, 0, 0),
         TEXT("/Game/Glow.Glow"));

    AActor* Environment = World->SpawnActor<AActor>();
    auto* Sun = NewObject<UDirectionalLightComponent>(Environment);
    Environment->SetRootComponent(Sun);
    Sun->SetWorldRotation(FRotator(-55, 35, 0));
    Sun->Intensity = 1.2f;
    Sun->LightColor = FLinearColor(1.0f, 0.95f, 0.85f, 1);
    Sun->RegisterComponent();
    auto* Sky = NewObject<USkyLightComponent>(Environment);
    Sky->Intensity = 1.0f;
    Sky->LightColor = FLinearColor(0.16f, 0.17f, 0.2f, 1);
    Sky->RegisterComponent();
    auto* Fog = NewObject<UExponentialHeightFogComponent>(Environment);
    Fog->FogDensity = 0.0006f;
    Fog->FogHeightFalloff = 0.002f;
    Fog->RegisterComponent();
    auto* Atmosphere = NewObject<UAtmosphericFogComponent>(Environment);
    Atmosphere->RegisterComponent();

    // The player: a camera whose look grades the full render.
    AActor* Player = World->SpawnActor<AActor>();
    auto* Camera = NewObject<UCameraComponent>(Player);
    Player->SetRootComponent(Camera);
    Camera->SetWorldLocationAndRotation(FVector(-300, 0, 170), FQuat::Identity);
    Camera->PostProcessSettings.bOverride_AutoExposureBias = true;
    Camera->PostProcessSettings.AutoExposureBias = 0.3f;
    Camera->PostProcessSettings.bOverride_ColorSaturation = true;
    Camera->PostProcessSettings.ColorSaturation = FVector4(1.0f, 1.0f, 1.0f, 1.25f);
    Camera->RegisterComponent();
    APlayerController* Controller = World->SpawnActor<APlayerController>();
    Controller->SetViewTarget(Player);
}
} // namespace QuorvelDemo
