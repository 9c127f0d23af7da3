#pragma once

#include "CoreMinimal.h"

// A head-mounted display runtime driving the view ("SteamVR", "OculusHMD", ...). The stand-in
// engine has none unless a test sets one on GEngine->XRSystem.
class IXRTrackingSystem
{
public:
    virtual ~IXRTrackingSystem() = default;
    virtual FName GetSystemName() const = 0;
};
