// Which texels of a mask's texture reach its threshold, and where samples may read them.
#include "MaskTexels.h"

#include "D3D11StandIn/GpuQueue.h"
#include "Math/Float16.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace Renderer
{
namespace
{
// The sampler's texel addresses are computed in single precision: a sixteenth of a texel more
// on each side of a range covers their rounding many times over.
constexpr float AddressMargin = 1.0f / 16.0f;
// A range whose rows span more words than this is not looked through: the bounds stay open.
constexpr int32_t MostWords = 4096;
constexpr int32_t MostWordsAcross = 64;
} // namespace

bool FMaskTexels::Build(const FTargetAccess& Texture, float Threshold)
{
    Width = 0;
    Height = 0;
    Bits.clear();
    if (!Texture.Pixels || Texture.Width <= 0 || Texture.Height <= 0 || !std::isfinite(Threshold))
    {
        return false;
    }
    // Bilinear filtering mixes up to four texels with weights that sum to one: where all of them
    // are below the threshold by more than its rounding can make up, so is the sample.
    const float Reaches = Threshold - std::abs(Threshold) / 1024.0f - 1e-6f;
    const int32_t Words = (Texture.Width + 63) / 64;
    Bits.assign(static_cast<size_t>(Words) * static_cast<size_t>(Texture.Height), 0);
    // Each format's alpha, a row at a time. Infinities and NaNs reach: filtered, they give nothing
    // that is surely below the threshold.
    auto MarkRows = [&](const auto& Reach) {
        for (int32_t Y = 0; Y < Texture.Height; ++Y)
        {
            const uint8_t* Row = Texture.Pixels + static_cast<size_t>(Y) * Texture.RowPitch;
            uint64_t* Out = Bits.data() + static_cast<size_t>(Y) * static_cast<size_t>(Words);
            for (int32_t First = 0; First < Texture.Width; First += 64)
            {
                const int32_t Count = std::min(64, Texture.Width - First);
                uint64_t Word = 0;
                for (int32_t I = 0; I < Count; ++I)
                {
                    Word |= static_cast<uint64_t>(Reach(Row, First + I)) << I;
                }
                Out[First / 64] = Word;
            }
        }
    };
    switch (Texture.Format)
    {
    case DXGI_FORMAT_R16G16B16A16_FLOAT:
    {
        // Positive half floats order as their bits do, and a negative one (sign bit set) is a
        // negative 16-bit integer: found once, the first half that reaches (0x7C00, infinity,
        // where no finite one does).
        const float* Finite = FFloat16::DecodeTable;
        const int16_t FirstSigned = static_cast<int16_t>(std::lower_bound(Finite, Finite + 0x7C00, Reaches) - Finite);
        const bool bNegativesReach = Reaches <= 0.0f;
        MarkRows([&](const uint8_t* Row, int32_t X) {
            uint16 Alpha;
            std::memcpy(&Alpha, Row + static_cast<size_t>(X) * 8 + 6, sizeof Alpha);
            return static_cast<int16_t>(Alpha) >= FirstSigned || (Alpha & 0x7FFF) >= 0x7C00 || bNegativesReach;
        });
        break;
    }
    case DXGI_FORMAT_R32G32B32A32_FLOAT:
        MarkRows([&](const uint8_t* Row, int32_t X) {
            float Alpha;
            std::memcpy(&Alpha, Row + static_cast<size_t>(X) * 16 + 12, sizeof Alpha);
            return !(Alpha < Reaches) || !std::isfinite(Alpha);
        });
        break;
    case DXGI_FORMAT_R8G8B8A8_UNORM:
    case DXGI_FORMAT_B8G8R8A8_UNORM:
        MarkRows([&](const uint8_t* Row, int32_t X) { return static_cast<float>(Row[static_cast<size_t>(X) * 4 + 3]) / 255.0f >= Reaches; });
        break;
    default:
        // Formats without alpha read it as 1; any other is not read here.
        Bits.clear();
        return false;
    }
    Width = Texture.Width;
    Height = Texture.Height;
    WordsPerRow = Words;
    return true;
}

bool FMaskTexels::ReachWithin(const FTexelRange& In, FTexelRange& Out) const
{
    constexpr float Unbounded = std::numeric_limits<float>::infinity();
    Out = FTexelRange{-Unbounded, -Unbounded, Unbounded, Unbounded};
    if (Width <= 0 || !(In.U0 <= In.U1) || !(In.V0 <= In.V1) || !std::isfinite(In.U0) || !std::isfinite(In.U1) || !std::isfinite(In.V0) ||
        !std::isfinite(In.V1))
    {
        return true;
    }
    // A sample at coordinate u reads texels x with u·Size − 0.5 in [x − 1, x + 1), clamped to the
    // texture as its addresses are (clamped first here, so that truncation is the floor).
    auto Texels = [](float Low, float High, int32_t Size, int32_t& First, int32_t& Last) {
        const float Limit = static_cast<float>(Size);
        const float From = std::max(std::min(Low * static_cast<float>(Size) - 0.5f - AddressMargin, Limit), 0.0f);
        const float To = std::max(std::min(High * static_cast<float>(Size) - 0.5f + AddressMargin, Limit), -1.0f);
        First = std::min(static_cast<int32_t>(From), Size - 1);
        Last = To < 0.0f ? 0 : std::min(static_cast<int32_t>(To) + 1, Size - 1);
    };
    int32_t X0, X1, Y0, Y1;
    Texels(In.U0, In.U1, Width, X0, X1);
    Texels(In.V0, In.V1, Height, Y0, Y1);
    const int32_t FirstWord = X0 / 64;
    const int32_t Across = X1 / 64 - FirstWord + 1;
    if (Across > MostWordsAcross || Across * (Y1 - Y0 + 1) > MostWords)
    {
        return true;
    }
    // The columns that reach on any row of the range, and the first and last such row: each
    // row's words kept to the range's columns.
    uint64_t Keep[MostWordsAcross];
    for (int32_t W = 0; W < Across; ++W)
    {
        const int32_t Base = (FirstWord + W) * 64;
        const uint64_t FromX0 = X0 > Base ? ~uint64_t{0} << (X0 - Base) : ~uint64_t{0};
        const uint64_t ToX1 = X1 - Base < 63 ? ~(~uint64_t{0} << (X1 - Base + 1)) : ~uint64_t{0};
        Keep[W] = FromX0 & ToX1;
    }
    uint64_t Columns[MostWordsAcross] = {};
    int32_t FirstRow = -1;
    int32_t LastRow = -1;
    const uint64_t* Row = Bits.data() + static_cast<size_t>(Y0) * static_cast<size_t>(WordsPerRow) + FirstWord;
    for (int32_t Y = Y0; Y <= Y1; ++Y, Row += WordsPerRow)
    {
        uint64_t Any = 0;
        for (int32_t W = 0; W < Across; ++W)
        {
            const uint64_t Word = Row[W] & Keep[W];
            Columns[W] |= Word;
            Any |= Word;
        }
        if (Any != 0)
        {
            FirstRow = FirstRow < 0 ? Y : FirstRow;
            LastRow = Y;
        }
    }
    if (FirstRow < 0)
    {
        return false;
    }
    int32_t FirstColumn = -1;
    int32_t LastColumn = -1;
    for (int32_t W = 0; W < Across; ++W)
    {
        if (Columns[W] != 0)
        {
            const int32_t Base = (FirstWord + W) * 64;
            FirstColumn = FirstColumn < 0 ? Base + __builtin_ctzll(Columns[W]) : FirstColumn;
            LastColumn = Base + 63 - __builtin_clzll(Columns[W]);
        }
    }
    // The coordinates whose samples may read texels [First, Last]: [First − 0.5, Last + 1.5)
    // over the size, with the margin; unbounded toward an edge they touch.
    auto Range = [](int32_t First, int32_t Last, int32_t Size, float& Low, float& High) {
        Low = First == 0 ? -Unbounded : (static_cast<float>(First) - 0.5f - AddressMargin) / static_cast<float>(Size);
        High = Last == Size - 1 ? Unbounded : (static_cast<float>(Last) + 1.5f + AddressMargin) / static_cast<float>(Size);
    };
    Range(FirstColumn, LastColumn, Width, Out.U0, Out.U1);
    Range(FirstRow, LastRow, Height, Out.V0, Out.V1);
    return true;
}

void FMaskTexelsCache::BeginCapture()
{
    ++Capture;
    if (Entries.size() > MostKept)
    {
        std::sort(Entries.begin(), Entries.end(),
                  [](const std::unique_ptr<FEntry>& A, const std::unique_ptr<FEntry>& B) { return A->LastCapture > B->LastCapture; });
        Entries.resize(MostKept);
    }
}

const FMaskTexels* FMaskTexelsCache::Find(const FTargetAccess& Texture, float Threshold)
{
    if (!Texture.Texture || !Texture.Pixels)
    {
        return nullptr;
    }
    uint64_t Serial = 0;
    uint64_t Writes = 0;
    D3D11StandIn::TextureVersion(Texture.Texture, &Serial, &Writes);
    FEntry* Entry = nullptr;
    for (const std::unique_ptr<FEntry>& Candidate : Entries)
    {
        if (Candidate->Serial == Serial && Candidate->Threshold == Threshold)
        {
            Entry = Candidate.get();
        }
    }
    if (!Entry && Entries.size() >= MostKept)
    {
        // The one read longest ago, unless this capture was given it.
        for (const std::unique_ptr<FEntry>& Candidate : Entries)
        {
            if (Candidate->LastCapture != Capture && (!Entry || Candidate->LastCapture < Entry->LastCapture))
            {
                Entry = Candidate.get();
            }
        }
    }
    if (!Entry)
    {
        Entries.push_back(std::make_unique<FEntry>());
        Entry = Entries.back().get();
    }
    Entry->LastCapture = Capture;
    if (Entry->Serial != Serial || Entry->Writes != Writes || Entry->Threshold != Threshold)
    {
        Entry->Serial = Serial;
        Entry->Writes = Writes;
        Entry->Threshold = Threshold;
        Entry->bBuilt = Entry->Texels.Build(Texture, Threshold);
    }
    return Entry->bBuilt ? &Entry->Texels : nullptr;
}
} // namespace Renderer
