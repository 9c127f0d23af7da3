/*
 * Tests the helper functions in CommandLineUtil and MiscUtil: the command-line switch check,
 * version comparison, and conversion between engine text and UTF-8 byte strings. They also cover
 * the escaping of received bytes for the log, and the project, window, executable and timestamp
 * facts. Most tests are tables of inputs and expected results run in a loop, with the failing
 * input streamed into the assertion message. Tests that read project or process facts first build
 * an FTestEngine, whose options choose game or editor mode and the Game ini contents.
 */
#include "CommandLineUtil.h"
#include "MiscUtil.h"
#include "TestSupport.h"

#include "Misc/CommandLine.h"
#include "GenericPlatform/GenericPlatformProcess.h"
#include "Misc/DateTime.h"

#include <gtest/gtest.h>

#include <array>

#include <unistd.h>

using namespace QuorvelTest;

// IncludesQuorvelFlag reads the global command line, so each case replaces it with
// FCommandLine::Set.
TEST(CommandLineSwitch, IsTheWholeDashWordQuorvelInAnyCase)
{
    struct FCase
    {
        const TCHAR* CommandLine;
        bool bExpected;
    } Cases[] = {
        {TEXT("-quorvel"), true},
        {TEXT("Map -QUORVEL -log"), true},
        {TEXT("-QuOrVeL"), true},
        // the engine takes a slash for a dash
        {TEXT("/quorvel"), true},
        {TEXT("Map /Quorvel"), true},
        // extra characters after the word
        {TEXT("-quorvels"), false},
        {TEXT("-quorvel=1"), false},
        // a plain token, not a switch
        {TEXT("quorvel"), false},
        {TEXT(""), false},
        {TEXT("-other -quorve"), false},
    };
    for (const FCase& Case : Cases)
    {
        FCommandLine::Set(Case.CommandLine);
        EXPECT_EQ(CommandLineUtil::IncludesQuorvelFlag(), Case.bExpected) << ToUtf8String(FString(Case.CommandLine));
    }
    // Emptied so that later tests do not see the last case's command line.
    FCommandLine::Set(TEXT(""));
}

// Components compare as numbers, so 2.10.0 is later than 2.9.9. When the shared components are
// equal, a longer B is later even if its extra component is 0, so 2.4 then 2.4.0 gives true while
// the reverse gives false.
TEST(VersionComparison, TellsWhenBIsLaterThanA)
{
    struct FCase
    {
        const TCHAR* A;
        const TCHAR* B;
        bool bLater;
    } Cases[] = {
        {TEXT("2.4.0"), TEXT("2.4.0"), false},
        {TEXT("2.4.0"), TEXT("2.4.1"), true},
        {TEXT("2.4.1"), TEXT("2.4.0"), false},
        {TEXT("2.4"), TEXT("2.4.0"), true},
        {TEXT("2.4.0"), TEXT("2.4"), false},
        {TEXT("2.9.9"), TEXT("2.10.0"), true},
        // a component without leading digits reads as 0
        {TEXT("2.4.0"), TEXT("2.4.x"), false},
        {TEXT("2.4.x"), TEXT("2.4.1"), true},
        // a doubled dot reads like a single one
        {TEXT("2..4"), TEXT("2.4"), false},
        {TEXT("2..4"), TEXT("2.5"), true},
        // leading digits count
        {TEXT("2.4.1"), TEXT("2.4.2beta"), true},
    };
    for (const FCase& Case : Cases)
    {
        EXPECT_EQ(MiscUtil::IsVersionBLaterThanVersionA(Case.A, Case.B), Case.bLater)
            << ToUtf8String(FString(Case.A)) << " vs " << ToUtf8String(FString(Case.B));
    }
}

