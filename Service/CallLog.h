// Every call the service receives, one JSON object a line, written and flushed as it arrives:
// {"t": seconds since start, "service": ..., "method": ..., "args": {...}}.
#pragma once

#include "Records.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

namespace ServicePeer
{
class FCallLog
{
public:
    // An empty path logs nothing.
    explicit FCallLog(const std::string& Path);
    ~FCallLog();
    bool IsOpen() const { return File != nullptr; }
    // Why the file could not be made (the system's text), when it could not.
    const std::string& OpenError() const { return Error; }
    void Write(const char* Service, const char* Method, Json Args = Json::object());

private:
    std::mutex Lock;
    std::FILE* File = nullptr;
    std::string Error;
    std::chrono::steady_clock::time_point Start = std::chrono::steady_clock::now();
};
} // namespace ServicePeer
