/*
 * Loads assets by path from registered factories, builds material render proxies, and samples
 * textures on the CPU the way the GPU filters them. StaticLoadObject normalises a path, then
 * either returns a still-living object loaded earlier or calls the factory and caches the result
 * weakly. A UMaterial's proxy lists each parameter's default in description order, and a dynamic
 * instance overrides entries by name on a copy of its parent's proxy. FMaterialTexture sampling
 * clamps addresses to the edge and filters bilinearly with texel centres at half-integers. It
 * takes faster routes for exact rows of texel centres, single-texel textures, and half-float data
 * the processor can convert.
 */
#include "Engine/StaticMesh.h"
#include "EngineStandIn/HalfFloats.h"
#include "Engine/Texture.h"
#include "Materials/Material.h"
#include "Materials/MaterialInstanceDynamic.h"
#include "Math/Float16.h"
#include "UObject/ConstructorHelpers.h"
#include "UObject/WeakObjectPtr.h"

#include <d3d11.h>

#include <algorithm>
#include <cmath>
#include <immintrin.h>
#include <type_traits>
#include <cstring>
#include <map>
#include <mutex>

// Used for the warning when a path yields nothing of the wanted class.
DEFINE_LOG_CATEGORY_STATIC(LogMaterial, Log, All);

// ---- Assets by path ----

namespace
{
// Lock guards both maps, and every access below takes it.
struct FAssetRegistry
{
    std::mutex Lock;
    // There is one factory per object path, and registering a path again replaces its factory.
    std::map<std::u16string, std::function<UObject*()>> Factories;
    // Weakly: the engine destroys every object when it exits, and may start again.
    std::map<std::u16string, FWeakObjectPtr> Loaded;
};

// A function-local static is built on its first call, so registering from another static
// initialiser still finds it.
FAssetRegistry& Assets()
{
    static FAssetRegistry Registry;
    return Registry;
}

// "Class'/Path/Name.Name'" or "/Path/Name.Name" to "/Path/Name.Name"; a package path alone
// ("/Path/Name") names the object of the package's own name, as in the engine.
FString ObjectPathOf(const FString& Name)
{
    // Example: "Class'/A/B.B'" has Quote 5 and length 13, so Mid(6, 6) keeps "/A/B.B" without the
    // quotes.
    FString Path = Name;
    const int32 Quote = Name.Find(TEXT("'"));
    if (Quote != INDEX_NONE && Name.EndsWith(FString(TEXT("'"))))
    {
        Path = Name.Mid(Quote + 1, Name.Len() - Quote - 2);
    }
    const int32 Slash = Path.Find(TEXT("/"), ESearchCase::CaseSensitive, ESearchDir::FromEnd);
    // A failed search gives INDEX_NONE, which is below any Slash. So "/A/B", with no dot in its
    // last part, becomes "/A/B.B", and a dot only in a folder name counts as none.
    if (Slash != INDEX_NONE && Path.Find(TEXT("."), ESearchCase::CaseSensitive, ESearchDir::FromEnd) < Slash)
    {
        Path = Path + TEXT(".") + Path.Mid(Slash + 1);
    }
    return Path;
}
} // namespace

void UObjectStandIn::RegisterAsset(const FString& Path, std::function<UObject*()> Factory)
{
    FAssetRegistry& Registry = Assets();
    std::lock_guard<std::mutex> Guard(Registry.Lock);
    Registry.Factories[*Path] = std::move(Factory);
}

UObject* StaticLoadObject(UClass* Class, UObject*, const TCHAR* Name, const TCHAR*, uint32, void*)
{
    // A null Name becomes an empty path, which finds nothing and only logs.
    const FString Path = ObjectPathOf(FString(Name ? Name : TEXT("")));
    FAssetRegistry& Registry = Assets();
    std::function<UObject*()> Factory;
    {
        std::lock_guard<std::mutex> Guard(Registry.Lock);
        const auto Found = Registry.Loaded.find(*Path);
        if (Found != Registry.Loaded.end())
        {
            // An expired weak pointer, whose object was destroyed, falls through to the factory,
            // which builds a fresh object. A live object of another class gives null without
            // calling the factory.
            if (UObject* Existing = Found->second.Get())
            {
                return Existing->IsA(Class) ? Existing : nullptr;
            }
        }
        const auto Made = Registry.Factories.find(*Path);
        if (Made != Registry.Factories.end())
        {
            // The factory is copied out and called after the lock is released, so it may itself
            // load or register assets without locking the mutex twice.
            Factory = Made->second;
        }
    }
    UObject* Object = Factory ? Factory() : nullptr;
    // A result of the wrong class is logged and not cached, so the next load calls the factory
    // again.
    if (!Object || !Object->IsA(Class))
    {
        UE_LOG(LogMaterial, Warning, TEXT("Failed to find object '%s'"), *Path);
        return nullptr;
    }
    // Rooting it and marking it standalone keep garbage collection from taking it, which the
    // registry's weak pointer alone would not.
    Object->AddToRoot();
    Object->SetFlags(RF_Standalone);
    // The lock is taken again to cache the object, and the new entry replaces any expired one.
    std::lock_guard<std::mutex> Guard(Registry.Lock);
    Registry.Loaded[*Path] = FWeakObjectPtr(Object);
    return Object;
}

