/*
 * Implements the runtime side of worlds and actors: console command dispatch, an actor's spawn,
 * begin-play and end-play lifecycle, actor destruction, ticking by group, deferred spawning, and
 * one renderer config flag. UWorld::SpawnActor builds each actor with the world as its outer, adds
 * it to Actors, and runs PostSpawnInitialize. PostSpawnInitialize either finishes spawning at once
 * or leaves FinishSpawning to the caller. BeginPlay reaches an actor from FinishSpawning when the
 * world has already begun, or later from UWorld::BeginPlay. BeginPlayState guards against running
 * BeginPlay or EndPlay twice, and destruction and world teardown both route through RouteEndPlay
 * first.
 */
#include "Engine/Engine.h"
#include "CoreGlobals.h"
#include "EngineStandIn/StatsDisplay.h"
#include "Engine/RendererSettings.h"
#include "Engine/World.h"
#include "HAL/IConsoleManager.h"
#include "Kismet/GameplayStatics.h"
#include "Misc/ConfigCacheIni.h"

DEFINE_LOG_CATEGORY_STATIC(LogSpawn, Log, All)

UEngine* GEngine = nullptr;

namespace ConsoleStandIn
{
bool Execute(const FString& Line);
}

bool UEngine::Exec(UWorld*, const TCHAR* Cmd)
{
    // The first space splits the line: "stat fps" gives Word "stat" and Rest "fps". A line with no
    // space becomes Word alone, with Rest left empty.
    const FString Line = FString(Cmd).TrimStartAndEnd();
    FString Word;
    FString Rest;
    if (!Line.Split(TEXT(" "), &Word, &Rest))
    {
        Word = Line;
    }
    // "stat" is matched case-insensitively and handled before the general console. Any other line
    // falls through to ConsoleStandIn::Execute.
    if (Word.ToLower() == TEXT("stat"))
    {
        std::string Why;
        if (!StatsStandIn::HandleStatCommand(TCHAR_TO_UTF8(*Rest.TrimStartAndEnd()), Why))
        {
            UE_LOG(LogConsoleResponse, Warning, TEXT("%s"), UTF8_TO_TCHAR(Why.c_str()));
            return false;
        }
        return true;
    }
    if (ConsoleStandIn::Execute(Line))
    {
        return true;
    }
    UE_LOG(LogConsoleResponse, Warning, TEXT("Command not recognized: %s"), *Line);
    return false;
}

// ---- AActor ----

AActor::AActor()
{
    // Binds the actor's primary tick to this actor before anything can register it.
    PrimaryActorTick.Target = this;
}

UWorld* AActor::GetWorld() const
{
    return GetTypedOuter<UWorld>();
}

ENetMode AActor::GetNetMode() const
{
    const UWorld* World = GetWorld();
    return World ? World->GetNetMode() : NM_Standalone;
}

void AActor::AddOwnedComponent(UActorComponent* Component)
{
    OwnedComponents.AddUnique(Component);
}

void AActor::RemoveOwnedComponent(UActorComponent* Component)
{
    OwnedComponents.Remove(Component);
}

bool AActor::SetRootComponent(USceneComponent* NewRootComponent)
{
    // A null root is accepted and clears the root. A component owned by another actor is refused.
    if (NewRootComponent && NewRootComponent->GetOwner() != this)
    {
        return false;
    }
    RootComponent = NewRootComponent;
    return true;
}

FTransform AActor::GetActorTransform() const
{
    // With no root, an actor reports the identity transform, i.e. the origin with no rotation.
    return RootComponent ? RootComponent->GetComponentTransform() : FTransform::Identity;
}

FVector AActor::GetActorLocation() const
{
    return GetActorTransform().GetLocation();
}

FRotator AActor::GetActorRotation() const
{
    return GetActorTransform().Rotator();
}

FQuat AActor::GetActorQuat() const
{
    return GetActorTransform().GetRotation();
}

