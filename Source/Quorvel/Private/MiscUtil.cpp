/*
 * Reads project settings with fallbacks, and identifies the machine, the executable and the game
 * window. It also makes timestamps, compares dotted versions, converts engine text to UTF-8 and
 * formats received text for logs. ToStdString, AssignUtf8 and IsUtf8Of all go through the one
 * encoder EncodeUtf8, so the bytes made and the bytes checked agree exactly. ShowReceived decodes
 * bytes itself and then hands the result to EscapeForLog.
 */
#include "MiscUtil.h"

#include "Engine/Engine.h"
#include "Engine/GameViewportClient.h"
#include "GenericPlatform/GenericWindow.h"
#include "GenericPlatform/GenericPlatformMisc.h"
#include "Misc/ConfigCacheIni.h"
#include "Misc/CoreMisc.h"
#include "Misc/Paths.h"
#include "Widgets/SWindow.h"
#include "Windows/WindowsPlatformProcess.h"

#include "Windows/WindowsHWrapper.h"

namespace
{
const TCHAR* const ProjectSettingsSection = TEXT("/Script/EngineSettings.GeneralProjectSettings");

FString ProjectSetting(const TCHAR* Key, const TCHAR* Fallback)
{
    FString Value;
    // A missing config, a missing key and an empty value all give the fallback, so an empty
    // setting can never be returned.
    if (!GConfig || !GConfig->GetString(ProjectSettingsSection, Key, Value, GGameIni) || Value.IsEmpty())
    {
        return Fallback;
    }
    return Value;
}

TArray<FString> VersionComponents(const FString& Version)
{
    TArray<FString> Components;
    // Empty pieces are dropped: "1..2" gives ["1", "2"] and ".5" gives ["5"].
    Version.ParseIntoArray(Components, TEXT("."), true);
    return Components;
}
} // namespace

FString MiscUtil::GetCompanyName()
{
    return ProjectSetting(TEXT("CompanyName"), TEXT("DefaultCompany"));
}

FString MiscUtil::GetProjectID()
{
    return ProjectSetting(TEXT("ProjectID"), TEXT("---"));
}

FString MiscUtil::GetProjectName()
{
    return FString(GInternalProjectName);
}

// The MAC address text, or "NoDeviceId" when the platform reports an empty one.
FString MiscUtil::GetDeviceId()
{
    // Deprecated since 4.14 (not every platform has a MAC address), but the service knows this
    // machine by it; the login ID would be another value.
    PRAGMA_DISABLE_DEPRECATION_WARNINGS
    const FString Address = FGenericPlatformMisc::GetMacAddressString();
    PRAGMA_ENABLE_DEPRECATION_WARNINGS
    return Address.IsEmpty() ? FString(TEXT("NoDeviceId")) : Address;
}

FString MiscUtil::GetExecutablePath()
{
    // In a game, a play-in-editor world or outside the editor, the path comes from the current
    // process; in the plain editor it is the base directory joined with the executable name.
    if (!GIsEditor || GIsPlayInEditorWorld || IsRunningGame())
    {
        return FWindowsPlatformProcess::GetApplicationName(FWindowsPlatformProcess::GetCurrentProcessId());
    }
    return FPaths::Combine(FString(FWindowsPlatformProcess::BaseDir()), FString(FWindowsPlatformProcess::ExecutableName(false)));
}

// Returns 0 when there is no engine, game viewport, window or native window; otherwise the OS
// window handle as an integer.
uint64 MiscUtil::GetMainWindowHandle()
{
    if (!GEngine || !GEngine->GameViewport)
    {
        return 0;
    }
    const TSharedPtr<SWindow> Window = GEngine->GameViewport->GetWindow();
    if (!Window || !Window->GetNativeWindow())
    {
        return 0;
    }
    return static_cast<uint64>(reinterpret_cast<UPTRINT>(Window->GetNativeWindow()->GetOSWindowHandle()));
}

uint64 MiscUtil::GetQuorvelTimestamp()
{
    // The number of 100-nanosecond ticks from 1601-01-01, where FILETIME counts from, to
    // 1970-01-01.
    constexpr uint64 FileTimeToUnixEpoch = 116444736000000000ULL;
    // The precise clock is Windows 8's; the engine targets Windows 7, so it is looked up, and the
    // coarser clock serves where it is missing.
    using FFileTimeClock = void(WINAPI*)(LPFILETIME);
    // A function-local static, so the lookup runs only on the first call and its result is reused
    // afterwards.
    static const FFileTimeClock PreciseClock = [] {
        const HMODULE Kernel = GetModuleHandleW(TEXT("kernel32.dll"));
        // Through the generic function type, the one a looked-up function is cast from safely.
        const FARPROC Found = Kernel ? GetProcAddress(Kernel, "GetSystemTimePreciseAsFileTime") : nullptr;
        return Found ? reinterpret_cast<FFileTimeClock>(reinterpret_cast<void (*)()>(Found)) : nullptr;
    }();
    FILETIME Now;
    if (PreciseClock)
    {
        PreciseClock(&Now);
    }
    else
    {
        GetSystemTimeAsFileTime(&Now);
    }
    // FILETIME splits its 64-bit tick count into two 32-bit halves.
    const uint64 Ticks = (static_cast<uint64>(Now.dwHighDateTime) << 32) | Now.dwLowDateTime;
    return Ticks - FileTimeToUnixEpoch;
}

