/*
 * Writes one JSON line per received call to a file opened at construction, stamped with seconds
 * since the log was made; the mutex keeps lines whole when several threads write.
 */
#include "CallLog.h"

#include <cerrno>
#include <cstring>

namespace ServicePeer
{
FCallLog::FCallLog(const std::string& Path)
{
    // With an empty path, File stays null and Write writes nothing; a failed fopen keeps the
    // system's reason in Error.
    if (!Path.empty())
    {
        File = std::fopen(Path.c_str(), "w");
        if (!File)
        {
            Error = std::strerror(errno);
        }
    }
}

FCallLog::~FCallLog()
{
    if (File)
    {
        std::fclose(File);
    }
}

void FCallLog::Write(const char* Service, const char* Method, Json Args)
{
    const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    Json Line{{"t", Seconds}, {"service", Service}, {"method", Method}, {"args", std::move(Args)}};
    // Received strings need not be UTF-8; the log replaces what is not.
    const std::string Text = Line.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::lock_guard<std::mutex> Guard(Lock);
    if (File)
    {
        std::fprintf(File, "%s\n", Text.c_str());
        std::fflush(File);
    }
}
} // namespace ServicePeer
