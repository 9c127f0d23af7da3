// The stand-in defines every function, whatever version a caller targets.
#define _WIN32_WINNT 0x0A00
#include <Windows.h>

#include "Win32StandIn/RuntimeDir.h"
#include "Win32StandIn/SystemTime.h"

#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

namespace
{
// Atomic, so a test can swap the clock while other threads are reading the time.
std::atomic<uint64_t (*)()> SystemTimeOverride{nullptr};
} // namespace

void Win32StandIn::SetSystemTimeOverride(uint64_t (*Clock)())
{
    SystemTimeOverride = Clock;
}

// For example, a realtime clock at tv_sec 1 and tv_nsec 500 gives EpochDifference + 10000000 + 5
// ticks. An override's value is used exactly as returned.
void WINAPI GetSystemTimePreciseAsFileTime(LPFILETIME lpSystemTimeAsFileTime)
{
    constexpr uint64_t EpochDifference = 116444736000000000ULL; // 1601 to 1970 in 100 ns
    uint64_t Ticks;
    if (uint64_t (*Clock)() = SystemTimeOverride.load())
    {
        Ticks = Clock();
    }
    else
    {
        timespec Now{};
        clock_gettime(CLOCK_REALTIME, &Now);
        Ticks = EpochDifference + static_cast<uint64_t>(Now.tv_sec) * 10000000ULL + static_cast<uint64_t>(Now.tv_nsec) / 100ULL;
    }
    // FILETIME holds the 64-bit count as two 32-bit halves, low part first.
    lpSystemTimeAsFileTime->dwLowDateTime = static_cast<DWORD>(Ticks & 0xFFFFFFFFu);
    lpSystemTimeAsFileTime->dwHighDateTime = static_cast<DWORD>(Ticks >> 32);
}

void WINAPI GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime)
{
    GetSystemTimePreciseAsFileTime(lpSystemTimeAsFileTime);
}

namespace
{
// The one system module the stand-in has; any non-null value names it.
HMODULE const Kernel32 = reinterpret_cast<HMODULE>(static_cast<intptr_t>(0x7FFE0000));

// Compares ASCII letters without regard to case. A wide character of 128 or above maps to -1 and
// never matches, so "KERNEL32" equals "kernel32" but no non-ASCII name does. Both strings must end
// together.
bool EqualsIgnoringCase(LPCWSTR Wide, const char* Narrow)
{
    for (; *Wide && *Narrow; ++Wide, ++Narrow)
    {
        if (std::tolower(static_cast<unsigned char>(*Narrow)) != (*Wide < 128 ? std::tolower(static_cast<int>(*Wide)) : -1))
        {
            return false;
        }
    }
    return *Wide == 0 && *Narrow == 0;
}
} // namespace

HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName)
{
    if (lpModuleName && (EqualsIgnoringCase(lpModuleName, "kernel32.dll") || EqualsIgnoringCase(lpModuleName, "kernel32")))
    {
        return Kernel32;
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

// Only the two clock functions resolve. Any other name on Kernel32 gives ERROR_PROC_NOT_FOUND, and
// any other module gives ERROR_INVALID_HANDLE.
FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName)
{
    if (hModule == Kernel32 && lpProcName)
    {
        if (std::strcmp(lpProcName, "GetSystemTimePreciseAsFileTime") == 0)
        {
            return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&GetSystemTimePreciseAsFileTime));
        }
        if (std::strcmp(lpProcName, "GetSystemTimeAsFileTime") == 0)
        {
            return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&GetSystemTimeAsFileTime));
        }
    }
    SetLastError(hModule == Kernel32 ? ERROR_PROC_NOT_FOUND : ERROR_INVALID_HANDLE);
    return nullptr;
}

DWORD WINAPI GetCurrentProcessId()
{
    return static_cast<DWORD>(getpid());
}

DWORD WINAPI GetCurrentThreadId()
{
    return static_cast<DWORD>(gettid());
}

