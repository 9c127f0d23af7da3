// Arbitrary bytes from the service's side of the pipe, through the same transport, protocol limits
// and processor as the plugin's server, then the game-thread work they queued.
#include "FuzzEngine.h"

#include "Service/MessageScopedBufferedTransportFactory.h"
#include "Service/ServiceSDKHandler.h"
#include "Service/ThriftIncludes.h"
#include "Service/ThriftServerLimits.h"

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include <cstddef>
#include <cstdint>
#include <memory>

using apache::thrift::protocol::TBinaryProtocolFactory;
using apache::thrift::transport::TMemoryBuffer;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    QuorvelFuzz::StartEngine();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    auto Input = std::make_shared<TMemoryBuffer>(const_cast<uint8_t*>(Data), static_cast<uint32_t>(Size), TMemoryBuffer::OBSERVE);
    auto Output = std::make_shared<TMemoryBuffer>();
    FMessageScopedBufferedTransportFactory Transports;
    TBinaryProtocolFactory Protocols(ThriftServerLimits::StringLimit, ThriftServerLimits::ContainerLimit, false, true);
    auto InProtocol = Protocols.getProtocol(Transports.getTransport(Input));
    auto OutProtocol = Protocols.getProtocol(Transports.getTransport(Output));
    quorvel::thrift::Service_SDKProcessor Processor(std::make_shared<FServiceSDKHandler>());
    // As the server: messages until the input ends or one is refused, which ends the connection.
    try
    {
        while (Processor.process(InProtocol, OutProtocol, nullptr))
        {
        }
    }
    catch (const std::exception&)
    {
    }
    QuorvelFuzz::DrainGameThread();
    QuorvelFuzz::ResetPluginState();
    return 0;
}
