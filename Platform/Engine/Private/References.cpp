// What the stand-in's engine classes keep alive beyond their reflected properties, told to the
// collector as the engine's classes tell theirs.
#include "Camera/PlayerCameraManager.h"
#include "Components/SceneCaptureComponent2D.h"
#include "Components/StaticMeshComponent.h"
#include "Engine/Texture.h"
#include "Engine/TextureRenderTarget2D.h"
#include "Engine/World.h"
#include "EngineStandIn/Referencers.h"
#include "GameFramework/Actor.h"
#include "GameFramework/PlayerController.h"
#include "Materials/MaterialInstanceDynamic.h"
#include "ProceduralMeshComponent.h"

// Reports the texture of each entry in a dynamic material instance's TextureValues; only the
// values, not the keys, are added.
struct FEngineReferences
{
    static void MaterialInstance(UObject* Object, TArray<UObject*>& Out)
    {
        for (const auto& Pair : static_cast<UMaterialInstanceDynamic*>(Object)->TextureValues)
        {
            Out.Add(Pair.Value);
        }
    }
};

namespace
{
// Adds every pointer in Objects, null entries included, widened to UObject*.
template <typename T>
void AddAll(TArray<UObject*>& Out, const TArray<T*>& Objects)
{
    for (T* Object : Objects)
    {
        Out.Add(Object);
    }
}

// Runs while this file's statics are initialized and registers one referencer per class; the bool
// only exists to run it. Each callback static_casts Object to its class, so it must only be called
// with objects of that class or a subclass.
const bool Registered = [] {
    using UObjectStandIn::AddReferencer;
    // The level's actors, each actor's components and owner, the attachment tree.
    AddReferencer(UWorld::StaticClass(), [](UObject* Object, TArray<UObject*>& Out) {
        AddAll(Out, static_cast<UWorld*>(Object)->GetActors());
    });
    AddReferencer(AActor::StaticClass(), [](UObject* Object, TArray<UObject*>& Out) {
        const AActor* Actor = static_cast<AActor*>(Object);
        AddAll(Out, Actor->GetComponents());
        // A missing owner or attach parent is added as null; none of these callbacks filter null
        // pointers.
        Out.Add(Actor->GetOwner());
    });
    AddReferencer(USceneComponent::StaticClass(), [](UObject* Object, TArray<UObject*>& Out) {
        const USceneComponent* Component = static_cast<USceneComponent*>(Object);
        Out.Add(Component->GetAttachParent());
        AddAll(Out, Component->GetAttachChildren());
    });
    // What captures and meshes draw with.
    AddReferencer(USceneCaptureComponent2D::StaticClass(), [](UObject* Object, TArray<UObject*>& Out) {
        const USceneCaptureComponent2D* Capture = static_cast<USceneCaptureComponent2D*>(Object);
        Out.Add(Capture->TextureTarget);
        // Actors hidden from the capture are reported too.
        AddAll(Out, Capture->HiddenActors);
    });
    AddReferencer(UStaticMeshComponent::StaticClass(), [](UObject* Object, TArray<UObject*>& Out) {
        const UStaticMeshComponent* Mesh = static_cast<UStaticMeshComponent*>(Object);
        Out.Add(Mesh->GetStaticMesh());
        // Only material slot 0 is reported.
        Out.Add(Mesh->GetMaterial(0));
    });
    AddReferencer(UProceduralMeshComponent::StaticClass(), [](UObject* Object, TArray<UObject*>& Out) {
        Out.Add(static_cast<UProceduralMeshComponent*>(Object)->GetMaterial(0));
    });
    AddReferencer(UMaterialInstanceDynamic::StaticClass(), &FEngineReferences::MaterialInstance);
    // The player's view.
    AddReferencer(APlayerController::StaticClass(), [](UObject* Object, TArray<UObject*>& Out) {
        const APlayerController* Player = static_cast<APlayerController*>(Object);
        Out.Add(Player->PlayerCameraManager);
        AddAll(Out, Player->HiddenActors);
    });
    AddReferencer(APlayerCameraManager::StaticClass(), [](UObject* Object, TArray<UObject*>& Out) {
        // Only the current view target is reported.
        Out.Add(static_cast<APlayerCameraManager*>(Object)->GetViewTarget());
    });
    return true;
}();
} // namespace