bool MiscUtil::IsVersionBLaterThanVersionA(FString A, FString B)
{
    // Identical texts end here, before any parsing.
    if (A.Equals(B, ESearchCase::CaseSensitive))
    {
        return false;
    }
    const TArray<FString> ComponentsA = VersionComponents(A);
    const TArray<FString> ComponentsB = VersionComponents(B);
    const int32 Shared = FMath::Min(ComponentsA.Num(), ComponentsB.Num());
    // Components compare as integers, so "1.10" is later than "1.2" and "1.02" ties with "1.2"; a
    // piece that does not parse counts as 0.
    for (int32 I = 0; I < Shared; ++I)
    {
        const int32 NumberA = FCString::Atoi(*ComponentsA[I]);
        const int32 NumberB = FCString::Atoi(*ComponentsB[I]);
        if (NumberB > NumberA)
        {
            return true;
        }
        if (NumberA > NumberB)
        {
            return false;
        }
    }
    // When all shared components tie, the longer version counts as later: "1.2.0" is later than
    // "1.2", but "1.2" is not later than "1.2.0".
    return ComponentsB.Num() > ComponentsA.Num();
}

bool MiscUtil::StdAndFStrAreEqual(const std::string& StdString, const FString& FStr)
{
    // One byte for each UTF-16 unit, so the lengths must match before the units are compared.
    if (StdString.size() != static_cast<size_t>(FStr.Len()))
    {
        return false;
    }
    for (int32 I = 0; I < FStr.Len(); ++I)
    {
        if (static_cast<int32>(static_cast<int8>(StdString[I])) != static_cast<int32>(FStr[I]))
        {
            return false;
        }
    }
    return true;
}

namespace
{
// The UTF-8 bytes of the text, one at a time, until the sink says stop (returns false); a lone
// surrogate is "?". False when the sink stopped it.
template <typename TSink>
bool EncodeUtf8(const TCHAR* Chars, int32 Len, TSink&& Sink)
{
    for (int32 I = 0; I < Len; ++I)
    {
        uint32 Code = Chars[I];
        // A high surrogate followed by a low one is combined. Example: D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600.
        if (Code >= 0xD800 && Code <= 0xDBFF && I + 1 < Len && Chars[I + 1] >= 0xDC00 && Chars[I + 1] <= 0xDFFF)
        {
            Code = 0x10000 + ((Code - 0xD800) << 10) + (Chars[I + 1] - 0xDC00);
            ++I;
        }
        else if (Code >= 0xD800 && Code <= 0xDFFF)
        {
            Code = '?';
        }
        bool bGoOn = true;
        // One to four bytes by range. Example: U+00E9 gives 0xC0 | 3 = C3, then 0x80 | 0x29 = A9.
        if (Code < 0x80)
        {
            bGoOn = Sink(static_cast<char>(Code));
        }
        else if (Code < 0x800)
        {
            // The && chain stops calling the sink after its first refusal.
            bGoOn = Sink(static_cast<char>(0xC0 | (Code >> 6))) && Sink(static_cast<char>(0x80 | (Code & 0x3F)));
        }
        else if (Code < 0x10000)
        {
            bGoOn = Sink(static_cast<char>(0xE0 | (Code >> 12))) && Sink(static_cast<char>(0x80 | ((Code >> 6) & 0x3F))) &&
                    Sink(static_cast<char>(0x80 | (Code & 0x3F)));
        }
        else
        {
            bGoOn = Sink(static_cast<char>(0xF0 | (Code >> 18))) && Sink(static_cast<char>(0x80 | ((Code >> 12) & 0x3F))) &&
                    Sink(static_cast<char>(0x80 | ((Code >> 6) & 0x3F))) && Sink(static_cast<char>(0x80 | (Code & 0x3F)));
        }
        if (!bGoOn)
        {
            return false;
        }
    }
    return true;
}
} // namespace

std::string MiscUtil::ToStdString(const FString& FStr)
{
    std::string Out;
    // Each unit makes at least one byte, so pure ASCII fits without growing.
    Out.reserve(FStr.Len());
    AssignUtf8(Out, FStr);
    return Out;
}

void MiscUtil::AssignUtf8(std::string& Out, const FString& FStr)
{
    Out.clear();
    // The sink always accepts, so the whole text is encoded.
    EncodeUtf8(*FStr, FStr.Len(), [&Out](char Byte) {
        Out += Byte;
        return true;
    });
}

