#pragma once

#include "CoreMinimal.h"
#include "Service/ThriftIncludes.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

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
    // True once the server has listened.
    bool HasListened();

private:
    std::mutex Lock;
    std::condition_variable Changed;
    bool bListening = false;
    bool bEnded = false;
};