// ---- Materials ----

void RegisterMaterial(const FMaterialDescription& Description)
{
    // The description is copied once and shared by every material the factory makes.
    auto Shared = std::make_shared<const FMaterialDescription>(Description);
    UObjectStandIn::RegisterAsset(Description.Path, [Shared]() -> UObject* {
        // The object name is the part after the last dot, so "/A/M.Mat" gives "Mat". With no dot,
        // Dot is INDEX_NONE and Mid(0) keeps the whole path.
        const int32 Dot = Shared->Path.Find(TEXT("."), ESearchCase::CaseSensitive, ESearchDir::FromEnd);
        UMaterial* Material = NewObject<UMaterial>(GetTransientPackage(), UMaterial::StaticClass(), FName(*Shared->Path.Mid(Dot + 1)));
        Material->Description = Shared;
        return Material;
    });
}

FMaterialRenderProxy UMaterial::GetRenderProxy() const
{
    FMaterialRenderProxy Proxy;
    Proxy.Description = Description;
    if (!Description)
    {
        return Proxy;
    }
    for (const FMaterialTextureParameter& Parameter : Description->TextureParameters)
    {
        // Each texture parameter starts with no resource, its default colour kept beside it.
        Proxy.TextureResources.Add(nullptr);
        Proxy.TextureDefaults.Add(Parameter.DefaultColor);
    }
    for (const FMaterialVectorParameter& Parameter : Description->VectorParameters)
    {
        Proxy.Vectors.Add(Parameter.DefaultValue);
    }
    for (const FMaterialScalarParameter& Parameter : Description->ScalarParameters)
    {
        Proxy.Scalars.Add(Parameter.DefaultValue);
    }
    return Proxy;
}

UMaterialInstanceDynamic* UMaterialInstanceDynamic::Create(UMaterialInterface* ParentMaterial, UObject* InOuter, FName Name)
{
    // With no outer, the instance lives in the transient package. It only records Parent, and its
    // overrides are kept by name.
    UMaterialInstanceDynamic* Instance =
        NewObject<UMaterialInstanceDynamic>(InOuter ? InOuter : GetTransientPackage(), UMaterialInstanceDynamic::StaticClass(), Name);
    Instance->Parent = ParentMaterial;
    return Instance;
}

void UMaterialInstanceDynamic::SetTextureParameterValue(FName ParameterName, UTexture* Value)
{
    // TMap::Add replaces an earlier value for the same name, here and in the other two setters.
    TextureValues.Add(ParameterName, Value);
}

void UMaterialInstanceDynamic::SetVectorParameterValue(FName ParameterName, const FLinearColor& Value)
{
    VectorValues.Add(ParameterName, Value);
}

void UMaterialInstanceDynamic::SetScalarParameterValue(FName ParameterName, float Value)
{
    ScalarValues.Add(ParameterName, Value);
}

UTexture* UMaterialInstanceDynamic::GetTextureParameterValue(FName ParameterName) const
{
    // Only this instance's own values count, so an unset name gives null, not the parent's
    // texture.
    const UTexture* const* Found = TextureValues.Find(ParameterName);
    return Found ? const_cast<UTexture*>(*Found) : nullptr;
}

FLinearColor UMaterialInstanceDynamic::GetVectorParameterValue(FName ParameterName) const
{
    if (const FLinearColor* Found = VectorValues.Find(ParameterName))
    {
        return *Found;
    }
    // An unset vector falls back to the parent's description default of that name, and then to a
    // default FLinearColor.
    const UMaterial* Material = const_cast<UMaterialInstanceDynamic*>(this)->GetMaterial();
    if (Material && Material->Description)
    {
        for (const FMaterialVectorParameter& Parameter : Material->Description->VectorParameters)
        {
            if (Parameter.Name == ParameterName)
            {
                return Parameter.DefaultValue;
            }
        }
    }
    return FLinearColor();
}

float UMaterialInstanceDynamic::GetScalarParameterValue(FName ParameterName) const
{
    // An unset scalar gives 0 without consulting the parent.
    if (const float* Found = ScalarValues.Find(ParameterName))
    {
        return *Found;
    }
    return 0.0f;
}

