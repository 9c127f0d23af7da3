/*
 * Declares the factory a server uses to get one message-scoped buffered transport per connection,
 * all sharing the configuration given at construction.
 */
#pragma once

#include "Service/ThriftIncludes.h"

#include <memory>

// Makes a FMessageScopedBufferedTransport over each connection of a server.
class QUORVEL_API FMessageScopedBufferedTransportFactory : public apache::thrift::transport::TTransportFactory
{
public:
    // A null configuration is stored and passed on unchanged; the transport's constructor decides
    // what it means.
    explicit FMessageScopedBufferedTransportFactory(std::shared_ptr<apache::thrift::TConfiguration> InConfiguration = nullptr)
        : Configuration(std::move(InConfiguration))
    {
    }
    std::shared_ptr<apache::thrift::transport::TTransport> getTransport(
        std::shared_ptr<apache::thrift::transport::TTransport> Transport) override;

private:
    std::shared_ptr<apache::thrift::TConfiguration> Configuration;
};