bool AActor::SetActorTransform(const FTransform& NewTransform, bool, FHitResult*, ETeleportType)
{
    // Moving an actor needs a root component. The sweep, hit and teleport arguments are ignored
    // here.
    if (!RootComponent)
    {
        return false;
    }
    RootComponent->SetWorldTransform(NewTransform);
    return true;
}

bool AActor::SetActorLocation(const FVector& NewLocation, bool, FHitResult*, ETeleportType)
{
    if (!RootComponent)
    {
        return false;
    }
    RootComponent->SetWorldLocation(NewLocation);
    return true;
}

bool AActor::SetActorRotation(const FRotator& NewRotation, ETeleportType)
{
    if (!RootComponent)
    {
        return false;
    }
    RootComponent->SetWorldRotation(NewRotation);
    return true;
}

void AActor::AttachToComponent(USceneComponent* Parent, const FAttachmentTransformRules& Rules, FName SocketName)
{
    if (RootComponent)
    {
        RootComponent->AttachToComponent(Parent, Rules, SocketName);
    }
}

void AActor::AttachToActor(AActor* ParentActor, const FAttachmentTransformRules& Rules, FName SocketName)
{
    if (ParentActor)
    {
        AttachToComponent(ParentActor->GetRootComponent(), Rules, SocketName);
    }
}

void AActor::DetachFromActor(const FDetachmentTransformRules& Rules)
{
    if (RootComponent)
    {
        RootComponent->DetachFromComponent(Rules);
    }
}

void AActor::RegisterAllComponents()
{
    // Iterates over a copy, because registering may change OwnedComponents during the loop.
    for (UActorComponent* Component : TArray<UActorComponent*>(OwnedComponents))
    {
        Component->RegisterComponent();
    }
}

void AActor::PostSpawnInitialize(const FTransform* SpawnTransform, AActor* InOwner, bool bDeferConstruction)
{
    // Order matters: the owner and spawn transform are set before components register and before
    // PostActorCreated. A deferred spawn stops here until FinishSpawning is called, e.g. via
    // UGameplayStatics::FinishSpawningActor.
    Owner = InOwner;
    if (RootComponent && SpawnTransform)
    {
        RootComponent->SetWorldTransform(*SpawnTransform);
    }
    RegisterAllComponents();
    PostActorCreated();
    if (!bDeferConstruction)
    {
        FinishSpawning(SpawnTransform ? *SpawnTransform : FTransform::Identity);
    }
}

void AActor::FinishSpawning(const FTransform& Transform, bool bIsDefaultTransform)
{
    // bActorInitialized makes a second FinishSpawning call a no-op.
    if (bActorInitialized || IsPendingKill())
    {
        return;
    }
    if (RootComponent && !bIsDefaultTransform)
    {
        RootComponent->SetWorldTransform(Transform);
    }
    RegisterAllComponents();
    OnConstruction(Transform);
    for (UActorComponent* Component : TArray<UActorComponent*>(OwnedComponents))
    {
        // Only registered components are initialized. PostInitializeComponents runs after all of
        // them.
        if (Component->IsRegistered())
        {
            Component->InitializeComponent();
        }
    }
    PostInitializeComponents();
    bActorInitialized = true;
    UWorld* World = GetWorld();
    // When the world has not begun play yet, UWorld::BeginPlay dispatches this actor later.
    if (World && World->HasBegunPlay())
    {
        DispatchBeginPlay();
    }
}

void AActor::DispatchBeginPlay()
{
    if (BeginPlayState != EBeginPlayState::NotBegun || IsPendingKill())
    {
        return;
    }
    BeginPlayState = EBeginPlayState::BeginningPlay;
    BeginPlay();
    // If BeginPlay ended play again (RouteEndPlay resets the state to NotBegun), that reset is not
    // overwritten.
    if (BeginPlayState == EBeginPlayState::BeginningPlay)
    {
        BeginPlayState = EBeginPlayState::HasBegunPlay;
    }
}

