/*
 * Shows one video input of the service as a grid that the projection material displaces, fed by
 * two shared-texture receivers named from the identifier with "_latest_color" and "_latest_depth".
 * BeginPlay makes the receivers and the material and subscribes to every camera's frame start.
 * Each tick places the actor from the record, sizes the grid to the depth image, asks for newer
 * textures and sets the projection extents. At each camera frame start the actor hides itself from
 * cameras its record does not list.
 */
#include "Rendering/Projections/ExpVideoInput.h"

#include "Data/SdkData.h"
#include "MiscUtil.h"
#include "Quorvel.h"
#include "Rendering/ExpCamera.h"
#include "Service/ThriftUtil.h"
#include "Sharing/SharedTextureReceiver.h"
#include "UObject/ConstructorHelpers.h"

#include <algorithm>
#include <cmath>

AExpVideoInput::AExpVideoInput()
{
    VideoInputTransform = CreateDefaultSubobject<USceneComponent>(TEXT("Transform"));
    SetRootComponent(VideoInputTransform);
    ProjectionMesh = CreateDefaultSubobject<UProceduralMeshComponent>(TEXT("Projection Mesh"));
    ProjectionMesh->SetupAttachment(VideoInputTransform);
    static ConstructorHelpers::FObjectFinder<UMaterialInterface> Material(TEXT("Material'/Quorvel/ProjectVideo.ProjectVideo'"));
    if (Material.Succeeded())
    {
        ProjectionMatTemplate = Material.Object;
    }
    PrimaryActorTick.bCanEverTick = true;
    PrimaryActorTick.bStartWithTickEnabled = true;
    // Ticks every frame, in the post-update work group.
    PrimaryActorTick.TickGroup = TG_PostUpdateWork;
}

void AExpVideoInput::BeginPlay()
{
    const FString Identifier(UTF8_TO_TCHAR(identifier.c_str()));
    // The receivers exist before Super::BeginPlay, so anything the parent's BeginPlay reaches
    // already finds the textures.
    ColorReceiver = std::make_unique<SharedTextureReceiver>(FString::Format(TEXT("{0}_latest_color"), {FStringFormatArg(Identifier)}));
    ColorSubscription = ColorReceiver->TextureChangedEvent.AddUObject(this, &AExpVideoInput::HandleColorTextureChanged);
    DepthReceiver = std::make_unique<SharedTextureReceiver>(FString::Format(TEXT("{0}_latest_depth"), {FStringFormatArg(Identifier)}));
    DepthSubscription = DepthReceiver->TextureChangedEvent.AddUObject(this, &AExpVideoInput::HandleDepthTextureChanged);
    Super::BeginPlay();
    ProjectionMatInstance = UMaterialInstanceDynamic::Create(ProjectionMatTemplate, this, FName(TEXT("Project VideoInput")));
    ProjectionMesh->SetMaterial(0, ProjectionMatInstance);
    // These first textures may still be null; the change handlers replace them as the receivers
    // update.
    ProjectionMatInstance->SetTextureParameterValue(FName(TEXT("MainTex")), ColorReceiver->Texture);
    ProjectionMatInstance->SetTextureParameterValue(FName(TEXT("DepthTex")), DepthReceiver->Texture);
    FrameStartedHandle = AExpCamera::OnFrameStarted().AddUObject(this, &AExpVideoInput::HandleFrameStarted);
}

void AExpVideoInput::HandleColorTextureChanged()
{
    if (ProjectionMatInstance)
    {
        ProjectionMatInstance->SetTextureParameterValue(FName(TEXT("MainTex")), ColorReceiver ? ColorReceiver->Texture : nullptr);
    }
}

void AExpVideoInput::HandleDepthTextureChanged()
{
    if (ProjectionMatInstance)
    {
        ProjectionMatInstance->SetTextureParameterValue(FName(TEXT("DepthTex")), DepthReceiver ? DepthReceiver->Texture : nullptr);
    }
}

