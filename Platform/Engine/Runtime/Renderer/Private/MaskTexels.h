// Where a masked material's mask is a texture's alpha: which texels reach the mask's threshold,
// so that setup can leave out what the mask would drop at every pixel: a triangle whose texels
// all fall short, and the part of one that runs away from the texels that reach (a video grid's
// triangles from the edge of what was seen to the lens).
#pragma once

#include "RendererPrivate.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Renderer
{
// Texture coordinates [U0, U1] × [V0, V1]; a side may be unbounded.
struct FTexelRange
{
    float U0, V0, U1, V1;
};

// A bit for each texel, set where its alpha reaches the threshold, a row of words per row.
class FMaskTexels
{
public:
    // False, with nothing built, for a texture whose alpha is not read here (a format without
    // alpha, or no pixels).
    bool Build(const FTargetAccess& Texture, float Threshold);
    // Where, among the coordinates of In, a bilinear sample may reach the threshold: false where
    // it can nowhere; else the least range around those places, in Out. A side where they reach
    // the texture's edge is unbounded, as addresses beyond it clamp to it; so is every side for a
    // range too large to look through.
    bool ReachWithin(const FTexelRange& In, FTexelRange& Out) const;

private:
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t WordsPerRow = 0;
    std::vector<uint64_t> Bits;
};

// The texels of the textures masks were read from lately, kept while each texture is unchanged: a
// video's picture changes some 30 times a second, and each picture is read by every layer of every
// camera. What a capture is given stays as it is until the next capture begins, however many
// textures it reads.
class FMaskTexelsCache
{
public:
    // A capture begins: what the one before was given may change from now on. Beyond a few
    // textures, those read longest ago are forgotten.
    void BeginCapture();
    // The texels of the texture for the threshold, made now only if it changed since they were
    // last made; null where its alpha is not read here, or it is no texture of the device (a
    // parameter's default colour).
    const FMaskTexels* Find(const FTargetAccess& Texture, float Threshold);

private:
    struct FEntry
    {
        uint64_t Serial = 0;
        uint64_t Writes = 0;
        float Threshold = 0.0f;
        bool bBuilt = false;
        // The capture that last found it.
        uint64_t LastCapture = 0;
        FMaskTexels Texels;
    };
    static constexpr size_t MostKept = 4;
    // Each where it was made, so that what a capture was given stays put as others are added.
    std::vector<std::unique_ptr<FEntry>> Entries;
    uint64_t Capture = 0;
};
} // namespace Renderer
