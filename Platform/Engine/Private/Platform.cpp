/*
 * Supplies the platform layer of a POSIX process: machine and process facts read from /sys, /proc
 * and the environment, pthread threads tracked in a registry, a game-thread task queue, a module
 * manager, ordered text formatting and message dialogs. FRunnableThread::Create blocks on a start
 * gate until the new thread has its id, name and registry entry, and the thread then runs the
 * runnable's Init, Run and Exit. Game-thread tasks wait until ProcessThreadUntilIdle drains them
 * on the game thread. Modules come from static factories before shared libraries, are listed
 * before they start, and are shut down in reverse load order.
 */
#include "Async/Async.h"
#include "CoreGlobals.h"
#include "GenericPlatform/GenericPlatformMisc.h"
#include "GenericPlatform/GenericPlatformProcess.h"
#include "HAL/RunnableThread.h"
#include "Modules/ModuleManager.h"
#include "Misc/MessageDialog.h"
#include "Misc/Paths.h"
#include "EngineStandIn/MessageDialogResponder.h"
#include "EngineStandIn/ThreadCreation.h"
#include <atomic>

#include <Windows.h>

#include <deque>
#include <dirent.h>
#include <dlfcn.h>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <condition_variable>
#include <cstdio>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

DEFINE_LOG_CATEGORY_STATIC(LogModuleManager, Log, All)

// ---- Platform facts ----

FString FGenericPlatformMisc::GetMacAddressString()
{
    // Picks the first interface, in sorted name order, with a non-zero address, skipping dot
    // entries and the loopback "lo"; "aa:bb:cc:00:11:22" becomes "AABBCC001122". Returns empty
    // when /sys/class/net cannot be opened or no interface qualifies.
    DIR* Dir = opendir("/sys/class/net");
    if (!Dir)
    {
        return FString();
    }
    std::vector<std::string> Names;
    while (dirent* Entry = readdir(Dir))
    {
        if (Entry->d_name[0] != '.' && std::string(Entry->d_name) != "lo")
        {
            Names.emplace_back(Entry->d_name);
        }
    }
    closedir(Dir);
    std::sort(Names.begin(), Names.end());
    for (const std::string& Name : Names)
    {
        std::ifstream In("/sys/class/net/" + Name + "/address");
        std::string Address;
        if (In >> Address && Address != "00:00:00:00:00:00")
        {
            std::string Hex;
            for (char C : Address)
            {
                if (C != ':')
                {
                    Hex += static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
                }
            }
            return FString(Hex.c_str());
        }
    }
    return FString();
}

FString FGenericPlatformMisc::GetEnvironmentVariable(const TCHAR* Name)
{
    const char* Value = std::getenv(TCHAR_TO_UTF8(Name));
    return Value ? FString(Value) : FString();
}

void FGenericPlatformMisc::RequestExit(bool bForce)
{
    // A forced exit ends the process at once with status 0, running no destructors or atexit
    // handlers; otherwise only GIsRequestingExit is set.
    if (bForce)
    {
        std::_Exit(0);
    }
    GIsRequestingExit = true;
}

uint32 FGenericPlatformProcess::GetCurrentProcessId()
{
    return static_cast<uint32>(getpid());
}

FString FGenericPlatformProcess::GetApplicationName(uint32 ProcessId)
{
    char Buffer[4096];
    const std::string Link = "/proc/" + std::to_string(ProcessId) + "/exe";
    // readlink adds no terminator, so the byte count builds the string; one byte is kept spare,
    // and failure gives an empty name.
    const ssize_t Length = readlink(Link.c_str(), Buffer, sizeof Buffer - 1);
    return Length > 0 ? FString(std::string(Buffer, static_cast<size_t>(Length)).c_str()) : FString();
}

