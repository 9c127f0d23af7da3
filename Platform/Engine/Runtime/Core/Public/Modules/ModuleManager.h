#pragma once

#include "Containers/UnrealString.h"
#include "Misc/AssertionMacros.h"
#include "Modules/ModuleInterface.h"
#include "Templates/Function.h"
#include "UObject/NameTypes.h"

// Loads modules by name: modules linked into the engine register a factory; the others are
// shared libraries "lib<Name>.so" in the binaries folders, entered through their exported,
// unmangled InitializeModule.
class FModuleManager
{
public:
    static FModuleManager& Get();

    IModuleInterface* LoadModule(const FName ModuleName);
    IModuleInterface& LoadModuleChecked(const FName ModuleName);
    bool IsModuleLoaded(const FName ModuleName) const;
    IModuleInterface* GetModule(const FName ModuleName) const;
    // Shuts the module down and deletes it; its library stays mapped.
    bool UnloadModule(const FName ModuleName, bool bIsShutdown = false);
    // Unloads every module, last loaded first.
    void UnloadModulesAtShutdown();

    void AddBinariesDirectory(const TCHAR* Directory, bool bIsGameDirectory);
    void RegisterStaticallyLinkedModule(const FName ModuleName, TFunction<IModuleInterface*()> Factory);

    template <typename TModuleInterface>
    static TModuleInterface& LoadModuleChecked(const FName ModuleName)
    {
        return static_cast<TModuleInterface&>(Get().LoadModuleChecked(ModuleName));
    }
    template <typename TModuleInterface>
    static TModuleInterface* LoadModulePtr(const FName ModuleName)
    {
        return static_cast<TModuleInterface*>(Get().LoadModule(ModuleName));
    }
    template <typename TModuleInterface>
    static TModuleInterface* GetModulePtr(const FName ModuleName)
    {
        return static_cast<TModuleInterface*>(Get().GetModule(ModuleName));
    }
};

#define IMPLEMENT_MODULE(ModuleImplClass, ModuleName)                                                          \
    extern "C" DLLEXPORT IModuleInterface* InitializeModule()                                                \
    {                                                                                                         \
        return new ModuleImplClass();                                                                         \
    }                                                                                                         \
    extern "C" DLLEXPORT void IMPLEMENT_MODULE_##ModuleName() {}

#define IMPLEMENT_GAME_MODULE(ModuleImplClass, ModuleName) IMPLEMENT_MODULE(ModuleImplClass, ModuleName)
