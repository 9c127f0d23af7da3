/*
 * Wraps each connection's transport in the message-scoped buffered transport, passing on the
 * factory's own configuration.
 */
#include "Service/MessageScopedBufferedTransportFactory.h"

#include "Service/MessageScopedBufferedTransport.h"

std::shared_ptr<apache::thrift::transport::TTransport> FMessageScopedBufferedTransportFactory::getTransport(
    std::shared_ptr<apache::thrift::transport::TTransport> Transport)
{
    return std::make_shared<FMessageScopedBufferedTransport>(Transport, Configuration);
}