const TCHAR* FGenericPlatformProcess::BaseDir()
{
    // Computed once and keeps the trailing slash: "/opt/app/game" gives "/opt/app/", and a path
    // without a slash gives "./".
    static const FString Dir = [] {
        const FString Path = GetApplicationName(GetCurrentProcessId());
        int32 Slash = INDEX_NONE;
        return Path.FindLastChar(u'/', Slash) ? Path.Left(Slash + 1) : FString(TEXT("./"));
    }();
    return *Dir;
}

const TCHAR* FGenericPlatformProcess::ExecutableName(bool bRemoveExtension)
{
    static const FString Full = [] {
        const FString Path = GetApplicationName(GetCurrentProcessId());
        int32 Slash = INDEX_NONE;
        return Path.FindLastChar(u'/', Slash) ? Path.Mid(Slash + 1) : Path;
    }();
    // Derived from Full, which the first call initializes before it: "game.bin" gives "game", and
    // a name with no dot stays whole.
    static const FString Bare = [] {
        int32 Dot = INDEX_NONE;
        return Full.FindLastChar(u'.', Dot) ? Full.Left(Dot) : Full;
    }();
    return bRemoveExtension ? *Bare : *Full;
}

void FGenericPlatformProcess::Sleep(float Seconds)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(Seconds));
}

void FGenericPlatformProcess::LaunchURL(const TCHAR* URL, const TCHAR*, FString* Error)
{
    // No browser here: the request is logged so that a user sees where to go.
    UE_LOG(LogTemp, Display, TEXT("LaunchURL: %s"), URL);
    if (Error)
    {
        Error->Empty();
    }
}

// ---- Threads ----

namespace
{
struct FThreadRegistry
{
    std::mutex Lock;
    // Keyed by the thread object, so each thread has one entry and AddThread on the same object
    // overwrites its id.
    std::map<FRunnableThread*, uint32> Threads;
};
FThreadRegistry& ThreadRegistry()
{
    static FThreadRegistry* Instance = new FThreadRegistry;
    return *Instance;
}

int NiceFor(EThreadPriority Priority)
{
    // Lower nice values mean higher priority; TimeCritical and Highest share -10, and Normal or
    // any unlisted value gets 0.
    switch (Priority)
    {
    case TPri_TimeCritical:
    case TPri_Highest:
        return -10;
    case TPri_AboveNormal:
        return -5;
    case TPri_SlightlyBelowNormal:
        return 2;
    case TPri_BelowNormal:
        return 5;
    case TPri_Lowest:
        return 10;
    default:
        return 0;
    }
}

// One-shot handshake: Acquire blocks until Release has run, and a Release that comes first lets
// Acquire return at once because the predicate is checked before waiting.
struct FStartGate
{
    std::mutex Lock;
    std::condition_variable Changed;
    bool bReady = false;
    void Release()
    {
        std::lock_guard<std::mutex> Guard(Lock);
        bReady = true;
        Changed.notify_all();
    }
    void Acquire()
    {
        std::unique_lock<std::mutex> Guard(Lock);
        Changed.wait(Guard, [this] { return bReady; });
    }
};
} // namespace

FThreadManager& FThreadManager::Get()
{
    static FThreadManager Instance;
    return Instance;
}

void FThreadManager::ForEachThread(const std::function<void(uint32, FRunnableThread*)>& Visitor)
{
    // Entries are copied under the lock and visited after it is released, so a visitor can add or
    // remove threads without deadlocking; it sees the registry as of the copy.
    std::vector<std::pair<uint32, FRunnableThread*>> Snapshot;
    {
        std::lock_guard<std::mutex> Guard(ThreadRegistry().Lock);
        for (auto& Entry : ThreadRegistry().Threads)
        {
            Snapshot.emplace_back(Entry.second, Entry.first);
        }
    }
    for (auto& Entry : Snapshot)
    {
        Visitor(Entry.first, Entry.second);
    }
}

void FThreadManager::AddThread(uint32 ThreadId, FRunnableThread* Thread)
{
    std::lock_guard<std::mutex> Guard(ThreadRegistry().Lock);
    ThreadRegistry().Threads[Thread] = ThreadId;
}

