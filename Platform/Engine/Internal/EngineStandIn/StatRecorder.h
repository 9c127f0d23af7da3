// For tests: records the counted scopes (QUICK_SCOPE_CYCLE_COUNTER) entered on any thread while
// it exists, in order. One recorder at a time.
#pragma once

#include <string>
#include <vector>

namespace StatsStandIn
{
class FStatRecorder
{
public:
    FStatRecorder();
    ~FStatRecorder();
    FStatRecorder(const FStatRecorder&) = delete;
    FStatRecorder& operator=(const FStatRecorder&) = delete;

    // Adds an entry of the caller's own, to show where it happened among the counted scopes.
    void Mark(const std::string& Name);
    std::vector<std::string> Entered() const;
};
} // namespace StatsStandIn