void AActor::BeginPlay()
{
    if (PrimaryActorTick.bCanEverTick)
    {
        // The tick joins the world's list only when bCanEverTick is set; UWorld::Tick runs only
        // listed functions.
        PrimaryActorTick.RegisterTickFunction(GetWorld());
    }
    for (UActorComponent* Component : TArray<UActorComponent*>(OwnedComponents))
    {
        if (Component->IsRegistered() && !Component->HasBegunPlay())
        {
            Component->BeginPlay();
        }
    }
}

void AActor::EndPlay(const EEndPlayReason::Type EndPlayReason)
{
    PrimaryActorTick.UnRegisterTickFunction();
    for (UActorComponent* Component : TArray<UActorComponent*>(OwnedComponents))
    {
        if (Component->HasBegunPlay())
        {
            Component->EndPlay(EndPlayReason);
        }
    }
}

void AActor::RouteEndPlay(const EEndPlayReason::Type EndPlayReason)
{
    // An actor that never began play gets no EndPlay. The state is reset before EndPlay, so a
    // nested call returns early.
    if (BeginPlayState == EBeginPlayState::NotBegun)
    {
        return;
    }
    BeginPlayState = EBeginPlayState::NotBegun;
    EndPlay(EndPlayReason);
}

bool AActor::Destroy(bool, bool)
{
    UWorld* World = GetWorld();
    // An actor with no world cannot be destroyed and reports false.
    return World ? World->DestroyActor(this) : false;
}

// ---- UWorld ----

UWorld* UWorld::CreateWorld(EWorldType::Type InWorldType, FName WorldName)
{
    UWorld* World = NewObject<UWorld>(GetTransientPackage(), UWorld::StaticClass(), WorldName);
    World->WorldType = InWorldType;
    return World;
}

AActor* UWorld::SpawnActor(UClass* Class, const FTransform* Transform, const FActorSpawnParameters& Parameters)
{
    if (!Class || !Class->IsChildOf(AActor::StaticClass()))
    {
        UE_LOG(LogSpawn, Warning, TEXT("SpawnActor failed because the class is not an actor class"));
        return nullptr;
    }
    if (Class->HasAnyClassFlags(CLASS_Abstract))
    {
        UE_LOG(LogSpawn, Warning, TEXT("SpawnActor failed because class %s is abstract"), *Class->GetName());
        return nullptr;
    }
    // The world is the new actor's outer, which is how AActor::GetWorld finds it through
    // GetTypedOuter.
    auto* Actor = static_cast<AActor*>(StaticConstructObject(Class, this, Parameters.Name, RF_NoFlags));
    if (!Actor)
    {
        return nullptr;
    }
    // The actor joins Actors before initialization, so a world that is already playing can
    // dispatch its BeginPlay during spawn.
    Actors.Add(Actor);
    Actor->PostSpawnInitialize(Transform, Parameters.Owner, Parameters.bDeferConstruction);
    return Actor;
}

bool UWorld::DestroyActor(AActor* Actor)
{
    if (!Actor || Actor->GetWorld() != this)
    {
        return false;
    }
    // A repeat destroy reports success without doing the work again.
    if (Actor->IsActorBeingDestroyed() || Actor->IsPendingKill())
    {
        return true;
    }
    // Marked first, so a destroy from inside EndPlay does not run twice.
    Actor->RouteEndPlay(EEndPlayReason::Destroyed);
    // EndPlay has already run by this point, followed by Destroyed, then component teardown over a
    // copy of the list. The world drops the actor before it is marked pending kill.
    Actor->Destroyed();
    for (UActorComponent* Component : TArray<UActorComponent*>(Actor->GetComponents()))
    {
        Component->DestroyComponent();
    }
    Actors.Remove(Actor);
    Actor->MarkPendingKill();
    return true;
}

