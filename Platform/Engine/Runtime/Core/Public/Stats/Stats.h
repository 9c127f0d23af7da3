// The engine's stats: groups of cycle counters, counters and memory figures, declared with the
// engine's macros and shown by "stat <group>". As in the engine, a counted scope costs a check of
// one flag while no group is shown; figures are kept only while one is. The stand-in also lets a
// recorder (Internal/EngineStandIn/StatRecorder.h) see which quick counted scopes ran, in order.
#pragma once

#include "HAL/Platform.h"

#include <atomic>
#include <cstdint>

namespace StatsStandIn
{
enum class EStatKind : uint8
{
    Cycle,
    Counter,
    Memory,
};

// One stat's figures: what the current frame added, for the engine's frame bookkeeping to take
// at the frame's end.
struct FStatData
{
    const char* Name = nullptr;
    const TCHAR* Description = nullptr;
    const char* Group = nullptr;
    const TCHAR* GroupDescription = nullptr;
    EStatKind Kind = EStatKind::Cycle;
    // Counters cleared at each frame's end; others keep their value until set again.
    bool bClearEveryFrame = true;
    std::atomic<int64> Value{0};
    std::atomic<int64> Calls{0};
    // The engine's bookkeeping of the frames shown so far (under its table's lock): whether the
    // group is shown, and the window of frames since it was last printed.
    bool bShown = false;
    int64 WindowFrames = 0;
    int64 WindowSum = 0;
    int64 WindowMost = 0;
    int64 WindowCalls = 0;
    int64 WindowLast = 0;
};

// Whether any group is shown: only then are figures kept.
extern CORE_API std::atomic<bool> GCollecting;
// Whether a recorder is listening for counted scopes.
extern CORE_API std::atomic<bool> GRecording;

// The stat of that name, made on first use; a stat declared in several files is one stat.
CORE_API FStatData* FindOrAddStat(const char* Name, const TCHAR* Description, const char* Group, const TCHAR* GroupDescription, EStatKind Kind,
                                  bool bClearEveryFrame);
CORE_API void EnterCycleCounter(const char* StatName);
CORE_API uint64 Cycles();

// A declared stat: found in the table once, on first use, from any thread.
template <typename TStat>
class TStaticStat
{
public:
    // Known from the start, so that "stat <group>" finds a group before its stats are first used.
    TStaticStat() { Get(); }

    FStatData* Get() const
    {
        FStatData* Found = Data.load(std::memory_order_acquire);
        if (!Found)
        {
            Found = FindOrAddStat(TStat::GetStatName(), TStat::GetDescription(), TStat::TGroup::GetGroupName(),
                                  TStat::TGroup::GetDescription(), TStat::GetKind(), TStat::IsClearEveryFrame());
            Data.store(Found, std::memory_order_release);
        }
        return Found;
    }

private:
    mutable std::atomic<FStatData*> Data{nullptr};
};
} // namespace StatsStandIn

// What a stat is known by in code.
struct TStatId
{
    StatsStandIn::FStatData* Data = nullptr;
};

// Adds the time of its scope to the stat, while figures are kept.
class FScopeCycleCounter
{
public:
    explicit FScopeCycleCounter(TStatId InStat)
    {
        if (StatsStandIn::GCollecting.load(std::memory_order_relaxed) && InStat.Data)
        {
            Stat = InStat.Data;
            Start = StatsStandIn::Cycles();
        }
    }
    ~FScopeCycleCounter()
    {
        if (Stat)
        {
            Stat->Value.fetch_add(static_cast<int64>(StatsStandIn::Cycles() - Start), std::memory_order_relaxed);
            Stat->Calls.fetch_add(1, std::memory_order_relaxed);
        }
    }
    FScopeCycleCounter(const FScopeCycleCounter&) = delete;
    FScopeCycleCounter& operator=(const FScopeCycleCounter&) = delete;

private:
    StatsStandIn::FStatData* Stat = nullptr;
    uint64 Start = 0;
};

struct FQuickScopeCycleCounter
{
    explicit FQuickScopeCycleCounter(const char* StatName)
    {
        if (StatsStandIn::GRecording.load(std::memory_order_relaxed))
        {
            StatsStandIn::EnterCycleCounter(StatName);
        }
    }
};

namespace StatsStandIn
{
inline void SetStat(const TStatId& Stat, int64 Value)
{
    if (GCollecting.load(std::memory_order_relaxed) && Stat.Data)
    {
        Stat.Data->Value.store(Value, std::memory_order_relaxed);
    }
}

inline void AddToStat(const TStatId& Stat, int64 Amount)
{
    if (GCollecting.load(std::memory_order_relaxed) && Stat.Data)
    {
        Stat.Data->Value.fetch_add(Amount, std::memory_order_relaxed);
    }
}
} // namespace StatsStandIn

enum EStatCategory
{
    STATCAT_Advanced,
};

