/*
 * Platform side of several engine services: an INI configuration cache, a console variable and
 * command manager, command-line splitting and parsing, calendar arithmetic on 100-nanosecond
 * ticks, and path helpers built on POSIX calls. Config files are read once into FConfigFile
 * objects cached by FConfigCacheIni. They are edited in memory under a dirty flag and written back
 * by Flush through a temporary file and a rename. The console manager keeps case-insensitive maps
 * of variables and commands behind one mutex and is reached through IConsoleManager::Get. The
 * command line text, the project directory and the console manager live in heap singletons that
 * are never freed.
 */
#include "CoreGlobals.h"
#include "EngineStandIn/StringAccess.h"
#include "HAL/IConsoleManager.h"
#include "Misc/CommandLine.h"
#include "Misc/ConfigCacheIni.h"
#include "Misc/DateTime.h"
#include "Misc/Paths.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// 1970-01-01 in the engine's ticks.
constexpr int64 StandInUnixEpochTicks = 621355968000000000LL;
} // namespace

namespace
{
// Creates each directory prefix of Path that ends at a '/', leaving the last component, the file
// name, alone. For "cfg/a/b.ini" it makes "cfg" and then "cfg/a". The search starts at index 1, so
// a leading '/' never yields an empty prefix. An existing directory counts as success; any other
// mkdir failure returns false at once.
bool MakeDirectories(const std::string& Path)
{
    size_t Pos = 0;
    while ((Pos = Path.find('/', Pos + 1)) != std::string::npos)
    {
        const std::string Part = Path.substr(0, Pos);
        if (mkdir(Part.c_str(), 0755) != 0 && errno != EEXIST)
        {
            return false;
        }
    }
    return true;
}
} // namespace

// ---- Config ----

bool FConfigFile::Read(const FString& Filename)
{
    // bRead is set even when the file cannot be opened.
    bRead = true;
    std::ifstream In(ToUtf8String(Filename));
    if (!In)
    {
        return false;
    }
    std::string Line;
    FString Section;
    while (std::getline(In, Line))
    {
        // Stripping the carriage return lets CRLF files parse like LF files.
        if (!Line.empty() && Line.back() == '\r')
        {
            Line.pop_back();
        }
        const FString Text = FString(Line.c_str()).TrimStartAndEnd();
        // Blank lines and lines starting with ';' or '#' are comments.
        if (Text.IsEmpty() || Text[0] == u';' || Text[0] == u'#')
        {
            continue;
        }
        if (Text[0] == u'[' && Text.EndsWith(FString(TEXT("]"))))
        {
            // Creating the section here lets an empty "[Name]" still exist for DoesSectionExist.
            // Pairs before any header go into the section with an empty name.
            Section = Text.Mid(1, Text.Len() - 2);
            Sections.FindOrAdd(Section);
            continue;
        }
        FString Key;
        FString Value;
        // Lines with no '=' are skipped.
        if (!Text.Split(FString(TEXT("=")), &Key, &Value))
        {
            continue;
        }
        Key = Key.TrimStartAndEnd();
        Value = Value.TrimStartAndEnd();
        // One pair of enclosing double quotes is removed, so Name = "a b" stores a b. The length
        // check keeps a lone quote as it is.
        if (Value.Len() >= 2 && Value[0] == u'"' && Value[Value.Len() - 1] == u'"')
        {
            Value = Value.Mid(1, Value.Len() - 2);
        }
        // Going through SetValue means a key repeated in the file keeps its last value instead of
        // adding a second pair.
        SetValue(Section, Key, Value);
    }
    // Loading is not an edit; clearing the flag keeps Flush from rewriting a file that was only
    // read.
    bDirty = false;
    return true;
}

