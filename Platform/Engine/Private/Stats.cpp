/*
 * Keeps a process-wide table of named stats, folds each frame's values into per-stat windows for
 * the groups being shown, and prints those windows as text. FindOrAddStat registers each stat once
 * by name. AdvanceFrame drains every stat's frame value and call count and adds them to the
 * windows of shown stats. DescribeShownGroups prints and then resets the windows of shown groups,
 * while HandleStatCommand toggles groups by short name and keeps GCollecting in step.
 * FStatRecorder and EnterCycleCounter separately collect entered counter names under their own
 * lock while a recorder exists.
 */
#include "Stats/Stats.h"

#include "Containers/UnrealString.h"
#include "EngineStandIn/StatRecorder.h"
#include "EngineStandIn/StatsDisplay.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace StatsStandIn
{
// After any HandleStatCommand, true exactly when some group is shown; AdvanceFrame does nothing
// while it is false.
std::atomic<bool> GCollecting{false};
// Set by an FStatRecorder's constructor and cleared by its destructor.
std::atomic<bool> GRecording{false};

namespace
{
// Guards Recorded and changes to GRecording; separate from the table's lock.
std::mutex Lock;
std::vector<std::string> Recorded;

struct FTable
{
    std::mutex Lock;
    // In the order declared, which is the order shown.
    std::vector<std::unique_ptr<FStatData>> Stats;
    // Points into Stats; the unique_ptr ownership keeps these addresses stable as the vector
    // grows.
    std::map<std::string, FStatData*> ByName;
    // Full group names, prefix included; the ordered set makes reports list groups alphabetically.
    std::set<std::string> Shown;
};

// WindowLast is left alone; callers that need it cleared do so themselves.
void ResetWindow(FStatData& Stat)
{
    Stat.WindowFrames = 0;
    Stat.WindowSum = 0;
    Stat.WindowMost = 0;
    Stat.WindowCalls = 0;
}

FTable& Table()
{
    // Made on first use: stats are declared by static objects of any module.
    static FTable* Made = new FTable;
    return *Made;
}

std::string Lower(std::string Text)
{
    // The cast to unsigned char keeps tolower defined for bytes above 127.
    std::transform(Text.begin(), Text.end(), Text.begin(), [](unsigned char C) { return static_cast<char>(std::tolower(C)); });
    return Text;
}

std::string ShortGroupName(const std::string& Group)
{
    const std::string Prefix = "STATGROUP_";
    // For example "STATGROUP_Game" becomes "Game"; names without the prefix are returned
    // unchanged.
    return Group.compare(0, Prefix.size(), Prefix) == 0 ? Group.substr(Prefix.size()) : Group;
}
} // namespace

FStatData* FindOrAddStat(const char* Name, const TCHAR* Description, const char* Group, const TCHAR* GroupDescription, EStatKind Kind,
                         bool bClearEveryFrame)
{
    FTable& T = Table();
    std::lock_guard<std::mutex> Guard(T.Lock);
    auto Found = T.ByName.find(Name);
    // A repeated name returns the first stat, and the later description, group and kind are
    // ignored.
    if (Found != T.ByName.end())
    {
        return Found->second;
    }
    std::unique_ptr<FStatData> Made(new FStatData);
    Made->Name = Name;
    Made->Description = Description;
    Made->Group = Group;
    Made->GroupDescription = GroupDescription;
    Made->Kind = Kind;
    Made->bClearEveryFrame = bClearEveryFrame;
    FStatData* Stat = Made.get();
    T.Stats.push_back(std::move(Made));
    T.ByName.emplace(Name, Stat);
    return Stat;
}

uint64 Cycles()
{
    // Nanoseconds, despite the name; reports divide by 1e6 to show milliseconds.
    return static_cast<uint64>(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

void EnterCycleCounter(const char* StatName)
{
    std::lock_guard<std::mutex> Guard(Lock);
    // Checked under Lock, so nothing is recorded after a recorder's destructor has cleared the
    // list.
    if (GRecording)
    {
        Recorded.emplace_back(StatName);
    }
}

void AdvanceFrame()
{
    if (!GCollecting.load(std::memory_order_relaxed))
    {
        return;
    }
    FTable& T = Table();
    std::lock_guard<std::mutex> Guard(T.Lock);
    for (const std::unique_ptr<FStatData>& Stat : T.Stats)
    {
        // Clear-every-frame stats restart from zero each frame; the rest keep accumulating and are
        // only sampled. Hidden stats are drained too.
        const int64 Value = Stat->bClearEveryFrame ? Stat->Value.exchange(0, std::memory_order_relaxed) : Stat->Value.load(std::memory_order_relaxed);
        const int64 Calls = Stat->Calls.exchange(0, std::memory_order_relaxed);
        if (!Stat->bShown)
        {
            continue;
        }
        Stat->WindowFrames += 1;
        Stat->WindowSum += Value;
        // The window maximum starts at zero, so a window of only negative values reports 0.
        Stat->WindowMost = std::max(Stat->WindowMost, Value);
        Stat->WindowCalls += Calls;
        Stat->WindowLast = Value;
    }
}

bool HandleStatCommand(const std::string& Arguments, std::string& Why)
{
    const std::string Wanted = Lower(Arguments);
    FTable& T = Table();
    std::lock_guard<std::mutex> Guard(T.Lock);
    // "none" hides every group and stops collection.
    if (Wanted == "none")
    {
        T.Shown.clear();
        for (const std::unique_ptr<FStatData>& Stat : T.Stats)
        {
            Stat->bShown = false;
        }
        GCollecting = false;
        return true;
    }
    for (const std::unique_ptr<FStatData>& Stat : T.Stats)
    {
        // Matching is case-insensitive on the short name, so "game" selects "STATGROUP_Game"; the
        // first stat found decides the group.
        if (Lower(ShortGroupName(Stat->Group)) == Wanted)
        {
            const std::string Group = Stat->Group;
            // erase returns 1 when the group was shown, so the command toggles: shown becomes
            // hidden and hidden becomes shown.
            const bool bShow = !T.Shown.erase(Group);
            if (bShow)
            {
                T.Shown.insert(Group);
            }
            for (const std::unique_ptr<FStatData>& Member : T.Stats)
            {
                if (Member->Group == Group)
                {
                    Member->bShown = bShow;
                    // Windows restart whether the group is being shown or hidden, so a later show
                    // starts from a clean window.
                    ResetWindow(*Member);
                    Member->WindowLast = 0;
                    // What a frame counted before the group was shown is not of its first frame.
                    if (Member->bClearEveryFrame)
                    {
                        Member->Value = 0;
                    }
                    Member->Calls = 0;
                }
            }
            GCollecting = !T.Shown.empty();
            return true;
        }
    }
    // The message keeps the caller's spelling, not the lowercased text.
    Why = "no stat group is called '" + Arguments + "'";
    return false;
}

bool IsGroupShown(const std::string& Group)
{
    FTable& T = Table();
    std::lock_guard<std::mutex> Guard(T.Lock);
    for (const std::string& Shown : T.Shown)
    {
        // Group must be a short name, in any case; a prefixed name will not match.
        if (Lower(ShortGroupName(Shown)) == Lower(Group))
        {
            return true;
        }
    }
    return false;
}

std::string DescribeShownGroups()
{
    FTable& T = Table();
    std::lock_guard<std::mutex> Guard(T.Lock);
    std::string Text;
    char Line[256];
    for (const std::string& Group : T.Shown)
    {
        const TCHAR* GroupDescription = nullptr;
        int64 Frames = 0;
        for (const std::unique_ptr<FStatData>& Stat : T.Stats)
        {
            if (Stat->Group == Group)
            {
                // The description comes from the last stat of the group in declaration order.
                GroupDescription = Stat->GroupDescription;
                Frames = std::max(Frames, Stat->WindowFrames);
            }
        }
        std::snprintf(Line, sizeof Line, "%s (%lld frames)\n", GroupDescription ? TCHAR_TO_UTF8(GroupDescription) : Group.c_str(),
                      static_cast<long long>(Frames));
        Text += Line;
        for (EStatKind Kind : {EStatKind::Cycle, EStatKind::Counter, EStatKind::Memory})
        {
            const char* Header = Kind == EStatKind::Cycle     ? "  Cycle counters                          calls/frame  avg ms    max ms\n"
                                 : Kind == EStatKind::Counter ? "  Counters                                      average  max\n"
                                                              : "  Memory                                        bytes\n";
            bool bHeader = false;
            for (const std::unique_ptr<FStatData>& Stat : T.Stats)
            {
                if (Stat->Group != Group || Stat->Kind != Kind)
                {
                    continue;
                }
                if (!bHeader)
                {
                    Text += Header;
                    bHeader = true;
                }
                const FStatData& W = *Stat;
                // An empty window divides by 1 instead of 0, so its averages print as zero.
                const double N = W.WindowFrames > 0 ? static_cast<double>(W.WindowFrames) : 1.0;
                const std::string Name = TCHAR_TO_UTF8(Stat->Description);
                if (Kind == EStatKind::Cycle)
                {
                    // Average ms is sum / frames / 1e6; for example 6,000,000 ns over 3 frames
                    // gives 2.0000. The maximum is a single frame's value, so it is only divided
                    // by 1e6.
                    std::snprintf(Line, sizeof Line, "    %-40s %9.2f  %8.4f  %8.4f\n", Name.c_str(), static_cast<double>(W.WindowCalls) / N,
                                  static_cast<double>(W.WindowSum) / N / 1e6, static_cast<double>(W.WindowMost) / 1e6);
                }
                else if (Kind == EStatKind::Counter && Stat->bClearEveryFrame)
                {
                    std::snprintf(Line, sizeof Line, "    %-40s %9.2f  %lld\n", Name.c_str(), static_cast<double>(W.WindowSum) / N,
                                  static_cast<long long>(W.WindowMost));
                }
                else
                {
                    // A memory figure, or a counter kept from frame to frame: its value now.
                    std::snprintf(Line, sizeof Line, "    %-40s %12lld\n", Name.c_str(), static_cast<long long>(W.WindowLast));
                }
                Text += Line;
            }
        }
        // Windows reset after printing, so each report covers only the frames since the previous
        // one.
        for (const std::unique_ptr<FStatData>& Stat : T.Stats)
        {
            if (Stat->Group == Group)
            {
                ResetWindow(*Stat);
            }
        }
    }
    return Text;
}

FStatRecorder::FStatRecorder()
{
    std::lock_guard<std::mutex> Guard(Lock);
    GRecording = true;
    // Starting a recorder discards anything recorded earlier.
    Recorded.clear();
}

FStatRecorder::~FStatRecorder()
{
    std::lock_guard<std::mutex> Guard(Lock);
    GRecording = false;
    Recorded.clear();
}

void FStatRecorder::Mark(const std::string& Name)
{
    std::lock_guard<std::mutex> Guard(Lock);
    // Records whether or not a recorder is active.
    Recorded.push_back(Name);
}

std::vector<std::string> FStatRecorder::Entered() const
{
    std::lock_guard<std::mutex> Guard(Lock);
    // Returns a copy taken under the lock, so later entries do not change it.
    return Recorded;
}
} // namespace StatsStandIn
