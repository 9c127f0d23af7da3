/*
 * Checks the engine's core building blocks against exact expected results: string formatting and
 * comparison, name numbering, delegate ordering, config files, console-variable priorities,
 * command-line splitting, date conversion, transform algebra, queues and string-to-integer
 * conversion. Each test builds its inputs inline, so an expected value records behaviour that
 * other code relies on. Only the config test touches disk, through an FTempDir that removes its
 * folder afterwards. Console variables are registered in the manager returned by
 * IConsoleManager::Get(), which is why their names carry a test prefix.
 */
#include "TestSupport.h"

#include "CoreMinimal.h"
#include "HAL/IConsoleManager.h"
#include "Misc/CommandLine.h"
#include "Misc/ConfigCacheIni.h"
#include "Misc/DateTime.h"

#include "Containers/Queue.h"

#include <gtest/gtest.h>

#include <thread>

using namespace QuorvelTest;

TEST(Strings, PrintfFormatsTextNumbersAndWidths)
{
    const FString Name(TEXT("Quorvel"));
    // %05.2f pads 3.14 to width 5 with one leading zero, %x prints lowercase, and %-4s
    // left-justifies "ab" with two trailing spaces before the bar.
    EXPECT_TRUE(FString::Printf(TEXT("[%s] %d %u %05.2f %x %-4s|"), *Name, -3, 7u, 3.14159, 255, TEXT("ab"))
                    .Equals(FString(TEXT("[Quorvel] -3 7 03.14 ff ab  |"))));
    // The largest unsigned 64-bit value proves the ll length modifier keeps all 64 bits; %% prints
    // one percent sign.
    EXPECT_TRUE(FString::Printf(TEXT("%llu %lld %%"), 18446744073709551615ull, -5ll)
                    .Equals(FString(TEXT("18446744073709551615 -5 %"))));
    // %hs takes a narrow char string even though the format is wide.
    EXPECT_TRUE(FString::Printf(TEXT("%hs"), "narrow").Equals(FString(TEXT("narrow"))));
}

TEST(Strings, FormatReplacesOrderedArguments)
{
    EXPECT_TRUE(FString::Format(TEXT("{0}_latest_color"), {FString(TEXT("cam1"))}).Equals(FString(TEXT("cam1_latest_color"))));
    // Argument 1 is "a" and argument 0 is 1; {2} has no argument and is left as written.
    EXPECT_TRUE(FString::Format(TEXT("{1}-{0}-{2}"), {1, TEXT("a")}).Equals(FString(TEXT("a-1-{2}"))));
}

TEST(Strings, EqualityIgnoresCaseButEqualsCanBeExact)
{
    // operator== ignores case while Equals compares exactly.
    EXPECT_TRUE(FString(TEXT("Quorvel")) == FString(TEXT("QUORVEL")));
    EXPECT_FALSE(FString(TEXT("Quorvel")).Equals(FString(TEXT("QUORVEL"))));
    // The first spelling seen is the one shown.
    const FName First(TEXT("Cameras"));
    EXPECT_TRUE(First == FName(TEXT("cameras")));
    EXPECT_TRUE(FName(TEXT("CAMERAS")).ToString().Equals(FString(TEXT("Cameras"))));
    EXPECT_TRUE(FName(TEXT("None")).IsNone());
}

TEST(Names, ATrailingNumberIsKeptApartFromTheBase)
{
    struct FCase
    {
        const TCHAR* Text;
        const TCHAR* Base;
        int32 Number; // the engine's: suffix + 1, 0 for none
    } Cases[] = {
        {TEXT("Texture2D_0"), TEXT("Texture2D"), 1},
        {TEXT("Texture2D_41"), TEXT("Texture2D"), 42},
        {TEXT("cam_1"), TEXT("cam"), 2},
        {TEXT("a_b_7"), TEXT("a_b"), 8},
        // not numbers: a leading zero, no digits, no base, too many digits, digits without "_"
        {TEXT("Frame_07"), TEXT("Frame_07"), 0},
        {TEXT("Frame_"), TEXT("Frame_"), 0},
        {TEXT("_5"), TEXT("_5"), 0},
        {TEXT("Big_1234567890"), TEXT("Big_1234567890"), 0},
        {TEXT("cam1"), TEXT("cam1"), 0},
    };
    for (const FCase& Case : Cases)
    {
        const FName Name(Case.Text);
        EXPECT_EQ(Name.GetNumber(), Case.Number) << ToUtf8String(Case.Text);
        EXPECT_TRUE(Name.GetPlainNameString().Equals(FString(Case.Base))) << ToUtf8String(Case.Text);
        // ToString rebuilds the suffix from number minus one, so "cam_1", stored with number 2,
        // reads back unchanged.
        EXPECT_TRUE(Name.ToString().Equals(FString(Case.Text))) << ToUtf8String(Case.Text);
        // A name built from the base and the stored number must equal the parsed one:
        // "Texture2D_41" equals FName("Texture2D", 42).
        EXPECT_TRUE(Name == FName(Case.Base, Case.Number)) << ToUtf8String(Case.Text);
    }
    // A shared base does not make names equal; a different number, or no number, gives a different
    // name.
    EXPECT_TRUE(FName(TEXT("cam_1")) != FName(TEXT("cam_2")));
    EXPECT_TRUE(FName(TEXT("cam_1")) != FName(TEXT("cam")));
}

