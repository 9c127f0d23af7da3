/*
 * Renders the scene for one of the service's virtual cameras at that camera's own frame rate. Each
 * game frame, CaptureIfNeeded finds the camera's record by identifier and advances its timer. When
 * a new frame index comes due, it either skips that frame, noting the index and reason, or
 * captures it: the canvas is resized if needed, the pose and lens are copied from the record,
 * hidden actors are reset, the started event is broadcast, the scene captures run into the canvas,
 * the canvas is updated and the ended event is broadcast. Two render fences, alternated by
 * NewestFence, track which queued frames are done. A static list holds the cameras between
 * BeginPlay and EndPlay.
 */
#include "Rendering/ExpCamera.h"
#include "QuorvelStats.h"

#include "Camera/CameraComponent.h"
#include "Camera/PlayerCameraManager.h"
#include "Components/SceneCaptureComponent2D.h"
#include "Data/PluginProjectSettings.h"
#include "Data/SdkData.h"
#include "Engine/Engine.h"
#include "Engine/TextureRenderTarget2D.h"
#include "MiscUtil.h"
#include "GameFramework/PlayerController.h"
#include "MathUtil.h"
#include "Quorvel.h"
#include "Rendering/ForegroundCutoffMeshComponent.h"
#include "Rendering/QuorvelFrameCanvas.h"
#include "Service/ThriftUtil.h"

#include "Windows/AllowWindowsPlatformTypes.h"
#include <d3d11.h>
#include "Windows/HideWindowsPlatformTypes.h"

#include <functional>

using quorvel::data::VirtualCamera;

namespace
{
// Runs Do on each capture that is still valid; null entries, such as alpha captures the project
// settings left out, are passed over too.
void ForEachCapture(std::initializer_list<USceneCaptureComponent2D*> Captures, const std::function<void(USceneCaptureComponent2D&)>& Do)
{
    for (USceneCaptureComponent2D* Capture : Captures)
    {
        // Game code may have destroyed any of them.
        if (IsValid(Capture))
        {
            Do(*Capture);
        }
    }
}
} // namespace

AExpCamera::FFrameStartedEvent& AExpCamera::OnFrameStarted()
{
    // Function-local statics, so the events exist before any camera and are shared by all of them;
    // subscribers hear every camera's frames and tell them apart by the camera passed.
    static FFrameStartedEvent Event;
    return Event;
}

AExpCamera::FFrameEndedEvent& AExpCamera::OnFrameEnded()
{
    static FFrameEndedEvent Event;
    return Event;
}

AExpCamera::AExpCamera()
{
    PrimaryActorTick.bCanEverTick = true;
    PrimaryActorTick.bStartWithTickEnabled = true;
    // Placed in the post-update tick group, which the engine runs after the frame's physics and
    // other actor updates.
    PrimaryActorTick.TickGroup = TG_PostUpdateWork;

    CameraTransform = CreateDefaultSubobject<USceneComponent>(TEXT("Transform"));
    SetRootComponent(CameraTransform);
    // Read in the constructor, so which alpha captures exist is fixed when the camera is built; a
    // later change of settings neither adds nor removes them.
    const UPluginProjectSettings* Current = SdkData::GetProjectSettings();
    const bool bFromAlpha = Current->TranslucencyMode == EQuorvelTranslucencyMode::FromAlpha;
    FullCapture = CreateMainCaptureComponent(false);
    // The full render gets an alpha capture only when transparent backgrounds are also allowed,
    // while the foreground gets one whenever translucency comes from alpha.
    if (Current->CanRenderTransparentBg && bFromAlpha)
    {
        FullAlphaCapture = CreateAlphaCaptureComponent(false);
    }
    ForegroundCapture = CreateMainCaptureComponent(true);
    if (bFromAlpha)
    {
        ForegroundAlphaCapture = CreateAlphaCaptureComponent(true);
    }
}

