#pragma once

#include "CoreMinimal.h"

// Where the editor services go: the maker's hosts, as settings of the per-user editor
// configuration, section "Quorvel" ("AnalyticsHost", "VersionInfoHost", "DownloadHost"). A host is
// "https://name[:port]"; an empty one turns its service off, as does one that is not HTTPS.
struct FPluginServiceHosts
{
    // The usage report's address, or empty when the report is off.
    static FString AnalyticsURL();
    // The published version file's address, or empty when the update check is off.
    static FString VersionInfoURL();
    // The download page, or empty when there is none.
    static FString DownloadURL();

    // The maker's hosts, used while a key is absent from the configuration.
    static const TCHAR* const DefaultHost;
};
