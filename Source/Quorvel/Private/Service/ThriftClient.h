#pragma once

#include "Service/CallWatchdog.h"
#include "Service/ThriftIncludes.h"
#include "Service/ThriftUtil.h"

#include <memory>
#include <string>

// A client of one of the service's pipes: the generated client over the pipe transport, with the
// binary protocol writing straight to the pipe. Connects on first use.
template <typename TClient>
class TThriftClient
{
public:
    explicit TThriftClient(const std::string& Name)
    {
        using namespace apache::thrift;
        Pipe = std::make_shared<transport::TPipe>(quorvel::thrift::ThriftUtil::GetFullPipeName(Name));
        Transport = Pipe;
        auto Protocol = std::make_shared<protocol::TBinaryProtocol>(Transport);
        Client = std::make_unique<TClient>(Protocol);
    }

    ~TThriftClient()
    {
        try
        {
            Transport->close();
        }
        catch (...)
        {
        }
        Client.reset();
        Pipe.reset();
        Transport.reset();
    }

    TThriftClient(const TThriftClient&) = delete;
    TThriftClient& operator=(const TThriftClient&) = delete;

    // Makes a call on the open pipe within Milliseconds: a call that runs out has its pipe's I/O
    // cancelled and throws TIMED_OUT. A call that ended just as its time ran out has succeeded,
    // but its pipe may be cut; it is closed, so the next call connects anew.
    template <typename TCall>
    void CallWithin(int32_t Milliseconds, TCall&& Call) const
    {
        using apache::thrift::transport::TTransportException;
        Watchdog.Arm(Pipe->getPipeHandle(), Milliseconds);
        try
        {
            Call();
        }
        catch (...)
        {
            if (Watchdog.Disarm())
            {
                throw TTransportException(TTransportException::TIMED_OUT, "The service did not answer in time");
            }
            throw;
        }
        if (Watchdog.Disarm())
        {
            CloseAfterFailure();
        }
    }

    // Connects if not connected; throws what the transport throws.
    void EnsureTransportIsOpen() const
    {
        if (!Transport->isOpen())
        {
            Transport->open();
        }
    }

    // After a failed call the pipe may be broken (the service ended): closing it makes the next
    // call open the pipe anew, so a restarted service is reached again.
    void CloseAfterFailure() const
    {
        try
        {
            Transport->close();
        }
        catch (...)
        {
        }
    }

    std::unique_ptr<TClient> Client;
    std::shared_ptr<apache::thrift::transport::TTransport> Transport;

private:
    std::shared_ptr<apache::thrift::transport::TPipe> Pipe;
    mutable FCallWatchdog Watchdog;
};
