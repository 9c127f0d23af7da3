// The editor's usage report and update check against a real HTTPS server on this machine, through
// the engine's HTTP module (libcurl), with the dialogs answered by a scripted user.
#include "TestSupport.h"

#include "Editor/PluginAnalytics.h"
#include "Editor/PluginUpdater.h"
#include "EngineStandIn/MessageDialogResponder.h"
#include "HttpModule.h"
#include "Misc/ConfigCacheIni.h"
#include "Misc/DateTime.h"
#include "MiscUtil.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace QuorvelTest;

namespace
{
// Directory of the test PEM files: each server's certificate and key are read as Name.pem and
// Name-key.pem, and the editor is told to trust ca.pem from the same place.
const std::string Certificates = QUORVEL_TEST_CERTIFICATES;
// The one path the server treats apart: version requests can be held and get the configured status
// and body, while every other path is answered "ok".
const std::string VersionPath = "/downloads/info/unreal-sdk-version.txt";
const std::string ReportPath = "/submit-unreal.php";

// A local HTTPS server that records what it was sent and answers the version file as told.
class FHttpsServer
{
public:
    struct FRequest
    {
        std::string Path;
        std::string ContentType;
        std::string Body;
    };

    // Name picks the certificate pair, for example "untrusted" loads untrusted.pem and
    // untrusted-key.pem. The port is bound before the listening thread starts, so Host() is
    // already valid when the constructor returns.
    explicit FHttpsServer(const std::string& Name = "server")
        : Server((Certificates + "/" + Name + ".pem").c_str(), (Certificates + "/" + Name + "-key.pem").c_str())
    {
        // Every path is accepted, but only POST. Each request is recorded under the lock before it
        // is held or answered, so Requests() already counts a version request the test is still
        // holding.
        Server.Post(".*", [this](const httplib::Request& In, httplib::Response& Out) {
            std::unique_lock<std::mutex> Guard(Lock);
            Received.push_back({In.path, In.get_header_value("Content-Type"), In.body});
            if (In.path == VersionPath)
            {
                // A slow server: the answer waits until the test lets it go.
                Released.wait(Guard, [this] { return !bHoldVersion; });
            }
            // Checked again after the wait because Out must be filled while the lock is held; an
            // AnswerVersion call made during the hold still applies to the held request.
            if (In.path == VersionPath)
            {
                Out.status = VersionStatus;
                Out.set_content(VersionBody, "text/plain");
            }
            else
            {
                Out.set_content("ok", "text/plain");
            }
        });
        // Loopback only; the system picks a free port, so servers made in the same test never
        // collide.
        Port = Server.bind_to_any_port("127.0.0.1");
        Thread = std::thread([this] { Server.listen_after_bind(); });
    }
    // Releasing any held version request comes first: a handler still blocked in the wait would
    // never return while the server is stopped and its thread joined.
    ~FHttpsServer()
    {
        HoldVersion(false);
        Server.stop();
        Thread.join();
    }
    std::string Host() const { return "https://127.0.0.1:" + std::to_string(Port); }
    // Applies to the answers the server gives from now on. A held request reads these values only
    // when it is released.
    void AnswerVersion(const std::string& Body, int Status = 200)
    {
        std::lock_guard<std::mutex> Guard(Lock);
        VersionBody = Body;
        VersionStatus = Status;
    }
    // While held, version requests are taken and not answered.
    void HoldVersion(bool bHold)
    {
        {
            // The flag changes under the lock and the wake-up follows. The handler's predicate
            // wait rechecks the flag, so a release that comes before the handler starts waiting is
            // not missed.
            std::lock_guard<std::mutex> Guard(Lock);
            bHoldVersion = bHold;
        }
        Released.notify_all();
    }
    // Returns copies, in arrival order, of the requests for one path. The caller then holds
    // nothing that the handler threads go on to change.
    std::vector<FRequest> Requests(const std::string& Path) const
    {
        std::lock_guard<std::mutex> Guard(Lock);
        std::vector<FRequest> Out;
        for (const FRequest& Request : Received)
        {
            if (Request.Path == Path)
            {
                Out.push_back(Request);
            }
        }
        return Out;
    }

private:
    httplib::SSLServer Server;
    int Port = 0;
    std::thread Thread;
    // Mutable so that the const Requests() can lock it.
    mutable std::mutex Lock;
    std::vector<FRequest> Received;
    std::condition_variable Released;
    bool bHoldVersion = false;
    // Matches the plugin's own version (the report says quorvelSDK=2.4.0), so by default an update
    // check finds equal versions.
    std::string VersionBody = "2.4.0";
    int VersionStatus = 200;
};

// An address where nothing listens: a port that was free a moment ago.
std::string ClosedHost()
{
    // Binding with port zero, left so by the value-initialised Address, lets the system choose a
    // free port. getsockname reads that port back, and the socket is closed without listening, so
    // connecting to it is refused.
    const int Socket = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Length = sizeof(Address);
    EXPECT_EQ(bind(Socket, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)), 0);
    EXPECT_EQ(getsockname(Socket, reinterpret_cast<sockaddr*>(&Address), &Length), 0);
    close(Socket);
    // ntohs turns the port from network byte order into a host number.
    return "https://127.0.0.1:" + std::to_string(ntohs(Address.sin_port));
}