USceneCaptureComponent2D* AExpCamera::CreateCapture(const TCHAR* Name, ESceneCaptureSource Source)
{
    // Captures run only when a frame is due, and leave out the actors of their hidden list.
    USceneCaptureComponent2D* Capture = CreateDefaultSubobject<USceneCaptureComponent2D>(Name);
    Capture->SetupAttachment(CameraTransform);
    Capture->bCaptureEveryFrame = false;
    Capture->bCaptureOnMovement = false;
    // Keeps the capture's rendering state between explicit captures, which may be many game frames
    // apart.
    Capture->bAlwaysPersistRenderingState = true;
    // Renders the scene's primitives except HiddenActors, which ResetHiddenActors and
    // SetActorHidden fill before each frame.
    Capture->PrimitiveRenderMode = ESceneCapturePrimitiveRenderMode::PRM_RenderScenePrimitives;
    Capture->CaptureSource = Source;
    return Capture;
}

USceneCaptureComponent2D* AExpCamera::CreateMainCaptureComponent(bool bForeground)
{
    USceneCaptureComponent2D* Capture = CreateCapture(bForeground ? TEXT("Foreground") : TEXT("Full"), SCS_FinalColorLDR);
    if (bForeground)
    {
        // Fog is left out of the foreground. In planar clip mode its clip plane is enabled, and
        // UpdateCameraParameters places that plane each frame.
        Capture->ShowFlags.SetFog(false);
        Capture->ShowFlags.SetAtmosphericFog(false);
        Capture->bEnableClipPlane = SdkData::GetProjectSettings()->ClipMode == EQuorvelClipMode::Planar;
    }
    return Capture;
}

USceneCaptureComponent2D* AExpCamera::CreateAlphaCaptureComponent(bool bForeground)
{
    USceneCaptureComponent2D* Capture = CreateCapture(bForeground ? TEXT("Foreground (Alpha)") : TEXT("Full (Alpha)"), SCS_SceneColorHDR);
    // HDR scene color with fog, lighting and post-processing off applies to both alpha captures;
    // only the clip plane differs, enabled for the foreground in planar mode.
    Capture->ShowFlags.SetFog(false);
    Capture->ShowFlags.SetAtmosphericFog(false);
    Capture->ShowFlags.SetLighting(false);
    Capture->PostProcessBlendWeight = 0.0f;
    Capture->bEnableClipPlane = bForeground && SdkData::GetProjectSettings()->ClipMode == EQuorvelClipMode::Planar;
    return Capture;
}

void AExpCamera::SetCaptureTransparency(USceneCaptureComponent2D* Capture, bool bTransparent)
{
    // Acts only when bTransparent is true and the capture exists; nothing here turns fog back on.
    if (Capture && bTransparent)
    {
        Capture->ShowFlags.SetFog(false);
        Capture->ShowFlags.SetAtmosphericFog(false);
    }
}

float AExpCamera::GetNearClipPlane() const
{
    // The engine-wide near plane, independent of any capture's own settings.
    return GNearClippingPlane;
}

namespace
{
TArray<AExpCamera*>& PlayingCameras()
{
    // A function-local static, so the list exists before the first BeginPlay; it holds raw
    // pointers, kept current by the removal in EndPlay.
    static TArray<AExpCamera*> Cameras;
    return Cameras;
}
} // namespace

const TArray<AExpCamera*>& AExpCamera::GetPlayingCameras()
{
    return PlayingCameras();
}

// Shared by every camera, rewritten by NoteGameFrame and read in CaptureIfNeeded.
bool AExpCamera::bRenderingHoldsTheGame = false;

