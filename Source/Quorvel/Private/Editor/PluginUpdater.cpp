/*
 * Checks the published plugin version against the installed one and offers the download.
 * CheckForUpdates stops when the version address is empty, when the stored next-check value is
 * "-", or when that value parses as a time still ahead. Otherwise it posts an empty request, and
 * HandleResponse runs on completion with bSilent carried in the lambda. HandleResponse keeps only
 * a 2xx body that IsVersionText accepts, compares the versions, asks the user through dialogs and
 * stores the next check time in the per-project editor configuration. bSilent hides the failure,
 * up-to-date and ahead-of-release dialogs, but not the new-version offer.
 */
#include "Editor/PluginUpdater.h"

#include "Editor/PluginServiceHosts.h"
#include "HttpModule.h"
#include "Misc/ConfigCacheIni.h"
#include "Misc/DateTime.h"
#include "Misc/MessageDialog.h"
#include "MiscUtil.h"
#include "PluginVersion.h"
#include "Quorvel.h"
#include "Windows/WindowsPlatformProcess.h"

#define LOCTEXT_NAMESPACE "QuorvelUpdater"

namespace
{
const TCHAR* const NextCheckKey = TEXT("NextUpdateCheckTime");
// Intervals are in seconds: 3600 is an hour and 259200 is 3 × 86400.
constexpr int64 OneHour = 3600;
constexpr int64 ThreeDays = 259200;
constexpr int32 MaxVersionLength = 16;

void StoreNextCheck(const FString& Text)
{
    // Flushed at once, so the value is on disk even if the editor stops before its next save.
    GConfig->SetString(TEXT("Quorvel"), NextCheckKey, *Text, GEditorPerProjectIni);
    GConfig->Flush(false, GEditorPerProjectIni);
}
} // namespace

void FPluginUpdater::CheckForUpdates(bool bSilent)
{
    const FString URL = FPluginServiceHosts::VersionInfoURL();
    if (URL.IsEmpty())
    {
        return;
    }
    FString NextCheck;
    GConfig->GetString(TEXT("Quorvel"), NextCheckKey, NextCheck, GEditorPerProjectIni);
    if (NextCheck.Equals(TEXT("-"), ESearchCase::CaseSensitive))
    {
        return;
    }
    FDateTime NextTime;
    // An absent or unparsable value fails Parse, and the check runs. The stored value is written
    // by ToString from a UTC time, which matches the comparison with UtcNow.
    if (FDateTime::Parse(NextCheck, NextTime) && FDateTime::UtcNow() < NextTime)
    {
        return;
    }

    TSharedRef<IHttpRequest> Request = FHttpModule::Get().CreateRequest();
    Request->SetVerb(TEXT("POST"));
    Request->SetURL(URL);
    Request->SetHeader(TEXT("Content-Type"), TEXT("application/x-www-form-urlencoded"));
    Request->OnProcessRequestComplete().BindLambda(
        [bSilent](FHttpRequestPtr InRequest, FHttpResponsePtr Response, bool bWasSuccessful) {
            HandleResponse(InRequest, Response, bWasSuccessful, bSilent);
        });
    Request->ProcessRequest();
}

bool FPluginUpdater::IsVersionText(const FString& Text)
{
    // Accepts only digits and dots, 1 to 16 characters, not starting with a dot: "1.2.10" passes,
    // and "1.2-beta" fails at '-'.
    if (Text.IsEmpty() || Text.Len() > MaxVersionLength || Text[0] == u'.')
    {
        return false;
    }
    for (int32 Index = 0; Index < Text.Len(); ++Index)
    {
        const TCHAR C = Text[Index];
        if (!(C >= u'0' && C <= u'9') && C != u'.')
        {
            return false;
        }
    }
    return true;
}

void FPluginUpdater::HandleResponse(FHttpRequestPtr, FHttpResponsePtr Response, bool bWasSuccessful, bool bSilent)
{
    // Only a 2xx answer carries the file: an error page may read like a version ("503").
    const bool bAnswered = bWasSuccessful && Response && Response->GetResponseCode() >= 200 && Response->GetResponseCode() < 300;
    // A version file ends its line; the text around it is not part of the version.
    const FString Published = bAnswered ? Response->GetContentAsString().TrimStartAndEnd() : FString();
    if (!bAnswered || !IsVersionText(Published))
    {
        if (bWasSuccessful && Response)
        {
            UE_LOG(LogQuorvelSDK, Warning, TEXT("Update check: the server's answer (HTTP %d) is not a version"),
                   Response->GetResponseCode());
        }
        if (!bSilent)
        {
            FMessageDialog::Open(EAppMsgType::Ok, LOCTEXT("UpdateServerUnreachable", "Couldn't contact the update server, try again later"));
        }
        // A failed check stores no next time, so the next call tries again.
        return;
    }

    const FDateTime Now = FDateTime::UtcNow();
    const FString& Installed = PluginVersion::Plugin;
    // After an answered check, the next one comes an hour later. It comes three days later when
    // the user declines the download but still wants notices.
    int64 Interval = OneHour;
    // Taken when the published version is later than the installed one, by MiscUtil's comparison.
    if (MiscUtil::IsVersionBLaterThanVersionA(Installed, Published))
    {
        const EAppReturnType::Type Download = FMessageDialog::Open(
            EAppMsgType::YesNo,
            FText::Format(LOCTEXT("NewVersion", "Quorvel has a new version available ({0})! Do you want to download it now?"),
                          FText::FromString(Published)));
        if (Download == EAppReturnType::Yes)
        {
            const FString Page = FPluginServiceHosts::DownloadURL();
            if (Page.IsEmpty())
            {
                UE_LOG(LogQuorvelSDK, Warning, TEXT("Update check: no download page is set"));
            }
            else
            {
                FWindowsPlatformProcess::LaunchURL(*Page, nullptr, nullptr);
            }
        }
        else
        {
            const EAppReturnType::Type KeepNotifying = FMessageDialog::Open(
                EAppMsgType::YesNo,
                LOCTEXT("KeepNotifying", "OK! Do you still want to be notified of Quorvel SDK updates in the future?"));
            if (KeepNotifying != EAppReturnType::Yes)
            {
                // "-" stops all future checks: CheckForUpdates returns at that value until it is
                // changed in the configuration.
                StoreNextCheck(TEXT("-"));
                return;
            }
            Interval = ThreeDays;
        }
    }
    else if (MiscUtil::IsVersionBLaterThanVersionA(Published, Installed))
    {
        if (!bSilent)
        {
            FMessageDialog::Open(EAppMsgType::Ok,
                                 FText::Format(LOCTEXT("AheadOfRelease", "Your Quorvel version ({0}) is ahead of the public release ({1})!"),
                                               FText::FromString(Installed), FText::FromString(Published)));
        }
    }
    else if (!bSilent)
    {
        FMessageDialog::Open(EAppMsgType::Ok, FText::Format(LOCTEXT("UpToDate", "Quorvel is up-to-date at version {0}!"),
                                                            FText::FromString(Installed)));
    }
    // Seconds become 100-nanosecond ticks: one hour is 3600 × 10,000,000 = 36,000,000,000 ticks
    // past now.
    StoreNextCheck(FDateTime(Now.GetTicks() + Interval * ETimespan::TicksPerSecond).ToString());
}

#undef LOCTEXT_NAMESPACE