FMaterialRenderProxy UMaterialInstanceDynamic::GetRenderProxy() const
{
    // Starting from the parent's proxy keeps the arrays in description order and filled with
    // defaults. Overrides then replace entries by index, and names set here that the description
    // lacks are ignored.
    FMaterialRenderProxy Proxy = Parent ? Parent->GetRenderProxy() : FMaterialRenderProxy();
    // No parent, or a parent without a description, gives a proxy with nothing to override.
    if (!Proxy.Description)
    {
        return Proxy;
    }
    const FMaterialDescription& Description = *Proxy.Description;
    for (int32 I = 0; I < Description.TextureParameters.Num(); ++I)
    {
        if (const UTexture* const* Found = TextureValues.Find(Description.TextureParameters[I].Name))
        {
            const UTexture* Texture = *Found;
            // A texture overridden with null leaves the slot null, as if unset.
            Proxy.TextureResources[I] = Texture ? Texture->Resource : nullptr;
        }
    }
    for (int32 I = 0; I < Description.VectorParameters.Num(); ++I)
    {
        if (const FLinearColor* Found = VectorValues.Find(Description.VectorParameters[I].Name))
        {
            Proxy.Vectors[I] = *Found;
        }
    }
    for (int32 I = 0; I < Description.ScalarParameters.Num(); ++I)
    {
        if (const float* Found = ScalarValues.Find(Description.ScalarParameters[I].Name))
        {
            Proxy.Scalars[I] = *Found;
        }
    }
    return Proxy;
}

// ---- Texture sampling ----

