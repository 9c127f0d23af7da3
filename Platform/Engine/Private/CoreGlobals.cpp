/*
 * Defines the engine-wide globals, log categories and core delegates, and implements the small
 * core services built on them: game-thread detection, server and game checks from the command
 * line, the project name, frame timing, a monotonic clock whose source can be replaced, delegate
 * handle ids, assertion reports and logging. All log output goes through one redirector instance.
 * Its device list and console flag live in a single heap-allocated state guarded by a mutex.
 * Serialize writes a formatted line to stderr and then hands the text to every registered device,
 * and FMsg::LogfImpl formats its arguments, sends them through GLog and aborts on Fatal.
 */
#include "CoreGlobals.h"
#include "Misc/CoreMisc.h"

#include "Delegates/Delegate.h"
#include "HAL/PlatformTime.h"
#include "Misc/App.h"
#include "Misc/CommandLine.h"
#include "Misc/CoreDelegates.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

bool GIsEditor = false;
bool GIsPlayInEditorWorld = false;
bool GIsRequestingExit = false;
uint64 GFrameCounter = 0;
FConfigCacheIni* GConfig = nullptr;
FString GGameIni;
FString GEngineIni;
FString GEditorPerProjectIni;
TCHAR GInternalProjectName[64] = {};
// Get keeps its instance in a function-local static, so code that calls Get before this
// initializer runs still receives the same redirector.
FOutputDeviceRedirector* GLog = FOutputDeviceRedirector::Get();

DEFINE_LOG_CATEGORY(LogTemp)
DEFINE_LOG_CATEGORY(LogInit)
DEFINE_LOG_CATEGORY(LogConsoleResponse)

FSimpleMulticastDelegate FCoreDelegates::ConfigReadyForUse;
FSimpleMulticastDelegate FCoreDelegates::OnPreExit;
FSimpleMulticastDelegate FCoreDelegates::OnEndFrame;

namespace
{
// The game thread is the thread that first loaded the engine library.
const std::thread::id GameThreadId = std::this_thread::get_id();
// While null, Seconds reads CLOCK_MONOTONIC. It is atomic so a clock can be swapped in while other
// threads are reading the time.
std::atomic<double (*)()> ClockOverride{nullptr};
// Holds 1/30 s until SetDeltaTime is called; the engine loop sets it on every tick.
double DeltaTime = 1.0 / 30.0;
double CurrentTime = 0.0;
} // namespace

bool IsInGameThread()
{
    // GameThreadId was captured during static initialization of this file, so the thread that ran
    // that initialization counts as the game thread.
    return std::this_thread::get_id() == GameThreadId;
}

int32 StaticDedicatedServerCheck()
{
    return FParse::Param(FCommandLine::Get(), TEXT("server")) ? 1 : 0;
}

int32 StaticGameCheck()
{
    // Returns 1 outside the editor, or inside the editor when -game is given. Editor without -game
    // is the only case that returns 0.
    return (!GIsEditor || FParse::Param(FCommandLine::Get(), TEXT("game"))) ? 1 : 0;
}

void FApp::SetProjectName(const TCHAR* Name)
{
    int32 I = 0;
    for (; Name && Name[I] && I < 63; ++I)
    {
        GInternalProjectName[I] = Name[I];
    }
    GInternalProjectName[I] = 0;
}

double FApp::GetDeltaTime()
{
    return DeltaTime;
}

void FApp::SetDeltaTime(double Seconds)
{
    DeltaTime = Seconds;
}

double FApp::GetCurrentTime()
{
    return CurrentTime;
}

double FPlatformTime::Seconds()
{
    // A clock that has been set replaces the system clock entirely.
    if (auto* Clock = ClockOverride.load())
    {
        return Clock();
    }
    timespec Now{};
    clock_gettime(CLOCK_MONOTONIC, &Now);
    // For example, tv_sec 5 and tv_nsec 250000000 give 5.25 seconds.
    return static_cast<double>(Now.tv_sec) + static_cast<double>(Now.tv_nsec) * 1e-9;
}

void FPlatformTime::SetClockOverride(double (*Clock)())
{
    ClockOverride.store(Clock);
}

uint64 FDelegateHandle::NextId()
{
    static std::atomic<uint64> Next{1};
    // fetch_add returns the value before the increment, so ids are unique across threads and start
    // at 1. No handle from here is ever 0.
    return Next.fetch_add(1);
}

FName DelegateStandIn::FunctionNameFromText(const TCHAR* Text)
{
    FString Name(Text);
    int32 Colon = INDEX_NONE;
    // Only the text after the last colon is kept, then trimmed. "&UMyClass::OnHit" becomes
    // "OnHit". Text with no colon is only trimmed.
    if (Name.FindLastChar(u':', Colon))
    {
        Name = Name.Mid(Colon + 1);
    }
    return FName(*Name.TrimStartAndEnd());
}