bool FConfigFile::Write(const FString& Filename) const
{
    const std::string Path = ToUtf8String(Filename);
    // The result is not checked; a missing directory shows up as the temporary file failing to
    // open.
    MakeDirectories(Path);
    const std::string Temp = Path + ".tmp";
    {
        // The inner scope closes the stream, flushing it, before the rename.
        std::ofstream Out(Temp, std::ios::trunc);
        if (!Out)
        {
            return false;
        }
        bool bFirst = true;
        for (const auto& Section : Sections)
        {
            // Sections are separated by one blank line.
            if (!bFirst)
            {
                Out << "\n";
            }
            bFirst = false;
            Out << "[" << ToUtf8String(Section.Key) << "]\n";
            for (const auto& Pair : Section.Value)
            {
                Out << ToUtf8String(Pair.Key) << "=" << ToUtf8String(Pair.Value) << "\n";
            }
        }
        // The stream state after all writes catches any failed write. The temporary file is then
        // left behind and the target is untouched.
        if (!Out)
        {
            return false;
        }
    }
    // Replace in one step so a crash never leaves half a file.
    return std::rename(Temp.c_str(), Path.c_str()) == 0;
}

// Linear search of the section's pairs. Returns null when either the section or the key is absent.
const FString* FConfigFile::FindValue(const FString& Section, const FString& Key) const
{
    const auto* Pairs = Sections.Find(Section);
    if (!Pairs)
    {
        return nullptr;
    }
    for (const auto& Pair : *Pairs)
    {
        if (Pair.Key == Key)
        {
            return &Pair.Value;
        }
    }
    return nullptr;
}

// Updating in place keeps the key order for Write. The file becomes dirty only when a value really
// changes, so setting the same value again leaves Flush with nothing to write.
void FConfigFile::SetValue(const FString& Section, const FString& Key, const FString& Value)
{
    auto& Pairs = Sections.FindOrAdd(Section);
    for (auto& Pair : Pairs)
    {
        if (Pair.Key == Key)
        {
            if (!Pair.Value.Equals(Value))
            {
                Pair.Value = Value;
                bDirty = true;
            }
            return;
        }
    }
    Pairs.Add({Key, Value});
    bDirty = true;
}

FConfigFile* FConfigCacheIni::Find(const FString& Filename, bool bCreateIfNotFound)
{
    // An empty name is never cached.
    if (Filename.IsEmpty())
    {
        return nullptr;
    }
    if (FConfigFile* File = Files.Find(Filename))
    {
        return File;
    }
    // Both branches cache the file, whether it exists or not. A file created on disk afterwards is
    // not seen until Flush with removal, or Reset, drops the entry.
    FConfigFile Loaded;
    if (!Loaded.Read(Filename) && !bCreateIfNotFound)
    {
        // Absent files read as empty, so later reads need not touch the disk again.
        Files.Add(Filename, Loaded);
        return Files.Find(Filename);
    }
    return &Files.Add(Filename, Loaded);
}

bool FConfigCacheIni::GetString(const TCHAR* Section, const TCHAR* Key, FString& Value, const FString& Filename)
{
    FConfigFile* File = Find(Filename, false);
    const FString* Found = File ? File->FindValue(Section, Key) : nullptr;
    // On a miss the caller's Value is left unchanged; the typed getters below rely on this too.
    if (!Found)
    {
        return false;
    }
    Value = *Found;
    return true;
}

bool FConfigCacheIni::GetBool(const TCHAR* Section, const TCHAR* Key, bool& Value, const FString& Filename)
{
    FString Text;
    if (!GetString(Section, Key, Text, Filename))
    {
        return false;
    }
    // Any present key yields true here, and in the int and float getters, whatever the parser
    // makes of the text.
    Value = FCString::ToBool(*Text);
    return true;
}

bool FConfigCacheIni::GetInt(const TCHAR* Section, const TCHAR* Key, int32& Value, const FString& Filename)
{
    FString Text;
    if (!GetString(Section, Key, Text, Filename))
    {
        return false;
    }
    Value = FCString::Atoi(*Text);
    return true;
}