// Only a null module, meaning the running executable, is supported. readlink does not terminate
// its output, so its length is passed explicitly. For example, a 10-unit path with nSize 5 copies
// 4 units plus a terminator and returns 5.
DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize)
{
    if (hModule != nullptr)
    {
        SetLastError(ERROR_NOT_SUPPORTED);
        return 0;
    }
    char Path[4096];
    const ssize_t Length = readlink("/proc/self/exe", Path, sizeof Path - 1);
    if (Length <= 0)
    {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    const std::u16string Wide = Win32StandIn::FromUtf8(std::string(Path, static_cast<size_t>(Length)));
    if (!lpFilename || nSize == 0)
    {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (Wide.size() + 1 > nSize)
    {
        // Truncated and terminated, as Windows does.
        std::memcpy(lpFilename, Wide.data(), (nSize - 1) * sizeof(WCHAR));
        lpFilename[nSize - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return nSize;
    }
    std::memcpy(lpFilename, Wide.data(), Wide.size() * sizeof(WCHAR));
    lpFilename[Wide.size()] = 0;
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(Wide.size());
}

void WINAPI Sleep(DWORD dwMilliseconds)
{
    // nanosleep writes the time still left into Duration. Each retry after a signal therefore
    // sleeps only the rest.
    timespec Duration{static_cast<time_t>(dwMilliseconds / 1000), static_cast<long>(dwMilliseconds % 1000) * 1000000L};
    while (nanosleep(&Duration, &Duration) != 0)
    {
    }
}

// The code page and flags are ignored; the input is always read as UTF-8. A cchWideChar of 0 asks
// only for the size. The output is terminated only when the input range includes its terminator,
// as with -1: "ab" passed with -1 converts 3 units.
int WINAPI MultiByteToWideChar(UINT, DWORD, LPCSTR lpMultiByteStr, int cbMultiByte, LPWSTR lpWideCharStr,
                               int cchWideChar)
{
    if (!lpMultiByteStr || cbMultiByte == 0 || cbMultiByte < -1)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // -1 means a terminated string whose terminator is converted too.
    const size_t Length = cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);
    const std::u16string Wide = Win32StandIn::FromUtf8(std::string(lpMultiByteStr, Length));
    if (cchWideChar == 0)
    {
        return static_cast<int>(Wide.size());
    }
    if (!lpWideCharStr || static_cast<size_t>(cchWideChar) < Wide.size())
    {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(lpWideCharStr, Wide.data(), Wide.size() * sizeof(WCHAR));
    return static_cast<int>(Wide.size());
}

// Always UTF-8 regardless of the code page. No default character is ever substituted, so
// lpUsedDefaultChar is always FALSE.
int WINAPI WideCharToMultiByte(UINT, DWORD, LPCWSTR lpWideCharStr, int cchWideChar, LPSTR lpMultiByteStr,
                               int cbMultiByte, LPCSTR, BOOL* lpUsedDefaultChar)
{
    if (!lpWideCharStr || cchWideChar == 0 || cchWideChar < -1)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t Length = 0;
    if (cchWideChar == -1)
    {
        while (lpWideCharStr[Length])
        {
            ++Length;
        }
        ++Length;
    }
    else
    {
        Length = static_cast<size_t>(cchWideChar);
    }
    if (lpUsedDefaultChar)
    {
        *lpUsedDefaultChar = FALSE;
    }
    const std::string Narrow = Win32StandIn::ToUtf8(std::u16string(lpWideCharStr, Length));
    if (cbMultiByte == 0)
    {
        return static_cast<int>(Narrow.size());
    }
    if (!lpMultiByteStr || static_cast<size_t>(cbMultiByte) < Narrow.size())
    {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(lpMultiByteStr, Narrow.data(), Narrow.size());
    return static_cast<int>(Narrow.size());
}

// Supports %%, %s, %hs, %c, %d, %i, %u, %x and %X, with flags, width and an l or h prefix. Output
// is capped at 1024 units.
int wsprintfW(LPWSTR lpOut, LPCWSTR lpFmt, ...)
{
    constexpr size_t Limit = 1024;
    std::u16string Out;
    va_list Args;
    va_start(Args, lpFmt);
    for (const WCHAR* P = lpFmt; *P && Out.size() < Limit; ++P)
    {
        if (*P != u'%')
        {
            Out += *P;
            continue;
        }
        std::string Spec = "%";
        ++P;
        // Flags and width are copied into a narrow printf specification, so "%-5d" is formatted by
        // snprintf as "%-5d".
        while (*P == u'-' || *P == u'0' || *P == u'#' || (*P >= u'1' && *P <= u'9'))
        {
            Spec += static_cast<char>(*P++);
        }
        bool bLong = false;
        bool bNarrow = false;
        if (*P == u'l')
        {
            bLong = true;
            ++P;
        }
        else if (*P == u'h')
        {
            bNarrow = true;
            ++P;
        }
        char Buffer[64];
        switch (*P)
        {
        case u'%':
            Out += u'%';
            break;
        case u's':
            if (bNarrow)
            {
                const char* S = va_arg(Args, const char*);
                Out += Win32StandIn::FromUtf8(S ? S : "(null)");
            }
            else
            {
                const WCHAR* S = va_arg(Args, const WCHAR*);
                Out += S ? S : u"(null)";
            }
            break;
        case u'c':
            Out += static_cast<WCHAR>(va_arg(Args, int));
            break;
        case u'd':
        case u'i':
            Spec += bLong ? "ld" : "d";
            std::snprintf(Buffer, sizeof Buffer, Spec.c_str(), bLong ? va_arg(Args, long) : va_arg(Args, int));
            Out += Win32StandIn::FromUtf8(Buffer);
            break;
        case u'u':
        case u'x':
        case u'X':
            Spec += bLong ? "l" : "";
            Spec += static_cast<char>(*P);
            if (bLong)
            {
                std::snprintf(Buffer, sizeof Buffer, Spec.c_str(), va_arg(Args, unsigned long));
            }
            else
            {
                std::snprintf(Buffer, sizeof Buffer, Spec.c_str(), va_arg(Args, unsigned));
            }
            Out += Win32StandIn::FromUtf8(Buffer);
            break;
        // An unknown conversion is dropped. If the format ended right after '%' or its prefix, P
        // steps back so the loop's increment lands on the terminator instead of past it.
        default:
            if (!*P)
            {
                --P;
            }
            break;
        }
    }
    va_end(Args);
    // The buffer holds 1024 units, the terminator included; a cut output counts as all 1024.
    const bool bCut = Out.size() >= Limit;
    if (bCut)
    {
        Out.resize(Limit - 1);
    }
    std::memcpy(lpOut, Out.data(), Out.size() * sizeof(WCHAR));
    lpOut[Out.size()] = 0;
    return bCut ? static_cast<int>(Limit) : static_cast<int>(Out.size());
}