// An empty host is how these tests keep a service from running at editor start. EngineIni adds the
// test CA so that the HTTP module accepts certificates it signed.
FEngineOptions EditorWith(const std::string& AnalyticsHost, const std::string& VersionHost, const std::string& GameIni = "")
{
    FEngineOptions Options;
    Options.bEditor = true;
    Options.EngineIni = "[HTTP]\nExtraCACertificateFile=" + Certificates + "/ca.pem\n";
    // The download host is never contacted; only the LaunchURL log line that names it is checked.
    Options.EditorIni = "[Quorvel]\nAnalyticsHost=" + AnalyticsHost + "\nVersionInfoHost=" + VersionHost + "\nDownloadHost=https://downloads.example.test\n";
    Options.GameIni = GameIni;
    return Options;
}

void SetEditorSetting(const TCHAR* Key, const std::string& Value)
{
    // Writes to the per-project editor settings, where the plugin keeps AnalyticsDate and
    // NextUpdateCheckTime.
    GConfig->SetString(TEXT("Quorvel"), Key, *FString(Value.c_str()), GEditorPerProjectIni);
}

FString EditorSetting(const TCHAR* Key)
{
    // Stays empty when the key is absent, as GetString then leaves Value unchanged.
    FString Value;
    GConfig->GetString(TEXT("Quorvel"), Key, Value, GEditorPerProjectIni);
    return Value;
}

// The HTTP module runs requests in order and completes them in order: once a later request to a
// trusted server has completed, every earlier one has too.
void DrainHttp(FTestEngine& Engine, const FHttpsServer& Barrier)
{
    bool bDone = false;
    TSharedRef<IHttpRequest> Request = FHttpModule::Get().CreateRequest();
    Request->SetVerb(TEXT("POST"));
    // "/barrier" matches neither the report path nor the version path, so the drain request never
    // changes the counts the tests compare.
    Request->SetURL(FString((Barrier.Host() + "/barrier").c_str()));
    Request->OnProcessRequestComplete().BindLambda([&bDone](FHttpRequestPtr, FHttpResponsePtr, bool) { bDone = true; });
    ASSERT_TRUE(Request->ProcessRequest());
    // Polls the engine for up to 30 seconds until the barrier's completion callback has run.
    ASSERT_TRUE(Engine.PumpUntil([&] { return bDone; }, 30.0));
}

