// Opens a stretch where Windows SDK headers (<d3d11.h>, a library's own Windows headers) may be
// included with the Windows API's types; HideWindowsPlatformTypes.h closes it. Not nestable.
// Included once per stretch, so no include guard.
#include "Windows/WindowsHWrapper.h"

#ifdef WINDOWS_PLATFORM_TYPES_GUARD
#error AllowWindowsPlatformTypes.h was included twice without HideWindowsPlatformTypes.h between
#endif
#define WINDOWS_PLATFORM_TYPES_GUARD
