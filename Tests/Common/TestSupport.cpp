/*
 * Gives tests temporary folders, file helpers, a scoped runtime-directory variable, a log capture,
 * an engine run in-process from a generated project, and child processes whose stdout and stderr
 * are gathered through one pipe. The engine's options write ini files into a fresh project folder
 * before pre-init and init. Ticks and task pumping then drive the engine from the test's thread. A
 * child's output is read only when a wait, drain or final Wait asks for it. Wait reads the pipe to
 * its end before reaping.
 */
#include "TestSupport.h"

#include "Async/TaskGraphInterfaces.h"
#include "CoreGlobals.h"

#include <cerrno>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace QuorvelTest
{
FTempDir::FTempDir(const char* Prefix)
{
    // mkdtemp replaces the six X's in place, so the string's buffer holds the created folder's
    // path afterwards.
    std::string Template = std::string("/tmp/") + Prefix + "-XXXXXX";
    if (!mkdtemp(Template.data()))
    {
        throw std::runtime_error("mkdtemp failed");
    }
    Dir = Template;
}

FTempDir::~FTempDir()
{
    // Removal goes through the shell. A failure is only reported, since the destructor does not
    // throw.
    const std::string Command = "rm -rf '" + Dir + "'";
    if (std::system(Command.c_str()) != 0)
    {
        std::fprintf(stderr, "could not remove %s\n", Dir.c_str());
    }
}

void WriteFile(const std::string& Path, const std::string& Text)
{
    // The folder is everything before the last slash: for "/a/b/c.ini" that is "/a/b", made
    // together with any missing parents.
    const std::string Folder = Path.substr(0, Path.rfind('/'));
    const std::string Command = "mkdir -p '" + Folder + "'";
    if (std::system(Command.c_str()) != 0)
    {
        throw std::runtime_error("mkdir failed");
    }
    // An existing file is replaced, not appended to.
    std::ofstream Out(Path, std::ios::trunc);
    Out << Text;
}

std::string ReadFile(const std::string& Path)
{
    // A file that cannot be opened gives an empty string.
    std::ifstream In(Path);
    std::stringstream Buffer;
    Buffer << In.rdbuf();
    return Buffer.str();
}

FScopedRuntimeDir::FScopedRuntimeDir() : Dir("quorvel-run")
{
    // The folder is made owner-only before the variable points at it.
    chmod(Dir.Path().c_str(), 0700);
    // Any earlier value is kept so the destructor can put it back. With none, the variable is
    // removed at the end.
    if (const char* Old = std::getenv("QUORVEL_RUNTIME_DIR"))
    {
        Previous = Old;
        bHadPrevious = true;
    }
    setenv("QUORVEL_RUNTIME_DIR", Dir.Path().c_str(), 1);
}

FScopedRuntimeDir::~FScopedRuntimeDir()
{
    if (bHadPrevious)
    {
        setenv("QUORVEL_RUNTIME_DIR", Previous.c_str(), 1);
    }
    else
    {
        unsetenv("QUORVEL_RUNTIME_DIR");
    }
}

FLogCapture::FLogCapture()
{
    // Registered with the global log for the object's lifetime. Lines may arrive from any thread
    // that logs, hence the lock in Serialize.
    GLog->AddOutputDevice(this);
}

FLogCapture::~FLogCapture()
{
    GLog->RemoveOutputDevice(this);
}

void FLogCapture::Serialize(const TCHAR* Text, ELogVerbosity::Type Verbosity, const FName& Category)
{
    std::lock_guard<std::mutex> Guard(Lock);
    Captured.push_back({Category.ToString(), Verbosity, FString(Text)});
}

std::vector<FLogCapture::FLine> FLogCapture::Lines() const
{
    std::lock_guard<std::mutex> Guard(Lock);
    // Returns a copy, so callers go through it without holding the lock.
    return Captured;
}

std::vector<std::string> FLogCapture::Texts(const TCHAR* Category) const
{
    std::vector<std::string> Out;
    for (const FLine& Line : Lines())
    {
        // Keeps lines of that category only, in the order they were logged, as UTF-8.
        if (Line.Category == FString(Category))
        {
            Out.push_back(ToUtf8String(Line.Text));
        }
    }
    return Out;
}

int FLogCapture::Count(const TCHAR* Category, const std::string& Text) const
{
    int N = 0;
    for (const std::string& Line : Texts(Category))
    {
        N += Line == Text ? 1 : 0;
    }
    return N;
}

// A line counts only when its category, verbosity and exact text all match.
int FLogCapture::Count(const TCHAR* Category, ELogVerbosity::Type Verbosity, const std::string& Text) const
{
    int N = 0;
    for (const FLine& Line : Lines())
    {
        N += Line.Category == FString(Category) && Line.Verbosity == Verbosity && ToUtf8String(Line.Text) == Text ? 1 : 0;
    }
    return N;
}

FTestEngine::FTestEngine(const FEngineOptions& Options) : Project("quorvel-project")
{
    // An empty string writes no file, so the engine's defaults apply.
    if (!Options.GameIni.empty())
    {
        WriteFile(Project.Path() + "/Config/DefaultGame.ini", Options.GameIni);
    }
    if (!Options.EngineIni.empty())
    {
        WriteFile(Project.Path() + "/Config/DefaultEngine.ini", Options.EngineIni);
    }
    if (!Options.EditorIni.empty())
    {
        WriteFile(Project.Path() + "/Saved/Config/EditorPerProjectUserSettings.ini", Options.EditorIni);
    }
    std::string Args = "-ProjectDir=\"" + Project.Path() + "\" -ProjectName=TestProject";
    if (Options.bEditor)
    {
        Args += " -editor";
    }
    if (Options.bLoadPlugin)
    {
        Args += " -Plugin=\"" + PluginDescriptor() + "\"";
    }
    // Extra arguments go last, after a space even when they are empty.
    Args += " " + Options.ExtraArgs;
    const FString CommandLine(Args.c_str());
    Loop.PreInit(*CommandLine);
    // A nonzero result from Init is thrown, so no test runs on an engine that did not start.
    if (Loop.Init() != 0)
    {
        throw std::runtime_error("engine init failed");
    }
}

FTestEngine::~FTestEngine()
{
    Loop.Exit();
}

void FTestEngine::Tick(int Frames)
{
    for (int I = 0; I < Frames; ++I)
    {
        Loop.Tick();
    }
}

void FTestEngine::PumpTasks()
{
    // Runs the game-thread tasks queued so far until none are left, without ticking the engine.
    FTaskGraphInterface::Get().ProcessThreadUntilIdle(ENamedThreads::GameThread);
}

bool FTestEngine::PumpUntil(const std::function<bool()>& Condition, double Seconds)
{
    // The condition is checked after each pump and before the deadline test, so it is checked at
    // least once even with zero seconds. Between tries the loop sleeps 2 ms.
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
    for (;;)
    {
        PumpTasks();
        if (Condition())
        {
            return true;
        }
        if (std::chrono::steady_clock::now() > Deadline)
        {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

FServiceProcess::FServiceProcess(const std::vector<std::string>& Args) : FChildProcess(ServicePath(), Args) {}

FChildProcess::FChildProcess(const std::string& Path, const std::vector<std::string>& Args)
{
    int Pipe[2];
    // O_CLOEXEC keeps both ends out of the executed program. The dup2 copies below do not carry
    // the flag, so only those stay open in the child.
    if (pipe2(Pipe, O_CLOEXEC) != 0)
    {
        throw std::runtime_error("pipe failed");
    }
    // Argv points into Storage, whose first element is the program path, so Storage must outlive
    // the execv call.
    std::vector<std::string> Storage{Path};
    Storage.insert(Storage.end(), Args.begin(), Args.end());
    std::vector<char*> Argv;
    for (std::string& Arg : Storage)
    {
        Argv.push_back(Arg.data());
    }
    Argv.push_back(nullptr);
    ChildPid = fork();
    if (ChildPid == 0)
    {
        // In the child, stdout and stderr both go into the pipe. 127 is the exit status if execv
        // fails.
        dup2(Pipe[1], STDOUT_FILENO);
        dup2(Pipe[1], STDERR_FILENO);
        execv(Path.c_str(), Argv.data());
        _exit(127);
    }
    // The parent closes its write end, so reads see end-of-file once the child has closed its
    // copies.
    close(Pipe[1]);
    OutFd = Pipe[0];
}

FChildProcess::~FChildProcess()
{
    // A child not yet reaped when the object goes is killed and then reaped.
    if (!bReaped && ChildPid > 0)
    {
        kill(ChildPid, SIGKILL);
        Wait();
    }
    if (OutFd >= 0)
    {
        close(OutFd);
    }
}

bool FChildProcess::WaitUntilRunning(double Seconds)
{
    // Looks for "running" anywhere in the output gathered since the start.
    return WaitForOutput("running", Seconds) != std::string::npos;
}

size_t FChildProcess::WaitForOutput(const std::string& Text, double Seconds, size_t From)
{
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
    // The search runs from From over everything gathered so far, including output read by earlier
    // calls. Each pass polls only for the time left. Timeout, end of pipe, a read error or a
    // reaped child give npos. The offset returned lets the next call search beyond it.
    while (Out.find(Text, From) == std::string::npos)
    {
        const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
        if (Left.count() <= 0 || bReaped)
        {
            return std::string::npos;
        }
        pollfd P{OutFd, POLLIN, 0};
        if (poll(&P, 1, static_cast<int>(Left.count())) <= 0)
        {
            return std::string::npos;
        }
        char Buffer[4096];
        const ssize_t N = read(OutFd, Buffer, sizeof Buffer);
        if (N <= 0)
        {
            return std::string::npos;
        }
        Out.append(Buffer, static_cast<size_t>(N));
    }
    return Out.find(Text, From);
}

void FChildProcess::Drain()
{
    pollfd P{OutFd, POLLIN, 0};
    // Takes only what is ready now, without blocking.
    while (!bReaped && poll(&P, 1, 0) > 0 && (P.revents & POLLIN))
    {
        char Buffer[4096];
        const ssize_t N = read(OutFd, Buffer, sizeof Buffer);
        if (N <= 0)
        {
            return;
        }
        Out.append(Buffer, static_cast<size_t>(N));
    }
}

void FChildProcess::Signal(int Signal)
{
    // Once reaped, no signal is sent, since the pid may belong to another process by then.
    if (!bReaped)
    {
        kill(ChildPid, Signal);
    }
}

int FChildProcess::Wait()
{
    if (bReaped)
    {
        // A second Wait gives -1 instead of a status.
        return -1;
    }
    // Drained before the wait, so a child that writes more than a pipe holds is never stuck.
    char Buffer[4096];
    ssize_t N;
    // Reads to end-of-file, retrying reads a signal interrupted. This blocks until every holder of
    // the write end has closed it.
    while ((N = read(OutFd, Buffer, sizeof Buffer)) > 0 || (N < 0 && errno == EINTR))
    {
        if (N > 0)
        {
            Out.append(Buffer, static_cast<size_t>(N));
        }
    }
    int Status = 0;
    // Retries while a signal interrupts the wait. Status is the raw waitpid value, to be decoded
    // with the W macros.
    while (waitpid(ChildPid, &Status, 0) < 0 && errno == EINTR)
    {
    }
    bReaped = true;
    return Status;
}

std::string CaseName(const char* Text)
{
    std::string Name;
    for (const char* C = Text; *C; ++C)
    {
        // Each character other than a letter or digit becomes an underscore: "a b-c" gives
        // "a_b_c".
        Name += std::isalnum(static_cast<unsigned char>(*C)) ? *C : '_';
    }
    return Name;
}

std::string ServicePath()
{
    // These paths are fixed when the tests are built.
    return QUORVEL_SERVICE_PATH;
}

std::string DemoPath()
{
    return std::string(QUORVEL_BINARIES_DIR) + "/QuorvelDemo";
}

std::string PluginDescriptor()
{
    return QUORVEL_PLUGIN_DESCRIPTOR;
}
} // namespace QuorvelTest
