/*
 * Converts half floats and linear light through two lookup tables built on first use. It draws a
 * synthetic person as soft-edged capsules whose place follows the clock, and mixes that person
 * between the game's two canvas layers into an 8-bit sRGB image. Composite walks each output row
 * and reads the full and foreground layers from the same canvas. It asks FPersonVideo::Columns for
 * the columns where the person can show, samples the person only there, and applies premultiplied
 * "over" twice before encoding. Columns, Sample and Depth all map picture coordinates to figure
 * units the same way, so their extents agree.
 */
#include "Compositor.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace ServicePeer
{
namespace
{
// Every half float's value, made once.
const std::array<float, 65536>& HalfTable()
{
    // A function-local static is built once even if several threads make the first call; the
    // lambda decodes all 65536 bit patterns so later lookups are a single index.
    static const std::array<float, 65536> Table = [] {
        std::array<float, 65536> Out{};
        for (uint32_t Half = 0; Half < 65536; ++Half)
        {
            // The half's sign bit 15 moves to the float's bit 31; the magnitude is built first and
            // the sign is ORed in afterwards.
            const uint32_t Sign = (Half & 0x8000u) << 16;
            const uint32_t Exponent = (Half >> 10) & 0x1Fu;
            const uint32_t Mantissa = Half & 0x3FFu;
            float Value;
            if (Exponent == 0)
            {
                // Subnormal halves have no implicit bit: value is mantissa·2^-24, so 0x0001 gives
                // 2^-24 and 0x0000 gives +0 (0x8000 then becomes -0 once the sign is added).
                Value = std::ldexp(static_cast<float>(Mantissa), -24);
            }
            else if (Exponent == 31)
            {
                // Exponent all ones: infinity when the mantissa is zero, NaN otherwise, so 0xFFFF
                // decodes to NaN.
                Value = Mantissa ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
            }
            else
            {
                // Normal halves add the implicit bit 0x400 and scale by 2^(exponent-25); for
                // 0x3C00, exponent 15 and mantissa 0 give 1024·2^-10 = 1.0.
                Value = std::ldexp(static_cast<float>(Mantissa | 0x400u), static_cast<int>(Exponent) - 25);
            }
            uint32_t Bits;
            std::memcpy(&Bits, &Value, sizeof Bits);
            // Setting bit 31 on the float's bits negates any value, NaN and infinity included,
            // without a branch.
            Bits |= Sign;
            std::memcpy(&Value, &Bits, sizeof Value);
            Out[Half] = Value;
        }
        return Out;
    }();
    return Table;
}

// 4096 steps of linear light to sRGB bytes: finer than a byte of output needs.
const std::array<uint8_t, 4097>& SrgbTable()
{
    // 4097 entries so that L = 1.0 lands on index 4096 rather than past the end.
    static const std::array<uint8_t, 4097> Table = [] {
        std::array<uint8_t, 4097> Out{};
        for (int I = 0; I <= 4096; ++I)
        {
            const double L = I / 4096.0;
            // The sRGB transfer curve: a linear segment below 0.0031308, the 1/2.4 power above; I
            // = 2048 (L = 0.5) gives about 0.735 of full scale.
            const double S = L <= 0.0031308 ? 12.92 * L : 1.055 * std::pow(L, 1.0 / 2.4) - 0.055;
            Out[static_cast<size_t>(I)] = static_cast<uint8_t>(std::lround(std::clamp(S, 0.0, 1.0) * 255.0));
        }
        return Out;
    }();
    return Table;
}

// Smoothstep: 0 at or before Edge0, 1 at or after Edge1, cubic in between, 0.5 midway; callers
// here pass edges 2·Soft apart, so the divisor is never zero.
float Smooth(float Edge0, float Edge1, float X)
{
    const float T = std::clamp((X - Edge0) / (Edge1 - Edge0), 0.0f, 1.0f);
    return T * T * (3.0f - 2.0f * T);
}

// Distance from P to the segment AB.
float Segment(float PX, float PY, float AX, float AY, float BX, float BY)
{
    const float DX = BX - AX;
    const float DY = BY - AY;
    const float Length = DX * DX + DY * DY;
    // T is P's projection onto AB clamped to the endpoints; a zero-length segment uses T = 0,
    // giving the distance to A, which is how the head capsule becomes a circle.
    const float T = Length > 0.0f ? std::clamp(((PX - AX) * DX + (PY - AY) * DY) / Length, 0.0f, 1.0f) : 0.0f;
    const float EX = PX - (AX + T * DX);
    const float EY = PY - (AY + T * DY);
    return std::sqrt(EX * EX + EY * EY);
}

// One pixel of soft edge at 720 rows.
constexpr float Soft = 1.5f / 720.0f;

// Figure units: height of the picture is 1, x across in the same units, origin at the figure's
// feet line centre.
constexpr float HeadY = 0.30f;
// Y grows downward in figure units, so HeadY < ShoulderY < HipY < FootY runs from top to feet.
constexpr float HeadRadius = 0.075f;
constexpr float ShoulderY = 0.42f;
constexpr float HipY = 0.68f;
constexpr float FootY = 0.98f;
} // namespace

float HalfToFloat(uint16_t Half)
{
    return HalfTable()[Half];
}

uint8_t ToSrgb8(float Linear)
{
    // The negated test also sends NaN to 0, since every comparison with NaN is false.
    if (!(Linear > 0.0f))
    {
        return 0;
    }
    // Adding 0.5 before truncation picks the nearest step: 0.25 gives 1024.5, so index 1024;
    // values above 1 clamp to index 4096.
    return SrgbTable()[static_cast<size_t>(std::min(Linear, 1.0f) * 4096.0f + 0.5f)];
}

FPersonVideo::FPersonVideo(double Seconds)
{
    // Across the middle of the picture and back every 8 s; a wave every 2 s.
    const float Cx = static_cast<float>(0.5 + 0.18 * std::sin(Seconds * 2.0 * 3.14159265358979 / 8.0));
    // Wave runs from -1 to 1 and moves the raised hand ±0.05 across.
    const float Wave = static_cast<float>(std::sin(Seconds * 2.0 * 3.14159265358979 / 2.0));
    CentreX = Cx;
    // Each box is the segment's bounds grown by Radius + Soft, past which Coverage's smoothstep is
    // already 0, so skipping points outside it changes nothing.
    const auto Add = [this](float AX, float AY, float BX, float BY, float Radius) {
        const float Reach = Radius + Soft;
        Capsules.push_back({AX, AY, BX, BY, Radius, std::min(AX, BX) - Reach, std::max(AX, BX) + Reach, std::min(AY, BY) - Reach,
                            std::max(AY, BY) + Reach});
    };
    // Order does not matter: Coverage takes the maximum over all capsules.
    Add(Cx, HeadY, Cx, HeadY, HeadRadius);
    Add(Cx, ShoulderY + 0.02f, Cx, HipY - 0.03f, 0.085f);
    Add(Cx, HeadY + HeadRadius, Cx, ShoulderY, 0.03f);
    Add(Cx - 0.04f, HipY - 0.02f, Cx - 0.06f, FootY, 0.04f);
    Add(Cx + 0.04f, HipY - 0.02f, Cx + 0.06f, FootY, 0.04f);
    Add(Cx - 0.08f, ShoulderY + 0.02f, Cx - 0.13f, HipY - 0.02f, 0.028f);
    // The right arm waves overhead.
    Add(Cx + 0.08f, ShoulderY + 0.02f, Cx + 0.16f + 0.05f * Wave, ShoulderY - 0.16f, 0.028f);
}

float FPersonVideo::Coverage(float X, float Y) const
{
    float Inside = 0.0f;
    for (const FCapsule& C : Capsules)
    {
        if (X < C.MinX || X > C.MaxX || Y < C.MinY || Y > C.MaxY)
        {
            continue;
        }
        const float Distance = Segment(X, Y, C.AX, C.AY, C.BX, C.BY);
        // Distance ≤ Radius-Soft gives 1, ≥ Radius+Soft gives 0, exactly Radius gives 0.5; taking
        // the maximum keeps overlapping limbs from adding past 1.
        Inside = std::max(Inside, 1.0f - Smooth(C.Radius - Soft, C.Radius + Soft, Distance));
    }
    return Inside;
}

void FPersonVideo::Bounds(float Aspect, float& U0, float& U1, float& V0, float& V1) const
{
    // ±0.25 encloses every capsule's box: the farthest reach is the raised hand at Cx + 0.21 +
    // 0.028 + Soft ≈ Cx + 0.24, the other hand at Cx - 0.16.
    const float Left = CentreX - 0.25f;
    const float Right = CentreX + 0.25f;
    // Inverse of x = (u - 0.5)·Aspect + 0.5; for Aspect 16/9 and CentreX 0.5, Left 0.25 gives U0 ≈
    // 0.359.
    U0 = std::max(0.0f, Left / Aspect + 0.5f - 0.5f / Aspect);
    U1 = std::min(1.0f, Right / Aspect + 0.5f - 0.5f / Aspect);
    // The topmost reach is the head's top at 0.225 - Soft and the raised arm near 0.232, both
    // below 0.15.
    V0 = 0.15f;
    V1 = 1.0f;
}

void FPersonVideo::Columns(int Y, int Width, int Height, int& X0, int& X1) const
{
    X0 = X1 = 0;
    const float Aspect = static_cast<float>(Width) / static_cast<float>(Height);
    float U0, U1, V0, V1;
    Bounds(Aspect, U0, U1, V0, V1);
    // One row of margin above V0: at Height 720, rows 0 to 106 are skipped.
    if (Y < std::max(0, static_cast<int>(V0 * Height) - 1))
    {
        return;
    }
    // The row as Sample and Depth see it; the capsules whose box it crosses, and their reach.
    const float V = (Y + 0.5f) / Height;
    float Lo = std::numeric_limits<float>::max();
    float Hi = std::numeric_limits<float>::lowest();
    for (const FCapsule& C : Capsules)
    {
        // Only capsules whose vertical box contains this row's centre widen the span.
        if (!(V < C.MinY || V > C.MaxY))
        {
            Lo = std::min(Lo, C.MinX);
            Hi = std::max(Hi, C.MaxX);
        }
    }
    // Lo and Hi keep their starting extremes when no capsule reaches the row, making Lo > Hi.
    if (Lo > Hi)
    {
        return;
    }
    // Figure x to pixel column (x = (u - 0.5) · aspect + 0.5, u = (column + 0.5) / width), a
    // column wider on each side than rounding could need.
    const float ColumnLo = ((Lo - 0.5f) / Aspect + 0.5f) * Width - 0.5f;
    const float ColumnHi = ((Hi - 0.5f) / Aspect + 0.5f) * Width - 0.5f;
    // X0 takes the larger of the Bounds edge and the capsule span, each widened by a column, so
    // the tighter limit wins; X1 widens by two for the exclusive end.
    X0 = std::max({0, static_cast<int>(U0 * Width) - 1, static_cast<int>(std::floor(ColumnLo)) - 1});
    X1 = std::min({Width, static_cast<int>(U1 * Width) + 2, static_cast<int>(std::ceil(ColumnHi)) + 2});
    // The two clamps can cross at the picture's edge; an empty span is normalised to 0, 0.
    if (X0 >= X1)
    {
        X0 = X1 = 0;
    }
}

void FPersonVideo::Sample(float U, float V, float Aspect, float& R, float& G, float& B, float& A) const
{
    // Picture coordinates to figure units: the figure is as tall as the picture, centred.
    const float X = (U - 0.5f) * Aspect + 0.5f;
    const float Y = V;
    A = Coverage(X, Y);
    if (A <= 0.0f)
    {
        R = G = B = 0.0f;
        return;
    }
    float CR, CG, CB;
    // Colour depends only on height, in bands: a hand raised above Y 0.274 takes the hair colour.
    if (Y < HeadY - HeadRadius * 0.35f)
    {
        CR = 0.09f, CG = 0.06f, CB = 0.04f; // hair
    }
    else if (Y < ShoulderY - 0.01f)
    {
        CR = 0.62f, CG = 0.42f, CB = 0.32f; // face and neck
    }
    else if (Y < HipY)
    {
        CR = 0.10f, CG = 0.32f, CB = 0.62f; // shirt
    }
    else
    {
        CR = 0.08f, CG = 0.08f, CB = 0.10f; // trousers
    }
    // Light from the upper left.
    const float Shade = 0.75f + 0.35f * std::clamp((CentreX - X) * 4.0f + 0.3f, -0.5f, 0.7f);
    // Colour is multiplied by coverage here, so Composite can blend with C = Cs + (1 - As)·Cd.
    R = CR * Shade * A;
    G = CG * Shade * A;
    B = CB * Shade * A;
}

float FPersonVideo::Depth(float U, float V, float Aspect) const
{
    const float X = (U - 0.5f) * Aspect + 0.5f;
    // Coverage 0.5 is reached exactly at the capsule radius, so depth covers the figure's hard
    // outline.
    if (Coverage(X, V) < 0.5f)
    {
        return 0.0f;
    }
    // Where the demo's headset stands, 2.5 m from the camera; the body bulges towards the camera
    // at its middle.
    return 2.5f - 0.12f * std::max(0.0f, 1.0f - std::fabs(X - CentreX) / 0.1f);
}

FImage Composite(const uint8_t* Canvas, uint32_t Pitch, int Width, int Height, const FPersonVideo* Person, bool bUsesFullRender,
                 bool bUsesForeground)
{
    // The image starts all zero; every pixel of every row is written below.
    FImage Out(Width, Height);
    const auto& Half = HalfTable();
    const float Aspect = static_cast<float>(Width) / static_cast<float>(Height);
    for (int Y = 0; Y < Height; ++Y)
    {
        // Each canvas row is Pitch bytes; the foreground layer's row Y lies Height rows below the
        // full layer's, and each pixel is four halves, hence X·4.
        const uint16_t* Full = reinterpret_cast<const uint16_t*>(Canvas + static_cast<size_t>(Y) * Pitch);
        const uint16_t* Front = reinterpret_cast<const uint16_t*>(Canvas + static_cast<size_t>(Y + Height) * Pitch);
        uint8_t* Row = Out.At(0, Y);
        int X0 = 0;
        int X1 = 0;
        // Without a person X0 = X1 = 0, so the column test below never passes and Person is never
        // dereferenced.
        if (Person)
        {
            Person->Columns(Y, Width, Height, X0, X1);
        }
        for (int X = 0; X < Width; ++X)
        {
            // An unused full layer contributes black, not whatever clear colour the canvas holds.
            float R = bUsesFullRender ? Half[Full[X * 4 + 0]] : 0.0f;
            float G = bUsesFullRender ? Half[Full[X * 4 + 1]] : 0.0f;
            float B = bUsesFullRender ? Half[Full[X * 4 + 2]] : 0.0f;
            // The person over the full layer (elsewhere it covers nothing).
            if (X >= X0 && X < X1)
            {
                float PR, PG, PB, PA;
                Person->Sample((X + 0.5f) / Width, (Y + 0.5f) / Height, Aspect, PR, PG, PB, PA);
                R = PR + (1.0f - PA) * R;
                G = PG + (1.0f - PA) * G;
                B = PB + (1.0f - PA) * B;
            }
            // The foreground over both.
            if (bUsesForeground)
            {
                // Only the foreground's alpha is clamped; its colour may exceed 1, and ToSrgb8
                // clamps the result.
                const float FA = std::clamp(Half[Front[X * 4 + 3]], 0.0f, 1.0f);
                R = Half[Front[X * 4 + 0]] + (1.0f - FA) * R;
                G = Half[Front[X * 4 + 1]] + (1.0f - FA) * G;
                B = Half[Front[X * 4 + 2]] + (1.0f - FA) * B;
            }
            Row[X * 4 + 0] = ToSrgb8(R);
            Row[X * 4 + 1] = ToSrgb8(G);
            Row[X * 4 + 2] = ToSrgb8(B);
            // The output is opaque: the layers' alpha is used for blending only.
            Row[X * 4 + 3] = 255;
        }
    }
    return Out;
}
} // namespace ServicePeer
