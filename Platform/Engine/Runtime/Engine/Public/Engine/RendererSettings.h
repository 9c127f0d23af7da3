#pragma once

#include "UObject/UnrealType.h"

#include "RendererSettings.generated.h"

// The project's rendering settings. Stored in the engine configuration under the console
// variable names, as the engine stores them.
UCLASS(config = Engine, defaultconfig)
class URendererSettings : public UObject
{
    GENERATED_BODY()

public:
    URendererSettings();

    /** Support global clip plane for Planar Reflections */
    UPROPERTY(EditAnywhere, Category = "Optimizations", meta = (ConsoleVariable = "r.AllowGlobalClipPlane", ConfigRestartRequired = true))
    uint32 bGlobalClipPlane : 1;

    void PostInitProperties() override;
};
