#include "Service/PipeServerTransport.h"

#include <algorithm>
#include <cstring>
#ifdef _WIN32
#include "Windows/WindowsHWrapper.h"
#endif
#include <mutex>
#include <vector>

namespace
{
using apache::thrift::transport::TTransport;
using apache::thrift::transport::TTransportException;

// What the library's pipe connection throws when the read it starts after handing out its bytes
// fails at once.
constexpr const char* ReadNeverStarted = "TPipe: ReadFile failed";

// What the library's pipe server throws when a client connected and left before the server had
// started waiting on the pipe instance (Windows: ERROR_NO_DATA).
bool ClientCameAndWent(const TTransportException& Error)
{
    return Error.getType() == TTransportException::NOT_OPEN && std::strstr(Error.what(), "ConnectNamedPipe failed") != nullptr;
}

void KeepUntilExit(std::shared_ptr<TTransport> Connection)
{
    static std::mutex Lock;
    // Never destroyed: destroying these at exit would wait just the same.
    static auto* Kept = new std::vector<std::shared_ptr<TTransport>>;
    std::lock_guard<std::mutex> Guard(Lock);
    Kept->push_back(std::move(Connection));
}

class FPipeConnection : public apache::thrift::transport::TVirtualTransport<FPipeConnection>
{
public:
    explicit FPipeConnection(std::shared_ptr<TTransport> InPipe)
        : TVirtualTransport(InPipe->getConfiguration()), Pipe(std::move(InPipe))
    {
    }
    ~FPipeConnection() override
    {
        if (bReadNeverStarted)
        {
            KeepUntilExit(std::move(Pipe));
        }
    }

    bool isOpen() const override { return Pipe->isOpen(); }
    bool peek() override { return Pipe->peek(); }
    void open() override { Pipe->open(); }
    void close() override
    {
        if (!bReadNeverStarted)
        {
            Pipe->close();
        }
    }
    uint32_t read(uint8_t* Buffer, uint32_t Length)
    {
        try
        {
            return Pipe->read(Buffer, Length);
        }
        catch (const TTransportException& Error)
        {
            bReadNeverStarted = bReadNeverStarted || std::strcmp(Error.what(), ReadNeverStarted) == 0;
            throw;
        }
    }
    void write(const uint8_t* Buffer, uint32_t Length) { Pipe->write(Buffer, Length); }
    void flush() override { Pipe->flush(); }
    uint32_t readEnd() override { return Pipe->readEnd(); }
    uint32_t writeEnd() override { return Pipe->writeEnd(); }
    const std::string getOrigin() const override { return Pipe->getOrigin(); }

private:
    std::shared_ptr<TTransport> Pipe;
    bool bReadNeverStarted = false;
};
} // namespace

FPipeServerTransport::FPipeServerTransport(const std::string& InPipeName)
    : PipeName(InPipeName), Pipes(std::make_shared<apache::thrift::transport::TPipeServer>(InPipeName))
{
}

std::shared_ptr<apache::thrift::transport::TPipeServer> FPipeServerTransport::CurrentPipes()
{
    std::lock_guard<std::mutex> Guard(Lock);
    return Pipes;
}

bool FPipeServerTransport::isOpen() const
{
    std::lock_guard<std::mutex> Guard(Lock);
    return Pipes->isOpen();
}

std::shared_ptr<apache::thrift::transport::TPipeServer> FPipeServerTransport::ListeningPipes() const
{
    for (int Attempt = 1;; ++Attempt)
    {
        auto Fresh = std::make_shared<apache::thrift::transport::TPipeServer>(PipeName);
        try
        {
            Fresh->listen();
            return Fresh;
        }
        catch (const TTransportException& Error)
        {
            // Another client came and went before the new pipe instance waited for it: again.
            if (!ClientCameAndWent(Error) || Attempt == 20)
            {
                throw;
            }
        }
    }
}

void FPipeServerTransport::listen()
{
    try
    {
        CurrentPipes()->listen();
    }
    catch (const TTransportException& Error)
    {
        if (!ClientCameAndWent(Error))
        {
            throw;
        }
        auto Fresh = ListeningPipes();
        std::lock_guard<std::mutex> Guard(Lock);
        Pipes = std::move(Fresh);
    }
}

void FPipeServerTransport::interrupt()
{
    std::lock_guard<std::mutex> Guard(Lock);
    bInterrupted = true;
    Pipes->interrupt();
}

void FPipeServerTransport::interruptChildren()
{
    CurrentPipes()->interruptChildren();
#ifdef _WIN32
    std::lock_guard<std::mutex> Guard(Lock);
    for (const std::weak_ptr<TTransport>& Weak : Handed)
    {
        // The library's pipe server hands out nothing but its TPipe, and the module is built
        // without RTTI, so the cast is static.
        if (const auto Pipe = std::static_pointer_cast<apache::thrift::transport::TPipe>(Weak.lock()))
        {
            // Any thread's I/O on the pipe, the library's own reader included; the read then
            // fails and the connection ends.
            CancelIoEx(Pipe->getPipeHandle(), nullptr);
        }
    }
#endif
}

void FPipeServerTransport::close()
{
    std::lock_guard<std::mutex> Guard(Lock);
    bInterrupted = true;
    Pipes->close();
}

std::shared_ptr<TTransport> FPipeServerTransport::acceptImpl()
{
    const std::shared_ptr<apache::thrift::transport::TPipeServer> Current = CurrentPipes();
    try
    {
        std::shared_ptr<TTransport> Accepted = Current->accept();
        {
            std::lock_guard<std::mutex> Guard(Lock);
            Handed.erase(std::remove_if(Handed.begin(), Handed.end(), [](const auto& Weak) { return Weak.expired(); }),
                         Handed.end());
            Handed.push_back(Accepted);
        }
        return std::make_shared<FPipeConnection>(std::move(Accepted));
    }
    catch (const TTransportException& Error)
    {
        if (!ClientCameAndWent(Error))
        {
            throw;
        }
    }
    // The client that came and went left the pipe server unusable: a fresh one takes its place,
    // unless the server is being stopped.
    auto Fresh = ListeningPipes();
    {
        std::lock_guard<std::mutex> Guard(Lock);
        if (bInterrupted)
        {
            Fresh->close();
            throw TTransportException(TTransportException::INTERRUPTED, "the pipe server was stopped");
        }
        Pipes = Fresh;
    }
    Current->close();
    throw TTransportException(TTransportException::CLIENT_DISCONNECT, "a client left before it was accepted");
}
