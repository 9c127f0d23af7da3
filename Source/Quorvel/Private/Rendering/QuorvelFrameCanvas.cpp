/*
 * Builds the double-height canvas a camera hands out. Its layer targets, one pair for the full
 * render and one for the foreground, are drawn on each canvas update into the top and bottom
 * halves. Each layer goes through one of four transfer materials, chosen by the camera record and
 * the translucency setting. Initialize must run once after construction, which Create does. The
 * byte figure it adds to the plugin's tallies is taken back in BeginDestroy.
 */
#include "Rendering/QuorvelFrameCanvas.h"
#include "QuorvelStats.h"

#include "Data/PluginProjectSettings.h"
#include "Data/SdkData.h"
#include "Engine/Canvas.h"
#include "Engine/TextureRenderTarget2D.h"
#include "Materials/MaterialInstanceDynamic.h"
#include "Rendering/ExpCamera.h"
#include "UObject/ConstructorHelpers.h"

namespace
{
// Indexed by EMaterialAlphaType, so each name matches the material slot built for that type in the
// constructor.
const TCHAR* const AlphaTypeNames[] = {TEXT("Opaque"), TEXT("Keyed"), TEXT("ForceAdditive"), TEXT("AlphaChannel")};

void SetTextureOnAll(const TArray<UMaterialInstanceDynamic*>& Materials, const TCHAR* Parameter, UTexture* Texture)
{
    for (UMaterialInstanceDynamic* Material : Materials)
    {
        if (Material)
        {
            Material->SetTextureParameterValue(FName(Parameter), Texture);
        }
    }
}

UMaterialInstanceDynamic* Entry(const TArray<UMaterialInstanceDynamic*>& Materials, EMaterialAlphaType Type)
{
    const int32 Index = static_cast<int32>(Type);
    // An index past the array gives null, as for the class default object, whose arrays stay
    // empty.
    return Materials.IsValidIndex(Index) ? Materials[Index] : nullptr;
}
} // namespace

UQuorvelFrameCanvas::UQuorvelFrameCanvas()
{
    // Looked up once for the process, as constructor-time finders are.
    static ConstructorHelpers::FObjectFinder<UMaterialInterface> Opaque(TEXT("Material'/Quorvel/TransferOpaque.TransferOpaque'"));
    static ConstructorHelpers::FObjectFinder<UMaterialInterface> Keyed(TEXT("Material'/Quorvel/TransferKeyed.TransferKeyed'"));
    static ConstructorHelpers::FObjectFinder<UMaterialInterface> Additive(
        TEXT("Material'/Quorvel/TransferAsAdditive.TransferAsAdditive'"));
    static ConstructorHelpers::FObjectFinder<UMaterialInterface> AlphaChannel(
        TEXT("Material'/Quorvel/TransferWithAlphaChannel.TransferWithAlphaChannel'"));
    // The class default object gets no material instances; only real canvases build them.
    if (HasAnyFlags(RF_ClassDefaultObject))
    {
        return;
    }
    // The order follows EMaterialAlphaType from 0 to 3, so Entry can index the arrays by the enum.
    UMaterialInterface* const Materials[] = {Opaque.Object, Keyed.Object, Additive.Object, AlphaChannel.Object};
    for (int32 Type = 0; Type < 4; ++Type)
    {
        UMaterialInterface* Material = Materials[Type];
        // A missing asset still adds a null entry, keeping every later slot at its enum index.
        fullRenderMats.Add(Material ? UMaterialInstanceDynamic::Create(
                                          Material, this, FName(*(FString(TEXT("Transfer_FullRender_")) + AlphaTypeNames[Type])))
                                    : nullptr);
        foregroundMats.Add(Material ? UMaterialInstanceDynamic::Create(
                                          Material, this, FName(*(FString(TEXT("Transfer_Foreground_")) + AlphaTypeNames[Type])))
                                    : nullptr);
    }
    OnCanvasRenderTargetUpdate.AddDynamic(this, &UQuorvelFrameCanvas::BlitLayers);
}

UQuorvelFrameCanvas* UQuorvelFrameCanvas::Create(AExpCamera* Camera, int32 Width, int32 Height)
{
    UQuorvelFrameCanvas* Canvas = NewObject<UQuorvelFrameCanvas>(Camera);
    Canvas->Initialize(Camera, Width, Height);
    return Canvas;
}