void AExpCamera::NoteGameFrame(uint64 Now)
{
    // The game's frames, on the clock the cameras follow: a frame much longer than the shortest
    // of the last second or so came late, which is rendering holding the game back at its frame's
    // end (the game's own work does not change that fast).
    static uint64 Last = 0;
    static uint64 WindowStart = 0;
    static uint64 WindowShortest = 0;
    static uint64 Typical = 0;
    // Ten million ticks to a second, that is, ticks of 100 nanoseconds.
    constexpr uint64 TicksPerSecond = 10000000;
    // The first call, or a clock that did not advance or went backwards, starts over with no
    // history and the flag cleared.
    if (Last == 0 || Now <= Last)
    {
        Last = Now;
        WindowStart = Now;
        WindowShortest = 0;
        Typical = 0;
        bRenderingHoldsTheGame = false;
        return;
    }
    const uint64 Frame = Now - Last;
    Last = Now;
    WindowShortest = WindowShortest == 0 ? Frame : FMath::Min(WindowShortest, Frame);
    // Each window of at least a second hands its shortest frame to Typical and starts afresh, so a
    // change of pace is followed within a second or two.
    if (Now - WindowStart >= TicksPerSecond)
    {
        Typical = WindowShortest;
        WindowShortest = 0;
        WindowStart = Now;
    }
    // The baseline is the smaller of the last window's shortest frame and this window's so far, or
    // whichever one is known. For example, with Normal at 166667 ticks (60 fps), a frame counts as
    // late when Frame*10 exceeds 2166671 + 100000, that is, above 226667 ticks (about 22.7 ms),
    // which is 1.3 times the normal frame plus a millisecond.
    const uint64 Normal = Typical == 0 ? WindowShortest : (WindowShortest == 0 ? Typical : FMath::Min(Typical, WindowShortest));
    // A millisecond of slack, so that the jitter of a frame paced to the display is not taken for it.
    bRenderingHoldsTheGame = Frame * 10 > Normal * 13 + 10000 * 10;
}

void AExpCamera::BeginPlay()
{
    Super::BeginPlay();
    // Added before anything below runs, so the camera appears in the status list at once; EndPlay
    // removes it.
    PlayingCameras().Add(this);
    VirtualCamera* Record = SdkData::GetCameraById(identifier);
    // The per-pixel cutoff mesh is made only at play, attached to this camera and registered;
    // planar mode relies on the captures' clip planes instead.
    if (SdkData::GetProjectSettings()->ClipMode == EQuorvelClipMode::PerPixel)
    {
        ForegroundCutoffMesh = NewObject<UForegroundCutoffMeshComponent>(this);
        ForegroundCutoffMesh->Rename(TEXT("Foreground Cutoff"));
        ForegroundCutoffMesh->AttachToCamera(this);
        ForegroundCutoffMesh->RegisterComponent();
    }
    // The timer and sender exist only between BeginPlay and EndPlay, and CaptureIfNeeded returns
    // early without a timer.
    Timer = std::make_unique<FFrameTimer>();
    Sender = std::make_unique<FExpFrameSender>(this);
    // The record, or its size, may not be there yet; the canvas is then made at the first capture.
    CreateLayerCanvas(Record);
}

bool AExpCamera::HasCaptures() const
{
    // The alpha captures are optional, so only the two main ones decide; if game code destroys
    // either of them, all capture stops.
    return IsValid(FullCapture) && IsValid(ForegroundCapture);
}

bool AExpCamera::HasRenderableSize(const VirtualCamera& Record)
{
    return Record.renderResolutionWidth > 0 && Record.renderResolutionHeight > 0;
}

bool AExpCamera::CanvasFitsTheDevice(const VirtualCamera& Record)
{
    // The canvas holds the two layers one above the other.
    const int64 Limit = D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION;
    const int64 Width = Record.renderResolutionWidth;
    // Computed in 64 bits, so doubling a large height cannot overflow. With the 16384 limit, a
    // 4096x8192 camera needs a 4096x16384 canvas and fits, while 4096x8193 does not.
    const int64 Height = 2 * static_cast<int64>(Record.renderResolutionHeight);
    if (Width <= Limit && Height <= Limit)
    {
        return true;
    }
    // Logged once per refused size, since the check runs every frame; a different size that also
    // fails logs again.
    if (RefusedSize != FIntPoint(Record.renderResolutionWidth, Record.renderResolutionHeight))
    {
        RefusedSize = FIntPoint(Record.renderResolutionWidth, Record.renderResolutionHeight);
        UE_LOG(LogQuorvelSDK, Error,
               TEXT("Camera '%s' of %dx%d is not rendered: its canvas of %lldx%lld is larger than textures may be (%lld on a side)"),
               *MiscUtil::ShowReceived(identifier), Record.renderResolutionWidth, Record.renderResolutionHeight, Width, Height, Limit);
    }
    return false;
}

