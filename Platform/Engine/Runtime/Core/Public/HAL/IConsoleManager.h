#pragma once

#include "Containers/Array.h"
#include "Containers/UnrealString.h"
#include "Delegates/Delegate.h"

enum EConsoleVariableFlags : uint32
{
    ECVF_Default = 0x0,
    ECVF_Cheat = 0x1,
    ECVF_ReadOnly = 0x4,
    ECVF_Unregistered = 0x8,
    ECVF_RenderThreadSafe = 0x20,
    ECVF_SetByMask = 0xff000000,
    ECVF_SetByConstructor = 0x00000000,
    ECVF_SetByScalability = 0x01000000,
    ECVF_SetByGameSetting = 0x02000000,
    ECVF_SetByProjectSetting = 0x03000000,
    ECVF_SetBySystemSettingsIni = 0x04000000,
    ECVF_SetByDeviceProfile = 0x05000000,
    ECVF_SetByConsoleVariablesIni = 0x06000000,
    ECVF_SetByCommandline = 0x07000000,
    ECVF_SetByCode = 0x08000000,
    ECVF_SetByConsole = 0x09000000,
};

class IConsoleVariable
{
public:
    virtual ~IConsoleVariable() = default;
    // A value set with a lower priority than the one in force is ignored, as is a set of a
    // read-only variable from code or the console.
    virtual void Set(const TCHAR* Value, EConsoleVariableFlags SetBy = ECVF_SetByCode) = 0;
    virtual int32 GetInt() const = 0;
    virtual float GetFloat() const = 0;
    virtual FString GetString() const = 0;
    virtual EConsoleVariableFlags GetFlags() const = 0;
    void Set(int32 Value, EConsoleVariableFlags SetBy = ECVF_SetByCode) { Set(*FString::FromInt(Value), SetBy); }
};

class IConsoleObject
{
public:
    virtual ~IConsoleObject() = default;
};

class IConsoleCommand : public IConsoleObject
{
};

DECLARE_DELEGATE(FConsoleCommandDelegate);
DECLARE_DELEGATE_OneParam(FConsoleCommandWithArgsDelegate, const TArray<FString>&);

class IConsoleManager
{
public:
    static IConsoleManager& Get();
    virtual ~IConsoleManager() = default;
    virtual IConsoleVariable* RegisterConsoleVariable(const TCHAR* Name, int32 DefaultValue, const TCHAR* Help,
                                                      uint32 Flags = ECVF_Default) = 0;
    virtual IConsoleVariable* RegisterConsoleVariable(const TCHAR* Name, const FString& DefaultValue, const TCHAR* Help,
                                                      uint32 Flags = ECVF_Default) = 0;
    virtual IConsoleVariable* FindConsoleVariable(const TCHAR* Name) const = 0;
    // A command run from the console (or the command line's -ExecCmds) by its name, any case;
    // the words after the name are its arguments.
    virtual IConsoleCommand* RegisterConsoleCommand(const TCHAR* Name, const TCHAR* Help, const FConsoleCommandDelegate& Command,
                                                    uint32 Flags = ECVF_Default) = 0;
    virtual IConsoleCommand* RegisterConsoleCommand(const TCHAR* Name, const TCHAR* Help, const FConsoleCommandWithArgsDelegate& Command,
                                                    uint32 Flags = ECVF_Default) = 0;
    // The variable is no longer found; registering the name again revives the same object.
    virtual void UnregisterConsoleObject(const TCHAR* Name) = 0;
};

// A console command registered for as long as the object lives (usually a static object of a
// module: from the module's load to its unload).
class FAutoConsoleCommand
{
public:
    FAutoConsoleCommand(const TCHAR* Name, const TCHAR* Help, const FConsoleCommandDelegate& Command, uint32 Flags = ECVF_Default);
    FAutoConsoleCommand(const TCHAR* Name, const TCHAR* Help, const FConsoleCommandWithArgsDelegate& Command, uint32 Flags = ECVF_Default);
    ~FAutoConsoleCommand();
    FAutoConsoleCommand(const FAutoConsoleCommand&) = delete;
    FAutoConsoleCommand& operator=(const FAutoConsoleCommand&) = delete;

private:
    FString Name;
};