namespace
{
// One texel of a texture in a known format, its address clamped to the texture.
template <int32 Format>
FLinearColor LoadAs(const uint8* Pixels, uint32 RowPitch, int32 Width, int32 Height, int32 X, int32 Y)
{
    // Addressing is clamp-to-edge, and Width and Height must be at least 1 for the clamped texel
    // to lie inside.
    X = X < 0 ? 0 : (X >= Width ? Width - 1 : X);
    Y = Y < 0 ? 0 : (Y >= Height ? Height - 1 : Y);
    const uint8* Texel = Pixels + static_cast<size_t>(Y) * RowPitch;
    if constexpr (Format == DXGI_FORMAT_R16G16B16A16_FLOAT)
    {
        uint16 Half[4];
        std::memcpy(Half, Texel + static_cast<size_t>(X) * 8, sizeof Half);
        // The table is indexed by the raw 16-bit pattern, with one float for every possible half.
        const float* Decode = FFloat16::DecodeTable;
        return FLinearColor(Decode[Half[0]], Decode[Half[1]], Decode[Half[2]], Decode[Half[3]]);
    }
    else if constexpr (Format == DXGI_FORMAT_R32G32B32A32_FLOAT)
    {
        float C[4];
        std::memcpy(C, Texel + static_cast<size_t>(X) * 16, sizeof C);
        return FLinearColor(C[0], C[1], C[2], C[3]);
    }
    else if constexpr (Format == DXGI_FORMAT_R32_FLOAT)
    {
        float C;
        std::memcpy(&C, Texel + static_cast<size_t>(X) * 4, sizeof C);
        // One channel reads as red, with green and blue zero and alpha one.
        return FLinearColor(C, 0.0f, 0.0f, 1.0f);
    }
    else if constexpr (Format == DXGI_FORMAT_R8G8B8A8_UNORM)
    {
        const uint8* C = Texel + static_cast<size_t>(X) * 4;
        return FLinearColor(C[0] / 255.0f, C[1] / 255.0f, C[2] / 255.0f, C[3] / 255.0f);
    }
    else if constexpr (Format == DXGI_FORMAT_B8G8R8A8_UNORM)
    {
        const uint8* C = Texel + static_cast<size_t>(X) * 4;
        // Stored blue first, so the channels are swapped back to RGBA.
        return FLinearColor(C[2] / 255.0f, C[1] / 255.0f, C[0] / 255.0f, C[3] / 255.0f);
    }
    else
    {
        // A format without a branch here reads as opaque black.
        return FLinearColor(0.0f, 0.0f, 0.0f, 1.0f);
    }
}

// Where a coordinate falls between texels: the texel before it and how far past it, snapped to
// the texel itself within a thousandth of a texel of its centre, as a same-size copy always is.
// Addresses far outside are pulled in to one texel beyond the edge, which clamps the same way.
struct FTexelAddress
{
    // This is the texel at or before the sample point, from -2 to Size + 1, which LoadAs clamps.
    int32 X0;
    int32 Y0;
    // The weight of the next texel, from 0 up to 1 − Snap.
    float TX;
    float TY;
};

inline void AddressOne(float Coordinate, int32 Size, int32& Before, float& Past)
{
    constexpr float Snap = 1e-3f;
    // Subtracting half a texel puts texel centres at whole numbers. Example: Coordinate 0.3 with
    // Size 10 gives F 2.5, so texels 2 and 3 get weight 0.5 each, while 0.35 gives F 3.0 and texel
    // 3 alone.
    float F = Coordinate * Size - 0.5f;
    // Clamping keeps the int cast in range, and beyond two texels out every address clamps to the
    // same edge texel anyway. A NaN fails the first test and becomes -2 with T 0, so it reads the
    // first column or row.
    F = F > -2.0f ? F : -2.0f;
    F = F < Size + 1.0f ? F : Size + 1.0f;
    const int32 Truncated = static_cast<int32>(F);
    // The cast truncates toward zero, so a negative F steps down one: F -0.5 gives Floor -1 and T
    // 0.5.
    int32 Floor = Truncated - (F < static_cast<float>(Truncated) ? 1 : 0);
    float T = F - static_cast<float>(Floor);
    // A position within a thousandth below the next texel counts as that texel: F 3.9995 gives
    // Floor 4 and T 0.
    const bool bNext = T > 1.0f - Snap;
    Floor += bNext ? 1 : 0;
    T = bNext ? 0.0f : T;
    Before = Floor;
    Past = T;
}

template <int32 Format>
FLinearColor Filter(const uint8* Pixels, uint32 RowPitch, int32 Width, int32 Height, const FTexelAddress& At)
{
    constexpr float Snap = 1e-3f;
    // When both weights are negligible, the result is the texel itself, read with one load instead
    // of four.
    if (At.TX < Snap && At.TY < Snap)
    {
        return LoadAs<Format>(Pixels, RowPitch, Width, Height, At.X0, At.Y0);
    }
    const FLinearColor A = LoadAs<Format>(Pixels, RowPitch, Width, Height, At.X0, At.Y0);
    const FLinearColor B = LoadAs<Format>(Pixels, RowPitch, Width, Height, At.X0 + 1, At.Y0);
    const FLinearColor C = LoadAs<Format>(Pixels, RowPitch, Width, Height, At.X0, At.Y0 + 1);
    const FLinearColor D = LoadAs<Format>(Pixels, RowPitch, Width, Height, At.X0 + 1, At.Y0 + 1);
    auto Mix = [](float P, float Q, float R, float S, float TU, float TV) {
        // Each row blends across first, then the two rows blend down.
        return (P * (1.0f - TU) + Q * TU) * (1.0f - TV) + (R * (1.0f - TU) + S * TU) * TV;
    };
    return FLinearColor(Mix(A.R, B.R, C.R, D.R, At.TX, At.TY), Mix(A.G, B.G, C.G, D.G, At.TX, At.TY), Mix(A.B, B.B, C.B, D.B, At.TX, At.TY),
                        Mix(A.A, B.A, C.A, D.A, At.TX, At.TY));
}

// Bilinear filtering with texel centres at half-integers, as the GPU samples.
template <int32 Format>
FLinearColor SampleAs(const uint8* Pixels, uint32 RowPitch, int32 Width, int32 Height, float U, float V)
{
    FTexelAddress At;
    AddressOne(U, Width, At.X0, At.TX);
    AddressOne(V, Height, At.Y0, At.TY);
    return Filter<Format>(Pixels, RowPitch, Width, Height, At);
}

// The addresses of Count coordinates, in a loop the compiler vectorises.
void AddressBatch(const float* U, const float* V, int32 Count, int32 Width, int32 Height, FTexelAddress* At)
{
    for (int32 I = 0; I < Count; ++I)
    {
        AddressOne(U[I], Width, At[I].X0, At[I].TX);
        AddressOne(V[I], Height, At[I].Y0, At[I].TY);
    }
}

template <int32 Format>
void SampleBatchAs(const uint8* Pixels, uint32 RowPitch, int32 Width, int32 Height, const float* U, const float* V, int32 Count, float* R,
                   float* G, float* B, float* A)
{
    // Addresses are computed MaterialBatchSize at a time, so the scratch array fits on the stack
    // whatever Count is, and Count 0 does nothing.
    FTexelAddress At[MaterialBatchSize];
    for (int32 First = 0; First < Count; First += MaterialBatchSize)
    {
        // N equals the batch size in every chunk except possibly the last.
        const int32 N = std::min(MaterialBatchSize, Count - First);
        AddressBatch(U + First, V + First, N, Width, Height, At);
        for (int32 I = 0; I < N; ++I)
        {
            const FLinearColor C = Filter<Format>(Pixels, RowPitch, Width, Height, At[I]);
            R[First + I] = C.R;
            G[First + I] = C.G;
            B[First + I] = C.B;
            A[First + I] = C.A;
        }
    }
}

__attribute__((target("avx,f16c"))) inline __m128 HalfTexelF16C(const uint8* Pixels, uint32 RowPitch, int32 Width, int32 Height, int32 X,
                                                                  int32 Y)
{
    // Uses the same clamp as LoadAs, and the 8-byte load is exactly one texel's four halves.
    X = X < 0 ? 0 : (X >= Width ? Width - 1 : X);
    Y = Y < 0 ? 0 : (Y >= Height ? Height - 1 : Y);
    return _mm_cvtph_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(Pixels + static_cast<size_t>(Y) * RowPitch + static_cast<size_t>(X) * 8)));
}

