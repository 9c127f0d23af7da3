/*
 * Holds the server event handler's signalling between the serving thread and a stopper. Also holds
 * a buffered transport whose per-message size count restarts after each message, built one per
 * connection by its factory.
 */
#include "Service/ThriftServer.h"

void TUnrealThriftServerEventHandler::preServe()
{
    std::lock_guard<std::mutex> Guard(Lock);
    // Wakes a Stop blocked in WaitUntilListeningOrEnded once serving has begun.
    bListening = true;
    Changed.notify_all();
}

void TUnrealThriftServerEventHandler::processContext(void*, std::shared_ptr<apache::thrift::transport::TTransport>)
{
    if (Interrupted)
    {
        throw apache::thrift::transport::TTransportException(apache::thrift::transport::TTransportException::INTERRUPTED,
                                                             "TPipeServer: server interrupted");
    }
}

void TUnrealThriftServerEventHandler::MarkEnded()
{
    std::lock_guard<std::mutex> Guard(Lock);
    bEnded = true;
    Changed.notify_all();
}

void TUnrealThriftServerEventHandler::WaitUntilListeningOrEnded()
{
    std::unique_lock<std::mutex> Guard(Lock);
    Changed.wait(Guard, [this] { return bListening || bEnded; });
}

uint32_t FMessageScopedBufferedTransport::readEnd()
{
    const uint32_t Result = TBufferedTransport::readEnd();
    // Clears the library's count of consumed bytes, so the configured message size limit applies
    // to each message rather than adding up over a whole connection.
    resetConsumedMessageSize();
    return Result;
}

std::shared_ptr<apache::thrift::transport::TTransport> FMessageScopedBufferedTransportFactory::getTransport(
    std::shared_ptr<apache::thrift::transport::TTransport> Transport)
{
    return std::make_shared<FMessageScopedBufferedTransport>(Transport, Configuration);
}