TEST(Strings, ParseIntoArrayCanDropEmptyPieces)
{
    TArray<FString> Parts;
    // "2..4." splits into "2", "", "4" and a trailing "", so dropping empty pieces leaves 2 and
    // keeping them gives 4.
    EXPECT_EQ(FString(TEXT("2..4.")).ParseIntoArray(Parts, TEXT("."), true), 2);
    EXPECT_EQ(FString(TEXT("2..4.")).ParseIntoArray(Parts, TEXT("."), false), 4);
}

TEST(Delegates, MulticastCallsInReverseOrderAndSkipsRemovedBindings)
{
    TMulticastDelegate<int> Event;
    std::vector<std::string> Calls;
    Event.AddLambda([&](int V) { Calls.push_back("first " + std::to_string(V)); });
    const FDelegateHandle Second = Event.AddLambda([&](int V) { Calls.push_back("second " + std::to_string(V)); });
    Event.AddLambda([&](int V) { Calls.push_back("third " + std::to_string(V)); });
    EXPECT_TRUE(Event.Remove(Second));
    EXPECT_FALSE(Event.Remove(Second));
    Event.Broadcast(1);
    // Bindings run newest first, and the removed second one is skipped; a second Remove of the
    // same handle returns false.
    EXPECT_EQ(Calls, (std::vector<std::string>{"third 1", "first 1"}));
}

TEST(Delegates, BindingsChangedDuringABroadcastTakeEffectAfterIt)
{
    TMulticastDelegate<> Event;
    int Late = 0;
    int Removed = 0;
    FDelegateHandle ToRemove;
    ToRemove = Event.AddLambda([&] { ++Removed; });
    Event.AddLambda([&] {
        Event.Remove(ToRemove);
        Event.AddLambda([&] { ++Late; });
    });
    // The newest binding runs first, so the remover runs before the binding it removes, and
    // Removed stays 0. The binding added mid-broadcast does not run in the same broadcast, so Late
    // stays 0. In the next broadcast that binding runs once, while the one added during that
    // broadcast waits again, so Late is 1 and not 2.
    Event.Broadcast();
    EXPECT_EQ(Removed, 0);
    EXPECT_EQ(Late, 0);
    Event.Broadcast();
    EXPECT_EQ(Late, 1);
}

TEST(Config, ValuesRoundTripThroughTheFileAndKeepOtherSections)
{
    FTempDir Dir;
    const std::string Path = Dir / "Config/DefaultGame.ini";
    // A comment line, a quoted value and a blank line between sections; reading Quoted must strip
    // the quotes.
    WriteFile(Path, "; comment\n[A]\nKey=One\nQuoted=\"two words\"\n\n[B]\nFlag=True\n");
    FConfigCacheIni Config;
    const FString File(Path.c_str());
    FString Value;
    ASSERT_TRUE(Config.GetString(TEXT("A"), TEXT("Quoted"), Value, File));
    EXPECT_TRUE(Value.Equals(FString(TEXT("two words"))));
    bool bFlag = false;
    ASSERT_TRUE(Config.GetBool(TEXT("B"), TEXT("Flag"), bFlag, File));
    EXPECT_TRUE(bFlag);
    EXPECT_FALSE(Config.GetString(TEXT("A"), TEXT("Missing"), Value, File));
    Config.SetBool(TEXT("C"), TEXT("r.AllowGlobalClipPlane"), true, File);
    // Flush writes the new section C to disk. The fresh cache below rereads the file, so it sees
    // only what was written: the bool stored as "True", and section A kept intact.
    Config.Flush(false, File);

    FConfigCacheIni Reread;
    ASSERT_TRUE(Reread.GetString(TEXT("C"), TEXT("r.AllowGlobalClipPlane"), Value, File));
    EXPECT_TRUE(Value.Equals(FString(TEXT("True"))));
    ASSERT_TRUE(Reread.GetString(TEXT("A"), TEXT("Key"), Value, File));
    EXPECT_TRUE(Value.Equals(FString(TEXT("One"))));
}