bool FConfigCacheIni::GetFloat(const TCHAR* Section, const TCHAR* Key, float& Value, const FString& Filename)
{
    FString Text;
    if (!GetString(Section, Key, Text, Filename))
    {
        return false;
    }
    Value = FCString::Atof(*Text);
    return true;
}

void FConfigCacheIni::SetString(const TCHAR* Section, const TCHAR* Key, const TCHAR* Value, const FString& Filename)
{
    // The change stays in memory until Flush writes the file.
    if (FConfigFile* File = Find(Filename, true))
    {
        File->SetValue(Section, Key, Value);
    }
}

void FConfigCacheIni::SetBool(const TCHAR* Section, const TCHAR* Key, bool Value, const FString& Filename)
{
    // Writes True or False, which GetBool reads back through ToBool.
    SetString(Section, Key, Value ? TEXT("True") : TEXT("False"), Filename);
}

void FConfigCacheIni::SetInt(const TCHAR* Section, const TCHAR* Key, int32 Value, const FString& Filename)
{
    SetString(Section, Key, *FString::FromInt(Value), Filename);
}

void FConfigCacheIni::SetFloat(const TCHAR* Section, const TCHAR* Key, float Value, const FString& Filename)
{
    SetString(Section, Key, *FString::SanitizeFloat(Value), Filename);
}

bool FConfigCacheIni::DoesSectionExist(const TCHAR* Section, const FString& Filename)
{
    // May load the file into the cache as a side effect.
    FConfigFile* File = Find(Filename, false);
    return File && File->Sections.Contains(Section);
}

void FConfigCacheIni::Flush(bool bRemoveFromCache, const FString& Filename)
{
    for (auto& Pair : Files)
    {
        // An empty Filename flushes every cached file.
        if ((Filename.IsEmpty() || Pair.Key == Filename) && Pair.Value.bDirty)
        {
            if (Pair.Value.Write(Pair.Key))
            {
                // The flag is cleared only on success, so a failed write is tried again at the
                // next Flush.
                Pair.Value.bDirty = false;
            }
            else
            {
                UE_LOG(LogInit, Error, TEXT("Could not write configuration file %s"), *Pair.Key);
            }
        }
    }
    if (bRemoveFromCache)
    {
        // The entry is removed even if its write failed.
        if (Filename.IsEmpty())
        {
            Files.Empty();
        }
        else
        {
            Files.Remove(Filename);
        }
    }
}

void FConfigCacheIni::Reset()
{
    // Drops every cached file without writing dirty ones.
    Files.Empty();
}

// ---- Console variables ----

namespace
{
// The value is stored as text and parsed on each typed read. The SetBy bits of Flags record the
// priority of the last accepted Set, next to the other flags.
class FConsoleVariable final : public IConsoleVariable
{
public:
    FConsoleVariable(const FString& InValue, uint32 InFlags) : Value(InValue), Flags(InFlags) {}
    // Used on re-registration so the same object gets its default and flags back.
    void Reset(const FString& InValue, uint32 InFlags)
    {
        Value = InValue;
        Flags = InFlags;
    }