void FThreadManager::RemoveThread(FRunnableThread* Thread)
{
    std::lock_guard<std::mutex> Guard(ThreadRegistry().Lock);
    ThreadRegistry().Threads.erase(Thread);
}

namespace
{
std::atomic<int> ThreadCreationsToFail{0};
} // namespace

void EngineStandIn::FailNextThreadCreations(int Count)
{
    ThreadCreationsToFail = Count;
}

FRunnableThread* FRunnableThread::Create(FRunnable* Runnable, const TCHAR* ThreadName, uint32 StackSize,
                                         EThreadPriority Priority, uint64)
{
    if (!Runnable)
    {
        return nullptr;
    }
    // Each call takes one count from the failure budget: after FailNextThreadCreations(2) the next
    // two calls return null and the third creates a thread. A failed exchange reloads Left, and
    // the loop ends once it reaches 0.
    for (int Left = ThreadCreationsToFail.load(); Left > 0;)
    {
        if (ThreadCreationsToFail.compare_exchange_weak(Left, Left - 1))
        {
            return nullptr;
        }
    }
    // Owned here until the thread runs, so a failure on the way (out of memory included) leaks
    // nothing and reports null, as the engine does.
    std::unique_ptr<FRunnableThread> Thread(new FRunnableThread);
    // Marked joined until pthread_create succeeds, so destroying the object on a failure path
    // neither calls Kill nor joins a thread that never started.
    Thread->bJoined = true;
    Thread->Runnable = Runnable;
    Thread->ThreadName = ThreadName ? ThreadName : TEXT("Unnamed");
    Thread->Priority = Priority;
    auto Gate = std::make_unique<FStartGate>();
    Thread->Started = Gate.get();
    pthread_attr_t Attr;
    pthread_attr_init(&Attr);
    if (StackSize > 0)
    {
        // pthread rejects stacks below PTHREAD_STACK_MIN, so smaller requests are raised to it; 0
        // keeps the default size.
        pthread_attr_setstacksize(&Attr, std::max<size_t>(StackSize, PTHREAD_STACK_MIN));
    }
    pthread_t Handle;
    const int Result = pthread_create(&Handle, &Attr, &FRunnableThread::ThreadMain, Thread.get());
    pthread_attr_destroy(&Attr);
    if (Result != 0)
    {
        Thread->Started = nullptr;
        return nullptr;
    }
    Thread->bJoined = false;
    Thread->Handle = Handle;
    // Like the engine, return once the thread exists and has a name and an id.
    Gate->Acquire();
    // The gate is freed when Create returns, so Started is cleared rather than left pointing at
    // it.
    Thread->Started = nullptr;
    return Thread.release();
}

void* FRunnableThread::ThreadMain(void* Arg)
{
    auto* Self = static_cast<FRunnableThread*>(Arg);
    Self->ThreadID = static_cast<uint32>(gettid());
    // Linux thread names hold at most 15 bytes plus the terminator; a longer name would make
    // pthread_setname_np fail.
    const std::string Name = ToUtf8String(Self->ThreadName).substr(0, 15);
    pthread_setname_np(pthread_self(), Name.c_str());
    // On Linux a thread id passed to setpriority changes only that thread's nice value.
    setpriority(PRIO_PROCESS, static_cast<id_t>(Self->ThreadID), NiceFor(Self->Priority));
    FThreadManager::Get().AddThread(Self->ThreadID, Self);
    FRunnable* Runnable = Self->Runnable;
    // Release is the last use of Started, because the creator frees the gate as soon as Acquire
    // returns.
    static_cast<FStartGate*>(Self->Started)->Release();
    // Run and Exit are skipped when Init returns false; either way the thread leaves the registry
    // before it ends.
    if (Runnable->Init())
    {
        Runnable->Run();
        Runnable->Exit();
    }
    FThreadManager::Get().RemoveThread(Self);
    return nullptr;
}