UTexture2D* AExpVideoInput::GetColorTexture() const
{
    return ColorReceiver ? ColorReceiver->Texture : nullptr;
}

UTexture2D* AExpVideoInput::GetDepthTexture() const
{
    return DepthReceiver ? DepthReceiver->Texture : nullptr;
}

void AExpVideoInput::Tick(float)
{
    // Looked up by identifier on each tick; without a record nothing moves and the mesh keeps its
    // last visibility.
    quorvel::data::VideoInput* Record = SdkData::GetVideoInputById(identifier);
    // Game code may have destroyed the actor's components: nothing to place or show then.
    if (!Record || !IsValid(VideoInputTransform) || !IsValid(ProjectionMesh))
    {
        return;
    }
    VideoInputTransform->SetRelativeLocationAndRotation(quorvel::thrift::ThriftUtil::ThriftPositionToUnreal(Record->currentPosition),
                                                        quorvel::thrift::ThriftUtil::ThriftQuatToUnreal(Record->currentRotation));
    VideoInputTransform->UpdateComponentToWorld();
    UTexture2D* Color = GetColorTexture();
    UTexture2D* Depth = GetDepthTexture();
    if (!Color || !Depth)
    {
        ProjectionMesh->SetVisibility(false);
        return;
    }
    ProjectionMesh->SetVisibility(true);
    // One quad fewer than pixels gives one vertex per depth pixel: a 640 x 480 depth image gives
    // 639 x 479 quads. The clamp gives a one-pixel-wide image a single quad and caps larger ones
    // at MaxGridQuads.
    const int32 QuadsAcross = FMath::Clamp(Depth->GetSizeX() - 1, 1, MaxGridQuads);
    const int32 QuadsDown = FMath::Clamp(Depth->GetSizeY() - 1, 1, MaxGridQuads);
    // Warned once per actor.
    if ((Depth->GetSizeX() - 1 > MaxGridQuads || Depth->GetSizeY() - 1 > MaxGridQuads) && !bToldGridLimit)
    {
        UE_LOG(LogQuorvelSDK, Warning, TEXT("Video input %s: its depth image (%d x %d) is finer than the grid's limit of %d x %d quads; the grid is coarser"),
               *MiscUtil::ShowReceived(identifier), Depth->GetSizeX(), Depth->GetSizeY(), MaxGridQuads,
               MaxGridQuads);
        bToldGridLimit = true;
    }
    // Rebuilt only when the grid's size changes, not on every tick.
    if (QuadsAcross != GridWidth || QuadsDown != GridHeight)
    {
        RegenerateMesh(QuadsAcross, QuadsDown);
    }
    ColorReceiver->EnqueueUpdate();
    DepthReceiver->EnqueueUpdate();
    // The extents are the tangent across, scaled by the colour image's aspect, and the tangent
    // down: at 1920 x 1080, X is 1.778 times Y.
    const float Tangent = std::tan(static_cast<float>(Record->fieldOfView) * 0.008726646f);
    // A colour texture without size has no aspect: the extents are left as they were.
    if (Color->GetSizeY() > 0 && ProjectionMatInstance)
    {
        const float Aspect = static_cast<float>(Color->GetSizeX()) / static_cast<float>(Color->GetSizeY());
        ProjectionMatInstance->SetVectorParameterValue(FName(TEXT("ProjectionExtents")), FLinearColor(Tangent * Aspect, Tangent, 0.0f, 0.0f));
    }
}

