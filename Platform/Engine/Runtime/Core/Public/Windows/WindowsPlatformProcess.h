#pragma once

#include "GenericPlatform/GenericPlatformProcess.h"

// The engine's Windows process layer; here it answers for the running Linux process.
typedef FGenericPlatformProcess FWindowsPlatformProcess;
