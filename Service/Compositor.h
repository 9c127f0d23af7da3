// What the service mixes: its own live video of the person (a synthetic, deterministic one here)
// between the game's full layer and its foreground layer, in linear light with premultiplied
// alpha, then encoded as 8-bit sRGB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ServicePeer
{
// An 8-bit sRGB image, RGBA, rows packed.
struct FImage
{
    int Width = 0;
    int Height = 0;
    std::vector<uint8_t> Pixels;
    FImage() = default;
    FImage(int InWidth, int InHeight) : Width(InWidth), Height(InHeight), Pixels(static_cast<size_t>(InWidth) * InHeight * 4, 0) {}
    uint8_t* At(int X, int Y) { return &Pixels[(static_cast<size_t>(Y) * Width + X) * 4]; }
    const uint8_t* At(int X, int Y) const { return &Pixels[(static_cast<size_t>(Y) * Width + X) * 4]; }
};

// The person in front of the camera at a moment: a figure that walks slowly from side to side and
// waves. Coverage and colour for any point of the picture, and the distance from the camera.
class FPersonVideo
{
public:
    // Seconds on the video's clock; the same moment always gives the same picture.
    explicit FPersonVideo(double Seconds);

    // At (U, V) across the picture (0..1 each, V down), for a picture of the given aspect
    // (width / height): coverage 0..1 and linear colour premultiplied by it.
    void Sample(float U, float V, float Aspect, float& R, float& G, float& B, float& A) const;
    // The person's distance from the camera in metres where it covers the point, else 0.
    float Depth(float U, float V, float Aspect) const;
    // The part of the picture the person may cover, as [U0, U1] × [V0, V1].
    void Bounds(float Aspect, float& U0, float& U1, float& V0, float& V1) const;

private:
    // The figure as capsules (a segment and a radius; a circle is a segment of no length), each
    // with the box beyond which it covers nothing.
    struct FCapsule
    {
        float AX, AY, BX, BY, Radius;
        float MinX, MaxX, MinY, MaxY;
    };
    float Coverage(float X, float Y) const;
    float CentreX = 0.5f;
    std::vector<FCapsule> Capsules;
};

// The layer canvas of a camera (Width × 2·Height half floats, RGBA: the full layer above the
// foreground layer) composited with the person for that frame into an sRGB image of Width ×
// Height. Pitch is the canvas's row pitch in bytes. A layer the camera does not use is left out
// (the canvas holds its clear colour there); without a person, the layers alone.
FImage Composite(const uint8_t* Canvas, uint32_t Pitch, int Width, int Height, const FPersonVideo* Person, bool bUsesFullRender,
                 bool bUsesForeground);

// Linear to 8-bit sRGB, clamped.
uint8_t ToSrgb8(float Linear);
float HalfToFloat(uint16_t Half);
} // namespace ServicePeer
