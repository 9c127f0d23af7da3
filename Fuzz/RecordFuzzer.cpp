// The IPC records' readers on their own: the first byte picks a record, the rest is read with the
// server's protocol limits. A record that reads must write bytes that read back to the same bytes.
#include "Service/ThriftIncludes.h"
#include "Service/ThriftServerLimits.h"

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::transport::TMemoryBuffer;

namespace
{
// Uses the same string and container limits as the server, with strict reading off and strict
// writing on, matching the processor fuzzer's protocol factory.
std::shared_ptr<TBinaryProtocol> Reader(const std::shared_ptr<TMemoryBuffer>& Buffer)
{
    return std::make_shared<TBinaryProtocol>(Buffer, ThriftServerLimits::StringLimit, ThriftServerLimits::ContainerLimit, false, true);
}

template <typename TRecord>
std::string Write(const TRecord& Record)
{
    auto Buffer = std::make_shared<TMemoryBuffer>();
    TBinaryProtocol Protocol(Buffer);
    Record.write(&Protocol);
    return Buffer->getBufferAsString();
}

// Input that fails to read is skipped. A record that reads is written, read back from its own
// output and written again, and the two encodings must match byte for byte. The second read has no
// try block, so an exception there leaves the function.
template <typename TRecord>
void RoundTrip(const uint8_t* Data, size_t Size)
{
    TRecord First;
    try
    {
        auto Buffer = std::make_shared<TMemoryBuffer>(const_cast<uint8_t*>(Data), static_cast<uint32_t>(Size), TMemoryBuffer::OBSERVE);
        First.read(Reader(Buffer).get());
    }
    catch (const std::exception&)
    {
        return;
    }
    const std::string Bytes = Write(First);
    TRecord Second;
    // Again observes Bytes' storage without copying it; Bytes lives until the function returns.
    auto Again = std::make_shared<TMemoryBuffer>(reinterpret_cast<uint8_t*>(const_cast<char*>(Bytes.data())),
                                                 static_cast<uint32_t>(Bytes.size()), TMemoryBuffer::OBSERVE);
    Second.read(Reader(Again).get());
    if (Write(Second) != Bytes)
    {
        std::fprintf(stderr, "a record read back differently from what it wrote\n");
        std::abort();
    }
}

using FReadFunction = void (*)(const uint8_t*, size_t);
// The order fixes the selector byte: index 0 is the camera and index 10 the texture packet, the
// same positions MakeSeeds writes before each record.
const FReadFunction Readers[] = {
    RoundTrip<quorvel::data::VirtualCamera>,   RoundTrip<quorvel::data::ExperienceMetadata>,
    RoundTrip<quorvel::data::TrackedObject>,   RoundTrip<quorvel::data::VideoInput>,
    RoundTrip<quorvel::data::Desktop>,         RoundTrip<quorvel::data::Viewfinder>,
    RoundTrip<quorvel::thrift::Vector3>,       RoundTrip<quorvel::thrift::Quaternion>,
    RoundTrip<quorvel::thrift::Pose>,          RoundTrip<quorvel::thrift::SharedTex>,
    RoundTrip<quorvel::thrift::SharedTexPacket>,
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    // An empty input has no selector byte.
    if (Size == 0)
    {
        return 0;
    }
    // The first byte modulo 11 picks the reader, so every byte value maps to some record; e.g. 13
    // picks index 2, the tracked object.
    Readers[Data[0] % (sizeof(Readers) / sizeof(Readers[0]))](Data + 1, Size - 1);
    return 0;
}
