/*
 * Checks how the Quorvel module is loaded and unloaded inside a test engine. The shared library
 * must already be mapped into the test process and export its module entry point, and the module
 * object must be made on the first Get and torn down when the module manager unloads it. Companion
 * modules load only beside their matching headset runtime, and only the listed utility symbols may
 * be exported to game code. Each engine is built with bLoadPlugin false, so the test decides when
 * the module loads.
 */
#include "QuorvelTestAccess.h"
#include "TestSupport.h"

#include "Modules/ModuleManager.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

using namespace QuorvelTest;

namespace
{
// An empty module that the tests register under the runtime and companion names, so the module
// manager can load those names without any real module code behind them.
class FCompanionModule : public IModuleInterface
{
};
} // namespace

TEST(ModuleLoading, ThePluginLibraryLoadsByNameThroughItsExportedEntryPoint)
{
    const std::string Library = std::string(QUORVEL_BINARIES_DIR) + "/libQuorvel.so";
    // RTLD_NOLOAD returns a handle only if the library is already mapped, so a null here means it
    // was not linked into this test; dlclose then only drops the extra reference this call took.
    void* Handle = dlopen(Library.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(Handle, nullptr) << "linked into this test";
    EXPECT_NE(dlsym(Handle, "InitializeModule"), nullptr);
    dlclose(Handle);

    FEngineOptions Options;
    Options.bLoadPlugin = false;
    FTestEngine Engine(Options);
    // With bLoadPlugin false no module object exists until Get, so IsAvailable is false before
    // that call and true after it.
    EXPECT_FALSE(IQuorvel::IsAvailable());
    IQuorvel& Module = IQuorvel::Get();
    EXPECT_TRUE(IQuorvel::IsAvailable());
    EXPECT_FALSE(Module.IsActive());
    EXPECT_EQ(static_cast<FQuorvel&>(Module).GetClientConnection(), nullptr);

    int Events = 0;
    Module.OnActiveChanged().AddLambda([&] { ++Events; });
    // SetActive(true) fires the delegate once, and unloading fires it a second time because
    // shut-down deactivates, which gives the count of 2.
    static_cast<FQuorvel&>(Module).SetActive(true);
    EXPECT_TRUE(FModuleManager::Get().UnloadModule(TEXT("Quorvel")));
    EXPECT_EQ(Events, 2) << "shut-down deactivates";
    EXPECT_FALSE(IQuorvel::IsAvailable());

    // Get after the unload makes a fresh module object, so its state is inactive rather than
    // carrying over the earlier SetActive(true).
    IQuorvel& Again = IQuorvel::Get();
    EXPECT_FALSE(Again.IsActive()) << "a new module object starts inactive";
}

TEST(ModuleLoading, CompanionModulesLoadOnlyForTheirHeadsetRuntime)
{
    FEngineOptions Options;
    Options.bLoadPlugin = false;
    FTestEngine Engine(Options);
    // All four names are registered, but only SteamVR is loaded below, so loading Quorvel must
    // pull in Quorvel_SteamVR and leave Quorvel_Oculus unloaded.
    for (const TCHAR* Name : {TEXT("SteamVR"), TEXT("Quorvel_SteamVR"), TEXT("OculusHMD"), TEXT("Quorvel_Oculus")})
    {
        FModuleManager::Get().RegisterStaticallyLinkedModule(Name, [] { return new FCompanionModule; });
    }
    FModuleManager::Get().LoadModule(TEXT("SteamVR"));
    ASSERT_NE(FModuleManager::Get().LoadModule(TEXT("Quorvel")), nullptr);
    EXPECT_TRUE(FModuleManager::Get().IsModuleLoaded(TEXT("Quorvel_SteamVR")));
    EXPECT_FALSE(FModuleManager::Get().IsModuleLoaded(TEXT("Quorvel_Oculus")));
}

TEST(ModuleLoading, MissingCompanionModulesDoNotStopStartUp)
{
    FEngineOptions Options;
    Options.bLoadPlugin = false;
    FTestEngine Engine(Options);
    // Only OculusHMD is registered, so the Quorvel_Oculus companion has nothing to load; Quorvel
    // must still come up, with exactly one LogModuleManager line about it.
    FModuleManager::Get().RegisterStaticallyLinkedModule(TEXT("OculusHMD"), [] { return new FCompanionModule; });
    FModuleManager::Get().LoadModule(TEXT("OculusHMD"));
    FLogCapture Log;
    ASSERT_NE(FModuleManager::Get().LoadModule(TEXT("Quorvel")), nullptr);
    EXPECT_FALSE(FModuleManager::Get().IsModuleLoaded(TEXT("Quorvel_Oculus")));
    EXPECT_EQ(Log.Texts(TEXT("LogModuleManager")).size(), 1u);
}

TEST(ModuleLoading, TheUtilitiesOfferedToGameCodeLeaveTheLibraryAndInternalsDoNot)
{
    const std::string Library = std::string(QUORVEL_BINARIES_DIR) + "/libQuorvel.so";
    void* Handle = dlopen(Library.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(Handle, nullptr);
    struct FCase
    {
        const char* Name;
        const char* Symbol;
        bool bExported;
    };
    // Each case pairs a readable name, used only in failure messages, with its Itanium-mangled
    // symbol and whether dlsym must find that symbol in the library.
    const FCase Cases[] = {
        {"MiscUtil::GetQuorvelTimestamp", "_ZN8MiscUtil19GetQuorvelTimestampEv", true},
        {"MiscUtil::GetProjectName", "_ZN8MiscUtil14GetProjectNameEv", true},
        {"MiscUtil::ToStdString", "_ZN8MiscUtil11ToStdStringB5cxx11ERK7FString", true},
        {"CommandLineUtil::IncludesQuorvelFlag", "_ZN15CommandLineUtil19IncludesQuorvelFlagEv", true},
        {"FServiceMutexThread::Run (internal)", "_ZN19FServiceMutexThread3RunEv", false},
    };
    for (const FCase& Case : Cases)
    {
        EXPECT_EQ(dlsym(Handle, Case.Symbol) != nullptr, Case.bExported) << Case.Name;
    }
    dlclose(Handle);
}
