#pragma once

#include "Components/SceneCaptureComponent2D.h"
#include "CoreMinimal.h"
#include "GameFramework/Actor.h"
#include "RenderingThread.h"
#include "Rendering/ExpFrameSender.h"
#include "Rendering/FrameTimer.h"
#include "Rendering/QuorvelFrameCanvas.h"
#include "Service/ThriftIncludes.h"

#include <memory>
#include <string>

#include "ExpCamera.generated.h"

class UForegroundCutoffMeshComponent;

// Renders the game from one of the service's virtual cameras: a full render and a foreground
// render (what lies between the camera and the user), each with its alpha where the settings ask
// for it, composed into the layer canvas that goes to the service.
UCLASS(hidecategories = (Actor, Tick, HLOD, Input, Replication))
class QUORVEL_API AExpCamera : public AActor
{
    GENERATED_BODY()

public:
    DECLARE_MULTICAST_DELEGATE_TwoParams(FFrameStartedEvent, AExpCamera*, quorvel::data::VirtualCamera*);
    DECLARE_MULTICAST_DELEGATE_OneParam(FFrameEndedEvent, AExpCamera*);

    AExpCamera();

    // The camera record this actor renders; set by the spawner before begin-play.
    std::string identifier;

    UQuorvelFrameCanvas* GetLayersCanvas() const { return LayerCanvas; }
    FFrameTimer* GetTimer() const { return Timer.get(); }
    FExpFrameSender* GetSender() const { return Sender.get(); }
    UForegroundCutoffMeshComponent* GetForegroundCutoffMesh() const { return ForegroundCutoffMesh; }
    float GetNearClipPlane() const;
    // Frames that came due while the one before was still being rendered, and were skipped.
    uint32 GetSkippedFrames() const { return SkippedFrames; }
    // Frames captured since the camera began, and why the last skipped one was skipped (empty
    // while none was).
    uint32 GetCapturedFrames() const { return CapturedFrames; }
    const FString& GetLastSkipReason() const { return LastSkipReason; }
    // A captured frame the sender could not hand to the service, and why.
    void NoteNotSent(const TCHAR* Reason);
    uint32 GetNotSentFrames() const { return NotSentFrames; }
    const FString& GetLastNotSentReason() const { return LastNotSentReason; }
    // Of the frames that came due and did not go to the service (skipped or not sent), how many
    // lie strictly between two frame numbers: the gaps the service sees between its first and
    // last frame. Counted over the first MissedIndexLimit such frames since the camera's rate was
    // last set (a 60 fps camera missing half its frames reaches that in about two hours).
    uint32 CountMissedBetween(uint32 First, uint32 Last) const;
    static constexpr int32 MissedIndexLimit = 1 << 18;

    // Every camera playing now, in the order they began: for the status command.
    static const TArray<AExpCamera*>& GetPlayingCameras();
    // Once a game frame, before the cameras capture, with the time (the cameras' clock): whether
    // the game's frames are coming late, held back by rendering.
    static void NoteGameFrame(uint64 Now);
    static bool IsRenderingHoldingTheGame() { return bRenderingHoldsTheGame; }

    // Once per game frame: captures when the camera's clock has entered a new frame.
    void CaptureIfNeeded();
    // Leaves the actor out of every capture of this camera for the frame being captured.
    void SetActorHidden(AActor* Actor);

    // Raised around every captured frame of every camera, on the game thread.
    static FFrameStartedEvent& OnFrameStarted();
    static FFrameEndedEvent& OnFrameEnded();

protected:
    void BeginPlay() override;
    void EndPlay(const EEndPlayReason::Type EndPlayReason) override;

    void UpdateTransform(quorvel::data::VirtualCamera* Record);
    void UpdateCameraParameters(quorvel::data::VirtualCamera* Record);
    float CalculateForegroundDistance(quorvel::data::VirtualCamera* Record);

    void CaptureFrame(quorvel::data::VirtualCamera* Record);
    void TriggerSceneCaptures(quorvel::data::VirtualCamera* Record);
    void TriggerFrameComposite();
    void ResetHiddenActors();

    UPROPERTY(meta = (EditInline = "true"))
    USceneComponent* CameraTransform = nullptr;
    UPROPERTY(VisibleAnywhere, BlueprintReadOnly, Category = "Full Capture", meta = (EditInline = "true"))
    USceneCaptureComponent2D* FullCapture = nullptr;
    UPROPERTY(VisibleAnywhere, BlueprintReadOnly, Category = "Full Capture", meta = (EditInline = "true"))
    USceneCaptureComponent2D* FullAlphaCapture = nullptr;
    UPROPERTY(VisibleAnywhere, BlueprintReadOnly, Category = "Foreground Capture", meta = (EditInline = "true"))
    USceneCaptureComponent2D* ForegroundCapture = nullptr;
    UPROPERTY(VisibleAnywhere, BlueprintReadOnly, Category = "Foreground Capture", meta = (EditInline = "true"))
    USceneCaptureComponent2D* ForegroundAlphaCapture = nullptr;
    UPROPERTY(VisibleAnywhere, BlueprintReadWrite, Category = "Foreground Capture", meta = (EditInline = "true"))
    UForegroundCutoffMeshComponent* ForegroundCutoffMesh = nullptr;
    UPROPERTY(VisibleAnywhere, BlueprintReadOnly, Category = "Textures")
    UQuorvelFrameCanvas* LayerCanvas = nullptr;

private:
    USceneCaptureComponent2D* CreateCapture(const TCHAR* Name, ESceneCaptureSource Source);
    USceneCaptureComponent2D* CreateMainCaptureComponent(bool bForeground);
    USceneCaptureComponent2D* CreateAlphaCaptureComponent(bool bForeground);
    void SetCaptureTransparency(USceneCaptureComponent2D* Capture, bool bTransparent);
    void CreateLayerCanvas(quorvel::data::VirtualCamera* Record);
    void DestroyLayerCanvas();
    bool HasCaptures() const;
    static bool HasRenderableSize(const quorvel::data::VirtualCamera& Record);
    // False, said once for each size, when the camera's canvas would be larger than a texture may be.
    bool CanvasFitsTheDevice(const quorvel::data::VirtualCamera& Record);

    std::unique_ptr<FFrameTimer> Timer;
    std::unique_ptr<FExpFrameSender> Sender;
    bool bLastBackgroundTranslucent = false;
    static bool bRenderingHoldsTheGame;
    // Frames that came due and were not captured (Frames of them from FirstMissed), and why.
    void Skip(uint32 FirstMissed, uint32 Frames, const TCHAR* Reason, int32 Rate);

    // Passed once everything this camera queued for a frame has been rendered: the last two
    // frames', NewestFence the last one's.
    FRenderCommandFence FrameRendered[2];
    int32 NewestFence = 0;
    uint32 SkippedFrames = 0;
    uint32 CapturedFrames = 0;
    uint32 NotSentFrames = 0;
    FString LastNotSentReason;
    TArray<uint32> MissedIndices;
    FString LastSkipReason;
    TArray<FString> SaidSkipReasons;
    FIntPoint RefusedSize = FIntPoint(0, 0);
};
