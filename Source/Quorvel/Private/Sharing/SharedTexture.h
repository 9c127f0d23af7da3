#pragma once

#include "CoreMinimal.h"

struct ID3D11Texture2D;
class UTextureRenderTarget2D;

// A texture of the plugin that another process can open: its shared handle, format and size.
// Owns nothing.
class QUORVEL_API FSharedTexture
{
public:
    uint32 Handle = 0;
    int32 Format = 0;
    uint32 Width = 0;
    uint32 Height = 0;

    // All zero when the target is not valid, has no resource yet or was not made shareable. The
    // size is the target's size settings.
    static FSharedTexture FromRenderTarget(const UTextureRenderTarget2D& RenderTarget);
    bool IsValid() const { return Handle != 0; }

private:
    static uint32 GetHandle(ID3D11Texture2D& Texture);
    static int32 GetFormat(ID3D11Texture2D& Texture);
};