void AExpCamera::CreateLayerCanvas(VirtualCamera* Record)
{
    // CanvasFitsTheDevice comes last, so its error is logged only for a record that could
    // otherwise be rendered.
    if (!Record || !HasRenderableSize(*Record) || !HasCaptures() || !CanvasFitsTheDevice(*Record))
    {
        // Sized at the first capture, once the record is there with a size.
        return;
    }
    // The canvas provides the captures' render targets: each capture is pointed at its layer, and
    // the alpha captures only when they exist.
    LayerCanvas = UQuorvelFrameCanvas::Create(this, Record->renderResolutionWidth, Record->renderResolutionHeight);
    FullCapture->TextureTarget = LayerCanvas->GetFullTex();
    if (IsValid(FullAlphaCapture))
    {
        FullAlphaCapture->TextureTarget = LayerCanvas->GetFullAlphaTex();
    }
    ForegroundCapture->TextureTarget = LayerCanvas->GetForegroundTex();
    if (IsValid(ForegroundAlphaCapture))
    {
        ForegroundAlphaCapture->TextureTarget = LayerCanvas->GetForegroundAlphaTex();
    }
}

void AExpCamera::DestroyLayerCanvas()
{
    if (LayerCanvas)
    {
        // ConditionalBeginDestroy begins teardown now rather than at garbage collection, and
        // clearing the pointer makes CaptureFrame build a new canvas.
        LayerCanvas->ConditionalBeginDestroy();
        LayerCanvas = nullptr;
    }
}

void AExpCamera::EndPlay(const EEndPlayReason::Type EndPlayReason)
{
    // Removed first, so the status command no longer lists a camera that is being torn down.
    PlayingCameras().Remove(this);
    Sender.reset();
    // Each capture is cleared through a pointer to its member, so the members themselves end up
    // null and HasCaptures then reports no captures.
    for (USceneCaptureComponent2D** Capture : {&FullCapture, &FullAlphaCapture, &ForegroundCapture, &ForegroundAlphaCapture})
    {
        if (*Capture)
        {
            // The texture target is cleared before destruction, so the capture no longer refers to
            // the canvas destroyed just after.
            if ((*Capture)->IsValidLowLevel())
            {
                (*Capture)->TextureTarget = nullptr;
                (*Capture)->DestroyComponent();
            }
            *Capture = nullptr;
        }
    }
    DestroyLayerCanvas();
    Super::EndPlay(EndPlayReason);
}

void AExpCamera::UpdateTransform(VirtualCamera* Record)
{
    const FVector Location = quorvel::thrift::ThriftUtil::ThriftPositionToUnreal(Record->currentPosition);
    const FQuat Rotation = quorvel::thrift::ThriftUtil::ThriftQuatToUnreal(Record->currentRotation);
    CameraTransform->SetRelativeLocationAndRotation(Location, Rotation);
    // Refreshed at once, so the clip plane that UpdateCameraParameters derives from the component
    // transform uses this frame's pose.
    CameraTransform->UpdateComponentToWorld();
}

