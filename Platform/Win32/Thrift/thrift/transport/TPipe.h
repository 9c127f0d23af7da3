// Stand-in for the IPC library's Windows named-pipe client transport. On this platform the pipe
// "\\.\pipe\NAME" is the Unix domain socket "pipe.NAME" in the user's private runtime directory
// (Platform/Win32/README.md); the rest is the library's socket transport.
#pragma once

#include <thrift/transport/TSocket.h>

#include <string>

namespace apache
{
namespace thrift
{
namespace transport
{
class TPipe : public TSocket
{
public:
    // How long an open waits for a busy pipe, in seconds, as the named-pipe transport counts it.
    static constexpr long DefaultConnectTimeoutSeconds = 3;

    explicit TPipe(const std::string& PipeName, std::shared_ptr<TConfiguration> Config = nullptr);
    explicit TPipe(const char* PipeName, std::shared_ptr<TConfiguration> Config = nullptr);

    ~TPipe() override;

    // Fails like a pipe: NOT_OPEN, "Unable to open pipe".
    void open() override;
    void close() override;
    const std::string& getPipename() const { return PipeName_; }
    long getConnTimeout() const { return ConnTimeoutSeconds_; }
    void setConnTimeout(long Seconds);
    // The open pipe's handle (INVALID_HANDLE_VALUE when closed): CancelIoEx on it ends the pipe's
    // pending reads and writes, from any thread.
    void* getPipeHandle();

private:
    // The named-pipe transport has no per-read or per-write time-outs.
    using TSocket::setRecvTimeout;
    using TSocket::setSendTimeout;

    std::string PipeName_;
    void* PipeHandle_ = nullptr;
    long ConnTimeoutSeconds_ = DefaultConnectTimeoutSeconds;
};

// The socket file behind a pipe path; a path that cannot be used here (not a pipe's, no usable
// runtime directory, too long for a socket) maps to a file that never exists, and OutWhy says why.
std::string PipeSocketPath(const std::string& PipeName, std::string* OutWhy = nullptr);
} // namespace transport
} // namespace thrift
} // namespace apache