// Half-float textures with the processor's conversion instruction: all four channels of a texel
// at once, filtered with the same operations in the same order as Filter.
__attribute__((target("avx,f16c"))) void SampleHalfBatchF16C(const uint8* Pixels, uint32 RowPitch, int32 Width, int32 Height, const float* U,
                                                              const float* V, int32 Count, float* R, float* G, float* B, float* A)
{
    constexpr float Snap = 1e-3f;
    FTexelAddress At[MaterialBatchSize];
    alignas(16) float Channels[4];
    for (int32 First = 0; First < Count; First += MaterialBatchSize)
    {
        const int32 N = std::min(MaterialBatchSize, Count - First);
        AddressBatch(U + First, V + First, N, Width, Height, At);
        for (int32 I = 0; I < N; ++I)
        {
            const FTexelAddress& P = At[I];
            __m128 C = HalfTexelF16C(Pixels, RowPitch, Width, Height, P.X0, P.Y0);
            // Uses the same single-texel shortcut as Filter, so an exact texel is never blended.
            if (!(P.TX < Snap && P.TY < Snap))
            {
                const __m128 TU = _mm_set1_ps(P.TX);
                const __m128 TV = _mm_set1_ps(P.TY);
                const __m128 One = _mm_set1_ps(1.0f);
                const __m128 SU = _mm_sub_ps(One, TU);
                const __m128 SV = _mm_sub_ps(One, TV);
                // Top and Bottom blend across with weights SU and TU, then C blends down with SV
                // and TV, all four channels in one register.
                const __m128 Top = _mm_add_ps(_mm_mul_ps(C, SU), _mm_mul_ps(HalfTexelF16C(Pixels, RowPitch, Width, Height, P.X0 + 1, P.Y0), TU));
                const __m128 Bottom = _mm_add_ps(_mm_mul_ps(HalfTexelF16C(Pixels, RowPitch, Width, Height, P.X0, P.Y0 + 1), SU),
                                                 _mm_mul_ps(HalfTexelF16C(Pixels, RowPitch, Width, Height, P.X0 + 1, P.Y0 + 1), TU));
                C = _mm_add_ps(_mm_mul_ps(Top, SV), _mm_mul_ps(Bottom, TV));
            }
            // Channels is 16-byte aligned, as _mm_store_ps requires.
            _mm_store_ps(Channels, C);
            R[First + I] = Channels[0];
            G[First + I] = Channels[1];
            B[First + I] = Channels[2];
            A[First + I] = Channels[3];
        }
    }
}

// The tolerance, in texels, shared by the alignment tests.
constexpr float AlignmentSnap = 1e-3f;