void AExpVideoInput::RegenerateMesh(int32 QuadsAcross, int32 QuadsDown)
{
    ProjectionMesh->ClearAllMeshSections();
    TArray<FVector> Positions;
    TArray<int32> Indices;
    TArray<FVector> Normals;
    TArray<FVector2D> UVs;
    TArray<FColor> Colors;
    TArray<FProcMeshTangent> Tangents;
    const float StepU = 1.0f / static_cast<float>(QuadsAcross);
    const float StepV = 1.0f / static_cast<float>(QuadsDown);
    // Vertices go row by row, QuadsAcross + 1 to a row, on the plane X = 0 spanning -1 to 1 in Y
    // and Z, with UVs from 0 to 1. At 2 x 1 quads that gives 6 vertices.
    for (int32 Row = 0; Row <= QuadsDown; ++Row)
    {
        for (int32 Column = 0; Column <= QuadsAcross; ++Column)
        {
            const float U = static_cast<float>(Column) * StepU;
            const float V = static_cast<float>(Row) * StepV;
            Positions.Add(FVector(0.0f, 2.0f * U - 1.0f, 2.0f * V - 1.0f));
            UVs.Add(FVector2D(U, V));
            Normals.Add(FVector(0.0f, 0.0f, 1.0f));
            Tangents.Add(FProcMeshTangent(0.0f, 1.0f, 0.0f));
            Colors.Add(FColor(0, 0, 0, 255));
        }
    }
    for (int32 Row = 0; Row < QuadsDown; ++Row)
    {
        for (int32 Column = 0; Column < QuadsAcross; ++Column)
        {
            // A is the quad's corner at its row and column, B the next along, D and E the two
            // below them.
            const int32 A = Row * (QuadsAcross + 1) + Column;
            const int32 B = A + 1;
            const int32 D = (Row + 1) * (QuadsAcross + 1) + Column;
            const int32 E = D + 1;
            // The quads' diagonals alternate from row to row.
            const int32 Even[] = {A, E, D, A, B, E};
            const int32 Odd[] = {B, D, A, B, E, D};
            // Each quad adds two triangles: even rows split along A–E, odd rows along B–D.
            for (const int32 Index : (Row % 2 == 0 ? Even : Odd))
            {
                Indices.Add(Index);
            }
        }
    }
    // The last argument leaves the section without collision.
    ProjectionMesh->CreateMeshSection(0, Positions, Indices, Normals, UVs, Colors, Tangents, false);
    // The material moves the vertices far from the flat grid: never cull it by the grid's box. The
    // engine computes the bounds from the vertices; the scale is what may widen them.
    ProjectionMesh->BoundsScale = 10000.0f;
    // Stored so Tick's size comparison skips the rebuild next time.
    GridWidth = QuadsAcross;
    GridHeight = QuadsDown;
}

void AExpVideoInput::HandleFrameStarted(AExpCamera* Camera, quorvel::data::VirtualCamera*)
{
    quorvel::data::VideoInput* Record = SdkData::GetVideoInputById(identifier);
    if (!Record || !Camera)
    {
        return;
    }
    // An actor is hidden from every camera its record does not list, and from every camera when
    // the list is empty; the hiding lasts for that camera's current frame.
    for (const std::string& Target : Record->projectToCameras)
    {
        if (Target == Camera->identifier)
        {
            return;
        }
    }
    Camera->SetActorHidden(this);
}

void AExpVideoInput::EndPlay(const EEndPlayReason::Type EndPlayReason)
{
    // Unsubscribed first, so no camera frame reaches the actor while it is being torn down.
    AExpCamera::OnFrameStarted().Remove(FrameStartedHandle);
    if (ProjectionMesh && ProjectionMesh->IsValidLowLevel())
    {
        ProjectionMesh->DestroyComponent(false);
    }
    // Nulled so later IsValid checks in Tick see the mesh as gone.
    ProjectionMesh = nullptr;
    if (ColorReceiver)
    {
        // Each receiver is unsubscribed before release, so no change handler runs after EndPlay.
        ColorReceiver->TextureChangedEvent.Remove(ColorSubscription);
        ColorReceiver.reset();
    }
    if (DepthReceiver)
    {
        DepthReceiver->TextureChangedEvent.Remove(DepthSubscription);
        DepthReceiver.reset();
    }
    Super::EndPlay(EndPlayReason);
}
