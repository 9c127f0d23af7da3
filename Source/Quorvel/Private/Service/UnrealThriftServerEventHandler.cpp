/*
 * Keeps the listening and ended flags under one mutex with a condition variable, so a stopper can
 * wait until serving has begun or finished. A set Interrupted flag becomes an INTERRUPTED
 * transport exception before a message is handled.
 */
#include "Service/UnrealThriftServerEventHandler.h"

void TUnrealThriftServerEventHandler::preServe()
{
    std::lock_guard<std::mutex> Guard(Lock);
    bListening = true;
    Changed.notify_all();
}

void TUnrealThriftServerEventHandler::processContext(void*, std::shared_ptr<apache::thrift::transport::TTransport>)
{
    // Interrupted is atomic, so this check takes no lock.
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

bool TUnrealThriftServerEventHandler::HasListened()
{
    std::lock_guard<std::mutex> Guard(Lock);
    return bListening;
}
