// Bytes on the wire written by hand, and raw Unix-socket peers for the plugin's pipes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace QuorvelTest
{
// Big-endian builder for binary-protocol messages.
class FBytes
{
public:
    FBytes& U8(uint8_t V);
    FBytes& I16(int16_t V);
    FBytes& I32(int32_t V);
    FBytes& U32(uint32_t V);
    FBytes& I64(int64_t V);
    FBytes& Double(double V);
    FBytes& Raw(const std::string& Bytes);
    // Length-prefixed string.
    FBytes& Str(const std::string& Text);
    FBytes& Field(uint8_t Type, int16_t Id) { return U8(Type).I16(Id); }
    FBytes& Stop() { return U8(0); }
    // Strict message header: version word with the type, name, sequence id.
    FBytes& Message(const std::string& Name, uint8_t Type, int32_t SequenceId);
    const std::string& Data() const { return Bytes; }
    size_t Size() const { return Bytes.size(); }

private:
    std::string Bytes;
};

std::string Hex(const std::string& Bytes);

// The socket file behind a pipe name in the current runtime directory.
std::string PipeSocketFile(const std::string& Name);

class FRawClient
{
public:
    // Connects to the pipe, retrying until it exists or the wait runs out.
    explicit FRawClient(const std::string& PipeName, double Seconds = 5.0);
    ~FRawClient();
    bool IsConnected() const { return Fd >= 0; }
    bool Send(const std::string& Bytes);
    // Exactly Count bytes, or what came before the peer closed or the wait ran out.
    std::string Read(size_t Count, double Seconds = 5.0);
    // True when the peer closes the connection within the wait.
    bool WaitForClose(double Seconds = 5.0);
    // True when nothing arrives within the wait.
    bool StaysSilent(double Seconds);
    void Close();

private:
    int Fd = -1;
};

class FRawServer
{
public:
    explicit FRawServer(const std::string& PipeName);
    ~FRawServer();
    // Accepts one connection and reads until it closes or the wait runs out.
    std::string AcceptAndReadAll(double Seconds = 5.0);

private:
    int Fd = -1;
    std::string Path;
};
} // namespace QuorvelTest