    void Set(const TCHAR* NewValue, EConsoleVariableFlags SetBy) override
    {
        const uint32 NewPriority = SetBy & ECVF_SetByMask;
        const uint32 OldPriority = Flags & ECVF_SetByMask;
        // A Set with lower priority than the one that last changed the value is ignored; equal or
        // higher wins. Registration clears the priority bits, so the first Set always passes this
        // test.
        if (NewPriority < OldPriority)
        {
            return;
        }
        // Read-only variables refuse sets at SetByCode priority or higher, with a warning.
        if ((Flags & ECVF_ReadOnly) && NewPriority >= ECVF_SetByCode)
        {
            UE_LOG(LogConsoleResponse, Warning, TEXT("Setting the console variable failed: it is read only."));
            return;
        }
        Value = NewValue;
        // The SetBy bits are replaced by the new priority and all other flag bits are kept.
        Flags = (Flags & ~static_cast<uint32>(ECVF_SetByMask)) | NewPriority;
    }
    int32 GetInt() const override { return FCString::Atoi(*Value); }
    float GetFloat() const override { return FCString::Atof(*Value); }
    FString GetString() const override { return Value; }
    EConsoleVariableFlags GetFlags() const override { return static_cast<EConsoleVariableFlags>(Flags); }

private:
    FString Value;
    uint32 Flags;
};

class FConsoleManager final : public IConsoleManager
{
    // Names are found in any case, as the engine's console finds them.
    static std::u16string KeyOf(const FString& Name) { return FStringStandIn::Std(Name.ToLower()); }

public:
    IConsoleVariable* RegisterConsoleVariable(const TCHAR* Name, int32 DefaultValue, const TCHAR* Help,
                                              uint32 Flags) override
    {
        // The integer default is stored as its decimal text.
        return RegisterConsoleVariable(Name, FString::FromInt(DefaultValue), Help, Flags);
    }
    IConsoleVariable* RegisterConsoleVariable(const TCHAR* Name, const FString& DefaultValue, const TCHAR*,
                                              uint32 Flags) override
    {
        std::lock_guard<std::mutex> Guard(Lock);
        const std::u16string Key = KeyOf(Name);
        auto& Slot = Variables[Key];
        // A name that is already registered returns the existing variable; the new default and
        // flags are ignored. The SetBy bits are masked off so a fresh variable starts at priority
        // zero.
        if (!Slot)
        {
            // A variable registered again is the same object, so pointers held to it stay good.
            auto Old = Unregistered.find(Key);
            if (Old != Unregistered.end())
            {
                Slot = std::move(Old->second);
                Unregistered.erase(Old);
                Slot->Reset(DefaultValue, Flags & ~static_cast<uint32>(ECVF_SetByMask));
            }
            else
            {
                Slot = std::make_unique<FConsoleVariable>(DefaultValue, Flags & ~static_cast<uint32>(ECVF_SetByMask));
            }
        }
        return Slot.get();
    }
    // Lookup ignores case. Unregistered variables are not found.
    IConsoleVariable* FindConsoleVariable(const TCHAR* Name) const override
    {
        std::lock_guard<std::mutex> Guard(Lock);
        auto It = Variables.find(KeyOf(Name));
        return It == Variables.end() ? nullptr : It->second.get();
    }
    void UnregisterConsoleObject(const TCHAR* Name) override
    {
        std::lock_guard<std::mutex> Guard(Lock);
        const std::u16string Key = KeyOf(Name);
        // Removes a command and a variable of that name alike.
        Commands.erase(Key);
        auto It = Variables.find(Key);
        if (It != Variables.end())
        {
            // The variable is parked rather than destroyed, so pointers held to it stay valid and
            // a later registration revives it.
            Unregistered[It->first] = std::move(It->second);
            Variables.erase(It);
        }
    }
    IConsoleCommand* RegisterConsoleCommand(const TCHAR* Name, const TCHAR*, const FConsoleCommandDelegate& Command, uint32) override
    {
        // Both delegate kinds are wrapped into one argument-taking function; help text and flags
        // are not kept.
        return AddCommand(Name, [Command](const TArray<FString>&) { Command.ExecuteIfBound(); });
    }
    IConsoleCommand* RegisterConsoleCommand(const TCHAR* Name, const TCHAR*, const FConsoleCommandWithArgsDelegate& Command, uint32) override
    {
        return AddCommand(Name, [Command](const TArray<FString>& Arguments) { Command.ExecuteIfBound(Arguments); });
    }

