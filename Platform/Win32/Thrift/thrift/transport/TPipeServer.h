// Stand-in for the IPC library's Windows named-pipe server transport: listens on the Unix domain
// socket behind the pipe path (see TPipe.h).
#pragma once

#include <thrift/transport/TPipe.h>
#include <thrift/transport/TServerSocket.h>

namespace apache
{
namespace thrift
{
namespace transport
{
class TPipeServer : public TServerSocket
{
public:
    explicit TPipeServer(const std::string& PipeName);
    TPipeServer(const std::string& PipeName, uint32_t BufferSize, uint32_t MaxConnections = 255);

    // A socket file left by a process that died is removed first; the new one is private (0600).
    void listen() override;
    // Also removes the socket file this server made.
    void close() override;

private:
    std::string SocketPath;
    // Why SocketPath cannot be used, when it cannot.
    std::string Unusable;
    bool bBound = false;
};
} // namespace transport
} // namespace thrift
} // namespace apache