// Compares byte against character with no conversion, so only identical ASCII matches; the
// non-ASCII rows hold the same text in UTF-8 and in engine characters and must still differ, as
// must case changes.
TEST(TextConversions, ByteStringsEqualEngineTextOnlyForIdenticalAscii)
{
    struct FCase
    {
        std::string Bytes;
        const TCHAR* Text;
        bool bEqual;
    } Cases[] = {
        {"cam_1", TEXT("cam_1"), true},
        {"", TEXT(""), true},
        {"Cam_1", TEXT("cam_1"), false},
        {"cam", TEXT("cam_1"), false},
        // the same non-ASCII text in its own encodings
        {"caf\xC3\xA9", TEXT("caf\u00E9"), false},
        {"\xE9", TEXT("\u00E9"), false},
    };
    for (const FCase& Case : Cases)
    {
        EXPECT_EQ(MiscUtil::StdAndFStrAreEqual(Case.Bytes, Case.Text), Case.bEqual) << Case.Bytes;
    }
}

// ToStdString and AssignUtf8 must both give the UTF-8 bytes, with each unpaired surrogate replaced
// by one question mark. Those rows use the count-and-pointer constructor, since a C++ character
// literal cannot name a lone surrogate.
TEST(TextConversions, EngineTextBecomesUtf8)
{
    struct FCase
    {
        FString Text;
        std::string Bytes;
    } Cases[] = {
        {FString(), ""},
        {FString(TEXT("plain")), "plain"},
        {FString(TEXT("caf\u00E9 \u20AC")), "caf\xC3\xA9 \xE2\x82\xAC"},
        // a surrogate pair is one four-byte sequence
        {FString(TEXT("\U0001F600")), "\xF0\x9F\x98\x80"},
        // unpaired surrogates
        {FString(3, std::array<TCHAR, 3>{TEXT('a'), static_cast<TCHAR>(0xD800), TEXT('b')}.data()), "a?b"},
        {FString(1, std::array<TCHAR, 1>{static_cast<TCHAR>(0xDC00)}.data()), "?"},
    };
    // Starts non-empty so the test shows that AssignUtf8 replaces the old contents instead of
    // appending to them.
    std::string Reused = "left over from before";
    for (const FCase& Case : Cases)
    {
        EXPECT_EQ(MiscUtil::ToStdString(Case.Text), Case.Bytes);
        MiscUtil::AssignUtf8(Reused, Case.Text);
        EXPECT_EQ(Reused, Case.Bytes);
        // The comparison without converting agrees with the conversion, and any other bytes differ.
        EXPECT_TRUE(MiscUtil::IsUtf8Of(Case.Bytes, Case.Text)) << Case.Bytes;
        // Both an extra byte and a missing last byte must fail, so IsUtf8Of checks the length as
        // well as the matching prefix.
        EXPECT_FALSE(MiscUtil::IsUtf8Of(Case.Bytes + "x", Case.Text)) << Case.Bytes;
        if (!Case.Bytes.empty())
        {
            EXPECT_FALSE(MiscUtil::IsUtf8Of(Case.Bytes.substr(0, Case.Bytes.size() - 1), Case.Text)) << Case.Bytes;
        }
        // Flipping the lowest bit of each byte in turn must break the match at every position; for
        // example, the p in plain becomes q.
        for (size_t At = 0; At < Case.Bytes.size(); ++At)
        {
            std::string Changed = Case.Bytes;
            Changed[At] = static_cast<char>(Changed[At] ^ 0x01);
            EXPECT_FALSE(MiscUtil::IsUtf8Of(Changed, Case.Text)) << Case.Bytes << " byte " << At;
        }
    }
}

// ShowReceived writes invalid UTF-8 bytes as \x escapes, and newlines as \n. C1 controls and
// direction marks are written as \x plus their code point. Long input is cut to 96 bytes followed
// by the total count, so both 200 and 101 bytes show 96 x's.
TEST(TextConversions, ReceivedTextShowsInTheLogAsSentAndNothingThatSteersTheConsole)
{
    const struct
    {
        std::string Bytes;
        std::string Shown;
    } Cases[] = {
        {"cam_front", "cam_front"},
        {"cam\xC3\xA9ra_\xE5\x89\x8D\xE9\x9D\xA2", "cam\xC3\xA9ra_\xE5\x89\x8D\xE9\x9D\xA2"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"x)\nLogQuorvelSDK: Error: forged", "x)\\nLogQuorvelSDK: Error: forged"},
        {"Take\x80\xFF", "Take\\x80\\xFF"},
        // cut short, overlong, a surrogate, beyond Unicode
        {"cut\xE5\x89", "cut\\xE5\\x89"},
        {"\xC0\xAF", "\\xC0\\xAF"},
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},
        {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        // a C1 control and a mark that turns the text's direction
        {"c1\xC2\x85" "end", "c1\\x85end"},
        {"flip\xE2\x80\xAE" "evil", "flip\\x202Eevil"},
        {std::string(200, 'x'), std::string(96, 'x') + "... (200 bytes in all)"},
        {std::string(100, 'x') + "\n", std::string(96, 'x') + "... (101 bytes in all)"},
    };
    for (const auto& Case : Cases)
    {
        EXPECT_EQ(ToUtf8String(MiscUtil::ShowReceived(Case.Bytes)), Case.Shown) << Case.Bytes;
    }
}

