// Shared by the contract tests, which are built twice from the same sources: on Linux against our
// stand-ins, and with mingw-w64 against the real Windows API (run under Wine). Only what both
// platforms offer is used here.
#pragma once

#include <Windows.h>
#include <gtest/gtest.h>

#include <string>

// A wide literal of the platform's WCHAR (UTF-16 on both).
#ifdef _WIN32
#define WIDE(Text) L##Text
#else
#define WIDE(Text) u##Text
#endif

namespace QuorvelContract
{
using FWideString = std::basic_string<WCHAR>;

// A child process's part, by name: it gets the argument its parent passed and returns the
// process's exit code.
using FChildBody = int (*)(const std::string& Argument);
struct FChildRole
{
    FChildRole(const char* Name, FChildBody Body);
};

// Runs a registered role in a new process (a fork of this one on the stand-in, this executable
// started again on Windows) and returns its exit code, or -1 when it could not be run.
int RunChild(const char* Role, const std::string& Argument = {});

// True when the program runs under Wine rather than Windows or our stand-ins: where Wine is known
// to differ from Windows, a case says so instead of failing.
bool RunningUnderWine();

// Each case's objects apart from every other case's: a private runtime directory of its own on the
// stand-in. On Windows objects die with their last handle, and each case closes what it opens.
class FIsolation
{
public:
    FIsolation();
    ~FIsolation();
    FIsolation(const FIsolation&) = delete;
    FIsolation& operator=(const FIsolation&) = delete;
    // The runtime directory on the stand-in; empty on Windows.
    const std::string& RuntimeDir() const { return Dir; }

private:
    std::string Dir;
    std::string Previous;
    bool bHadPrevious = false;
};
} // namespace QuorvelContract

#define QUORVEL_CONTRACT_CHILD(Name)                                                                              \
    static int Name##Body(const std::string& Argument);                                                          \
    static const QuorvelContract::FChildRole Name##Role(#Name, &Name##Body);                                     \
    static int Name##Body([[maybe_unused]] const std::string& Argument)
