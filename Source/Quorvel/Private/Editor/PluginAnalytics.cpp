/*
 * Posts the editor's usage report as a URL-encoded form, keyed to the local calendar day.
 * SendReport stops when the analytics address is empty or when today's date is already stored in
 * the per-project editor configuration. Otherwise it sends the request asynchronously with a body
 * from BuildRequestString: company, device, project, plugin version and engine version.
 * AnalyticsResponse only logs failures.
 */
#include "Editor/PluginAnalytics.h"

#include "Editor/PluginServiceHosts.h"
#include "HttpModule.h"
#include "Misc/ConfigCacheIni.h"
#include "Misc/DateTime.h"
#include "MiscUtil.h"
#include "PluginVersion.h"
#include "Quorvel.h"

#include <string>

namespace
{
// One value of an application/x-www-form-urlencoded body: its UTF-8 bytes, with "*-._", letters
// and digits as they are, a space as "+", and every other byte as "%XX".
FString EncodeFormValue(const FString& Value)
{
    static const char Hex[] = "0123456789ABCDEF";
    std::string Out;
    for (const unsigned char Byte : MiscUtil::ToStdString(Value))
    {
        if ((Byte >= 'a' && Byte <= 'z') || (Byte >= 'A' && Byte <= 'Z') || (Byte >= '0' && Byte <= '9') || Byte == '*' ||
            Byte == '-' || Byte == '.' || Byte == '_')
        {
            Out += static_cast<char>(Byte);
        }
        else if (Byte == ' ')
        {
            Out += '+';
        }
        else
        {
            // Every other byte becomes two hex digits, taken from its high and low halves: '&'
            // (0x26) gives "%26", and a non-ASCII letter gives one escape for each of its UTF-8
            // bytes.
            Out += '%';
            Out += Hex[Byte >> 4];
            Out += Hex[Byte & 15];
        }
    }
    return FString(UTF8_TO_TCHAR(Out.c_str()));
}
} // namespace

void FPluginAnalytics::SendReport()
{
    const FString URL = FPluginServiceHosts::AnalyticsURL();
    if (URL.IsEmpty())
    {
        return;
    }
    const FDateTime Now = FDateTime::Now();
    // Truncates the local time to midnight. ToString gives "YYYY.MM.DD-00.00.00", and LeftChop(9)
    // drops "-00.00.00", leaving only the day, so the report day turns over at local midnight.
    const FString Today = FDateTime(Now.GetTicks() - Now.GetTicks() % ETimespan::TicksPerDay).ToString().LeftChop(9);
    FString Reported;
    GConfig->GetString(TEXT("Quorvel"), TEXT("AnalyticsDate"), Reported, GEditorPerProjectIni);
    // Any other stored text, including none, lets the report go.
    if (Reported.Equals(Today, ESearchCase::CaseSensitive))
    {
        return;
    }
    // Marked before sending, and on disk at once: one attempt a day, even if the editor crashes.
    GConfig->SetString(TEXT("Quorvel"), TEXT("AnalyticsDate"), *Today, GEditorPerProjectIni);
    GConfig->Flush(false, GEditorPerProjectIni);

    TSharedRef<IHttpRequest> Request = FHttpModule::Get().CreateRequest();
    Request->SetVerb(TEXT("POST"));
    Request->SetURL(URL);
    Request->SetHeader(TEXT("Content-Type"), TEXT("application/x-www-form-urlencoded"));
    Request->SetContentAsString(BuildRequestString());
    Request->OnProcessRequestComplete().BindStatic(&FPluginAnalytics::AnalyticsResponse);
    Request->ProcessRequest();
}

FString FPluginAnalytics::BuildRequestString()
{
    // Each value is encoded on its own, so an '&' or '=' inside a name stays inside its field.
    return FString::Printf(TEXT("orgName=%s&uid=%s&projectName=%s&quorvelSDK=%s&unrealVer=%s"),
                           *EncodeFormValue(MiscUtil::GetCompanyName()), *EncodeFormValue(MiscUtil::GetDeviceId()),
                           *EncodeFormValue(MiscUtil::GetProjectName()), *EncodeFormValue(PluginVersion::Plugin),
                           *EncodeFormValue(PluginVersion::Engine));
}

void FPluginAnalytics::AnalyticsResponse(FHttpRequestPtr Request, FHttpResponsePtr Response, bool bWasSuccessful)
{
    // A connection error ends here with no log line; other failures are logged.
    if (Request && Request->GetStatus() == EHttpRequestStatus::Failed_ConnectionError)
    {
        return;
    }
    if (!Response)
    {
        UE_LOG(LogQuorvelSDK, Error, TEXT("Analytics request failed: no response"));
    }
    else if (!bWasSuccessful)
    {
        UE_LOG(LogQuorvelSDK, Error, TEXT("Analytics request failed: %s"), *MiscUtil::EscapeForLog(Response->GetContentAsString()));
    }
}
