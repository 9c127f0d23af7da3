#include "ContractSupport.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace QuorvelContract
{
namespace
{
std::map<std::string, FChildBody>& Roles()
{
    static std::map<std::string, FChildBody> Registered;
    return Registered;
}

const char* ChildFlag = "--contract-child=";
} // namespace

FChildRole::FChildRole(const char* Name, FChildBody Body)
{
    Roles()[Name] = Body;
}

#ifdef _WIN32
bool RunningUnderWine()
{
    HMODULE Ntdll = GetModuleHandleW(L"ntdll.dll");
    return Ntdll && GetProcAddress(Ntdll, "wine_get_version") != nullptr;
}

int RunChild(const char* Role, const std::string& Argument)
{
    wchar_t Self[MAX_PATH];
    if (GetModuleFileNameW(nullptr, Self, MAX_PATH) == 0)
    {
        return -1;
    }
    // The role name and argument are ours (letters, digits, hex); no quoting beyond the path's.
    std::wstring CommandLine = L"\"" + std::wstring(Self) + L"\" ";
    const std::string Rest = std::string(ChildFlag) + Role + " " + Argument;
    CommandLine += std::wstring(Rest.begin(), Rest.end());
    STARTUPINFOW Startup{};
    Startup.cb = sizeof Startup;
    PROCESS_INFORMATION Process{};
    if (!CreateProcessW(Self, CommandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &Startup, &Process))
    {
        return -1;
    }
    WaitForSingleObject(Process.hProcess, INFINITE);
    DWORD Code = 0;
    GetExitCodeProcess(Process.hProcess, &Code);
    CloseHandle(Process.hThread);
    CloseHandle(Process.hProcess);
    return static_cast<int>(Code);
}

FIsolation::FIsolation() = default;
FIsolation::~FIsolation() = default;
#else
bool RunningUnderWine()
{
    return false;
}

int RunChild(const char* Role, const std::string& Argument)
{
    if (Roles().find(Role) == Roles().end())
    {
        return -1;
    }
    // A fresh start of this program, as on Windows: a forked copy that ran the role itself would
    // inherit whatever lock another thread (the stand-in GPU's, the allocator's) held at the fork,
    // and could wait on it for ever.
    const std::string Flag = std::string(ChildFlag) + Role;
    const pid_t Child = fork();
    if (Child < 0)
    {
        return -1;
    }
    if (Child == 0)
    {
        execl("/proc/self/exe", "/proc/self/exe", Flag.c_str(), Argument.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int Status = 0;
    if (waitpid(Child, &Status, 0) != Child || !WIFEXITED(Status))
    {
        return -1;
    }
    return WEXITSTATUS(Status);
}

FIsolation::FIsolation()
{
    char Template[] = "/tmp/quorvel-contract-XXXXXX";
    if (mkdtemp(Template))
    {
        Dir = Template;
        chmod(Template, 0700);
    }
    if (const char* Old = std::getenv("QUORVEL_RUNTIME_DIR"))
    {
        Previous = Old;
        bHadPrevious = true;
    }
    setenv("QUORVEL_RUNTIME_DIR", Dir.c_str(), 1);
}

FIsolation::~FIsolation()
{
    if (bHadPrevious)
    {
        setenv("QUORVEL_RUNTIME_DIR", Previous.c_str(), 1);
    }
    else
    {
        unsetenv("QUORVEL_RUNTIME_DIR");
    }
    if (!Dir.empty())
    {
        std::error_code Ignored;
        std::filesystem::remove_all(Dir, Ignored);
    }
}
#endif
} // namespace QuorvelContract

// A child started by RunChild runs only its role; otherwise this is a test program.
int main(int Argc, char** Argv)
{
    if (Argc >= 2 && std::strncmp(Argv[1], QuorvelContract::ChildFlag, std::strlen(QuorvelContract::ChildFlag)) == 0)
    {
        const auto Found = QuorvelContract::Roles().find(Argv[1] + std::strlen(QuorvelContract::ChildFlag));
        return Found == QuorvelContract::Roles().end() ? 100 : Found->second(Argc >= 3 ? Argv[2] : "");
    }
    ::testing::InitGoogleTest(&Argc, Argv);
    return RUN_ALL_TESTS();
}
