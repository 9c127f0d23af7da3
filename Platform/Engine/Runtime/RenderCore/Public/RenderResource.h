#pragma once

#include "RenderingThread.h"

// A resource owned by the rendering thread: its RHI part is made and released there.
class FRenderResource
{
public:
    virtual ~FRenderResource() = default;
    virtual void InitRHI() {}
    virtual void ReleaseRHI() {}
    void InitResource();
    void ReleaseResource();
    bool IsInitialized() const { return bInitialized; }

private:
    bool bInitialized = false;
};

// Queue the resource's creation on the rendering thread.
void BeginInitResource(FRenderResource* Resource);
// Queue its release on the rendering thread.
void BeginReleaseResource(FRenderResource* Resource);