    // A line typed at the console: a command with its arguments, a variable with a new value, or
    // a variable's name alone, which shows its value. False when the first word names neither.
    bool Execute(const FString& Line)
    {
        TArray<FString> Words;
        // Splits on spaces and drops empty pieces, so repeated spaces do not make empty words.
        Line.ParseIntoArray(Words, TEXT(" "), true);
        if (Words.Num() == 0)
        {
            return false;
        }
        const std::u16string Key = KeyOf(Words[0]);
        std::function<void(const TArray<FString>&)> Run;
        {
            // The function is copied under the lock and run after release. A command can therefore
            // call back into the manager without deadlocking the non-recursive mutex, and
            // re-registering its own name does not destroy the code that is running.
            std::lock_guard<std::mutex> Guard(Lock);
            auto Found = Commands.find(Key);
            if (Found != Commands.end())
            {
                Run = Found->second->Run;
            }
        }
        if (Run)
        {
            TArray<FString> Arguments;
            for (int32 Index = 1; Index < Words.Num(); ++Index)
            {
                Arguments.Add(Words[Index]);
            }
            Run(Arguments);
            return true;
        }
        // Commands win over a variable with the same name. FindConsoleVariable takes the lock
        // itself, so it is called outside the scope above.
        IConsoleVariable* Variable = FindConsoleVariable(*Words[0]);
        if (!Variable)
        {
            return false;
        }
        if (Words.Num() > 1)
        {
            // Only the second word becomes the value, set at console priority. A refused set still
            // logs the current value.
            Variable->Set(*Words[1], ECVF_SetByConsole);
        }
        UE_LOG(LogConsoleResponse, Display, TEXT("%s = \"%s\""), *Words[0], *Variable->GetString());
        return true;
    }

private:
    struct FCommand : IConsoleCommand
    {
        std::function<void(const TArray<FString>&)> Run;
    };

    IConsoleCommand* AddCommand(const TCHAR* Name, std::function<void(const TArray<FString>&)> Run)
    {
        std::lock_guard<std::mutex> Guard(Lock);
        std::unique_ptr<FCommand>& Slot = Commands[KeyOf(Name)];
        // Registering a name again replaces the earlier command object.
        Slot = std::make_unique<FCommand>();
        Slot->Run = std::move(Run);
        return Slot.get();
    }

    std::map<std::u16string, std::unique_ptr<FCommand>> Commands;

    // One mutex guards all three maps; it is mutable so that const lookups can lock it.
    mutable std::mutex Lock;
    std::map<std::u16string, std::unique_ptr<FConsoleVariable>> Variables;
    // Holds unregistered variables keyed by name until they are registered again.
    std::map<std::u16string, std::unique_ptr<FConsoleVariable>> Unregistered;
};
} // namespace

IConsoleManager& IConsoleManager::Get()
{
    // Allocated on the heap and never deleted, so it outlives static destructors such as
    // FAutoConsoleCommand's, which still call into it.
    static FConsoleManager* Instance = new FConsoleManager;
    return *Instance;
}

FAutoConsoleCommand::FAutoConsoleCommand(const TCHAR* InName, const TCHAR* Help, const FConsoleCommandDelegate& Command, uint32 Flags)
    : Name(InName)
{
    IConsoleManager::Get().RegisterConsoleCommand(InName, Help, Command, Flags);
}

FAutoConsoleCommand::FAutoConsoleCommand(const TCHAR* InName, const TCHAR* Help, const FConsoleCommandWithArgsDelegate& Command, uint32 Flags)
    : Name(InName)
{
    IConsoleManager::Get().RegisterConsoleCommand(InName, Help, Command, Flags);
}

FAutoConsoleCommand::~FAutoConsoleCommand()
{
    IConsoleManager::Get().UnregisterConsoleObject(*Name);
}

namespace ConsoleStandIn
{
bool Execute(const FString& Line)
{
    // The cast holds because Get only ever creates an FConsoleManager.
    return static_cast<FConsoleManager&>(IConsoleManager::Get()).Execute(Line);
}
} // namespace ConsoleStandIn

// ---- Command line ----

