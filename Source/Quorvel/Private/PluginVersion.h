#pragma once

#include "CoreMinimal.h"

// The version texts, built once at load: the plugin's (told to the service, sent in the usage
// report, compared with the published release) and the engine's it is built for.
namespace PluginVersion
{
extern const FString Plugin;
extern const FString Engine;
} // namespace PluginVersion