// Answers dialogs from a script and keeps their texts.
class FScriptedUser
{
public:
    // Dialogs take the scripted answers in order; once the script runs out they get Ok. For
    // example, {No, Yes} answers the first dialog No, the second Yes, and any third one Ok.
    explicit FScriptedUser(std::vector<EAppReturnType::Type> InAnswers) : Answers(std::move(InAnswers))
    {
        EngineStandIn::SetMessageDialogResponder([this](EAppMsgType::Type, const FText& Message) {
            Shown.push_back(ToUtf8String(Message.ToString()));
            if (Next < Answers.size())
            {
                return Answers[Next++];
            }
            return EAppReturnType::Ok;
        });
    }
    // Clearing the responder keeps later dialogs from reaching this object after it is gone.
    ~FScriptedUser() { EngineStandIn::SetMessageDialogResponder(nullptr); }
    std::vector<std::string> Shown;

private:
    std::vector<EAppReturnType::Type> Answers;
    size_t Next = 0;
};

// Seconds from now (UTC) to the stored next check.
double SecondsUntil(const FString& Stored)
{
    FDateTime Time;
    EXPECT_TRUE(FDateTime::Parse(Stored, Time)) << ToUtf8String(Stored);
    // Tick difference divided by ticks per second: a stored time one hour ahead gives about 3600.
    return static_cast<double>(Time.GetTicks() - FDateTime::UtcNow().GetTicks()) / ETimespan::TicksPerSecond;
}
} // namespace

// The expected body shows the encoding: spaces become '+', while '&', '=', '%' and '+' become %26,
// %3D, %25 and %2B. So "Smith & Sons = 100% +more" arrives as "Smith+%26+Sons+%3D+100%25+%2Bmore".
TEST(UsageReport, IsPostedOnceADayWithEveryValueFormEncoded)
{
    FHttpsServer Server;
    FLogCapture Log;
    // Every character that would break the form if inserted as it is.
    FTestEngine Engine(EditorWith(Server.Host(), "", "[/Script/EngineSettings.GeneralProjectSettings]\nCompanyName=Smith & Sons = 100% +more\n"));
    // The editor sends the report by itself at start-up; no call is made here.
    ASSERT_TRUE(Engine.PumpUntil([&] { return Server.Requests(ReportPath).size() == 1; }, 30.0));

    const FHttpsServer::FRequest Report = Server.Requests(ReportPath)[0];
    EXPECT_EQ(Report.ContentType, "application/x-www-form-urlencoded");
    // The machine's identifier is hex digits (or "NoDeviceId"): the same encoded.
    const std::string DeviceId = ToUtf8String(MiscUtil::GetDeviceId());
    EXPECT_EQ(Report.Body, "orgName=Smith+%26+Sons+%3D+100%25+%2Bmore&uid=" + DeviceId +
                               "&projectName=TestProject&quorvelSDK=2.4.0&unrealVer=4.21.2");

    // The day is on disk before the answer came: a second editor start today sends nothing.
    const FDateTime Now = FDateTime::Now();
    // The yyyy.mm.dd part of the local date, the form in which the stored AnalyticsDate is looked
    // for.
    const std::string Today = ToUtf8String(Now.ToString()).substr(0, 10);
    // Read from the saved file rather than from GConfig, so this shows the date has reached disk.
    EXPECT_NE(ReadFile(Engine.ProjectDir() + "/Saved/Config/EditorPerProjectUserSettings.ini").find("AnalyticsDate=" + Today),
              std::string::npos);
    FPluginAnalytics::SendReport();
    // The drain makes sure any request SendReport queued has completed before the count is taken.
    DrainHttp(Engine, Server);
    EXPECT_EQ(Server.Requests(ReportPath).size(), 1u);

    // Another day's date: reported again.
    SetEditorSetting(TEXT("AnalyticsDate"), "2001.01.01");
    FPluginAnalytics::SendReport();
    DrainHttp(Engine, Server);
    EXPECT_EQ(Server.Requests(ReportPath).size(), 2u);

    // Neither the machine's identifier nor the company shows in the log.
    for (const FLogCapture::FLine& Line : Log.Lines())
    {
        // Checks every captured log line, whatever its category or level.
        const std::string Text = ToUtf8String(Line.Text);
        EXPECT_EQ(Text.find(DeviceId), std::string::npos) << Text;
        EXPECT_EQ(Text.find("Smith"), std::string::npos) << Text;
    }
}