namespace
{
FString& CommandLineText()
{
    // Heap-allocated and never freed, so the text stays usable during static destruction.
    static FString* Text = new FString;
    return *Text;
}

// Splits on whitespace outside double quotes. Quote characters toggle quoting and are dropped, and
// a quote alone marks a token, so "" yields one empty argument. Example: -map "My Level" -log
// gives -map, My Level, -log. A null pointer gives an empty list.
TArray<FString> SplitArguments(const TCHAR* CmdLine)
{
    TArray<FString> Out;
    FString Current;
    bool bInQuotes = false;
    bool bHasToken = false;
    for (const TCHAR* P = CmdLine; P && *P; ++P)
    {
        if (*P == u'"')
        {
            bInQuotes = !bInQuotes;
            bHasToken = true;
        }
        else if (FChar::IsWhitespace(*P) && !bInQuotes)
        {
            if (bHasToken)
            {
                Out.Add(Current);
            }
            Current.Empty();
            bHasToken = false;
        }
        else
        {
            Current.AppendChar(*P);
            bHasToken = true;
        }
    }
    if (bHasToken)
    {
        Out.Add(Current);
    }
    return Out;
}
} // namespace

const TCHAR* FCommandLine::Get()
{
    return *CommandLineText();
}

bool FCommandLine::Set(const TCHAR* NewCommandLine)
{
    CommandLineText() = NewCommandLine;
    return true;
}

void FCommandLine::Parse(const TCHAR* CmdLine, TArray<FString>& Tokens, TArray<FString>& Switches)
{
    for (const FString& Argument : SplitArguments(CmdLine))
    {
        // A switch starts with a dash or, as everywhere in the engine, a slash.
        if (Argument.Len() > 0 && (Argument[0] == TEXT('-') || Argument[0] == TEXT('/')))
        {
            // Results are appended; the caller's arrays are not cleared. Example: game -log
            // /nosound gives Tokens game and Switches log, nosound.
            Switches.Add(Argument.Mid(1));
        }
        else
        {
            Tokens.Add(Argument);
        }
    }
}

bool FParse::Value(const TCHAR* Stream, const TCHAR* Match, FString& Value)
{
    const FString Key(Match);
    for (const FString& Argument : SplitArguments(Stream))
    {
        // One leading dash is dropped and Match is compared as a prefix. With -port=7777 and Match
        // port= the result is 7777. The first matching argument wins, and Value is untouched when
        // none matches.
        const FString Bare = Argument.StartsWith(FString(TEXT("-"))) ? Argument.Mid(1) : Argument;
        if (Bare.StartsWith(Key))
        {
            Value = Bare.Mid(Key.Len());
            return true;
        }
    }
    return false;
}

bool FParse::Param(const TCHAR* Stream, const TCHAR* Param)
{
    const FString Wanted(Param);
    for (const FString& Argument : SplitArguments(Stream))
    {
        // Needs exactly one leading dash and an exact name after it, so -log=1 does not match log
        // and /log is not accepted here.
        if (Argument.Len() > 1 && Argument[0] == u'-' && Argument.Mid(1) == Wanted)
        {
            return true;
        }
    }
    return false;
}

// ---- Date and time ----

namespace
{
// Converts a calendar date to days relative to 1970-01-01. Trace for 1970-01-01: Y becomes 1969,
// Era 4, Yoe 369, Doy 306, Doe 135080, and 4*146097+135080-719468 gives 0.
int64 DaysFromCivil(int64 Y, int64 M, int64 D)
{
    // January and February count as the last months of the previous year, so the leap day falls at
    // the end of the shifted year.
    Y -= M <= 2;
    // Floor division keeps years before 0 in the right era; each era of 400 years has 146097 days.
    const int64 Era = (Y >= 0 ? Y : Y - 399) / 400;
    const int64 Yoe = Y - Era * 400;
    // Day of the shifted year counted from March. The (153*m+2)/5 term gives the days before month
    // m, for example 306 for January with m 10.
    const int64 Doy = (153 * (M + (M > 2 ? -3 : 9)) + 2) / 5 + D - 1;
    const int64 Doe = Yoe * 365 + Yoe / 4 - Yoe / 100 + Doy;
    return Era * 146097 + Doe - 719468;
}
} // namespace

