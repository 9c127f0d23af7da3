/*
 * Ends each read message, then resets its consumed byte count.
 */
#include "Service/MessageScopedBufferedTransport.h"

uint32_t FMessageScopedBufferedTransport::readEnd()
{
    const uint32_t Result = TBufferedTransport::readEnd();
    resetConsumedMessageSize();
    return Result;
}
