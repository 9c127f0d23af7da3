#pragma once

#include "DynamicRHI.h"

// Commands recorded on the rendering thread; this RHI executes them at once.
class FRHICommandListImmediate
{
public:
    static FRHICommandListImmediate& Get();
};
