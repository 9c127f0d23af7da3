#pragma once

#include "CoreMinimal.h"
#include "HAL/Runnable.h"
#include "HAL/RunnableThread.h"
#include "Quorvel.h"
#include "Service/ThriftIncludes.h"
#include "Service/ThriftUtil.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

// Lets a server be stopped: each message of a connection is preceded by a check of the
// interrupted flag. Also tells when the server listens, so that a stop is never lost by arriving
// before the server could hear it.
class QUORVEL_API TUnrealThriftServerEventHandler : public apache::thrift::server::TServerEventHandler
{
public:
    std::atomic<bool> Interrupted{false};

    void preServe() override;
    void processContext(void* ServerContext, std::shared_ptr<apache::thrift::transport::TTransport> Transport) override;

    // Called by the server thread when serving has ended for any reason.
    void MarkEnded();
    // Blocks until the server listens or has ended.
    void WaitUntilListeningOrEnded();

private:
    std::mutex Lock;
    std::condition_variable Changed;
    bool bListening = false;
    bool bEnded = false;
};

// The library's buffered transport counts the bytes of a connection against its message size
// limit and, on a connection that only ever carries one-way messages, never resets the count: a
// service that stays connected would be cut off after that many bytes in total. These transports
// reset it at the end of every message.
class QUORVEL_API FMessageScopedBufferedTransport : public apache::thrift::transport::TBufferedTransport
{
public:
    using TBufferedTransport::TBufferedTransport;
    uint32_t readEnd() override;
};

class QUORVEL_API FMessageScopedBufferedTransportFactory : public apache::thrift::transport::TTransportFactory
{
public:
    explicit FMessageScopedBufferedTransportFactory(std::shared_ptr<apache::thrift::TConfiguration> InConfiguration = nullptr)
        : Configuration(std::move(InConfiguration))
    {
    }
    std::shared_ptr<apache::thrift::transport::TTransport> getTransport(
        std::shared_ptr<apache::thrift::transport::TTransport> Transport) override;

private:
    std::shared_ptr<apache::thrift::TConfiguration> Configuration;
};

namespace ThriftServerLimits
{
// Far above any real message (the service sends a handful of records and short texts), low enough
// that a forged length can never make the server allocate without bound.
constexpr int32_t StringLimit = 16 * 1024 * 1024;
constexpr int32_t ContainerLimit = 65536;
} // namespace ThriftServerLimits

// Serves one generated processor on a pipe, on its own thread, one connection at a time.
template <typename TProcessor, typename TIf>
class TThriftServer : public FRunnable
{
public:
    // Starts serving at once. The configuration (message size limits) is the library's unless given.
    TThriftServer(const std::string& Name, std::shared_ptr<TIf> Handler,
                  std::shared_ptr<apache::thrift::TConfiguration> Configuration = nullptr)
        : Server(MakeProcessorFactory(Handler),
                 std::make_shared<apache::thrift::transport::TPipeServer>(quorvel::thrift::ThriftUtil::GetFullPipeName(Name)),
                 std::make_shared<FMessageScopedBufferedTransportFactory>(Configuration),
                 std::make_shared<apache::thrift::protocol::TBinaryProtocolFactory>(
                     ThriftServerLimits::StringLimit, ThriftServerLimits::ContainerLimit, false, true)),
          EventHandler(std::make_shared<TUnrealThriftServerEventHandler>()), PipeName(Name)
    {
        Server.setServerEventHandler(EventHandler);
        Thread = FRunnableThread::Create(this, TEXT("TThriftServer"), 0, TPri_BelowNormal);
    }

    // Stops the server and waits for its thread; never waits on the peer.
    ~TThriftServer() override
    {
        delete Thread;
        Thread = nullptr;
        EventHandler.reset();
    }

    TThriftServer(const TThriftServer&) = delete;
    TThriftServer& operator=(const TThriftServer&) = delete;

    uint32 Run() override
    {
        // Nothing may leave the thread: an exception here would end the game.
        try
        {
            Server.serve();
        }
        catch (const std::exception& Error)
        {
            UE_LOG(LogQuorvelSDK, Error, TEXT("Server on pipe %s ended: %s"), UTF8_TO_TCHAR(PipeName.c_str()),
                   UTF8_TO_TCHAR(Error.what()));
        }
        catch (...)
        {
            UE_LOG(LogQuorvelSDK, Error, TEXT("Server on pipe %s ended by an unknown error"), UTF8_TO_TCHAR(PipeName.c_str()));
        }
        EventHandler->MarkEnded();
        return 0;
    }

    void Stop() override
    {
        EventHandler->Interrupted = true;
        EventHandler->WaitUntilListeningOrEnded();
        // Interrupts a pending accept and the open connection's read, so the stop never waits
        // for the service's next message.
        Server.stop();
    }

private:
    static std::shared_ptr<apache::thrift::TProcessorFactory> MakeProcessorFactory(std::shared_ptr<TIf> Handler)
    {
        return std::make_shared<apache::thrift::TSingletonProcessorFactory>(std::make_shared<TProcessor>(Handler));
    }

    FRunnableThread* Thread = nullptr;
    apache::thrift::server::TSimpleServer Server;
    std::shared_ptr<TUnrealThriftServerEventHandler> EventHandler;
    std::string PipeName;
};