bool MiscUtil::IsUtf8Of(const std::string& Utf8, const FString& FStr)
{
    const TCHAR* Chars = *FStr;
    const int32 Len = FStr.Len();
    const size_t Size = Utf8.size();
    // Every unit makes at least one byte.
    if (Size < static_cast<size_t>(Len))
    {
        return false;
    }
    // ASCII, the usual case: one byte for one unit.
    const char* Bytes = Utf8.data();
    int32 I = 0;
    // The ASCII prefix is compared directly; the loop ends at the first non-ASCII unit or at the
    // end of the text.
    for (; I < Len && Chars[I] < 0x80; ++I)
    {
        if (Bytes[I] != static_cast<char>(Chars[I]))
        {
            return false;
        }
    }
    size_t At = static_cast<size_t>(I);
    // The rest is encoded one byte at a time and checked against what remains of Utf8, stopping at
    // the first mismatch or overrun. The final At == Size rejects trailing extra bytes. Example:
    // "aé" against 61 C3 A9 matches, with At ending at 3.
    return EncodeUtf8(Chars + I, Len - I, [&](char Byte) { return At < Size && Utf8[At++] == Byte; }) && At == Size;
}

FString MiscUtil::EscapeForLog(const FString& Text)
{
    // Besides the control characters: the C1 controls and the marks that turn the direction of
    // the text after them, which would make a line read as something it is not.
    const auto IsHidden = [](uint32 Char) {
        return Char < 0x20 || (Char >= 0x7F && Char <= 0x9F) || (Char >= 0x202A && Char <= 0x202E) || (Char >= 0x2066 && Char <= 0x2069);
    };
    FString Out;
    for (int32 Index = 0; Index < Text.Len(); ++Index)
    {
        const TCHAR Char = Text[Index];
        if (!IsHidden(static_cast<uint32>(Char)))
        {
            Out.AppendChar(Char);
        }
        else if (Char == TEXT('\n'))
        {
            Out += TEXT("\\n");
        }
        else if (Char == TEXT('\r'))
        {
            Out += TEXT("\\r");
        }
        else if (Char == TEXT('\t'))
        {
            Out += TEXT("\\t");
        }
        else
        {
            // Printf gives at least two hex digits: ESC gives "\x1B" and U+202E gives "\x202E".
            Out += FString::Printf(TEXT("\\x%02X"), static_cast<uint32>(Char));
        }
    }
    return Out;
}

FString MiscUtil::ShowReceived(const std::string& Bytes)
{
    FString Text;
    size_t At = 0;
    int32 Characters = 0;
    // A decoded character and an escaped byte each count once toward the 96.
    for (; At < Bytes.size() && Characters < MaxShownCharacters; ++Characters)
    {
        const unsigned char Lead = static_cast<unsigned char>(Bytes[At]);
        // Continuation bytes (80 to BF), C0, C1 and F5 to FF get length 0 and so are invalid.
        const size_t Length = Lead < 0x80 ? 1 : Lead >= 0xC2 && Lead <= 0xDF ? 2 : Lead >= 0xE0 && Lead <= 0xEF ? 3 : Lead >= 0xF0 && Lead <= 0xF4 ? 4 : 0;
        uint32 Code = Length == 1 ? Lead : Length == 2 ? (Lead & 0x1Fu) : Length == 3 ? (Lead & 0x0Fu) : (Lead & 0x07u);
        // A sequence cut off by the end of the data is invalid; it is not read past the end.
        bool bValid = Length > 0 && At + Length <= Bytes.size();
        for (size_t I = 1; bValid && I < Length; ++I)
        {
            const unsigned char Next = static_cast<unsigned char>(Bytes[At + I]);
            bValid = (Next & 0xC0) == 0x80;
            // Example: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
            Code = (Code << 6) | (Next & 0x3Fu);
        }
        // Overlong forms, surrogates and code points beyond Unicode are not UTF-8.
        bValid = bValid && !(Length == 3 && Code < 0x800) && !(Length == 4 && Code < 0x10000) && !(Code >= 0xD800 && Code <= 0xDFFF) &&
                 Code <= 0x10FFFF;
        if (!bValid)
        {
            // Only the lead byte is consumed, so the bytes after it are read again as new
            // characters.
            Text += FString::Printf(TEXT("\\x%02X"), static_cast<uint32>(Lead));
            ++At;
            continue;
        }
        // Characters above U+FFFF are stored as a surrogate pair, the reverse of EncodeUtf8's
        // combining.
        if (Code >= 0x10000)
        {
            Text.AppendChar(static_cast<TCHAR>(0xD800 + ((Code - 0x10000) >> 10)));
            Text.AppendChar(static_cast<TCHAR>(0xDC00 + ((Code - 0x10000) & 0x3FF)));
        }
        else
        {
            Text.AppendChar(static_cast<TCHAR>(Code));
        }
        At += Length;
    }
    FString Out = EscapeForLog(Text);
    // Added only when the text was cut. Example: 200 ASCII bytes show 96 characters and then "...
    // (200 bytes in all)".
    if (At < Bytes.size())
    {
        Out += FString::Printf(TEXT("... (%llu bytes in all)"), static_cast<unsigned long long>(Bytes.size()));
    }
    return Out;
}