void AExpCamera::UpdateCameraParameters(VirtualCamera* Record)
{
    // A zero height has already been ruled out by HasRenderableSize in CaptureIfNeeded. The
    // record's vertical field of view is converted for the captures, which take a horizontal
    // angle.
    const float Aspect = static_cast<float>(Record->renderResolutionWidth) / static_cast<float>(Record->renderResolutionHeight);
    const float Horizontal = MathUtil::VerticalFoVToHorizontal(static_cast<float>(Record->fieldOfView), Aspect);
    // Only the full capture is compared, since this is the one place the angle is set and every
    // valid capture is set together.
    if (FullCapture->FOVAngle != Horizontal)
    {
        ForEachCapture({FullCapture, FullAlphaCapture, ForegroundCapture, ForegroundAlphaCapture},
                       [Horizontal](USceneCaptureComponent2D& Capture) { Capture.FOVAngle = Horizontal; });
    }

    if (SdkData::GetProjectSettings()->ClipMode == EQuorvelClipMode::Planar)
    {
        // The clip plane sits Distance along the camera's forward axis, with its normal facing
        // back toward the camera.
        const float Distance = CalculateForegroundDistance(Record);
        const FTransform& Pose = CameraTransform->GetComponentTransform();
        const FVector Base = Pose.TransformPosition(FVector(Distance, 0.0f, 0.0f));
        const FVector Normal = -Pose.TransformVector(FVector(1.0f, 0.0f, 0.0f));
        ForEachCapture({ForegroundCapture, ForegroundAlphaCapture}, [&](USceneCaptureComponent2D& Capture) {
            Capture.ClipPlaneBase = Base;
            Capture.ClipPlaneNormal = Normal;
        });
    }
    else if (IsValid(ForegroundCutoffMesh))
    {
        ForegroundCutoffMesh->Update(Record);
    }

    // Post-processing follows the first local player's view camera; without one, the captures keep
    // the settings they last had.
    APlayerController* Controller = GEngine ? GEngine->GetFirstLocalPlayerController(GetWorld()) : nullptr;
    APlayerCameraManager* Manager = Controller ? Controller->PlayerCameraManager : nullptr;
    AActor* ViewTarget = Manager ? Manager->GetViewTarget() : nullptr;
    UCameraComponent* ViewCamera = ViewTarget ? ViewTarget->FindComponentByClass<UCameraComponent>() : nullptr;
    if (!ViewCamera)
    {
        return;
    }
    FullCapture->PostProcessSettings = ViewCamera->PostProcessSettings;
    FullCapture->PostProcessBlendWeight = ViewCamera->PostProcessBlendWeight;
    // The foreground capture takes the view's post-processing only when a foreground alpha capture
    // exists.
    if (IsValid(ForegroundAlphaCapture))
    {
        ForegroundCapture->PostProcessSettings = ViewCamera->PostProcessSettings;
        ForegroundCapture->PostProcessBlendWeight = ViewCamera->PostProcessBlendWeight;
    }
}

float AExpCamera::CalculateForegroundDistance(VirtualCamera* Record)
{
    FVector Sum(0.0f);
    int32 Count = 0;
    // Averages the positions of the connected HMDs that are not hidden from the user.
    for (const quorvel::data::TrackedObject& Object : SdkData::TrackedObjects)
    {
        if (Object.connected && !Object.hideFromUser && Object.objectType == quorvel::data::ObjectType::HMD)
        {
            Sum += quorvel::thrift::ThriftUtil::ThriftPositionToUnreal(Object.position);
            ++Count;
        }
    }
    // With no such headset, the distance is 0.
    if (Count == 0)
    {
        return 0.0f;
    }
    const FVector Average = Sum * (1.0f / static_cast<float>(Count));
    const FTransform CameraInTracking(quorvel::thrift::ThriftUtil::ThriftQuatToUnreal(Record->currentRotation),
                                      quorvel::thrift::ThriftUtil::ThriftPositionToUnreal(Record->currentPosition), FVector(1.0f));
    // The average is moved into the camera's frame by inverting its tracking pose, and X is the
    // distance along the camera's forward axis, negative when the headsets are behind it. With the
    // camera at the origin facing +X and one headset at (200, 50, 0), the result is 200.
    return CameraInTracking.Inverse().TransformPosition(Average).X;
}

