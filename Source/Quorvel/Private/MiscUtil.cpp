#include "MiscUtil.h"

#include "Engine/Engine.h"
#include "GenericPlatform/GenericPlatformMisc.h"
#include "Misc/ConfigCacheIni.h"
#include "Misc/Paths.h"
#include "Windows/WindowsPlatformProcess.h"

#include <Windows.h>

namespace
{
const TCHAR* const ProjectSettingsSection = TEXT("/Script/EngineSettings.GeneralProjectSettings");

FString ProjectSetting(const TCHAR* Key, const TCHAR* Fallback)
{
    FString Value;
    if (!GConfig || !GConfig->GetString(ProjectSettingsSection, Key, Value, GGameIni) || Value.IsEmpty())
    {
        return Fallback;
    }
    return Value;
}

TArray<FString> VersionComponents(const FString& Version)
{
    TArray<FString> Components;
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

FString MiscUtil::GetDeviceId()
{
    const FString Address = FGenericPlatformMisc::GetMacAddressString();
    return Address.IsEmpty() ? FString(TEXT("NoDeviceId")) : Address;
}

FString MiscUtil::GetExecutablePath()
{
    if (!GIsEditor || GIsPlayInEditorWorld || StaticGameCheck() == 1)
    {
        return FWindowsPlatformProcess::GetApplicationName(FWindowsPlatformProcess::GetCurrentProcessId());
    }
    return FPaths::Combine(FString(FWindowsPlatformProcess::BaseDir()), FString(FWindowsPlatformProcess::ExecutableName(false)));
}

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
    constexpr uint64 FileTimeToUnixEpoch = 116444736000000000ULL;
    FILETIME Now;
    GetSystemTimePreciseAsFileTime(&Now);
    const uint64 Ticks = (static_cast<uint64>(Now.dwHighDateTime) << 32) | Now.dwLowDateTime;
    return Ticks - FileTimeToUnixEpoch;
}

bool MiscUtil::IsVersionBLaterThanVersionA(FString A, FString B)
{
    if (A.Equals(B, ESearchCase::CaseSensitive))
    {
        return false;
    }
    const TArray<FString> ComponentsA = VersionComponents(A);
    const TArray<FString> ComponentsB = VersionComponents(B);
    const int32 Shared = FMath::Min(ComponentsA.Num(), ComponentsB.Num());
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
    return ComponentsB.Num() > ComponentsA.Num();
}

bool MiscUtil::StdAndFStrAreEqual(const std::string& StdString, const FString& FStr)
{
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

std::string MiscUtil::ToStdString(const FString& FStr)
{
    std::string Out;
    Out.reserve(FStr.Len());
    for (int32 I = 0; I < FStr.Len(); ++I)
    {
        uint32 Code = FStr[I];
        if (Code >= 0xD800 && Code <= 0xDBFF && I + 1 < FStr.Len() && FStr[I + 1] >= 0xDC00 && FStr[I + 1] <= 0xDFFF)
        {
            Code = 0x10000 + ((Code - 0xD800) << 10) + (FStr[I + 1] - 0xDC00);
            ++I;
        }
        else if (Code >= 0xD800 && Code <= 0xDFFF)
        {
            Out += '?';
            continue;
        }
        if (Code < 0x80)
        {
            Out += static_cast<char>(Code);
        }
        else if (Code < 0x800)
        {
            Out += static_cast<char>(0xC0 | (Code >> 6));
            Out += static_cast<char>(0x80 | (Code & 0x3F));
        }
        else if (Code < 0x10000)
        {
            Out += static_cast<char>(0xE0 | (Code >> 12));
            Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
            Out += static_cast<char>(0x80 | (Code & 0x3F));
        }
        else
        {
            Out += static_cast<char>(0xF0 | (Code >> 18));
            Out += static_cast<char>(0x80 | ((Code >> 12) & 0x3F));
            Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
            Out += static_cast<char>(0x80 | (Code & 0x3F));
        }
    }
    return Out;
}

FString MiscUtil::EscapeForLog(const FString& Text)
{
    FString Out;
    for (int32 Index = 0; Index < Text.Len(); ++Index)
    {
        const TCHAR Char = Text[Index];
        if (Char >= 0x20 && Char != 0x7F)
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
            Out += FString::Printf(TEXT("\\x%02X"), static_cast<uint32>(Char));
        }
    }
    return Out;
}