void UQuorvelFrameCanvas::Initialize(AExpCamera* InCamera, int32 Width, int32 Height)
{
    bGPUSharedFlag = true;
    Camera = InCamera;
    LayerWidth = Width;
    LayerHeight = Height;
    ClearColor = FLinearColor(0.0f, 0.0f, 0.0f, 1.0f);
    TargetGamma = 2.2f;
    // Twice the layer height: the full render fills rows 0 to H-1 and the foreground rows H to
    // 2H-1.
    InitCustomFormat(static_cast<uint32>(Width), static_cast<uint32>(Height) * 2, PF_FloatRGBA, true);
    UpdateResourceImmediate(true);
    // Four half floats a texel: the canvas of two layers, and the layers (with their alpha
    // layers where the settings make them) counted as they are made below.
    CountedBytes = static_cast<int64>(Width) * static_cast<int64>(Height) * 2 * 8;

    // CountedBytes must be assigned before these calls, because each CreateRenderTarget adds its
    // layer to it. For 1920 × 1080 the canvas is 33,177,600 bytes and each layer 16,588,800.
    fullRenderTex = CreateRenderTarget(Width, Height);
    SetTextureOnAll(fullRenderMats, TEXT("MainTex"), fullRenderTex);
    foregroundTex = CreateRenderTarget(Width, Height);
    SetTextureOnAll(foregroundMats, TEXT("MainTex"), foregroundTex);

    const UPluginProjectSettings* Current = SdkData::GetProjectSettings();
    // Only FromAlpha makes alpha layers, and it makes the full-render one only when a transparent
    // background is allowed. None sets the key colour, the background with zero alpha, on both
    // keyed materials. Any other mode adds nothing here.
    switch (Current->TranslucencyMode)
    {
    case EQuorvelTranslucencyMode::FromAlpha:
        if (Current->CanRenderTransparentBg)
        {
            fullAlphaTex = CreateRenderTarget(Width, Height);
            if (UMaterialInstanceDynamic* Material = Entry(fullRenderMats, EMaterialAlphaType::AlphaChannel))
            {
                Material->SetTextureParameterValue(FName(TEXT("AlphaTex")), fullAlphaTex);
            }
        }
        foregroundAlphaTex = CreateRenderTarget(Width, Height);
        if (UMaterialInstanceDynamic* Material = Entry(foregroundMats, EMaterialAlphaType::AlphaChannel))
        {
            Material->SetTextureParameterValue(FName(TEXT("AlphaTex")), foregroundAlphaTex);
        }
        break;
    case EQuorvelTranslucencyMode::None:
    {
        const FLinearColor Key(Current->BackgroundColor.R, Current->BackgroundColor.G, Current->BackgroundColor.B, 0.0f);
        for (const TArray<UMaterialInstanceDynamic*>* Materials : {&fullRenderMats, &foregroundMats})
        {
            if (UMaterialInstanceDynamic* Material = Entry(*Materials, EMaterialAlphaType::Keyed))
            {
                Material->SetVectorParameterValue(FName(TEXT("KeyColor")), Key);
            }
        }
        break;
    }
    default:
        break;
    }
    // Added once, after all layers are counted, so the tally matches what BeginDestroy takes back.
    FQuorvelTallies::Get().CanvasBytes += CountedBytes;
}

UTextureRenderTarget2D* UQuorvelFrameCanvas::CreateRenderTarget(int32 Width, int32 Height)
{
    UTextureRenderTarget2D* Target = NewObject<UTextureRenderTarget2D>(this);
    Target->TargetGamma = 2.2f;
    // The last argument leaves gamma unforced for layers, whereas the canvas itself forces linear
    // gamma.
    Target->InitCustomFormat(static_cast<uint32>(Width), static_cast<uint32>(Height), PF_FloatRGBA, false);
    Target->UpdateResourceImmediate(true);
    CountedBytes += static_cast<int64>(Width) * static_cast<int64>(Height) * 8;
    return Target;
}

UMaterialInstanceDynamic* UQuorvelFrameCanvas::GetTransferMaterial(const TArray<UMaterialInstanceDynamic*>& Materials, bool bTransparent) const
{
    // Opaque layers always use the opaque slot. Transparent ones follow the translucency mode, and
    // None or any mode not named falls to the keyed material.
    if (!bTransparent)
    {
        return Entry(Materials, EMaterialAlphaType::Opaque);
    }
    switch (SdkData::GetProjectSettings()->TranslucencyMode)
    {
    case EQuorvelTranslucencyMode::FromAlpha:
        return Entry(Materials, EMaterialAlphaType::AlphaChannel);
    case EQuorvelTranslucencyMode::ForceAdditive:
        return Entry(Materials, EMaterialAlphaType::ForceAdditive);
    default:
        return Entry(Materials, EMaterialAlphaType::Keyed);
    }
}

void UQuorvelFrameCanvas::BlitLayers(UCanvas* Canvas, int32, int32)
{
    // The record is looked up by the camera's identifier on every update, so its flags take effect
    // at the next redraw. With no camera or no record, nothing is drawn.
    const quorvel::data::VirtualCamera* Record = Camera ? SdkData::GetCameraById(Camera->identifier) : nullptr;
    if (!Record || !Canvas)
    {
        return;
    }
    const FVector2D Layer(static_cast<float>(LayerWidth), static_cast<float>(LayerHeight));
    if (Record->usesFullRender)
    {
        // The full render goes to the top half over the full UV range, and is transparent only
        // when the record marks its background translucent.
        Canvas->K2_DrawMaterial(GetTransferMaterial(fullRenderMats, Record->isBackgroundTranslucent), FVector2D(0.0f, 0.0f), Layer,
                                FVector2D(0.0f, 0.0f), FVector2D(1.0f, 1.0f), 0.0f, FVector2D(0.5f, 0.5f));
    }
    if (Record->usesForeground)
    {
        // The foreground always goes through a transparent material, into the bottom half starting
        // at row LayerHeight.
        Canvas->K2_DrawMaterial(GetTransferMaterial(foregroundMats, true), FVector2D(0.0f, Layer.Y), Layer, FVector2D(0.0f, 0.0f),
                                FVector2D(1.0f, 1.0f), 0.0f, FVector2D(0.5f, 0.5f));
    }
}

void UQuorvelFrameCanvas::BeginDestroy()
{
    // Zeroed after subtracting, so repeating this takes nothing more from the tally.
    FQuorvelTallies::Get().CanvasBytes -= CountedBytes;
    CountedBytes = 0;
    // Each layer this canvas created is destroyed with it; null ones, never made in this
    // translucency mode, are skipped.
    for (UTextureRenderTarget2D* Layer : {fullRenderTex, fullAlphaTex, foregroundTex, foregroundAlphaTex})
    {
        if (Layer && Layer->IsValidLowLevel())
        {
            Layer->ConditionalBeginDestroy();
        }
    }
    fullRenderMats.Empty();
    foregroundMats.Empty();
    Super::BeginDestroy();
}