// Whether Count coordinates across a texture Width texels wide fall each within a thousandth of
// a texel of the centre of texel X0 + I, all inside the texture; X0 in OutX0.
bool IsAlignedColumns(int32 Width, const float* U, int32 Count, int32& OutX0)
{
    constexpr float Snap = AlignmentSnap;
    if (Count < 8)
    {
        return false;
    }
    // The first and the last: most batches that are not a row of centres fail here.
    const float FirstX = U[0] * static_cast<float>(Width) - 0.5f;
    const float LastX = U[Count - 1] * static_cast<float>(Width) - 0.5f;
    if (!(FirstX > -0.5f && FirstX < static_cast<float>(Width)))
    {
        return false;
    }
    // X0 rounds FirstX to the nearest texel. Example: Width 64, Count 8 and U[I] = (10.5 + I) / 64
    // give FirstX 10 and LastX 17, so X0 is 10 and the run ends at texel 17, inside the texture.
    const int32 X0 = static_cast<int32>(FirstX + 0.5f);
    if (!(std::abs(FirstX - static_cast<float>(X0)) < Snap) || X0 + Count > Width || !(std::abs(LastX - static_cast<float>(X0 + Count - 1)) < Snap))
    {
        return false;
    }
    // Four at a time; a NaN fails every comparison, so it is never aligned.
    const __m128 TexelsWide = _mm_set1_ps(static_cast<float>(Width));
    const __m128 Half = _mm_set1_ps(0.5f);
    const __m128 Above = _mm_set1_ps(Snap);
    const __m128 Below = _mm_set1_ps(-Snap);
    const __m128i Four = _mm_set1_epi32(4);
    // Each lane holds the texel it expects, X0 to X0 + 3, and advances by four each step.
    __m128i Texel = _mm_add_epi32(_mm_set1_epi32(X0), _mm_setr_epi32(0, 1, 2, 3));
    __m128 Aligned = _mm_castsi128_ps(_mm_set1_epi32(-1));
    int32 I = 0;
    for (; I + 4 <= Count; I += 4)
    {
        // Off is each coordinate's distance in texels from its expected centre, and it must lie
        // strictly within ±Snap.
        const __m128 Off = _mm_sub_ps(_mm_sub_ps(_mm_mul_ps(_mm_loadu_ps(U + I), TexelsWide), Half), _mm_cvtepi32_ps(Texel));
        Aligned = _mm_and_ps(Aligned, _mm_and_ps(_mm_cmplt_ps(Off, Above), _mm_cmpgt_ps(Off, Below)));
        Texel = _mm_add_epi32(Texel, Four);
    }
    bool bAligned = _mm_movemask_ps(Aligned) == 0xF;
    // The last Count mod 4 coordinates are checked one at a time.
    for (; I < Count; ++I)
    {
        const float Off = U[I] * static_cast<float>(Width) - 0.5f - static_cast<float>(X0 + I);
        bAligned &= (Off < Snap) & (Off > -Snap);
    }
    // OutX0 is set even when a middle coordinate fails, so callers go by the return value.
    OutX0 = X0;
    return bAligned;
}

// Whether V falls within a thousandth of a texel of the centre of a row of a texture Height texels
// high; the row in OutY.
bool IsTexelRow(int32 Height, float V, int32& OutY)
{
    const float RowY = V * static_cast<float>(Height) - 0.5f;
    // Rows outside the texture are rejected before the cast to int.
    if (!(RowY > -0.5f && RowY < static_cast<float>(Height)))
    {
        return false;
    }
    // Rounds to the nearest row. With Height 4, V 0.375 gives RowY 1.0 and Y 1, while V 0.5 gives
    // RowY 1.5 and Y 2, which is off by 0.5 and so not a row.
    const int32 Y = static_cast<int32>(RowY + 0.5f);
    if (!(std::abs(RowY - static_cast<float>(Y)) < AlignmentSnap) || Y >= Height)
    {
        return false;
    }
    OutY = Y;
    return true;
}

// Whether the batch reads a row of texel centres, as a same-size copy does: every coordinate
// within a thousandth of a texel of the centre of texel (X0 + I, Y), all inside the texture.
// Sampled as it is, each is that texel exactly, so it can be loaded and converted eight at a time.
// False, with nothing written, for any other batch.
bool IsAlignedRow(int32 Width, int32 Height, const float* U, const float* V, int32 Count, int32& OutX0, int32& OutY)
{
    int32 X0 = 0;
    int32 Y = 0;
    // The cheap checks run first: first and last V equal, V on a row centre, and U a run of column
    // centres. Only then is every V compared, exactly rather than within Snap.
    if (Count < 8 || V[Count - 1] != V[0] || !IsTexelRow(Height, V[0], Y) || !IsAlignedColumns(Width, U, Count, X0))
    {
        return false;
    }
    bool bOneRow = true;
    for (int32 I = 0; I < Count; ++I)
    {
        bOneRow &= V[I] == V[0];
    }
    if (!bOneRow)
    {
        return false;
    }
    OutX0 = X0;
    OutY = Y;
    return true;
}

