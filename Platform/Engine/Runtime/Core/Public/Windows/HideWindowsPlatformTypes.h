// Closes the stretch AllowWindowsPlatformTypes.h opened, and drops again the Windows macros that
// collide with the engine's names, which the headers included in it may have brought back.
#ifndef WINDOWS_PLATFORM_TYPES_GUARD
#error HideWindowsPlatformTypes.h without AllowWindowsPlatformTypes.h before it
#endif
#undef WINDOWS_PLATFORM_TYPES_GUARD

// Headers in the stretch may have defined the SDK's TEXT again.
#undef TEXT
#ifdef _WIN32
#define TEXT(x) L##x
#else
#define TEXT(x) u##x
#endif

#include "Windows/PostWindowsApi.h"
