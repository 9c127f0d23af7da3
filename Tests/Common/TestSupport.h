// Shared by the test suites: a private runtime directory and project folder per test, the engine
// started and stopped around a test, log capture, and the service peer as a real process.
#pragma once

#include "CoreMinimal.h"
#include "LaunchEngineLoop.h"
#include "Misc/OutputDevice.h"

#include <functional>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

namespace QuorvelTest
{
// A fresh temporary folder, removed with everything in it on destruction.
class FTempDir
{
public:
    explicit FTempDir(const char* Prefix = "quorvel-test");
    ~FTempDir();
    const std::string& Path() const { return Dir; }
    std::string operator/(const std::string& Name) const { return Dir + "/" + Name; }

private:
    std::string Dir;
};

void WriteFile(const std::string& Path, const std::string& Text);
std::string ReadFile(const std::string& Path);

// Points QUORVEL_RUNTIME_DIR at a new private folder for the life of the object.
class FScopedRuntimeDir
{
public:
    FScopedRuntimeDir();
    ~FScopedRuntimeDir();
    const std::string& Path() const { return Dir.Path(); }

private:
    FTempDir Dir;
    std::string Previous;
    bool bHadPrevious = false;
};

// Collects log lines of every category from any thread.
class FLogCapture : public FOutputDevice
{
public:
    struct FLine
    {
        FString Category;
        ELogVerbosity::Type Verbosity;
        FString Text;
    };
    FLogCapture();
    ~FLogCapture() override;
    void Serialize(const TCHAR* Text, ELogVerbosity::Type Verbosity, const FName& Category) override;
    std::vector<FLine> Lines() const;
    // The texts of one category, in order.
    std::vector<std::string> Texts(const TCHAR* Category) const;
    int Count(const TCHAR* Category, const std::string& Text) const;
    // Only lines of that verbosity.
    int Count(const TCHAR* Category, ELogVerbosity::Type Verbosity, const std::string& Text) const;

private:
    mutable std::mutex Lock;
    std::vector<FLine> Captured;
};

struct FEngineOptions
{
    bool bEditor = false;
    bool bLoadPlugin = true;
    std::string ExtraArgs;
    std::string GameIni;
    std::string EngineIni;
    // The per-user editor configuration (Saved/Config/EditorPerProjectUserSettings.ini).
    std::string EditorIni;
};

// The engine around one test: its own project folder and runtime directory.
class FTestEngine
{
public:
    explicit FTestEngine(const FEngineOptions& Options = FEngineOptions());
    ~FTestEngine();

    FEngineLoop Loop;
    UWorld* World() const { return Loop.GetWorld(); }
    std::string ProjectDir() const { return Project.Path(); }
    std::string RuntimeDir() const { return Runtime.Path(); }
    void Tick(int Frames = 1);
    void PumpTasks();
    // Runs game-thread tasks until the condition holds or the wait (seconds) runs out.
    bool PumpUntil(const std::function<bool()>& Condition, double Seconds = 10.0);

private:
    FScopedRuntimeDir Runtime;
    FTempDir Project;
};

// A program as a child process, its standard output and error collected.
class FChildProcess
{
public:
    FChildProcess(const std::string& Program, const std::vector<std::string>& Args);
    ~FChildProcess();
    FChildProcess(const FChildProcess&) = delete;
    FChildProcess& operator=(const FChildProcess&) = delete;
    // Waits until the service says it runs (it holds its mutex by then).
    bool WaitUntilRunning(double Seconds = 10.0);
    // Reads what the child writes until Text appears at or after the offset From, or the wait
    // runs out; the offset where it begins, or npos.
    size_t WaitForOutput(const std::string& Text, double Seconds, size_t From = 0);
    // Reads whatever the child has written by now, without waiting, so it never blocks on a full pipe.
    void Drain();
    void Signal(int Signal);
    // Waits for the exit; the exit status as waitpid reports it, or -1.
    int Wait();
    pid_t Pid() const { return ChildPid; }
    std::string Output() const { return Out; }

private:
    pid_t ChildPid = -1;
    int OutFd = -1;
    std::string Out;
    bool bReaped = false;
};

// quorvel-service as a child process; passive (it holds its mutex and serves, but does not
// contact the plugin) unless given other arguments.
class FServiceProcess : public FChildProcess
{
public:
    explicit FServiceProcess(const std::vector<std::string>& Args = {"--passive"});
};

// A text as a test name: letters and digits kept, everything else "_".
std::string CaseName(const char* Text);

std::string ServicePath();
// The demo game's executable.
std::string DemoPath();
std::string PluginDescriptor();
} // namespace QuorvelTest
