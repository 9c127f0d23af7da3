#pragma once

#include "CoreMinimal.h"
#include "Interfaces/IHttpRequest.h"

// The update check of the editor: asks for the newest public version and offers a newer one.
class QUORVEL_API FPluginUpdater
{
public:
    // Silent: only a newer version is shown; otherwise every outcome is.
    static void CheckForUpdates(bool bSilent);

private:
    friend struct FPluginUpdaterTestAccess;
    static void HandleResponse(FHttpRequestPtr Request, FHttpResponsePtr Response, bool bWasSuccessful, bool bSilent);
    // The text comes from the network and is shown to the user: only digits and dots, briefly.
    static bool IsVersionText(const FString& Text);
};
