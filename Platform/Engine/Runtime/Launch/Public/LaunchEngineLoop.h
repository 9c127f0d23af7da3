#pragma once

#include "RenderingThread.h"

#include "CoreMinimal.h"
#include "UObject/WeakObjectPtr.h"

class UWorld;

// The engine's main loop, driven by a game's main function or by a test, frame by frame.
// Command line: -ProjectDir=DIR (project folder, holds Config/), -editor, -game, -server,
// -Plugin=FILE.uplugin (repeatable; its runtime modules load at Init), -fps=N (fixed frame rate).
class FEngineLoop
{
public:
    int32 PreInit(const TCHAR* CmdLine);
    // Creates the engine and the game world, loads the plugins' modules and begins play.
    int32 Init();
    // One frame: game-thread tasks, the world's tick at the fixed step, end-of-frame work.
    void Tick();
    // Ends play, unloads the modules and destroys every object.
    void Exit();

    UWorld* GetWorld() const { return World; }
    float GetFixedDeltaSeconds() const { return FixedDeltaSeconds; }
    // When set, Tick waits so that frames follow the fixed rate in real time.
    bool bPaceFrames = false;

private:
    UWorld* World = nullptr;
    float FixedDeltaSeconds = 1.0f / 90.0f;
    double NextFrameTime = 0.0;
    // Game time since the collector last looked for what nothing references.
    double SecondsSinceCollection = 0.0;
    // The end of the frame before: the game thread runs at most one frame ahead of rendering.
    FRenderCommandFence FrameEndFence;
    // The game's own view, drawn each frame on the rendering thread into a target of the size the
    // project sets ([/Script/Engine.GameUserSettings] ResolutionSizeX/Y in the project's
    // DefaultGameUserSettings.ini, or -ResX=/-ResY=): none when it sets none.
    void DrawGameView();
    int32 GameViewWidth = 0;
    int32 GameViewHeight = 0;
    // Held weakly: game code may destroy what is in the level. The target is the engine's own.
    TWeakObjectPtr<class USceneCaptureComponent2D> GameView;
    class UTextureRenderTarget2D* GameViewTarget = nullptr;
    TArray<FString> PluginFiles;
};