FDateTime::FDateTime(int32 Year, int32 Month, int32 Day, int32 Hour, int32 Minute, int32 Second, int32 Millisecond)
{
    const int64 UnixDays = DaysFromCivil(Year, Month, Day);
    // No range checks; out-of-range fields simply add their ticks. A millisecond is 10000 ticks,
    // so a tick is 100 ns.
    Ticks = StandInUnixEpochTicks + UnixDays * ETimespan::TicksPerDay +
            (static_cast<int64>(Hour) * 3600 + Minute * 60 + Second) * ETimespan::TicksPerSecond + Millisecond * 10000LL;
}

FDateTime FDateTime::UtcNow()
{
    const auto Now = std::chrono::system_clock::now().time_since_epoch();
    // Nanoseconds since the Unix epoch divided by 100 give ticks.
    return FDateTime(StandInUnixEpochTicks + std::chrono::duration_cast<std::chrono::nanoseconds>(Now).count() / 100);
}

FDateTime FDateTime::Now()
{
    const time_t Seconds = time(nullptr);
    tm Local{};
    localtime_r(&Seconds, &Local);
    // Local time is UTC plus the zone's current offset in seconds, which already includes daylight
    // saving.
    return FDateTime(UtcNow().GetTicks() + static_cast<int64>(Local.tm_gmtoff) * ETimespan::TicksPerSecond);
}

void FDateTime::GetDate(int32& Year, int32& Month, int32& Day) const
{
    int64 Z = (Ticks - StandInUnixEpochTicks) / ETimespan::TicksPerDay;
    // Adjusting the truncated quotient gives floor division, so one tick before the epoch maps to
    // day -1 and not day 0.
    if ((Ticks - StandInUnixEpochTicks) % ETimespan::TicksPerDay < 0)
    {
        --Z;
    }
    Z += 719468;
    const int64 Era = (Z >= 0 ? Z : Z - 146096) / 146097;
    const int64 Doe = Z - Era * 146097;
    // Recovers the year within the era while correcting for leap days at every 4, 100 and 400
    // years.
    const int64 Yoe = (Doe - Doe / 1460 + Doe / 36524 - Doe / 146096) / 365;
    const int64 Doy = Doe - (365 * Yoe + Yoe / 4 - Yoe / 100);
    const int64 Mp = (5 * Doy + 2) / 153;
    Day = static_cast<int32>(Doy - (153 * Mp + 2) / 5 + 1);
    // Maps the March-based month back to 1 to 12, and the year is raised by one for January and
    // February, undoing the shift in DaysFromCivil.
    Month = static_cast<int32>(Mp < 10 ? Mp + 3 : Mp - 9);
    Year = static_cast<int32>(Yoe + Era * 400 + (Month <= 2));
}

FString FDateTime::ToString() const
{
    int32 Year, Month, Day;
    GetDate(Year, Month, Day);
    // Adding a day before the second modulo keeps the time of day non-negative for negative ticks.
    const int64 InDay = ((Ticks % ETimespan::TicksPerDay) + ETimespan::TicksPerDay) % ETimespan::TicksPerDay / ETimespan::TicksPerSecond;
    return FString::Printf(TEXT("%04d.%02d.%02d-%02d.%02d.%02d"), Year, Month, Day, static_cast<int32>(InDay / 3600),
                           static_cast<int32>(InDay / 60 % 60), static_cast<int32>(InDay % 60));
}

