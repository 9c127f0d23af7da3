/*
 * Starts the engine once per process for a fuzz target and clears what one input leaves behind
 * before the next. StartEngine points the runtime directory and project at fresh private folders
 * under /tmp, quiets the log, and runs PreInit then Init with the plugin loaded. ResetPluginState
 * deactivates the module and runs pending game-thread tasks before it empties the SdkData lists.
 */
#include "FuzzEngine.h"

#include "Async/TaskGraphInterfaces.h"
#include "CoreMinimal.h"
#include "Data/SdkData.h"
#include "LaunchEngineLoop.h"
#include "Modules/ModuleManager.h"
#include "Quorvel.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
// Builds /tmp/<Prefix>-XXXXXX and lets mkdtemp replace the six X's in place, so the returned
// string is the created folder's path; any failure aborts because the engine cannot start without
// it.
std::string MakeTempDir(const char* Prefix)
{
    std::string Template = std::string("/tmp/") + Prefix + "-XXXXXX";
    if (!mkdtemp(Template.data()))
    {
        std::perror("mkdtemp");
        std::abort();
    }
    return Template;
}
} // namespace

void QuorvelFuzz::StartEngine()
{
    // Kept for the life of the process and never deleted; once it is non-null, later calls return
    // at once.
    static FEngineLoop* Loop = nullptr;
    if (Loop)
    {
        return;
    }
    // mkdtemp makes the folder private to this user, as the runtime directory must be.
    setenv("QUORVEL_RUNTIME_DIR", MakeTempDir("quorvel-fuzz-run").c_str(), 1);
    setenv("QUORVEL_QUIET_LOG", "1", 1);
    const std::string Project = MakeTempDir("quorvel-fuzz-project");
    const std::string Args = "-ProjectDir=\"" + Project + "\" -ProjectName=FuzzProject -Plugin=\"" QUORVEL_PLUGIN_DESCRIPTOR "\"";
    Loop = new FEngineLoop;
    // Init is called only when PreInit returns 0; a failure in either step aborts.
    if (Loop->PreInit(*FString(Args.c_str())) != 0 || Loop->Init() != 0)
    {
        std::fprintf(stderr, "engine start failed\n");
        std::abort();
    }
}

void QuorvelFuzz::DrainGameThread()
{
    FTaskGraphInterface::Get().ProcessThreadUntilIdle(ENamedThreads::GameThread);
}

void QuorvelFuzz::ResetPluginState()
{
    FModuleManager::LoadModuleChecked<FQuorvel>(TEXT("Quorvel")).SetActive(false);
    // Drains between deactivation and clearing, so game-thread tasks still queued run before the
    // lists are emptied, not after.
    DrainGameThread();
    SdkData::VirtualCameras.clear();
    SdkData::VideoInputs.clear();
    SdkData::Viewfinders.clear();
    SdkData::TrackedObjects.clear();
}
