#pragma once

#include "Service/ThriftIncludes.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The server's side of a named pipe, as the library's pipe server with one difference. On Windows
// the library's pipe connection starts its next read as soon as it has handed out what it read,
// and when that read fails at once (the peer closed its end in between) its close and destructor
// wait for that read's completion, which never comes: the server's thread would never accept
// again. A connection handed out here that met this is kept open until the process ends instead
// of being closed; every other connection is closed as usual.
//
// The library's pipe server also gives up for good when a client connects and leaves before the
// server has started waiting on the new pipe instance (Windows answers ERROR_NO_DATA): here the
// pipe is listened on anew (again while such clients keep coming) and the server goes on accepting.
//
// And its pipe server cannot interrupt the connections it handed out, so a server stopped while a
// client stays connected would wait for that client's next message: here each open connection's
// pending read is cancelled.
class QUORVEL_API FPipeServerTransport : public apache::thrift::transport::TServerTransport
{
public:
    explicit FPipeServerTransport(const std::string& PipeName);

    bool isOpen() const override;
    void listen() override;
    void interrupt() override;
    void interruptChildren() override;
    void close() override;

protected:
    std::shared_ptr<apache::thrift::transport::TTransport> acceptImpl() override;

private:
    std::shared_ptr<apache::thrift::transport::TPipeServer> CurrentPipes();
    // A new pipe server, listening; tried again while clients come and go before it waits.
    std::shared_ptr<apache::thrift::transport::TPipeServer> ListeningPipes() const;

    const std::string PipeName;
    mutable std::mutex Lock;
    std::shared_ptr<apache::thrift::transport::TPipeServer> Pipes;
    bool bInterrupted = false;
    // What interruptChildren ends: the library's connections handed out so far.
    std::vector<std::weak_ptr<apache::thrift::transport::TTransport>> Handed;
};