void UWorld::BeginPlay()
{
    if (bBegunPlay)
    {
        return;
    }
    bBegunPlay = true;
    for (AActor* Actor : TArray<AActor*>(Actors))
    {
        // Actors still waiting on a deferred FinishSpawning are skipped; FinishSpawning dispatches
        // their BeginPlay itself.
        if (Actor->IsActorInitialized() && !Actor->IsPendingKill())
        {
            Actor->DispatchBeginPlay();
        }
    }
}

void UWorld::EndPlay(EEndPlayReason::Type Reason)
{
    // Every actor ends play before any is destroyed. DestroyActor's own RouteEndPlay then finds
    // NotBegun and skips.
    for (AActor* Actor : TArray<AActor*>(Actors))
    {
        Actor->RouteEndPlay(Reason);
    }
    for (AActor* Actor : TArray<AActor*>(Actors))
    {
        DestroyActor(Actor);
    }
    // Cleared last, so a later BeginPlay on this world can run again.
    bBegunPlay = false;
}

void UWorld::Tick(ELevelTick TickType, float DeltaSeconds)
{
    DeltaTimeSeconds = DeltaSeconds;
    TimeSeconds += DeltaSeconds;
    ++FrameNumber;
    // Groups run in enum order from TG_PrePhysics to TG_LastDemotable. Within a group, functions
    // run in the order they were added.
    for (int32 Group = TG_PrePhysics; Group <= TG_LastDemotable; ++Group)
    {
        for (FTickFunction* Function : TArray<FTickFunction*>(TickFunctions))
        {
            // A tick may unregister (or destroy) others of this frame.
            if (Function->TickGroup == Group && TickFunctions.Contains(Function) && Function->IsTickFunctionEnabled())
            {
                Function->ExecuteTick(DeltaSeconds, TickType, ENamedThreads::GameThread, FGraphEventRef());
            }
        }
    }
}

void UWorld::AddTickFunction(FTickFunction* Function)
{
    // Registering the same function twice leaves one entry, so it ticks once per frame.
    TickFunctions.AddUnique(Function);
}

void UWorld::RemoveTickFunction(FTickFunction* Function)
{
    TickFunctions.Remove(Function);
}

// ---- UGameplayStatics ----

AActor* UGameplayStatics::BeginDeferredActorSpawnFromClass(const UObject* WorldContextObject, TSubclassOf<AActor> ActorClass,
                                                           const FTransform& SpawnTransform,
                                                           ESpawnActorCollisionHandlingMethod CollisionHandlingOverride,
                                                           AActor* Owner)
{
    UWorld* World = WorldContextObject ? WorldContextObject->GetWorld() : nullptr;
    // Returns null for a missing world or class, without logging.
    if (!World || !ActorClass.Get())
    {
        return nullptr;
    }
    FActorSpawnParameters Parameters;
    Parameters.Owner = Owner;
    // Deferred construction leaves the actor uninitialized until FinishSpawningActor is called
    // with its transform.
    Parameters.bDeferConstruction = true;
    Parameters.SpawnCollisionHandlingOverride = CollisionHandlingOverride;
    return World->SpawnActor(ActorClass.Get(), &SpawnTransform, Parameters);
}

AActor* UGameplayStatics::FinishSpawningActor(AActor* Actor, const FTransform& SpawnTransform)
{
    if (Actor)
    {
        Actor->FinishSpawning(SpawnTransform);
    }
    return Actor;
}

// ---- URendererSettings ----

URendererSettings::URendererSettings() : bGlobalClipPlane(0) {}

void URendererSettings::PostInitProperties()
{
    UObject::PostInitProperties();
    if (!GConfig)
    {
        return;
    }
    bool bValue = false;
    // bGlobalClipPlane keeps its default of 0 unless the engine config holds the key.
    if (GConfig->GetBool(TEXT("/Script/Engine.RendererSettings"), TEXT("r.AllowGlobalClipPlane"), bValue, GEngineIni))
    {
        bGlobalClipPlane = bValue;
    }
}