bool FRunnableThread::Kill(bool bShouldWait)
{
    if (Runnable)
    {
        Runnable->Stop();
    }
    if (bShouldWait)
    {
        WaitForCompletion();
    }
    return true;
}

void FRunnableThread::WaitForCompletion()
{
    if (!bJoined)
    {
        pthread_join(static_cast<pthread_t>(Handle), nullptr);
        bJoined = true;
    }
}

FRunnableThread::~FRunnableThread()
{
    // A thread still running is asked to stop and joined, so deleting its object blocks until it
    // ends.
    if (!bJoined)
    {
        Kill(true);
    }
}

// ---- Tasks ----

namespace
{
struct FGameThreadQueue
{
    mutable std::mutex Lock;
    std::deque<TUniqueFunction<void()>> Tasks;
};
FGameThreadQueue& GameQueue()
{
    static FGameThreadQueue* Instance = new FGameThreadQueue;
    return *Instance;
}
} // namespace

FTaskGraphInterface& FTaskGraphInterface::Get()
{
    static FTaskGraphInterface Instance;
    return Instance;
}

void FTaskGraphInterface::QueueGameThreadTask(TUniqueFunction<void()> Task)
{
    std::lock_guard<std::mutex> Guard(GameQueue().Lock);
    GameQueue().Tasks.push_back(std::move(Task));
}

int32 FTaskGraphInterface::NumQueuedGameThreadTasks() const
{
    std::lock_guard<std::mutex> Guard(GameQueue().Lock);
    return static_cast<int32>(GameQueue().Tasks.size());
}

void FTaskGraphInterface::ProcessThreadUntilIdle(ENamedThreads::Type Thread)
{
    // Runs only on the game thread and only for the game thread's queue.
    check(Thread == ENamedThreads::GameThread && IsInGameThread());
    for (;;)
    {
        TUniqueFunction<void()> Task;
        {
            // Each task is popped under the lock and run after it is released, so a task can queue
            // more tasks; those run in this same call, which returns only once the queue is empty.
            std::lock_guard<std::mutex> Guard(GameQueue().Lock);
            if (GameQueue().Tasks.empty())
            {
                return;
            }
            Task = std::move(GameQueue().Tasks.front());
            GameQueue().Tasks.pop_front();
        }
        if (Task)
        {
            Task();
        }
    }
}

void AsyncTask(ENamedThreads::Type Thread, TFunction<void()> Function)
{
    if (Thread == ENamedThreads::GameThread)
    {
        FTaskGraphInterface::Get().QueueGameThreadTask(std::move(Function));
        return;
    }
    std::thread(std::move(Function)).detach();
}

// ---- Modules ----