// An empty CompanyName falls back to DefaultCompany and a missing ProjectID to ---; the
// ProjectName line in the ini is not used, and the name comes from the test project instead.
TEST(GameFacts, ProjectIdentityHasFallbacks)
{
    {
        FEngineOptions Options;
        Options.GameIni = "[/Script/EngineSettings.GeneralProjectSettings]\nCompanyName=\nProjectName=Ignored\n";
        FTestEngine Engine(Options);
        EXPECT_TRUE(MiscUtil::GetCompanyName().Equals(FString(TEXT("DefaultCompany"))));
        EXPECT_TRUE(MiscUtil::GetProjectID().Equals(FString(TEXT("---"))));
        EXPECT_TRUE(MiscUtil::GetProjectName().Equals(FString(TEXT("TestProject"))));
    }
    {
        FEngineOptions Options;
        Options.GameIni = "[/Script/EngineSettings.GeneralProjectSettings]\nCompanyName=Acme\nProjectID=ABC123\n";
        FTestEngine Engine(Options);
        EXPECT_TRUE(MiscUtil::GetCompanyName().Equals(FString(TEXT("Acme"))));
        EXPECT_TRUE(MiscUtil::GetProjectID().Equals(FString(TEXT("ABC123"))));
    }
}

TEST(GameFacts, AGameHasAWindowAndItsOwnExecutable)
{
    FTestEngine Engine;
    EXPECT_NE(MiscUtil::GetMainWindowHandle(), 0u);
    char Path[4096];
    // readlink adds no terminator, so the string is built from the returned length, and one byte
    // of the buffer is kept spare.
    const ssize_t Length = readlink("/proc/self/exe", Path, sizeof Path - 1);
    ASSERT_GT(Length, 0);
    EXPECT_EQ(ToUtf8String(MiscUtil::GetExecutablePath()), std::string(Path, static_cast<size_t>(Length)));
    EXPECT_FALSE(MiscUtil::GetDeviceId().IsEmpty());
}

// In the editor there is no game window, so the handle is 0, and the executable path is the
// engine's base directory joined with the executable name.
TEST(GameFacts, ThePlainEditorHasNoGameWindow)
{
    FEngineOptions Options;
    Options.bEditor = true;
    FTestEngine Engine(Options);
    EXPECT_EQ(MiscUtil::GetMainWindowHandle(), 0u);
    const std::string Path = ToUtf8String(MiscUtil::GetExecutablePath());
    EXPECT_EQ(Path, ToUtf8String(FString(FPlatformProcess::BaseDir())) + ToUtf8String(FString(FPlatformProcess::ExecutableName(false))));
}

TEST(GameFacts, TimestampsCountHundredNanosecondsSince1970)
{
    // Readings taken just before and after the call bracket the stamp, which shows that it uses
    // FDateTime's 100 ns ticks counted from 1970.
    const uint64 Before = static_cast<uint64>(FDateTime::UtcNow().GetTicks() - FDateTime(1970, 1, 1).GetTicks());
    const uint64 Stamp = MiscUtil::GetQuorvelTimestamp();
    const uint64 After = static_cast<uint64>(FDateTime::UtcNow().GetTicks() - FDateTime(1970, 1, 1).GetTicks());
    EXPECT_LE(Before, Stamp);
    EXPECT_LE(Stamp, After);
}