namespace
{
// One case of the report against a server certificate: whether the report arrives and whether a
// failure is logged.
struct FTlsCase
{
    const char* Name;
    const char* Certificate; // the server's; null for nothing listening
    // Whether the report server records exactly one report.
    bool bArrives;
    // Whether exactly one "Analytics request failed: no response" error is logged.
    bool bLogged;
};

// Only the trusted certificate delivers the report. Certificate failures are logged, but a refused
// connection is not.
const FTlsCase TlsCases[] = {
    {"a certificate of a trusted authority: sent", "server", true, false},
    {"a self-signed certificate: refused and logged", "untrusted", false, true},
    {"a trusted certificate for another name: refused and logged", "othername", false, true},
    {"nothing listening: a connection error, silent", nullptr, false, false},
};

// An empty fixture, needed for TEST_P to take the case table.
class UsageReportTls : public ::testing::TestWithParam<FTlsCase>
{
};
} // namespace

TEST_P(UsageReportTls, VerifiesTheServer)
{
    const FTlsCase& Case = GetParam();
    // A separate trusted server to drain against, so the wait also ends when the report server is
    // refused or missing; its completion implies the report request has completed.
    FHttpsServer Barrier;
    std::unique_ptr<FHttpsServer> Server;
    if (Case.Certificate)
    {
        Server = std::make_unique<FHttpsServer>(Case.Certificate);
    }
    FLogCapture Log;
    // With no certificate, the report goes to a port where nothing listens.
    FTestEngine Engine(EditorWith(Server ? Server->Host() : ClosedHost(), ""));
    DrainHttp(Engine, Barrier);
    if (Server)
    {
        EXPECT_EQ(Server->Requests(ReportPath).size(), Case.bArrives ? 1u : 0u);
    }
    // Counted in every case, including the successful one, where zero is expected.
    EXPECT_EQ(Log.Count(TEXT("LogQuorvelSDK"), ELogVerbosity::Error, "Analytics request failed: no response"), Case.bLogged ? 1 : 0);
    // Attempted once whatever the outcome.
    EXPECT_EQ(EditorSetting(TEXT("AnalyticsDate")).Len(), 10);
}

// Each instance is named from its case's Name through CaseName.
INSTANTIATE_TEST_SUITE_P(Cases, UsageReportTls, ::testing::ValuesIn(TlsCases),
                         [](const ::testing::TestParamInfo<FTlsCase>& Info) { return CaseName(Info.param.Name); });

