#pragma once

#include "Containers/UnrealString.h"
#include "Delegates/Delegate.h"
#include "Interfaces/IHttpResponse.h"
#include "Templates/SharedPointer.h"

namespace EHttpRequestStatus
{
enum Type
{
    NotStarted,
    Processing,
    // Started, but ended without a complete answer.
    Failed,
    // The server could not be reached: no name, no route, nothing listening, time-out.
    Failed_ConnectionError,
    Succeeded,
};
}

class IHttpRequest;
typedef TSharedPtr<IHttpRequest> FHttpRequestPtr;
typedef TSharedPtr<IHttpResponse, ESPMode::ThreadSafe> FHttpResponsePtr;
// The request, the response (null when no answer came at all) and whether it completed.
DECLARE_DELEGATE_ThreeParams(FHttpRequestCompleteDelegate, FHttpRequestPtr, FHttpResponsePtr, bool);

// One HTTP request. It runs on the HTTP module's own thread; its completion delegate runs on the
// game thread when the engine drains its tasks. TLS certificates are always verified.
class IHttpRequest
{
public:
    virtual ~IHttpRequest() = default;
    virtual void SetVerb(const FString& Verb) = 0;
    virtual void SetURL(const FString& URL) = 0;
    virtual void SetHeader(const FString& Name, const FString& Value) = 0;
    virtual void SetContentAsString(const FString& Content) = 0;
    virtual FString GetVerb() const = 0;
    virtual FString GetURL() const = 0;
    virtual FHttpRequestCompleteDelegate& OnProcessRequestComplete() = 0;
    // Starts the request; false when it could not be started (it then never completes).
    virtual bool ProcessRequest() = 0;
    virtual EHttpRequestStatus::Type GetStatus() const = 0;
    virtual FHttpResponsePtr GetResponse() const = 0;
};
