#include "Engine/StaticMesh.h"
#include "Engine/Texture.h"
#include "Materials/Material.h"
#include "Materials/MaterialInstanceDynamic.h"
#include "Math/Float16.h"
#include "UObject/ConstructorHelpers.h"
#include "UObject/WeakObjectPtr.h"

#include <d3d11.h>

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <cstring>
#include <map>
#include <mutex>

DEFINE_LOG_CATEGORY_STATIC(LogMaterial, Log, All);

// ---- Assets by path ----

namespace
{
struct FAssetRegistry
{
    std::mutex Lock;
    std::map<std::u16string, std::function<UObject*()>> Factories;
    // Weakly: the engine destroys every object when it exits, and may start again.
    std::map<std::u16string, FWeakObjectPtr> Loaded;
};

FAssetRegistry& Assets()
{
    static FAssetRegistry Registry;
    return Registry;
}

// "Class'/Path/Name.Name'" or "/Path/Name.Name" to "/Path/Name.Name".
FString ObjectPathOf(const FString& Name)
{
    const int32 Quote = Name.Find(TEXT("'"));
    if (Quote != INDEX_NONE && Name.EndsWith(FString(TEXT("'"))))
    {
        return Name.Mid(Quote + 1, Name.Len() - Quote - 2);
    }
    return Name;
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
    const FString Path = ObjectPathOf(FString(Name ? Name : TEXT("")));
    FAssetRegistry& Registry = Assets();
    std::function<UObject*()> Factory;
    {
        std::lock_guard<std::mutex> Guard(Registry.Lock);
        const auto Found = Registry.Loaded.find(*Path);
        if (Found != Registry.Loaded.end())
        {
            if (UObject* Existing = Found->second.Get())
            {
                return Existing->IsA(Class) ? Existing : nullptr;
            }
        }
        const auto Made = Registry.Factories.find(*Path);
        if (Made != Registry.Factories.end())
        {
            Factory = Made->second;
        }
    }
    UObject* Object = Factory ? Factory() : nullptr;
    if (!Object || !Object->IsA(Class))
    {
        UE_LOG(LogMaterial, Warning, TEXT("Failed to find object '%s'"), *Path);
        return nullptr;
    }
    Object->AddToRoot();
    Object->SetFlags(RF_Standalone);
    std::lock_guard<std::mutex> Guard(Registry.Lock);
    Registry.Loaded[*Path] = FWeakObjectPtr(Object);
    return Object;
}

// ---- Materials ----

void RegisterMaterial(const FMaterialDescription& Description)
{
    auto Shared = std::make_shared<const FMaterialDescription>(Description);
    UObjectStandIn::RegisterAsset(Description.Path, [Shared]() -> UObject* {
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
    UMaterialInstanceDynamic* Instance =
        NewObject<UMaterialInstanceDynamic>(InOuter ? InOuter : GetTransientPackage(), UMaterialInstanceDynamic::StaticClass(), Name);
    Instance->Parent = ParentMaterial;
    return Instance;
}

void UMaterialInstanceDynamic::SetTextureParameterValue(FName ParameterName, UTexture* Value)
{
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
    const UTexture* const* Found = TextureValues.Find(ParameterName);
    return Found ? const_cast<UTexture*>(*Found) : nullptr;
}

FLinearColor UMaterialInstanceDynamic::GetVectorParameterValue(FName ParameterName) const
{
    if (const FLinearColor* Found = VectorValues.Find(ParameterName))
    {
        return *Found;
    }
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
    if (const float* Found = ScalarValues.Find(ParameterName))
    {
        return *Found;
    }
    return 0.0f;
}

FMaterialRenderProxy UMaterialInstanceDynamic::GetRenderProxy() const
{
    FMaterialRenderProxy Proxy = Parent ? Parent->GetRenderProxy() : FMaterialRenderProxy();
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
    X = X < 0 ? 0 : (X >= Width ? Width - 1 : X);
    Y = Y < 0 ? 0 : (Y >= Height ? Height - 1 : Y);
    const uint8* Texel = Pixels + static_cast<size_t>(Y) * RowPitch;
    if constexpr (Format == DXGI_FORMAT_R16G16B16A16_FLOAT)
    {
        uint16 Half[4];
        std::memcpy(Half, Texel + static_cast<size_t>(X) * 8, sizeof Half);
        const float* Decode = FFloat16::DecodeTable;
        return FLinearColor(Decode[Half[0]], Decode[Half[1]], Decode[Half[2]], Decode[Half[3]]);
    }
    else if constexpr (Format == DXGI_FORMAT_R32G32B32A32_FLOAT)
    {
        float C[4];
        std::memcpy(C, Texel + static_cast<size_t>(X) * 16, sizeof C);
        return FLinearColor(C[0], C[1], C[2], C[3]);
    }
    else if constexpr (Format == DXGI_FORMAT_R8G8B8A8_UNORM)
    {
        const uint8* C = Texel + static_cast<size_t>(X) * 4;
        return FLinearColor(C[0] / 255.0f, C[1] / 255.0f, C[2] / 255.0f, C[3] / 255.0f);
    }
    else if constexpr (Format == DXGI_FORMAT_B8G8R8A8_UNORM)
    {
        const uint8* C = Texel + static_cast<size_t>(X) * 4;
        return FLinearColor(C[2] / 255.0f, C[1] / 255.0f, C[0] / 255.0f, C[3] / 255.0f);
    }
    else
    {
        return FLinearColor(0.0f, 0.0f, 0.0f, 1.0f);
    }
}

// Bilinear filtering with texel centres at half-integers, as the GPU samples.
template <int32 Format>
FLinearColor SampleAs(const uint8* Pixels, uint32 RowPitch, int32 Width, int32 Height, float U, float V)
{
    const float FX = U * Width - 0.5f;
    const float FY = V * Height - 0.5f;
    // Within a thousandth of a texel of a centre, as a same-size copy always is, the texel itself.
    constexpr float Snap = 1e-3f;
    int32 X0 = static_cast<int32>(std::floor(FX));
    int32 Y0 = static_cast<int32>(std::floor(FY));
    float TX = FX - X0;
    float TY = FY - Y0;
    if (TX > 1.0f - Snap)
    {
        ++X0;
        TX = 0.0f;
    }
    if (TY > 1.0f - Snap)
    {
        ++Y0;
        TY = 0.0f;
    }
    if (TX < Snap && TY < Snap)
    {
        return LoadAs<Format>(Pixels, RowPitch, Width, Height, X0, Y0);
    }
    const FLinearColor A = LoadAs<Format>(Pixels, RowPitch, Width, Height, X0, Y0);
    const FLinearColor B = LoadAs<Format>(Pixels, RowPitch, Width, Height, X0 + 1, Y0);
    const FLinearColor C = LoadAs<Format>(Pixels, RowPitch, Width, Height, X0, Y0 + 1);
    const FLinearColor D = LoadAs<Format>(Pixels, RowPitch, Width, Height, X0 + 1, Y0 + 1);
    auto Mix = [](float P, float Q, float R, float S, float TU, float TV) {
        return (P * (1.0f - TU) + Q * TU) * (1.0f - TV) + (R * (1.0f - TU) + S * TU) * TV;
    };
    return FLinearColor(Mix(A.R, B.R, C.R, D.R, TX, TY), Mix(A.G, B.G, C.G, D.G, TX, TY), Mix(A.B, B.B, C.B, D.B, TX, TY),
                        Mix(A.A, B.A, C.A, D.A, TX, TY));
}

template <int32 Format>
void SampleBatchAs(const uint8* Pixels, uint32 RowPitch, int32 Width, int32 Height, const float* U, const float* V, int32 Count, float* R,
                   float* G, float* B, float* A)
{
    for (int32 I = 0; I < Count; ++I)
    {
        const FLinearColor C = SampleAs<Format>(Pixels, RowPitch, Width, Height, U[I], V[I]);
        R[I] = C.R;
        G[I] = C.G;
        B[I] = C.B;
        A[I] = C.A;
    }
}

// Calls Do with the format as a template argument, or returns false for a format not sampled.
template <typename TDo>
bool WithFormat(int32 Format, const TDo& Do)
{
    switch (Format)
    {
    case DXGI_FORMAT_R16G16B16A16_FLOAT:
        Do(std::integral_constant<int32, DXGI_FORMAT_R16G16B16A16_FLOAT>());
        return true;
    case DXGI_FORMAT_R32G32B32A32_FLOAT:
        Do(std::integral_constant<int32, DXGI_FORMAT_R32G32B32A32_FLOAT>());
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

FLinearColor FMaterialTexture::Load(int32 X, int32 Y) const
{
    FLinearColor Out(0.0f, 0.0f, 0.0f, 1.0f);
    WithFormat(Format, [&](auto F) { Out = LoadAs<decltype(F)::value>(Pixels, RowPitch, Width, Height, X, Y); });
    return Out;
}

FLinearColor FMaterialTexture::Sample(const FVector2D& UV) const
{
    FLinearColor Out(0.0f, 0.0f, 0.0f, 1.0f);
    if (Pixels)
    {
        WithFormat(Format, [&](auto F) { Out = SampleAs<decltype(F)::value>(Pixels, RowPitch, Width, Height, UV.X, UV.Y); });
    }
    return Out;
}

void FMaterialTexture::SampleBatch(const float* U, const float* V, int32 Count, float* R, float* G, float* B, float* A) const
{
    if (Pixels && WithFormat(Format, [&](auto F) { SampleBatchAs<decltype(F)::value>(Pixels, RowPitch, Width, Height, U, V, Count, R, G, B, A); }))
    {
        return;
    }
    std::fill(R, R + Count, 0.0f);
    std::fill(G, G + Count, 0.0f);
    std::fill(B, B + Count, 0.0f);
    std::fill(A, A + Count, 1.0f);
}