#define DECLARE_STATS_GROUP(GroupDesc, GroupId, GroupCat)                                                                                  \
    struct FStatGroup_##GroupId                                                                                                            \
    {                                                                                                                                      \
        static const char* GetGroupName() { return #GroupId; }                                                                             \
        static const TCHAR* GetDescription() { return GroupDesc; }                                                                         \
    };

#define QUORVEL_STANDIN_DECLARE_STAT(CounterName, StatId, GroupId, Kind, bClear)                                                           \
    struct FStat_##StatId                                                                                                                  \
    {                                                                                                                                      \
        using TGroup = FStatGroup_##GroupId;                                                                                               \
        static const char* GetStatName() { return #StatId; }                                                                               \
        static const TCHAR* GetDescription() { return CounterName; }                                                                       \
        static StatsStandIn::EStatKind GetKind() { return StatsStandIn::EStatKind::Kind; }                                                \
        static bool IsClearEveryFrame() { return bClear; }                                                                                 \
    };

#define DEFINE_STAT(Stat) StatsStandIn::TStaticStat<FStat_##Stat> StatPtr_##Stat;

#define DECLARE_CYCLE_STAT(CounterName, StatId, GroupId)                                                                                   \
    QUORVEL_STANDIN_DECLARE_STAT(CounterName, StatId, GroupId, Cycle, true) static DEFINE_STAT(StatId)
#define DECLARE_CYCLE_STAT_EXTERN(CounterName, StatId, GroupId, API)                                                                       \
    QUORVEL_STANDIN_DECLARE_STAT(CounterName, StatId, GroupId, Cycle, true) extern API StatsStandIn::TStaticStat<FStat_##StatId> StatPtr_##StatId;
#define DECLARE_DWORD_COUNTER_STAT(CounterName, StatId, GroupId)                                                                           \
    QUORVEL_STANDIN_DECLARE_STAT(CounterName, StatId, GroupId, Counter, true) static DEFINE_STAT(StatId)
#define DECLARE_DWORD_COUNTER_STAT_EXTERN(CounterName, StatId, GroupId, API)                                                               \
    QUORVEL_STANDIN_DECLARE_STAT(CounterName, StatId, GroupId, Counter, true) extern API StatsStandIn::TStaticStat<FStat_##StatId> StatPtr_##StatId;
#define DECLARE_DWORD_ACCUMULATOR_STAT(CounterName, StatId, GroupId)                                                                       \
    QUORVEL_STANDIN_DECLARE_STAT(CounterName, StatId, GroupId, Counter, false) static DEFINE_STAT(StatId)
#define DECLARE_DWORD_ACCUMULATOR_STAT_EXTERN(CounterName, StatId, GroupId, API)                                                           \
    QUORVEL_STANDIN_DECLARE_STAT(CounterName, StatId, GroupId, Counter, false) extern API StatsStandIn::TStaticStat<FStat_##StatId> StatPtr_##StatId;
#define DECLARE_MEMORY_STAT(CounterName, StatId, GroupId)                                                                                  \
    QUORVEL_STANDIN_DECLARE_STAT(CounterName, StatId, GroupId, Memory, false) static DEFINE_STAT(StatId)
#define DECLARE_MEMORY_STAT_EXTERN(CounterName, StatId, GroupId, API)                                                                      \
    QUORVEL_STANDIN_DECLARE_STAT(CounterName, StatId, GroupId, Memory, false) extern API StatsStandIn::TStaticStat<FStat_##StatId> StatPtr_##StatId;

#define GET_STATID(Stat) (TStatId{StatPtr_##Stat.Get()})
#define SCOPE_CYCLE_COUNTER(Stat) FScopeCycleCounter CycleCount_##Stat(GET_STATID(Stat))
#define QUICK_SCOPE_CYCLE_COUNTER(Stat) FQuickScopeCycleCounter Stat##_Scope(#Stat)

#define SET_DWORD_STAT(Stat, Amount) StatsStandIn::SetStat(GET_STATID(Stat), static_cast<int64>(Amount))
#define INC_DWORD_STAT(Stat) StatsStandIn::AddToStat(GET_STATID(Stat), 1)
#define INC_DWORD_STAT_BY(Stat, Amount) StatsStandIn::AddToStat(GET_STATID(Stat), static_cast<int64>(Amount))
#define DEC_DWORD_STAT(Stat) StatsStandIn::AddToStat(GET_STATID(Stat), -1)
#define DEC_DWORD_STAT_BY(Stat, Amount) StatsStandIn::AddToStat(GET_STATID(Stat), -static_cast<int64>(Amount))
#define SET_MEMORY_STAT(Stat, Amount) StatsStandIn::SetStat(GET_STATID(Stat), static_cast<int64>(Amount))
#define INC_MEMORY_STAT_BY(Stat, Amount) StatsStandIn::AddToStat(GET_STATID(Stat), static_cast<int64>(Amount))
#define DEC_MEMORY_STAT_BY(Stat, Amount) StatsStandIn::AddToStat(GET_STATID(Stat), -static_cast<int64>(Amount))
