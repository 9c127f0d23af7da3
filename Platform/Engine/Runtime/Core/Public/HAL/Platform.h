// Basic types of the stand-in engine. TCHAR is a UTF-16 code unit: wchar_t on Windows, as the
// engine defines it there, and char16_t elsewhere, as the engine's Linux build does.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint8_t uint8;
typedef uint16_t uint16;
typedef uint32_t uint32;
typedef uint64_t uint64;
typedef int8_t int8;
typedef int16_t int16;
typedef int32_t int32;
typedef int64_t int64;
#ifdef _WIN32
typedef wchar_t TCHAR;
#else
typedef char16_t TCHAR;
#endif
typedef char ANSICHAR;
typedef char UTF8CHAR;
typedef size_t SIZE_T;
typedef intptr_t PTRINT;
typedef uintptr_t UPTRINT;

#ifdef _WIN32
#define TEXT(x) L##x
#else
#define TEXT(x) u##x
#endif
#define FORCEINLINE inline
#define FORCENOINLINE __attribute__((noinline))
#define DLLEXPORT __attribute__((visibility("default")))
#define DLLIMPORT
#ifdef _WIN32
#define PLATFORM_WINDOWS 1
#define PLATFORM_LINUX 0
#else
#define PLATFORM_WINDOWS 0
#define PLATFORM_LINUX 1
#endif
// What the build target is, as UnrealBuildTool says it: the stand-in runs as an editor build; the
// game's configuration is compiled (not run) with these set to 0 and UE_GAME to 1.
#ifndef WITH_EDITOR
#define WITH_EDITOR 1
#endif
#ifndef WITH_EDITORONLY_DATA
#define WITH_EDITORONLY_DATA WITH_EDITOR
#endif
#ifndef UE_EDITOR
#define UE_EDITOR WITH_EDITOR
#endif
#ifndef UE_GAME
#define UE_GAME 0
#endif
#ifndef UE_SERVER
#define UE_SERVER 0
#endif
#define UE_BUILD_SHIPPING 0

// An API kept for a while after it was replaced: calls warn, and warnings may be errors.
#define DEPRECATED(VERSION, MESSAGE) [[deprecated(MESSAGE " Please update your code to the new API before upgrading to the next release, otherwise your project will no longer compile.")]]
// Around a call a caller chose to keep despite its deprecation.
#define PRAGMA_DISABLE_DEPRECATION_WARNINGS _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wdeprecated-declarations\"")
#define PRAGMA_ENABLE_DEPRECATION_WARNINGS _Pragma("GCC diagnostic pop")

#ifndef CORE_API
#define CORE_API
#endif
#ifndef COREUOBJECT_API
#define COREUOBJECT_API
#endif
#ifndef ENGINE_API
#define ENGINE_API
#endif
#ifndef RENDERCORE_API
#define RENDERCORE_API
#endif
#ifndef PROCEDURALMESHCOMPONENT_API
#define PROCEDURALMESHCOMPONENT_API
#endif

enum
{
    INDEX_NONE = -1
};

enum EForceInit
{
    ForceInit,
    ForceInitToZero
};

namespace ESearchCase
{
enum Type
{
    CaseSensitive,
    IgnoreCase,
};
}

namespace ESearchDir
{
enum Type
{
    FromStart,
    FromEnd,
};
}

