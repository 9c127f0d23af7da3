#pragma once

#include "Containers/UnrealString.h"
#include "Logging/LogMacros.h"

class FConfigCacheIni;

#if WITH_EDITORONLY_DATA
extern bool GIsEditor;
#else
#define GIsEditor false
#endif
extern bool GIsPlayInEditorWorld;
extern bool GIsRequestingExit;
extern FConfigCacheIni* GConfig;
extern FString GGameIni;
extern FString GEngineIni;
extern FString GEditorPerProjectIni;
extern TCHAR GInternalProjectName[64];
extern FOutputDeviceRedirector* GLog;
// Counts the engine's frames; goes up by one at the start of each tick.
extern uint64 GFrameCounter;

bool IsInGameThread();
bool IsInRenderingThread();

DECLARE_LOG_CATEGORY_EXTERN(LogTemp, Log, All)
DECLARE_LOG_CATEGORY_EXTERN(LogInit, Log, All)
DECLARE_LOG_CATEGORY_EXTERN(LogConsoleResponse, Log, All)

// The near clipping plane of every view, in centimetres.
extern float GNearClippingPlane;