__attribute__((target("avx2,f16c"))) bool SampleAlignedRowF16C(const uint8* Pixels, uint32 RowPitch, int32 Width, int32 Height, const float* U,
                                                               const float* V, int32 Count, float* R, float* G, float* B, float* A)
{
    int32 X0 = 0;
    int32 Y = 0;
    // The eight-lane permute below needs AVX2, which SampleBatch checks with HasAVX2 before
    // calling.
    if (!IsAlignedRow(Width, Height, U, V, Count, X0, Y))
    {
        return false;
    }
    // Row points at texel X0 of row Y, and each texel is four halves in RGBA order.
    const uint16* Row = reinterpret_cast<const uint16*>(Pixels + static_cast<size_t>(Y) * RowPitch) + static_cast<size_t>(X0) * 4;
    const __m256i Order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    int32 I = 0;
    for (; I + 8 <= Count; I += 8)
    {
        // Two texels a register: [r g b a | r g b a], then transposed into one register a channel.
        const __m256 T0 = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Row + static_cast<size_t>(I) * 4)));
        const __m256 T1 = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Row + static_cast<size_t>(I + 2) * 4)));
        const __m256 T2 = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Row + static_cast<size_t>(I + 4) * 4)));
        const __m256 T3 = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Row + static_cast<size_t>(I + 6) * 4)));
        // Example for red: the unpacks give [r0 r2 g0 g2 | r1 r3 g1 g3] and [r4 r6 g4 g6 | r5 r7
        // g5 g7]. The shuffle takes [r0 r2 r4 r6 | r1 r3 r5 r7], and Order puts it back as r0 to
        // r7.
        const __m256 Low01 = _mm256_unpacklo_ps(T0, T1);
        const __m256 High01 = _mm256_unpackhi_ps(T0, T1);
        const __m256 Low23 = _mm256_unpacklo_ps(T2, T3);
        const __m256 High23 = _mm256_unpackhi_ps(T2, T3);
        _mm256_storeu_ps(R + I, _mm256_permutevar8x32_ps(_mm256_shuffle_ps(Low01, Low23, _MM_SHUFFLE(1, 0, 1, 0)), Order));
        _mm256_storeu_ps(G + I, _mm256_permutevar8x32_ps(_mm256_shuffle_ps(Low01, Low23, _MM_SHUFFLE(3, 2, 3, 2)), Order));
        _mm256_storeu_ps(B + I, _mm256_permutevar8x32_ps(_mm256_shuffle_ps(High01, High23, _MM_SHUFFLE(1, 0, 1, 0)), Order));
        _mm256_storeu_ps(A + I, _mm256_permutevar8x32_ps(_mm256_shuffle_ps(High01, High23, _MM_SHUFFLE(3, 2, 3, 2)), Order));
    }
    alignas(16) float Channels[4];
    // The leftover texels are read with one 8-byte load each.
    for (; I < Count; ++I)
    {
        _mm_store_ps(Channels, _mm_cvtph_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(Row + static_cast<size_t>(I) * 4))));
        R[I] = Channels[0];
        G[I] = Channels[1];
        B[I] = Channels[2];
        A[I] = Channels[3];
    }
    return true;
}

// Calls Do with the format as a template argument, or returns false for a format not sampled.
template <typename TDo>
bool WithFormat(int32 Format, const TDo& Do)
{
    // Turns the runtime format into a template argument, so each LoadAs branch is chosen at
    // compile time.
    switch (Format)
    {
    case DXGI_FORMAT_R16G16B16A16_FLOAT:
        Do(std::integral_constant<int32, DXGI_FORMAT_R16G16B16A16_FLOAT>());
        return true;
    case DXGI_FORMAT_R32G32B32A32_FLOAT:
        Do(std::integral_constant<int32, DXGI_FORMAT_R32G32B32A32_FLOAT>());
        return true;
    case DXGI_FORMAT_R32_FLOAT:
        Do(std::integral_constant<int32, DXGI_FORMAT_R32_FLOAT>());
        return true;
    case DXGI_FORMAT_R8G8B8A8_UNORM:
        Do(std::integral_constant<int32, DXGI_FORMAT_R8G8B8A8_UNORM>());
        return true;
    case DXGI_FORMAT_B8G8R8A8_UNORM:
        Do(std::integral_constant<int32, DXGI_FORMAT_B8G8R8A8_UNORM>());
        return true;
    default:
        return false;
    }
}
} // namespace

static_assert(DXGI_FORMAT_R32_FLOAT == 41, "FMaterialTexture::Load reads this format inline");

FLinearColor FMaterialTexture::LoadAnyFormat(int32 X, int32 Y) const
{
    FLinearColor Out(0.0f, 0.0f, 0.0f, 1.0f);
    // An unsampled format keeps the opaque black set above.
    WithFormat(Format, [&](auto F) { Out = LoadAs<decltype(F)::value>(Pixels, RowPitch, Width, Height, X, Y); });
    return Out;
}

FLinearColor FMaterialTexture::Sample(const FVector2D& UV) const
{
    FLinearColor Out(0.0f, 0.0f, 0.0f, 1.0f);
    // Without pixel data, or for an unsampled format, the sample is opaque black.
    if (Pixels)
    {
        WithFormat(Format, [&](auto F) { Out = SampleAs<decltype(F)::value>(Pixels, RowPitch, Width, Height, UV.X, UV.Y); });
    }
    return Out;
}

namespace
{
void FillIfWanted(float* Channel, int32 Count, float Value)
{
    // A null channel is not wanted and is skipped.
    if (Channel)
    {
        std::fill(Channel, Channel + Count, Value);
    }
}
} // namespace

