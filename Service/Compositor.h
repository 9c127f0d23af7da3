// What the service mixes: its own live video of the person (a synthetic, deterministic one here)
// between the game's full layer and its foreground layer, in linear light with premultiplied
// alpha, then encoded as 8-bit sRGB.
#pragma once

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <utility>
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
    // The pixel columns [X0, X1) of row Y of a Width × Height picture, sampled at pixel centres,
    // outside which the person covers nothing on that row: Sample gives nothing and Depth 0
    // there. X0 == X1 on a row the person does not reach.
    void Columns(int Y, int Width, int Height, int& X0, int& X1) const;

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

// A picture of the person drawn again for every video frame: only the columns the person may
// cover are drawn, after the columns the frame before drew are put back to the empty value, so a
// frame costs the person's area rather than the whole picture's.
template <typename T>
class TPersonPicture
{
public:
    // Width × Height pixels of Channels values each, all Empty, unless it is that already.
    void Reset(int InWidth, int InHeight, int InChannels, T InEmpty)
    {
        if (InWidth == Width && InHeight == Height && InChannels == Channels && InEmpty == Empty)
        {
            return;
        }
        Width = InWidth;
        Height = InHeight;
        Channels = InChannels;
        Empty = InEmpty;
        Values.assign(static_cast<size_t>(Width) * Height * Channels, Empty);
        Drawn.assign(static_cast<size_t>(Height), {0, 0});
    }
    // Draw(Y, X0, X1, Row) draws the pixels [X0, X1) of row Y, whose first value is at Row; it
    // may leave a pixel the person does not cover as it is (empty).
    template <typename TDraw>
    void Redraw(const FPersonVideo& Person, const TDraw& Draw)
    {
        for (int Y = 0; Y < Height; ++Y)
        {
            T* Row = &Values[static_cast<size_t>(Y) * Width * Channels];
            std::pair<int, int>& Last = Drawn[static_cast<size_t>(Y)];
            std::fill(Row + static_cast<size_t>(Last.first) * Channels, Row + static_cast<size_t>(Last.second) * Channels, Empty);
            int X0 = 0;
            int X1 = 0;
            Person.Columns(Y, Width, Height, X0, X1);
            if (X0 < X1)
            {
                Draw(Y, X0, X1, Row);
            }
            Last = {X0, X1};
        }
    }
    const T* Data() const { return Values.data(); }
    int GetWidth() const { return Width; }
    int GetHeight() const { return Height; }

private:
    int Width = 0;
    int Height = 0;
    int Channels = 0;
    T Empty{};
    std::vector<T> Values;
    // Per row, the columns the last frame drew.
    std::vector<std::pair<int, int>> Drawn;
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
