#include <thrift/transport/TPipe.h>
#include <thrift/transport/TPipeServer.h>

#include "Win32StandIn/RuntimeDir.h"

#include <Windows.h>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace apache
{
namespace thrift
{
namespace transport
{
namespace
{
// A path that names no pipe: opening it fails as a missing pipe does, without a word from the
// socket transport. A client tries again and again, so it says nothing; the server's listen fails
// once, with the reason.
const std::string UnusablePipePath = "/nonexistent/quorvel-invalid-pipe";
} // namespace

std::string PipeSocketPath(const std::string& PipeName, std::string* OutWhy)
{
    std::string Dir;
    const std::string File = Win32StandIn::PipeFileName(Win32StandIn::FromUtf8(PipeName));
    if (File.empty())
    {
        if (OutWhy)
        {
            *OutWhy = "'" + PipeName + "' is not a pipe's path";
        }
        return UnusablePipePath;
    }
    if (!Win32StandIn::GetRuntimeDirectory(Dir))
    {
        // Why the folder is refused was said once, when it was first looked at.
        if (OutWhy)
        {
            *OutWhy = "no usable runtime directory";
        }
        return UnusablePipePath;
    }
    const std::string Path = Dir + "/" + File;
    std::string TooLong = Win32StandIn::SocketPathTooLong(PipeName, Path);
    if (!TooLong.empty())
    {
        if (OutWhy)
        {
            *OutWhy = std::move(TooLong);
        }
        return UnusablePipePath;
    }
    return Path;
}

TPipe::TPipe(const std::string& PipeName, std::shared_ptr<TConfiguration> Config)
    : TSocket(PipeSocketPath(PipeName), Config), PipeName_(PipeName)
{
    setConnTimeout(DefaultConnectTimeoutSeconds);
}

TPipe::~TPipe()
{
    if (PipeHandle_)
    {
        CloseHandle(PipeHandle_);
    }
}

void* TPipe::getPipeHandle()
{
    if (!isOpen())
    {
        return INVALID_HANDLE_VALUE;
    }
    if (!PipeHandle_)
    {
        PipeHandle_ = Win32StandIn::MakePipeSocketHandle(getSocketFD());
    }
    return PipeHandle_;
}

void TPipe::close()
{
    if (PipeHandle_)
    {
        CloseHandle(PipeHandle_);
        PipeHandle_ = nullptr;
    }
    TSocket::close();
}

void TPipe::setConnTimeout(long Seconds)
{
    ConnTimeoutSeconds_ = Seconds;
    TSocket::setConnTimeout(static_cast<int>(Seconds * 1000));
}

TPipe::TPipe(const char* PipeName, std::shared_ptr<TConfiguration> Config) : TPipe(std::string(PipeName), Config) {}

void TPipe::open()
{
    if (getPath() == UnusablePipePath)
    {
        throw TTransportException(TTransportException::NOT_OPEN, "Unable to open pipe");
    }
    try
    {
        TSocket::open();
    }
    catch (const TTransportException& Error)
    {
        // The socket transport keeps its descriptor after a failed connect and would then report
        // itself open; a pipe that failed to open is closed and is tried again next time.
        TSocket::close();
        if (Error.getType() == TTransportException::NOT_OPEN)
        {
            throw TTransportException(TTransportException::NOT_OPEN, "Unable to open pipe");
        }
        throw;
    }
}

namespace
{
// True when nothing listens on the socket file any more.
bool IsStaleSocket(const std::string& Path)
{
    struct stat St{};
    if (lstat(Path.c_str(), &St) != 0 || !S_ISSOCK(St.st_mode))
    {
        return false;
    }
    const int Probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (Probe < 0)
    {
        return false;
    }
    sockaddr_un Address{};
    Address.sun_family = AF_UNIX;
    std::strncpy(Address.sun_path, Path.c_str(), sizeof(Address.sun_path) - 1);
    const bool bRefused = connect(Probe, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0 && errno == ECONNREFUSED;
    ::close(Probe);
    return bRefused;
}
} // namespace

TPipeServer::TPipeServer(const std::string& PipeName)
    : TServerSocket(PipeSocketPath(PipeName))
{
    SocketPath = PipeSocketPath(PipeName, &Unusable);
}

TPipeServer::TPipeServer(const std::string& PipeName, uint32_t BufferSize, uint32_t)
    : TPipeServer(PipeName)
{
    setTcpRecvBuffer(static_cast<int>(BufferSize));
    setTcpSendBuffer(static_cast<int>(BufferSize));
}

void TPipeServer::listen()
{
    if (SocketPath == UnusablePipePath)
    {
        // The server, unlike a client that tries again, fails once: its error is where the reason goes.
        throw TTransportException(TTransportException::NOT_OPEN, Unusable);
    }
    if (IsStaleSocket(SocketPath))
    {
        unlink(SocketPath.c_str());
    }
    TServerSocket::listen();
    bBound = true;
    chmod(SocketPath.c_str(), 0600);
}

void TPipeServer::close()
{
    TServerSocket::close();
    if (bBound)
    {
        unlink(SocketPath.c_str());
        bBound = false;
    }
}
} // namespace transport
} // namespace thrift
} // namespace apache
