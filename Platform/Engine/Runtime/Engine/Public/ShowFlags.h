#pragma once

#include "CoreMinimal.h"

// What a view draws. Off: Fog drops exponential height fog, AtmosphericFog the sky colour, and
// Lighting draws lit materials with their base colour alone.
struct FEngineShowFlags
{
    bool Fog = true;
    bool AtmosphericFog = true;
    bool Lighting = true;
    void SetFog(bool bValue) { Fog = bValue; }
    void SetAtmosphericFog(bool bValue) { AtmosphericFog = bValue; }
    void SetLighting(bool bValue) { Lighting = bValue; }
};