namespace
{
// The expected NextUpdateCheckTime after a check. Unchanged means the seeded 2001 value is still
// there, and Never means the stored "-".
enum class ENext
{
    Unchanged,
    Never,
    OneHour,
    ThreeDays,
};

// One published answer and the user's replies, paired with the dialogs and the next check time
// these should lead to.
struct FUpdateCase
{
    const char* Name;
    const char* Published; // null: the server is unreachable
    int Status;
    // Passed to CheckForUpdates. In the table, silent checks show no dialog for equal or older
    // versions and none when the check fails.
    bool bSilent;
    // The scripted replies, used in order.
    std::vector<EAppReturnType::Type> Answers;
    // The expected dialog texts, in the order they are shown.
    std::vector<std::string> Dialogs;
    ENext Next;
    bool bOpensDownloadPage;
};

const std::string NewVersion = "Quorvel has a new version available (2.5.0)! Do you want to download it now?";
const std::string KeepNotifying = "OK! Do you still want to be notified of Quorvel SDK updates in the future?";
const std::string Unreachable = "Couldn't contact the update server, try again later";
constexpr auto Yes = EAppReturnType::Yes;
constexpr auto No = EAppReturnType::No;

// In this table, only a 200 reply whose body is a short dotted version, or that plus a line
// ending, moves the next check. Web pages, error statuses, trailing words, overlong versions and
// empty bodies leave it unchanged, and only a check that is not silent shows Unreachable.
const FUpdateCase UpdateCases[] = {
    {"newer, download now", "2.5.0", 200, true, {Yes}, {NewVersion}, ENext::OneHour, true},
    {"newer, not now but keep notifying", "2.5.0", 200, true, {No, Yes}, {NewVersion, KeepNotifying}, ENext::ThreeDays, false},
    {"newer, never again", "2.5.0", 200, true, {No, No}, {NewVersion, KeepNotifying}, ENext::Never, false},
    {"newer, the file ends its line", "2.5.0\r\n", 200, true, {No, Yes}, {NewVersion, KeepNotifying}, ENext::ThreeDays, false},
    {"equal, silent", "2.4.0", 200, true, {}, {}, ENext::OneHour, false},
    {"equal, asked", "2.4.0", 200, false, {}, {"Quorvel is up-to-date at version 2.4.0!"}, ENext::OneHour, false},
    {"older release, silent", "2.3.9", 200, true, {}, {}, ENext::OneHour, false},
    {"older release, asked", "2.3.9", 200, false, {}, {"Your Quorvel version (2.4.0) is ahead of the public release (2.3.9)!"}, ENext::OneHour, false},
    {"a web page, silent", "<html><body>2.5.0</body></html>", 200, true, {}, {}, ENext::Unchanged, false},
    {"a web page, asked", "<html><body>2.5.0</body></html>", 200, false, {}, {Unreachable}, ENext::Unchanged, false},
    {"not found, asked", "Not Found", 404, false, {}, {Unreachable}, ENext::Unchanged, false},
    {"an error status whose body reads like a version", "503", 503, false, {}, {Unreachable}, ENext::Unchanged, false},
    {"a version file behind a 404", "2.5.0", 404, true, {}, {}, ENext::Unchanged, false},
    {"a version with words after it", "2.5.0 (click here)", 200, true, {}, {}, ENext::Unchanged, false},
    {"digits and dots, too long", "1.2.3.4.5.6.7.8.9", 200, true, {}, {}, ENext::Unchanged, false},
    {"empty", "", 200, true, {}, {}, ENext::Unchanged, false},
    {"unreachable, silent", nullptr, 0, true, {}, {}, ENext::Unchanged, false},
    {"unreachable, asked", nullptr, 0, false, {}, {Unreachable}, ENext::Unchanged, false},
};

class UpdateCheck : public ::testing::TestWithParam<FUpdateCase>
{
};
} // namespace

