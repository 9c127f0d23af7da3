#pragma once

#include "Containers/UnrealString.h"

// What a server answered: its status code and body.
class IHttpResponse
{
public:
    virtual ~IHttpResponse() = default;
    virtual int32 GetResponseCode() const = 0;
    virtual FString GetContentAsString() const = 0;
    virtual FString GetURL() const = 0;
};