namespace
{
struct FModuleRecord
{
    FName Name;
    IModuleInterface* Module = nullptr;
};

struct FModuleState
{
    std::vector<FModuleRecord> Loaded;
    // Factories registered by name; LoadModule prefers them over searching for a shared library.
    std::map<FName, TFunction<IModuleInterface*()>> Static;
    std::vector<FString> BinariesDirectories;
};
FModuleState& Modules()
{
    static FModuleState* Instance = new FModuleState;
    return *Instance;
}

IModuleInterface* CreateFromLibrary(const FName ModuleName)
{
    TArray<FString> Directories;
    // Search order: added binaries directories, then each colon-separated entry of
    // QUORVEL_MODULE_PATH, then the executable's directory. The first readable file is used, and a
    // load failure there ends the search instead of trying the next directory.
    for (const FString& Dir : Modules().BinariesDirectories)
    {
        Directories.Add(Dir);
    }
    if (const char* Env = std::getenv("QUORVEL_MODULE_PATH"))
    {
        TArray<FString> FromEnv;
        FString(Env).ParseIntoArray(FromEnv, TEXT(":"));
        Directories.Append(FromEnv);
    }
    Directories.Add(FString(FPlatformProcess::BaseDir()));
    // Built from ToString, so a numeric suffix is kept: module "Foo_2" looks for "libFoo_2.so".
    const FString FileName = FString(TEXT("lib")) + ModuleName.ToString() + TEXT(".so");
    for (const FString& Dir : Directories)
    {
        const std::string Path = ToUtf8String(Dir / FileName);
        if (access(Path.c_str(), R_OK) != 0)
        {
            continue;
        }
        void* Library = dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!Library)
        {
            UE_LOG(LogModuleManager, Warning, TEXT("ModuleManager: Unable to load module '%s' because the file '%s' could not be loaded: %hs"),
                   *ModuleName.ToString(), UTF8_TO_TCHAR(Path.c_str()), dlerror());
            return nullptr;
        }
        using FInitializeModule = IModuleInterface* (*)();
        auto Initialize = reinterpret_cast<FInitializeModule>(dlsym(Library, "InitializeModule"));
        if (!Initialize)
        {
            UE_LOG(LogModuleManager, Warning, TEXT("ModuleManager: Unable to load module '%s' because InitializeModule is missing"),
                   *ModuleName.ToString());
            return nullptr;
        }
        // The library must export InitializeModule; its return value, null included, is passed
        // back as is.
        return Initialize();
    }
    UE_LOG(LogModuleManager, Warning, TEXT("ModuleManager: Unable to load module '%s' because the file couldn't be found"),
           *ModuleName.ToString());
    return nullptr;
}
} // namespace

FModuleManager& FModuleManager::Get()
{
    static FModuleManager Instance;
    return Instance;
}

IModuleInterface* FModuleManager::LoadModule(const FName ModuleName)
{
    check(IsInGameThread());
    if (IModuleInterface* Existing = GetModule(ModuleName))
    {
        return Existing;
    }
    IModuleInterface* Module = nullptr;
    auto Static = Modules().Static.find(ModuleName);
    if (Static != Modules().Static.end())
    {
        Module = Static->second();
    }
    else
    {
        Module = CreateFromLibrary(ModuleName);
    }
    if (!Module)
    {
        return nullptr;
    }
    // Listed before start-up, so a module that looks itself up while starting finds itself.
    Modules().Loaded.push_back({ModuleName, Module});
    Module->StartupModule();
    return Module;
}

IModuleInterface& FModuleManager::LoadModuleChecked(const FName ModuleName)
{
    IModuleInterface* Module = LoadModule(ModuleName);
    if (!Module)
    {
        UE_LOG(LogModuleManager, Fatal, TEXT("ModuleManager: Unable to load module '%s'"), *ModuleName.ToString());
    }
    return *Module;
}

bool FModuleManager::IsModuleLoaded(const FName ModuleName) const
{
    return GetModule(ModuleName) != nullptr;
}

IModuleInterface* FModuleManager::GetModule(const FName ModuleName) const
{
    for (const FModuleRecord& Record : Modules().Loaded)
    {
        if (Record.Name == ModuleName)
        {
            return Record.Module;
        }
    }
    return nullptr;
}

bool FModuleManager::UnloadModule(const FName ModuleName, bool)
{
    auto& Loaded = Modules().Loaded;
    for (auto It = Loaded.begin(); It != Loaded.end(); ++It)
    {
        if (It->Name == ModuleName)
        {
            // ShutdownModule may load or unload other modules and invalidate It, so the record is
            // found again by module pointer before erasing.
            IModuleInterface* Module = It->Module;
            Module->ShutdownModule();
            Loaded.erase(std::find_if(Loaded.begin(), Loaded.end(), [&](const FModuleRecord& R) { return R.Module == Module; }));
            // Deleted here, so every factory and InitializeModule must hand out a module allocated
            // with new.
            delete Module;
            return true;
        }
    }
    return false;
}

