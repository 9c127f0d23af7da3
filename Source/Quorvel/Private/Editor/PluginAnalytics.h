#pragma once

#include "CoreMinimal.h"
#include "Interfaces/IHttpRequest.h"

// The daily usage report of the editor: posted at most once per calendar day, whatever its outcome.
class QUORVEL_API FPluginAnalytics
{
public:
    static void SendReport();

private:
    friend struct FPluginAnalyticsTestAccess;
    static FString BuildRequestString();
    static void AnalyticsResponse(FHttpRequestPtr Request, FHttpResponsePtr Response, bool bWasSuccessful);
};
