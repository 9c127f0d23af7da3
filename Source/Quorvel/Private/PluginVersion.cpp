/*
 * Builds the two version texts, "2.4.0" and "4.21.2", from their numbers.
 */
#include "PluginVersion.h"

const FString PluginVersion::Plugin = FString::Printf(TEXT("%d.%d.%d"), 2, 4, 0);
const FString PluginVersion::Engine = FString::Printf(TEXT("%d.%d.%d"), 4, 21, 2);