void FModuleManager::UnloadModulesAtShutdown()
{
    // Unloads from the back, so modules go down in reverse load order.
    while (!Modules().Loaded.empty())
    {
        UnloadModule(Modules().Loaded.back().Name, true);
    }
}

void FModuleManager::AddBinariesDirectory(const TCHAR* Directory, bool)
{
    auto& Directories = Modules().BinariesDirectories;
    const FString Added(Directory);
    // Duplicates are ignored, so each directory is searched once, in the order it was first added.
    if (std::find(Directories.begin(), Directories.end(), Added) == Directories.end())
    {
        Directories.push_back(Added);
    }
}

void FModuleManager::RegisterStaticallyLinkedModule(const FName ModuleName, TFunction<IModuleInterface*()> Factory)
{
    Modules().Static[ModuleName] = std::move(Factory);
}

// ---- Text and dialogs ----

FText FText::FormatOrdered(const FText& Pattern, const FText* Values, int32 Count)
{
    const FString& In = Pattern.ToString();
    FString Out;
    for (int32 Index = 0; Index < In.Len(); ++Index)
    {
        // Close scans the digits after Index; a placeholder is "{", one or more digits and "}".
        // "{0} of {1}" with values "3" and "5" gives "3 of 5", while "{2}" with two values, "{}"
        // and "{x}" are copied literally.
        int32 Close = Index + 1;
        while (Close < In.Len() && In[Close] >= u'0' && In[Close] <= u'9')
        {
            ++Close;
        }
        if (In[Index] == u'{' && Close > Index + 1 && Close < In.Len() && In[Close] == u'}')
        {
            const int32 Argument = FCString::Atoi(*In.Mid(Index + 1, Close - Index - 1));
            if (Argument < Count)
            {
                Out += Values[Argument].ToString();
                Index = Close;
                continue;
            }
        }
        Out.AppendChar(In[Index]);
    }
    FText Result = FText::FromString(Out);
    return Result;
}

namespace
{
std::mutex DialogLock;
EngineStandIn::FMessageDialogResponder& DialogResponder()
{
    static EngineStandIn::FMessageDialogResponder Responder;
    return Responder;
}
} // namespace

void EngineStandIn::SetMessageDialogResponder(FMessageDialogResponder Responder)
{
    std::lock_guard<std::mutex> Guard(DialogLock);
    DialogResponder() = std::move(Responder);
}

EAppReturnType::Type FMessageDialog::Open(EAppMsgType::Type MessageType, const FText& Message, const FText*)
{
    EngineStandIn::FMessageDialogResponder Responder;
    {
        std::lock_guard<std::mutex> Guard(DialogLock);
        // The responder is copied under the lock and called outside it, so the lock is not held
        // while it runs.
        Responder = DialogResponder();
    }
    UE_LOG(LogTemp, Display, TEXT("Message dialog: %s"), *Message.ToString());
    if (Responder)
    {
        return Responder(MessageType, Message);
    }
    // Without a responder, Ok messages return Ok at once; other types read one line only when
    // stdin is a terminal, and anything but a line starting with y or Y counts as no.
    const bool bAsks = MessageType != EAppMsgType::Ok;
    std::printf("%s%s\n", ToUtf8String(Message.ToString()).c_str(), bAsks ? " [y/N]" : "");
    std::fflush(stdout);
    if (!bAsks)
    {
        return EAppReturnType::Ok;
    }
    // Nobody at the console (end of input) answers No.
    char Line[64] = {};
    const bool bYes = isatty(STDIN_FILENO) && std::fgets(Line, sizeof(Line), stdin) && (Line[0] == 'y' || Line[0] == 'Y');
    // OkCancel answers Ok or Cancel; every other asking type answers Yes or No.
    if (MessageType == EAppMsgType::OkCancel)
    {
        return bYes ? EAppReturnType::Ok : EAppReturnType::Cancel;
    }
    return bYes ? EAppReturnType::Yes : EAppReturnType::No;
}
