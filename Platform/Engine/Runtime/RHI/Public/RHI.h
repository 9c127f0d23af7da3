#pragma once
#include "DynamicRHI.h"
#include "RHICommandList.h"
