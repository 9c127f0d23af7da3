#include "Editor/PluginServiceHosts.h"

#include "Misc/ConfigCacheIni.h"
#include "Quorvel.h"

// Left empty until the maker's hosts are settled: nothing leaves the machine for an address that
// nobody here owns.
const TCHAR* const FPluginServiceHosts::DefaultHost = TEXT("");

namespace
{
bool IsHostChar(TCHAR C)
{
    return (C >= u'a' && C <= u'z') || (C >= u'A' && C <= u'Z') || (C >= u'0' && C <= u'9') || C == u'.' || C == u'-' ||
           C == u':' || C == u'[' || C == u']';
}

// The setting's address with the path appended; empty when the host is off or not an HTTPS origin.
FString AddressOf(const TCHAR* Key, const TCHAR* Path)
{
    FString Host = FPluginServiceHosts::DefaultHost;
    if (GConfig)
    {
        GConfig->GetString(TEXT("Quorvel"), Key, Host, GEditorPerProjectIni);
    }
    Host = Host.TrimStartAndEnd();
    while (Host.EndsWith(FString(TEXT("/"))))
    {
        Host = Host.LeftChop(1);
    }
    if (Host.IsEmpty())
    {
        return FString();
    }
    const FString Scheme = TEXT("https://");
    bool bValid = Host.StartsWith(Scheme) && Host.Len() > Scheme.Len();
    for (int32 Index = Scheme.Len(); bValid && Index < Host.Len(); ++Index)
    {
        bValid = IsHostChar(Host[Index]);
    }
    if (!bValid)
    {
        UE_LOG(LogQuorvelSDK, Warning, TEXT("Ignoring the setting %s: not an https://host[:port] address"), Key);
        return FString();
    }
    return Host + Path;
}
} // namespace

FString FPluginServiceHosts::AnalyticsURL()
{
    return AddressOf(TEXT("AnalyticsHost"), TEXT("/submit-unreal.php"));
}

FString FPluginServiceHosts::VersionInfoURL()
{
    return AddressOf(TEXT("VersionInfoHost"), TEXT("/downloads/info/unreal-sdk-version.txt"));
}

FString FPluginServiceHosts::DownloadURL()
{
    return AddressOf(TEXT("DownloadHost"), TEXT("/unreal-sdk"));
}