bool FDateTime::Parse(const FString& Text, FDateTime& Out)
{
    int Y, Mo, D, H, Mi, S;
    // All six numbers must be present, in the YYYY.MM.DD-HH.MM.SS layout that ToString writes.
    // Each field is checked only against its own fixed range.
    if (std::sscanf(ToUtf8String(Text).c_str(), "%d.%d.%d-%d.%d.%d", &Y, &Mo, &D, &H, &Mi, &S) != 6 || Mo < 1 ||
        Mo > 12 || D < 1 || D > 31 || H < 0 || H > 23 || Mi < 0 || Mi > 59 || S < 0 || S > 59)
    {
        return false;
    }
    Out = FDateTime(Y, Mo, D, H, Mi, S);
    return true;
}

// ---- Paths ----

namespace
{
FString& ProjectDirText()
{
    static FString* Dir = new FString;
    return *Dir;
}
} // namespace

FString FPaths::ProjectDir()
{
    // Filled lazily from the working directory with a trailing slash. If getcwd fails the empty
    // text is returned and the next call tries again.
    if (ProjectDirText().IsEmpty())
    {
        char Buffer[4096];
        if (getcwd(Buffer, sizeof Buffer))
        {
            ProjectDirText() = FString(Buffer) + TEXT("/");
        }
    }
    return ProjectDirText();
}

void FPaths::SetProjectDir(const FString& Dir)
{
    // Ensures exactly the one trailing slash that ProjectDir callers expect.
    ProjectDirText() = Dir.EndsWith(FString(TEXT("/"))) ? Dir : Dir + TEXT("/");
}

FString FPaths::Combine(const FString& A, const FString& B)
{
    return A / B;
}

FString FPaths::GetCleanFilename(const FString& Path)
{
    int32 Slash = INDEX_NONE;
    // Text after the last '/', or the whole path when there is none.
    return Path.FindLastChar(u'/', Slash) ? Path.Mid(Slash + 1) : Path;
}

FString FPaths::GetBaseFilename(const FString& Path)
{
    const FString Clean = GetCleanFilename(Path);
    int32 Dot = INDEX_NONE;
    // Drops the text from the last dot of the file name only: dir/b.tar.gz gives b.tar, and a dot
    // in a directory name is never used.
    return Clean.FindLastChar(u'.', Dot) ? Clean.Left(Dot) : Clean;
}

FString FPaths::GetPath(const FString& Path)
{
    int32 Slash = INDEX_NONE;
    // a/b/c.txt gives a/b; a path with no slash gives an empty string.
    return Path.FindLastChar(u'/', Slash) ? Path.Left(Slash) : FString();
}

FString FPaths::GetExtension(const FString& Path, bool bIncludeDot)
{
    const FString Clean = GetCleanFilename(Path);
    int32 Dot = INDEX_NONE;
    if (!Clean.FindLastChar(u'.', Dot))
    {
        return FString();
    }
    // c.tar.gz gives gz, or .gz when bIncludeDot is set. A name with no dot gives an empty string.
    return Clean.Mid(bIncludeDot ? Dot : Dot + 1);
}

bool FPaths::FileExists(const FString& Path)
{
    struct stat St{};
    // stat follows symbolic links; only regular files count.
    return stat(ToUtf8String(Path).c_str(), &St) == 0 && S_ISREG(St.st_mode);
}

bool FPaths::DirectoryExists(const FString& Path)
{
    struct stat St{};
    return stat(ToUtf8String(Path).c_str(), &St) == 0 && S_ISDIR(St.st_mode);
}

FString FPaths::ConvertRelativePathToFull(const FString& Path)
{
    // A leading '/' marks an absolute path, which is returned unchanged. Relative paths are joined
    // to the working directory without collapsing dot segments, and are returned unchanged if
    // getcwd fails.
    if (Path.StartsWith(FString(TEXT("/"))))
    {
        return Path;
    }
    char Buffer[4096];
    return getcwd(Buffer, sizeof Buffer) ? FString(Buffer) / Path : Path;
}