TEST(ConsoleVariables, LowerPrioritySetsAreIgnoredAndReadOnlyRefusesCode)
{
    IConsoleVariable* Var = IConsoleManager::Get().RegisterConsoleVariable(TEXT("test.Priority"), 0, TEXT(""));
    // A code set outranks a project setting, so the later 1 is ignored; a console set outranks
    // code, so 3 takes effect.
    Var->Set(TEXT("2"), ECVF_SetByCode);
    Var->Set(TEXT("1"), ECVF_SetByProjectSetting);
    EXPECT_EQ(Var->GetInt(), 2);
    Var->Set(TEXT("3"), ECVF_SetByConsole);
    EXPECT_EQ(Var->GetInt(), 3);
    IConsoleVariable* ReadOnly =
        IConsoleManager::Get().RegisterConsoleVariable(TEXT("test.ReadOnly"), 0, TEXT(""), ECVF_ReadOnly);
    ReadOnly->Set(TEXT("1"), ECVF_SetByProjectSetting);
    // The read-only variable accepts the project setting but refuses the code set, so it stays 1.
    // The lookup below shows names match without regard to case.
    ReadOnly->Set(TEXT("5"), ECVF_SetByCode);
    EXPECT_EQ(ReadOnly->GetInt(), 1);
    EXPECT_EQ(IConsoleManager::Get().FindConsoleVariable(TEXT("TEST.priority")), Var);
}

TEST(CommandLine, SplitsTokensAndDashSwitchesWithQuotes)
{
    TArray<FString> Tokens;
    TArray<FString> Switches;
    // Expected tokens are "Map", "plain" and "two words"; the switches lose their dash and quotes.
    // The double space yields no empty token.
    FCommandLine::Parse(TEXT("Map -Quorvel  -Path=\"a b\" plain \"two words\""), Tokens, Switches);
    ASSERT_EQ(Tokens.Num(), 3);
    EXPECT_TRUE(Tokens[2].Equals(FString(TEXT("two words"))));
    ASSERT_EQ(Switches.Num(), 2);
    EXPECT_TRUE(Switches[0].Equals(FString(TEXT("Quorvel"))));
    EXPECT_TRUE(Switches[1].Equals(FString(TEXT("Path=a b"))));
}

TEST(DateTime, ConvertsBetweenCalendarTicksAndUnixTime)
{
    const FDateTime Date(2026, 12, 15, 4, 33, 42);
    int32 Year, Month, Day;
    Date.GetDate(Year, Month, Day);
    EXPECT_EQ(Year, 2026);
    EXPECT_EQ(Month, 12);
    EXPECT_EQ(Day, 15);
    EXPECT_EQ(Date.ToUnixTimestamp(), 1797309222);
    // ToString gives a dotted date, a dash, and a dotted time; Parse must read that form back and
    // reject free text.
    EXPECT_TRUE(Date.ToString().Equals(FString(TEXT("2026.12.15-04.33.42"))));
    FDateTime Parsed;
    ASSERT_TRUE(FDateTime::Parse(Date.ToString(), Parsed));
    EXPECT_EQ(Parsed, Date);
    EXPECT_FALSE(FDateTime::Parse(FString(TEXT("not a date")), Parsed));
}