void AExpCamera::CaptureIfNeeded()
{
    VirtualCamera* Record = SdkData::GetCameraById(identifier);
    // A record without a size yet has nothing to render (its field of view would be NaN); a
    // camera whose captures game code destroyed never captures again.
    if (!Record || !Timer || !HasRenderableSize(*Record) || !HasCaptures() || !CanvasFitsTheDevice(*Record))
    {
        return;
    }
    const float Rate = static_cast<float>(Record->renderFramerate);
    // A timer never started, or a rate the service changed (say from 30 to 25), restarts the count
    // on this call.
    const bool bRestarted = !Timer->IsStarted() || Timer->GetFrameRate() != Rate;
    if (bRestarted)
    {
        // Frame numbers start again: those missed before are of another count.
        Timer->Start(Rate);
        MissedIndices.Reset();
        // Zero and negative rates both land here.
        if (!(Rate > 0.0f))
        {
            // Such a timer never comes to a frame: said each time the rate becomes 0, since
            // nothing else would show it.
            UE_LOG(LogQuorvelSDK, Warning, TEXT("Camera '%s' has a frame rate of %d: it is not rendered until the service gives it one"),
                   *MiscUtil::ShowReceived(identifier), Record->renderFramerate);
        }
    }
    // The index before the update; a different index after it means a new frame came due.
    const uint32 Before = Timer->LastFrameIndex();
    Timer->Update();
    if (Timer->LastFrameIndex() != Before)
    {
        // Frames that came due and went between two game frames were never the current one:
        // the game's frames came further apart than the camera's.
        if (!bRestarted && CapturedFrames > 0 && Timer->LastFrameIndex() > Before + 1)
        {
            Skip(Before + 1, Timer->LastFrameIndex() - Before - 1, TEXT("the game's frames came further apart than the camera's period"),
                 Record->renderFramerate);
        }
        // The rendering thread runs a frame behind the game thread by design, so the frame last
        // queued may still be rendering when the next is due, and is let be. A frame queued while
        // the one before last is still rendering would only wait, and every camera's frames
        // behind it: the frame is skipped instead, and the next one due is captured. While
        // rendering holds the game back (its frames come late), a second frame in flight would
        // only slow the game further: then the last frame must be done.
        FRenderCommandFence& BeforeLast = FrameRendered[1 - NewestFence];
        // The two fences alternate: NewestFence names the one begun at the last capture, and the
        // other is the one before it, which is reused for this frame once it has completed.
        if (!BeforeLast.IsFenceComplete())
        {
            Skip(Timer->LastFrameIndex(), 1, TEXT("its frame before last was still being rendered when the next was due"), Record->renderFramerate);
            return;
        }
        // While rendering holds the game back, the newest fence must also be done, so at most one
        // frame is in flight.
        if (bRenderingHoldsTheGame && !FrameRendered[NewestFence].IsFenceComplete())
        {
            Skip(Timer->LastFrameIndex(), 1, TEXT("its last frame was still being rendered while rendering held the game's frames back"), Record->renderFramerate);
            return;
        }
        CaptureFrame(Record);
        // Begun after the frame's captures are queued, so it completes once the rendering thread
        // has passed them; the flip then makes it the newest.
        BeforeLast.BeginFence();
        NewestFence = 1 - NewestFence;
        ++CapturedFrames;
        // An atomic increment, so the tally can be bumped here while other threads add to the
        // other tallies.
        ++FQuorvelTallies::Get().FramesCaptured;
        INC_DWORD_STAT(STAT_QuorvelFramesCaptured);
    }
    else if (Sender)
    {
        // The sender's outstanding copies are checked only on game frames where no new camera
        // frame came due.
        Sender->CheckOutstandingCopies();
    }
}

void AExpCamera::NoteNotSent(const TCHAR* Reason)
{
    // Frames the sender did not pass on are counted apart from skips but go into the same missed
    // list, so the status's missing count covers both.
    ++NotSentFrames;
    LastNotSentReason = Reason;
    // The index noted is the timer's latest. The list stops growing at MissedIndexLimit and is
    // reset only when the timer restarts.
    if (Timer && MissedIndices.Num() < MissedIndexLimit)
    {
        MissedIndices.Add(Timer->LastFrameIndex());
    }
}

uint32 AExpCamera::CountMissedBetween(uint32 First, uint32 Last) const
{
    uint32 Count = 0;
    for (const uint32 Index : MissedIndices)
    {
        // Strictly between, so the published first and last frames themselves are never counted.
        Count += Index > First && Index < Last ? 1 : 0;
    }
    return Count;
}

void AExpCamera::Skip(uint32 FirstMissed, uint32 Frames, const TCHAR* Reason, int32 Rate)
{
    // Only the list is bounded by the limit; the counters below take the full count.
    for (uint32 Missed = FirstMissed; Missed < FirstMissed + Frames && MissedIndices.Num() < MissedIndexLimit; ++Missed)
    {
        MissedIndices.Add(Missed);
    }
    SkippedFrames += Frames;
    FQuorvelTallies::Get().FramesSkipped += Frames;
    INC_DWORD_STAT_BY(STAT_QuorvelFramesSkipped, Frames);
    // Compared by content, so repeated skips for one reason change nothing, and when the reason
    // switches, it is logged only the first time this camera meets it.
    if (LastSkipReason != Reason)
    {
        LastSkipReason = Reason;
        // Said once for each reason while the camera lives.
        if (!SaidSkipReasons.Contains(LastSkipReason))
        {
            SaidSkipReasons.Add(LastSkipReason);
            UE_LOG(LogQuorvelSDK, Warning, TEXT("Camera '%s' skips frames at %d fps: %s"), *MiscUtil::ShowReceived(identifier), Rate, Reason);
        }
    }
}

