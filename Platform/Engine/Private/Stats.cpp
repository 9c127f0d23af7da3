#include "Stats/Stats.h"

#include "EngineStandIn/StatRecorder.h"

#include <mutex>

namespace StatsStandIn
{
namespace
{
std::mutex Lock;
bool bRecording = false;
std::vector<std::string> Recorded;
} // namespace

void EnterCycleCounter(const char* StatName)
{
    std::lock_guard<std::mutex> Guard(Lock);
    if (bRecording)
    {
        Recorded.emplace_back(StatName);
    }
}

FStatRecorder::FStatRecorder()
{
    std::lock_guard<std::mutex> Guard(Lock);
    bRecording = true;
    Recorded.clear();
}

FStatRecorder::~FStatRecorder()
{
    std::lock_guard<std::mutex> Guard(Lock);
    bRecording = false;
    Recorded.clear();
}

void FStatRecorder::Mark(const std::string& Name)
{
    std::lock_guard<std::mutex> Guard(Lock);
    Recorded.push_back(Name);
}

std::vector<std::string> FStatRecorder::Entered() const
{
    std::lock_guard<std::mutex> Guard(Lock);
    return Recorded;
}
} // namespace StatsStandIn
