/*
 * Tick scheduling types: tick groups, level tick kinds, net modes, and the tick-function base that
 * a world runs each frame. FTickFunction cannot be copied, so each instance stays in place, held
 * as a member and passed by pointer. Registration and enabling are separate:
 * IsTickFunctionRegistered checks RegisteredWorld, while IsTickFunctionEnabled checks bEnabled.
 * Two subclasses carry the actor or component Target for ExecuteTick.
 */
#pragma once

#include "Async/TaskGraphInterfaces.h"
#include "CoreMinimal.h"

class UWorld;
class AActor;
class UActorComponent;

enum ETickingGroup
{
    TG_PrePhysics,
    TG_StartPhysics,
    TG_DuringPhysics,
    TG_EndPhysics,
    TG_PostPhysics,
    TG_PostUpdateWork,
    TG_LastDemotable,
    TG_NewlySpawned,
    // Counts the eight groups before it and is not a group itself.
    TG_MAX,
};

enum ELevelTick
{
    LEVELTICK_TimeOnly = 0,
    LEVELTICK_ViewportsOnly = 1,
    LEVELTICK_All = 2,
    LEVELTICK_PauseTick = 3,
};

enum ENetMode
{
    NM_Standalone,
    NM_DedicatedServer,
    NM_ListenServer,
    NM_Client,
    NM_MAX,
};

// Has no members, so the completion event passed to ExecuteTick carries no data.
struct FGraphEventRef
{
};

// Work a world runs once per frame in its tick group, in the order the functions were registered.
struct FTickFunction
{
    FTickFunction() = default;
    virtual ~FTickFunction();
    // Copying and assignment are deleted. Tick functions live as members such as
    // PrimaryComponentTick and are handed around by pointer, as TickComponent's parameter is.
    FTickFunction(const FTickFunction&) = delete;
    FTickFunction& operator=(const FTickFunction&) = delete;

    ETickingGroup TickGroup = TG_PrePhysics;
    bool bCanEverTick = false;
    bool bStartWithTickEnabled = true;
    bool bTickEvenWhenPaused = false;
    float TickInterval = 0.0f;

    virtual void ExecuteTick(float DeltaTime, ELevelTick TickType, ENamedThreads::Type CurrentThread,
                             const FGraphEventRef& MyCompletionGraphEvent) = 0;

    void RegisterTickFunction(UWorld* World);
    void UnRegisterTickFunction();
    bool IsTickFunctionRegistered() const { return RegisteredWorld != nullptr; }
    void SetTickFunctionEnable(bool bInEnabled) { bEnabled = bInEnabled; }
    bool IsTickFunctionEnabled() const { return bEnabled; }

private:
    UWorld* RegisteredWorld = nullptr;
    // Starts true, so a new tick function counts as enabled even before it is registered. This is
    // a separate field from bStartWithTickEnabled.
    bool bEnabled = true;
};

struct FActorTickFunction : public FTickFunction
{
    // Null by default.
    AActor* Target = nullptr;
    void ExecuteTick(float DeltaTime, ELevelTick TickType, ENamedThreads::Type CurrentThread,
                     const FGraphEventRef& MyCompletionGraphEvent) override;
};

struct FActorComponentTickFunction : public FTickFunction
{
    UActorComponent* Target = nullptr;
    void ExecuteTick(float DeltaTime, ELevelTick TickType, ENamedThreads::Type CurrentThread,
                     const FGraphEventRef& MyCompletionGraphEvent) override;
};