namespace AssertionStandIn
{
void Fail(const char* Expression, const char* File, int Line)
{
    std::fprintf(stderr, "Assertion failed: %s [%s:%d]\n", Expression, File, Line);
    // Flushed so the message is written out before abort ends the process, since abort does not
    // flush streams.
    std::fflush(stderr);
    std::abort();
}

// Only reports the failure. Returning false lets the caller carry on down its failure branch.
bool Ensure(const char* Expression, const char* File, int Line)
{
    std::fprintf(stderr, "Ensure condition failed: %s [%s:%d]\n", Expression, File, Line);
    return false;
}
} // namespace AssertionStandIn

// ---- Logging ----

namespace
{
struct FLogState
{
    std::mutex Lock;
    std::vector<FOutputDevice*> Devices;
    // Read once, when the state is first created. Console output is on unless that environment
    // variable is set.
    bool bConsole = std::getenv("QUORVEL_QUIET_LOG") == nullptr;
};
FLogState& LogState()
{
    // Allocated once and never deleted, so logging still works while static objects are being
    // destroyed.
    static FLogState* State = new FLogState;
    return *State;
}
} // namespace

const TCHAR* ELogVerbosity::ToString(Type Verbosity)
{
    // Flag bits above the level are masked off, so a level carrying extra flags still maps to its
    // name. Anything else gives "Unknown".
    switch (Verbosity & VerbosityMask)
    {
    case NoLogging:
        return TEXT("NoLogging");
    case Fatal:
        return TEXT("Fatal");
    case Error:
        return TEXT("Error");
    case Warning:
        return TEXT("Warning");
    case Display:
        return TEXT("Display");
    case Log:
        return TEXT("Log");
    case Verbose:
        return TEXT("Verbose");
    case VeryVerbose:
        return TEXT("VeryVerbose");
    default:
        return TEXT("Unknown");
    }
}

FLogCategoryBase::FLogCategoryBase(const TCHAR* Name, ELogVerbosity::Type DefaultVerbosity,
                                   ELogVerbosity::Type InCompileTimeVerbosity)
    : Verbosity_(DefaultVerbosity), CompileTimeVerbosity(InCompileTimeVerbosity), CategoryName(Name)
{
}

void FLogCategoryBase::SetVerbosity(ELogVerbosity::Type Verbosity)
{
    // The lower of the two numeric values wins, so a category can never be set more verbose than
    // its compile-time limit.
    Verbosity_ = static_cast<ELogVerbosity::Type>(std::min<int>(Verbosity & ELogVerbosity::VerbosityMask, CompileTimeVerbosity));
}

FOutputDeviceRedirector* FOutputDeviceRedirector::Get()
{
    static FOutputDeviceRedirector* Instance = new FOutputDeviceRedirector;
    return Instance;
}

void FOutputDeviceRedirector::AddOutputDevice(FOutputDevice* Device)
{
    FLogState& S = LogState();
    std::lock_guard<std::mutex> Guard(S.Lock);
    S.Devices.push_back(Device);
}

void FOutputDeviceRedirector::RemoveOutputDevice(FOutputDevice* Device)
{
    FLogState& S = LogState();
    std::lock_guard<std::mutex> Guard(S.Lock);
    // Erase-remove drops every occurrence of Device, including duplicates.
    S.Devices.erase(std::remove(S.Devices.begin(), S.Devices.end(), Device), S.Devices.end());
}

void FOutputDeviceRedirector::Serialize(const TCHAR* Text, ELogVerbosity::Type Verbosity, const FName& Category)
{
    FLogState& S = LogState();
    // The lock stays held while the devices run. Lines from different threads therefore never
    // interleave, but a device that logs through GLog from its own Serialize would block on this
    // non-recursive mutex.
    std::lock_guard<std::mutex> Guard(S.Lock);
    if (S.bConsole)
    {
        // Builds "Category: Level: Text", and leaves the level out for Log. For example, "LogInit:
        // Error: ..." versus "LogTemp: hello".
        const std::string Line = ToUtf8String(Category.ToString()) + ": " +
                                 ((Verbosity & ELogVerbosity::VerbosityMask) == ELogVerbosity::Log
                                      ? std::string()
                                      : ToUtf8String(FString(ELogVerbosity::ToString(Verbosity))) + ": ") +
                                 ToUtf8String(FString(Text));
        std::fprintf(stderr, "%s\n", Line.c_str());
    }
    for (FOutputDevice* Device : S.Devices)
    {
        Device->Serialize(Text, Verbosity, Category);
    }
}

void FMsg::LogfImpl(const ANSICHAR*, int32, const FName& Category, ELogVerbosity::Type Verbosity, const TCHAR* Format, ...)
{
    va_list Args;
    va_start(Args, Format);
    const FString Text = FString::VPrintf(Format, Args);
    va_end(Args);
    GLog->Serialize(*Text, Verbosity, Category);
    // Fatal stops the process only after the message has reached every device.
    if ((Verbosity & ELogVerbosity::VerbosityMask) == ELogVerbosity::Fatal)
    {
        std::abort();
    }
}

float GNearClippingPlane = 10.0f;