const uint16* FMaterialTexture::AlignedHalfTexels(const float* U, const float* V, int32 Count) const
{
    int32 X0 = 0;
    int32 Y = 0;
    // Non-null only for a half-float texture read along an exact row of texel centres. The pointer
    // is texel X0 of that row, four halves per texel.
    if (!Pixels || Format != DXGI_FORMAT_R16G16B16A16_FLOAT || !IsAlignedRow(Width, Height, U, V, Count, X0, Y))
    {
        return nullptr;
    }
    return reinterpret_cast<const uint16*>(Pixels + static_cast<size_t>(Y) * RowPitch) + static_cast<size_t>(X0) * 4;
}

int32 FMaterialTexture::AlignedHalfColumn(const float* U, int32 Count) const
{
    int32 X0 = 0;
    // Gives -1 unless the coordinates are a run of column centres in a half-float texture, and
    // otherwise the first column.
    if (!Pixels || Format != DXGI_FORMAT_R16G16B16A16_FLOAT || !IsAlignedColumns(Width, U, Count, X0))
    {
        return -1;
    }
    return X0;
}

const uint16* FMaterialTexture::AlignedHalfTexelsFrom(int32 Column, float V) const
{
    int32 Y = 0;
    // Pairs a column from AlignedHalfColumn with a V at a row centre. It gives null for a column
    // outside the texture or a V off every row centre.
    if (!Pixels || Format != DXGI_FORMAT_R16G16B16A16_FLOAT || Column < 0 || Column >= Width || !IsTexelRow(Height, V, Y))
    {
        return nullptr;
    }
    return reinterpret_cast<const uint16*>(Pixels + static_cast<size_t>(Y) * RowPitch) + static_cast<size_t>(Column) * 4;
}

void FMaterialTexture::SampleBatch(const float* U, const float* V, int32 Count, float* R, float* G, float* B, float* A) const
{
    int32 X0 = 0;
    int32 Y = 0;
    // R is written on every path, and only G, B and A may be null.
    if (Pixels && Format == DXGI_FORMAT_R32_FLOAT && IsAlignedRow(Width, Height, U, V, Count, X0, Y))
    {
        // One channel: a depth image read at its own texel centres, as a capture of its size reads it.
        std::memcpy(R, Pixels + static_cast<size_t>(Y) * RowPitch + static_cast<size_t>(X0) * 4, static_cast<size_t>(Count) * sizeof(float));
        // Green and blue are filled with 0 and alpha with 1, as LoadAs reads a one-channel texel.
        FillIfWanted(G, Count, 0.0f);
        FillIfWanted(B, Count, 0.0f);
        FillIfWanted(A, Count, 1.0f);
        return;
    }
    // The recursive call gets scratch for each missing channel, so it always has all four and
    // never comes back here. Chunking keeps the scratch at MaterialBatchSize.
    if (!G || !B || !A)
    {
        // Through the full sampler, the unwanted channels into scratch.
        float Unwanted[3][MaterialBatchSize];
        for (int32 First = 0; First < Count; First += MaterialBatchSize)
        {
            const int32 N = std::min(MaterialBatchSize, Count - First);
            SampleBatch(U + First, V + First, N, R + First, G ? G + First : Unwanted[0], B ? B + First : Unwanted[1], A ? A + First : Unwanted[2]);
        }
        return;
    }
    if (Pixels && Width == 1 && Height == 1)
    {
        // One texel (a parameter's default colour, say): every coordinate clamps to it.
        const FLinearColor C = Load(0, 0);
        std::fill(R, R + Count, C.R);
        std::fill(G, G + Count, C.G);
        std::fill(B, B + Count, C.B);
        std::fill(A, A + Count, C.A);
        return;
    }
    // For half floats with F16C, an exact row goes through the AVX2 transposing copy and anything
    // else through the filtered F16C loop.
    if (Pixels && Format == DXGI_FORMAT_R16G16B16A16_FLOAT && Renderer::HasF16C())
    {
        if (Renderer::HasAVX2() && SampleAlignedRowF16C(Pixels, RowPitch, Width, Height, U, V, Count, R, G, B, A))
        {
            return;
        }
        SampleHalfBatchF16C(Pixels, RowPitch, Width, Height, U, V, Count, R, G, B, A);
        return;
    }
    if (Pixels && WithFormat(Format, [&](auto F) { SampleBatchAs<decltype(F)::value>(Pixels, RowPitch, Width, Height, U, V, Count, R, G, B, A); }))
    {
        return;
    }
    // With no pixels or an unsampled format, every sample is opaque black, as in Sample.
    std::fill(R, R + Count, 0.0f);
    std::fill(G, G + Count, 0.0f);
    std::fill(B, B + Count, 0.0f);
    std::fill(A, A + Count, 1.0f);
}
