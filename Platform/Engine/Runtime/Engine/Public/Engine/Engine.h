#pragma once

#include "Engine/World.h"
#include "Templates/SharedPointer.h"

#include "Engine.generated.h"

class APlayerController;
class IXRTrackingSystem;
class UGameViewportClient;

UCLASS()
class UEngine : public UObject
{
    GENERATED_BODY()

public:
    UPROPERTY()
    UGameViewportClient* GameViewport = nullptr;

    // A console command, as typed at the console or given with -ExecCmds: "stat <group>" shows or
    // hides a stats group, anything else goes to the console's commands and variables. False when
    // nothing knew it. (The engine's also takes the output device to answer on; here answers go
    // to the log.)
    bool Exec(UWorld* InWorld, const TCHAR* Cmd);

    // The world's first player controller, or null.
    APlayerController* GetFirstLocalPlayerController(const UWorld* InWorld);

    // The head-mounted display runtime in use, if any.
    TSharedPtr<IXRTrackingSystem, ESPMode::ThreadSafe> XRSystem;
};

extern UEngine* GEngine;