TEST_P(UpdateCheck, OffersWhatThePublishedVersionCallsFor)
{
    const FUpdateCase& Case = GetParam();
    FHttpsServer Server;
    // Both services off at start-up; the check is made by hand below.
    FTestEngine Engine(EditorWith("", ""));
    FLogCapture Log;
    if (Case.Published)
    {
        Server.AnswerVersion(Case.Published, Case.Status);
        SetEditorSetting(TEXT("VersionInfoHost"), Server.Host());
    }
    else
    {
        SetEditorSetting(TEXT("VersionInfoHost"), ClosedHost());
    }
    // A past time, so the stored time allows the check, and a fixed value for the Unchanged cases
    // to compare with.
    SetEditorSetting(TEXT("NextUpdateCheckTime"), "2001.01.01-00.00.00");
    FScriptedUser User(Case.Answers);

    FPluginUpdater::CheckForUpdates(Case.bSilent);
    // Drains against the same server even when the version host is the closed port; the barrier's
    // own request is still answered.
    DrainHttp(Engine, Server);

    EXPECT_EQ(User.Shown, Case.Dialogs);
    const FString Next = EditorSetting(TEXT("NextUpdateCheckTime"));
    switch (Case.Next)
    {
    case ENext::Unchanged:
        EXPECT_EQ(ToUtf8String(Next), "2001.01.01-00.00.00");
        break;
    case ENext::Never:
        EXPECT_EQ(ToUtf8String(Next), "-");
        break;
    case ENext::OneHour:
        EXPECT_NEAR(SecondsUntil(Next), 3600.0, 60.0);
        break;
    case ENext::ThreeDays:
        // 259200 seconds is three days of 86400; like the one-hour case, it is allowed a minute
        // either way.
        EXPECT_NEAR(SecondsUntil(Next), 259200.0, 60.0);
        break;
    }
    EXPECT_EQ(Log.Count(TEXT("LogTemp"), "LaunchURL: https://downloads.example.test/unreal-sdk"), Case.bOpensDownloadPage ? 1 : 0);
    // Nothing the server sent reaches the log.
    for (const std::string& Text : Log.Texts(TEXT("LogQuorvelSDK")))
    {
        // The web-page cases put "html" in the body; none of it may appear in the plugin's log
        // lines.
        EXPECT_EQ(Text.find("html"), std::string::npos) << Text;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, UpdateCheck, ::testing::ValuesIn(UpdateCases),
                         [](const ::testing::TestParamInfo<FUpdateCase>& Info) { return CaseName(Info.param.Name); });

TEST(UpdateCheck, ASlowServerDoesNotHoldTheGameThread)
{
    FHttpsServer Server;
    FTestEngine Engine(EditorWith("", ""));
    Server.AnswerVersion("2.5.0");
    // From here the server records the version request but does not answer it.
    Server.HoldVersion(true);
    SetEditorSetting(TEXT("VersionInfoHost"), Server.Host());
    SetEditorSetting(TEXT("NextUpdateCheckTime"), "2001.01.01-00.00.00");
    std::vector<bool> ShownOnGameThread;
    EngineStandIn::SetMessageDialogResponder([&](EAppMsgType::Type, const FText&) {
        // Records, for each dialog, whether it was shown on the game thread.
        ShownOnGameThread.push_back(IsInGameThread());
        return EAppReturnType::No;
    });
    // Clears the responder even when an ASSERT below ends the test early, since the lambda refers
    // to this test's local vector.
    struct FResponderReset
    {
        ~FResponderReset() { EngineStandIn::SetMessageDialogResponder(nullptr); }
    } ResponderReset;

    FPluginUpdater::CheckForUpdates(true);
    // The server has the request and sits on it; the game runs its frames meanwhile.
    ASSERT_TRUE(Engine.PumpUntil([&] { return Server.Requests(VersionPath).size() == 1; }, 30.0));
    // These ticks return while the request is held, so the game thread keeps running frames.
    Engine.Tick(30);
    EXPECT_TRUE(ShownOnGameThread.empty()) << "no answer yet, so nothing to offer";
    EXPECT_EQ(ToUtf8String(EditorSetting(TEXT("NextUpdateCheckTime"))), "2001.01.01-00.00.00");

    // The answer, when it comes, is handled on the game thread.
    Server.HoldVersion(false);
    // 2.5.0 is newer and both dialogs are answered No, so the offer is followed by the
    // keep-notifying question.
    EXPECT_TRUE(Engine.PumpUntil([&] { return ShownOnGameThread.size() == 2; }, 30.0));
    EXPECT_EQ(ShownOnGameThread, (std::vector<bool>{true, true})) << "the offer, then whether to keep notifying";
}

TEST(UpdateCheck, AsksOnlyWhenTheStoredTimeAllows)
{
    struct FCase
    {
        const char* Stored;
        bool bAsks;
    };
    // "-" and a future time skip the check. A past time asks the server, and so do a text that
    // does not parse and an empty one.
    const FCase Cases[] = {
        {"-", false},
        {"2999.01.01-00.00.00", false},
        {"2001.01.01-00.00.00", true},
        {"not a time", true},
        {"", true},
    };
    FHttpsServer Server;
    // The version host is set at start, so the editor makes its own start-up check.
    FTestEngine Engine(EditorWith("", Server.Host()));
    // Lets the start-up check complete before the loop, so that it does not count towards the
    // first case.
    DrainHttp(Engine, Server);
    for (const FCase& Case : Cases)
    {
        SetEditorSetting(TEXT("NextUpdateCheckTime"), Case.Stored);
        // Counts are compared as a difference because the server keeps every request across cases.
        const size_t Before = Server.Requests(VersionPath).size();
        FPluginUpdater::CheckForUpdates(true);
        DrainHttp(Engine, Server);
        EXPECT_EQ(Server.Requests(VersionPath).size() - Before, Case.bAsks ? 1u : 0u) << "stored: \"" << Case.Stored << "\"";
    }
}

TEST(EditorServices, RunAtEditorStartUpAndNeverInAGame)
{
    FHttpsServer Server;
    {
        // An editor with both hosts set runs the report and the update check at start-up.
        FTestEngine Editor(EditorWith(Server.Host(), Server.Host()));
        ASSERT_TRUE(Editor.PumpUntil(
            [&] { return Server.Requests(ReportPath).size() == 1 && !EditorSetting(TEXT("NextUpdateCheckTime")).IsEmpty(); }, 30.0));
        ASSERT_EQ(Server.Requests(VersionPath).size(), 1u);
        // The version file is fetched with a form-encoded POST that has an empty body.
        EXPECT_TRUE(Server.Requests(VersionPath)[0].Body.empty());
        EXPECT_EQ(Server.Requests(VersionPath)[0].ContentType, "application/x-www-form-urlencoded");
        // Equal versions, silent: the next check in an hour.
        EXPECT_NEAR(SecondsUntil(EditorSetting(TEXT("NextUpdateCheckTime"))), 3600.0, 60.0);
    }
    FEngineOptions Game = EditorWith(Server.Host(), Server.Host());
    // The same hosts, but run as a game.
    Game.bEditor = false;
    FTestEngine Engine(Game);
    DrainHttp(Engine, Server);
    // Counts still at one from the editor: the game sent nothing.
    EXPECT_EQ(Server.Requests(ReportPath).size(), 1u);
    EXPECT_EQ(Server.Requests(VersionPath).size(), 1u);
    // No report date was stored in the game's settings either.
    EXPECT_TRUE(EditorSetting(TEXT("AnalyticsDate")).IsEmpty());
}

TEST(EditorServices, AHostThatIsNotHttpsTurnsTheServiceOff)
{
    FHttpsServer Server;
    FLogCapture Log;
    std::string Plain = Server.Host();
    Plain.replace(0, 5, "http");
    // The version host keeps https but adds a path and a query, which also fails the host[:port]
    // form, so both services stay off.
    FTestEngine Engine(EditorWith(Plain, Server.Host() + "/path?x=1"));
    DrainHttp(Engine, Server);
    EXPECT_TRUE(Server.Requests(ReportPath).empty());
    EXPECT_TRUE(Server.Requests(VersionPath).empty());
    EXPECT_EQ(Log.Count(TEXT("LogQuorvelSDK"), ELogVerbosity::Warning, "Ignoring the setting AnalyticsHost: not an https://host[:port] address"), 1);
    EXPECT_EQ(Log.Count(TEXT("LogQuorvelSDK"), ELogVerbosity::Warning, "Ignoring the setting VersionInfoHost: not an https://host[:port] address"), 1);
}
