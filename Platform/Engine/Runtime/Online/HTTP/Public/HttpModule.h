#pragma once

#include "Interfaces/IHttpRequest.h"
#include "Modules/ModuleInterface.h"

// The engine's HTTP module, over libcurl. Extra certificate authorities to trust (for a test
// server) may be named in the engine configuration, section "HTTP", key "ExtraCACertificateFile";
// the system's authorities stay trusted and verification cannot be turned off.
class FHttpModule : public IModuleInterface
{
public:
    static FHttpModule& Get();
    TSharedRef<IHttpRequest> CreateRequest();
    // The request time-out in seconds (connect and transfer together).
    float GetHttpTimeout() const { return HttpTimeout; }
    void SetHttpTimeout(float Seconds) { HttpTimeout = Seconds; }

private:
    float HttpTimeout = 30.0f;
};