TEST(Transforms, ComposeInvertAndRelativeAreConsistent)
{
    const FTransform Parent(FRotator(0.0f, 90.0f, 0.0f), FVector(100.0f, 0.0f, 0.0f), FVector(2.0f));
    const FTransform Child(FRotator(10.0f, 0.0f, 0.0f), FVector(0.0f, 50.0f, 0.0f));
    // Child * Parent applies Child first. Its offset (0,50,0) is scaled to (0,100,0), yaw 90 turns
    // that into (-100,0,0), and the parent's (100,0,0) brings it to the origin.
    const FTransform World = Child * Parent;
    // Yaw 90 turns +Y into -X; the parent's scale doubles the offset.
    EXPECT_TRUE(World.GetLocation().Equals(FVector(0.0f, 0.0f, 0.0f), 1e-3f)) << ToUtf8String(World.GetLocation().ToString());
    // Taking the parent back out must give the child again, and a transform times its inverse must
    // give the identity.
    EXPECT_TRUE(World.GetRelativeTransform(Parent).Equals(Child, 1e-4f));
    EXPECT_TRUE((Parent * Parent.Inverse()).Equals(FTransform::Identity, 1e-5f));
    EXPECT_TRUE(FRotator(FRotator(30.0f, -45.0f, 60.0f).Quaternion()).Equals(FRotator(30.0f, -45.0f, 60.0f), 1e-3f));
}

TEST(Queue, AMultiProducerQueueTakesItemsFromManyThreadsInEachThreadsOrder)
{
    TQueue<int, EQueueMode::Mpsc> Queue;
    std::vector<std::thread> Producers;
    for (int Thread = 0; Thread < 4; ++Thread)
    {
        Producers.emplace_back([&Queue, Thread] {
            for (int I = 0; I < 1000; ++I)
            {
                Queue.Enqueue(Thread * 1000 + I);
            }
        });
    }
    for (std::thread& Producer : Producers)
    {
        Producer.join();
    }
    int Last[4] = {-1, -1, -1, -1};
    int Count = 0;
    int Item;
    while (Queue.Dequeue(Item))
    {
        // Each producer's positions must rise as they come out, and the count proves none of the
        // 4000 items were lost. Dequeue runs only after every producer has joined.
        EXPECT_GT(Item % 1000, Last[Item / 1000]);
        Last[Item / 1000] = Item % 1000;
        ++Count;
    }
    EXPECT_EQ(Count, 4000);
}

TEST(QueueDeathTest, ASingleProducerQueueFedFromASecondThreadIsCaught)
{
    auto FeedFromTwoThreads = [] {
        TQueue<int, EQueueMode::Spsc> Queue;
        Queue.Enqueue(1);
        std::thread([&Queue] { Queue.Enqueue(2); }).join();
    };
    // The second Enqueue, from another thread, must end the process with a message containing
    // "Producer == Current"; EXPECT_DEATH runs the lambda in a separate process.
    EXPECT_DEATH(FeedFromTwoThreads(), "Producer == Current");
}

TEST(CString, AtoiAndAtoi64SaturateLikeThePlatform)
{
    struct FCase
    {
        const TCHAR* Text;
        int32 Int;
        int64 Int64;
    };
    // Leading spaces and a sign are accepted, and parsing stops at the first non-digit; no digits
    // gives 0. Atoi clamps to the int32 range and Atoi64 to the int64 range, so "2147483648" gives
    // 2147483647 and 2147483648 respectively. The minimum is written as -2147483647 - 1 because
    // 2147483648 does not fit in int before negation.
    const FCase Cases[] = {
        {TEXT("42"), 42, 42},
        {TEXT("  -17abc"), -17, -17},
        {TEXT("+8"), 8, 8},
        {TEXT(""), 0, 0},
        {TEXT("x1"), 0, 0},
        {TEXT("2147483647"), 2147483647, 2147483647},
        {TEXT("2147483648"), 2147483647, 2147483648LL},
        {TEXT("-2147483648"), -2147483647 - 1, -2147483648LL},
        {TEXT("-2147483649"), -2147483647 - 1, -2147483649LL},
        {TEXT("9223372036854775807"), 2147483647, 9223372036854775807LL},
        {TEXT("9223372036854775808"), 2147483647, 9223372036854775807LL},
        {TEXT("-9223372036854775808"), -2147483647 - 1, -9223372036854775807LL - 1},
        {TEXT("-9223372036854775809"), -2147483647 - 1, -9223372036854775807LL - 1},
        {TEXT("123456789012345678901234567890"), 2147483647, 9223372036854775807LL},
        {TEXT("-123456789012345678901234567890"), -2147483647 - 1, -9223372036854775807LL - 1},
    };
    for (const FCase& Case : Cases)
    {
        EXPECT_EQ(FCString::Atoi(Case.Text), Case.Int) << ToUtf8String(FString(Case.Text));
        EXPECT_EQ(FCString::Atoi64(Case.Text), Case.Int64) << ToUtf8String(FString(Case.Text));
    }
}
