#pragma once

#include "CoreMinimal.h"
#include "HAL/Runnable.h"
#include "HAL/RunnableThread.h"
#include "Quorvel.h"
#include "Service/MessageScopedBufferedTransportFactory.h"
#include "Service/PipeServerTransport.h"
#include "Service/ThriftIncludes.h"
#include "Service/ThriftServerLimits.h"
#include "Service/ThriftUtil.h"
#include "Service/UnrealThriftServerEventHandler.h"

#include <memory>
#include <string>

// Serves one generated processor on a pipe, on its own thread, one connection at a time.
template <typename TProcessor, typename TIf>
class TThriftServer : public FRunnable
{
public:
    // Starts serving at once. The configuration (message size limits) is the library's unless given.
    TThriftServer(const std::string& Name, std::shared_ptr<TIf> Handler,
                  std::shared_ptr<apache::thrift::TConfiguration> Configuration = nullptr)
        : Server(MakeProcessorFactory(Handler),
                 std::make_shared<FPipeServerTransport>(quorvel::thrift::ThriftUtil::GetFullPipeName(Name)),
                 std::make_shared<FMessageScopedBufferedTransportFactory>(Configuration),
                 std::make_shared<apache::thrift::protocol::TBinaryProtocolFactory>(
                     ThriftServerLimits::StringLimit, ThriftServerLimits::ContainerLimit, false, true)),
          EventHandler(std::make_shared<TUnrealThriftServerEventHandler>()), PipeName(Name)
    {
        Server.setServerEventHandler(EventHandler);
        Thread = FRunnableThread::Create(this, TEXT("TThriftServer"), 0, TPri_BelowNormal);
        if (!Thread)
        {
            UE_LOG(LogQuorvelSDK, Error, TEXT("Cannot start the thread serving pipe %s: the service cannot reach the game"),
                   UTF8_TO_TCHAR(PipeName.c_str()));
        }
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
            if (EventHandler->HasListened())
            {
                UE_LOG(LogQuorvelSDK, Error, TEXT("Server on pipe %s ended: %s"), UTF8_TO_TCHAR(PipeName.c_str()),
                       UTF8_TO_TCHAR(Error.what()));
            }
            else
            {
                UE_LOG(LogQuorvelSDK, Error, TEXT("Cannot serve pipe %s: %s; the service cannot reach the game"),
                       UTF8_TO_TCHAR(PipeName.c_str()), UTF8_TO_TCHAR(Error.what()));
            }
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
