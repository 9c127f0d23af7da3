/*
 * Log sinks implement Serialize to receive one line of text with its verbosity and category; the
 * redirector, a single instance reached through Get, is itself a sink and keeps the set of
 * attached devices.
 */
#pragma once

#include "Logging/LogVerbosity.h"
#include "UObject/NameTypes.h"

class FOutputDevice
{
public:
    virtual ~FOutputDevice() = default;
    virtual void Serialize(const TCHAR* Text, ELogVerbosity::Type Verbosity, const FName& Category) = 0;
};

// Sends every line to all attached devices; safe from any thread.
class FOutputDeviceRedirector : public FOutputDevice
{
public:
    static FOutputDeviceRedirector* Get();
    void AddOutputDevice(FOutputDevice* Device);
    void RemoveOutputDevice(FOutputDevice* Device);
    void Serialize(const TCHAR* Text, ELogVerbosity::Type Verbosity, const FName& Category) override;
};
