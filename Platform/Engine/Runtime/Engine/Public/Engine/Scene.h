#pragma once

#include "CoreMinimal.h"

// The post-process settings the stand-in renderer applies to final colour: exposure in stops,
// saturation and gain per channel (W scales all three). Each takes effect only when its override
// flag is set, weighted by the blend weight of whoever carries the settings.
struct FPostProcessSettings
{
    bool bOverride_AutoExposureBias = false;
    bool bOverride_ColorSaturation = false;
    bool bOverride_ColorGain = false;
    float AutoExposureBias = 0.0f;
    FVector4 ColorSaturation = FVector4(1.0f, 1.0f, 1.0f, 1.0f);
    FVector4 ColorGain = FVector4(1.0f, 1.0f, 1.0f, 1.0f);
};