void AExpCamera::CaptureFrame(VirtualCamera* Record)
{
    // The canvas is rebuilt when it is missing or when the record's size has changed, and the new
    // one is sized from the record.
    if (!LayerCanvas || LayerCanvas->GetLayerWidth() != Record->renderResolutionWidth ||
        LayerCanvas->GetLayerHeight() != Record->renderResolutionHeight)
    {
        DestroyLayerCanvas();
        CreateLayerCanvas(Record);
    }
    // Order matters: the pose is set before the parameters so the clip plane uses it, and the
    // hidden lists are cleared before the started event, so any SetActorHidden made during that
    // event holds for this frame's captures.
    UpdateTransform(Record);
    UpdateCameraParameters(Record);
    ResetHiddenActors();
    OnFrameStarted().Broadcast(this, Record);
    TriggerSceneCaptures(Record);
    TriggerFrameComposite();
    OnFrameEnded().Broadcast(this);
}

void AExpCamera::ResetHiddenActors()
{
    ForEachCapture({FullCapture, FullAlphaCapture, ForegroundCapture, ForegroundAlphaCapture},
                   [](USceneCaptureComponent2D& Capture) { Capture.HiddenActors.Empty(); });
    // No cutoff plane in a full render; in a foreground render only this camera's own.
    for (UForegroundCutoffMeshComponent* Cutoff : UForegroundCutoffMeshComponent::Active)
    {
        // The owning actor is what gets hidden, since HiddenActors takes actors, so anything else
        // on that actor is hidden from those captures too.
        AActor* Carrier = Cutoff->GetOwner();
        ForEachCapture({FullCapture, FullAlphaCapture}, [Carrier](USceneCaptureComponent2D& Capture) { Capture.HiddenActors.Add(Carrier); });
        if (Cutoff != ForegroundCutoffMesh)
        {
            ForEachCapture({ForegroundCapture, ForegroundAlphaCapture},
                           [Carrier](USceneCaptureComponent2D& Capture) { Capture.HiddenActors.Add(Carrier); });
        }
    }
}

void AExpCamera::SetActorHidden(AActor* Actor)
{
    ForEachCapture({FullCapture, FullAlphaCapture, ForegroundCapture, ForegroundAlphaCapture},
                   [Actor](USceneCaptureComponent2D& Capture) { Capture.HiddenActors.Add(Actor); });
}

void AExpCamera::TriggerSceneCaptures(VirtualCamera* Record)
{
    const bool bFromAlpha = SdkData::GetProjectSettings()->TranslucencyMode == EQuorvelTranslucencyMode::FromAlpha;
    if (Record->usesFullRender)
    {
        // The last translucency state is tracked, so SetCaptureTransparency runs only when the
        // background turns translucent.
        if (Record->isBackgroundTranslucent != bLastBackgroundTranslucent)
        {
            if (Record->isBackgroundTranslucent)
            {
                SetCaptureTransparency(FullCapture, true);
            }
            bLastBackgroundTranslucent = Record->isBackgroundTranslucent;
        }
        FullCapture->CaptureScene();
        // The full alpha pass runs only for a translucent background in alpha mode when the
        // capture exists; the foreground alpha pass runs whenever alpha mode is on and its capture
        // exists.
        if (Record->isBackgroundTranslucent && bFromAlpha && IsValid(FullAlphaCapture))
        {
            FullAlphaCapture->CaptureScene();
        }
    }
    if (Record->usesForeground)
    {
        ForegroundCapture->CaptureScene();
        if (bFromAlpha && IsValid(ForegroundAlphaCapture))
        {
            ForegroundAlphaCapture->CaptureScene();
        }
    }
}

void AExpCamera::TriggerFrameComposite()
{
    if (LayerCanvas)
    {
        // Runs after every capture of the frame has been queued; with no canvas there is nothing
        // to update.
        LayerCanvas->FastUpdateResource();
    }
}
