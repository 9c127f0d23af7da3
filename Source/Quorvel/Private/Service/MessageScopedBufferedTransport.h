#pragma once

#include "Service/ThriftIncludes.h"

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
