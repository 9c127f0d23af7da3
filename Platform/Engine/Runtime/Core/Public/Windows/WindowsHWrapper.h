// The Windows API as the engine includes it: <Windows.h>, then without the Windows macros whose
// names collide with the engine's (PostWindowsApi.h).
#pragma once

#include "HAL/Platform.h"

// Lean, as the engine's: without it <Windows.h> brings the old Winsock, and a later <winsock2.h>
// (a library's sockets) would clash with it.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN 1
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
// The SDK defines TEXT too: the engine's is kept.
#pragma push_macro("TEXT")
#undef TEXT
#include <Windows.h>
#undef TEXT
#pragma pop_macro("TEXT")

#include "Windows/PostWindowsApi.h"
