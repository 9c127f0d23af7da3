/*
 * Hand-built big-endian wire bytes, and blocking Unix-domain socket peers that stand in for either
 * end of a named pipe in tests. FBytes appends each value most significant byte first into one
 * string, and every wider write is built from U8, so all widths share one byte order.
 * PipeSocketFile maps a pipe name to its socket file in the current runtime directory, so that
 * directory must be set before a client or server is made. FRawClient and FRawServer each own one
 * descriptor, and every wait is bounded by a steady-clock deadline that RemainingMs turns into a
 * poll timeout.
 */
#include "WireSupport.h"

#include "Win32StandIn/RuntimeDir.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace QuorvelTest
{
namespace
{
// Milliseconds left until the deadline, clamped to 0 once it has passed: poll treats a negative
// timeout as wait for ever, while 0 makes it return at once. A deadline 2.5 s away gives 2500.
template <typename TTimePoint>
int RemainingMs(TTimePoint Deadline)
{
    const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now()).count();
    return Left > 0 ? static_cast<int>(Left) : 0;
}

sockaddr_un AddressOf(const std::string& Path)
{
    sockaddr_un Address{};
    Address.sun_family = AF_UNIX;
    // Copies at most one byte less than sun_path holds; the zero-initialised struct keeps the last
    // byte as the terminator.
    std::strncpy(Address.sun_path, Path.c_str(), sizeof(Address.sun_path) - 1);
    return Address;
}
} // namespace

FBytes& FBytes::U8(uint8_t V)
{
    Bytes += static_cast<char>(V);
    return *this;
}

FBytes& FBytes::I16(int16_t V)
{
    // Casting to uint16_t first keeps the shift defined for negatives: -2 becomes 0xfffe and
    // writes ff fe.
    return U8(static_cast<uint8_t>(static_cast<uint16_t>(V) >> 8)).U8(static_cast<uint8_t>(V));
}

FBytes& FBytes::I32(int32_t V)
{
    return U32(static_cast<uint32_t>(V));
}

FBytes& FBytes::U32(uint32_t V)
{
    // U8 keeps only the low byte of each shifted value, so 0x01020304 writes 01 02 03 04.
    return U8(V >> 24).U8(V >> 16).U8(V >> 8).U8(V);
}

FBytes& FBytes::I64(int64_t V)
{
    return U32(static_cast<uint32_t>(static_cast<uint64_t>(V) >> 32)).U32(static_cast<uint32_t>(V));
}

FBytes& FBytes::Double(double V)
{
    int64_t Bits;
    // memcpy carries the IEEE bit pattern over unchanged, so 1.0 writes 3f f0 00 00 00 00 00 00.
    std::memcpy(&Bits, &V, sizeof Bits);
    return I64(Bits);
}

FBytes& FBytes::Raw(const std::string& Data)
{
    Bytes += Data;
    return *this;
}

FBytes& FBytes::Str(const std::string& Text)
{
    // A signed 4-byte length and then the bytes with no terminator: "ab" writes 00 00 00 02 61 62.
    return I32(static_cast<int32_t>(Text.size())).Raw(Text);
}

FBytes& FBytes::Message(const std::string& Name, uint8_t Type, int32_t SequenceId)
{
    // The type is ORed into the low bits of the constant word, so Type 1 writes 80 01 00 01; the
    // name and then the sequence id follow.
    return U32(0x80010000u | Type).Str(Name).I32(SequenceId);
}

std::string Hex(const std::string& Bytes)
{
    static const char* Digits = "0123456789abcdef";
    std::string Out;
    // Lowercase pairs separated by single spaces with none trailing: bytes 0a and ff give "0a ff",
    // and empty input gives "".
    for (unsigned char C : Bytes)
    {
        if (!Out.empty())
        {
            Out += ' ';
        }
        Out += Digits[C >> 4];
        Out += Digits[C & 15];
    }
    return Out;
}

std::string PipeSocketFile(const std::string& Name)
{
    std::string Dir;
    if (!Win32StandIn::GetRuntimeDirectory(Dir))
    {
        throw std::runtime_error("no runtime directory");
    }
    // The name is first given the full Windows pipe-path form, and that form is mapped to a file
    // name inside the runtime directory.
    return Dir + "/" + Win32StandIn::PipeFileName(Win32StandIn::FromUtf8("\\\\.\\pipe\\" + Name));
}

FRawClient::FRawClient(const std::string& PipeName, double Seconds)
{
    const std::string Path = PipeSocketFile(PipeName);
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
    // Each attempt needs a new socket because the one whose connect failed is closed. The do-while
    // makes at least one attempt even when Seconds is 0. On timeout Fd stays -1, so IsConnected
    // reports false.
    do
    {
        Fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un Address = AddressOf(Path);
        if (connect(Fd, reinterpret_cast<sockaddr*>(&Address), sizeof Address) == 0)
        {
            return;
        }
        ::close(Fd);
        Fd = -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (RemainingMs(Deadline) > 0);
}

FRawClient::~FRawClient()
{
    Close();
}

void FRawClient::Close()
{
    if (Fd >= 0)
    {
        ::close(Fd);
        Fd = -1;
    }
}

bool FRawClient::Send(const std::string& Bytes)
{
    size_t Sent = 0;
    while (Fd >= 0 && Sent < Bytes.size())
    {
        // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE in
        // the test process. The loop resends the rest after a partial send.
        const ssize_t N = ::send(Fd, Bytes.data() + Sent, Bytes.size() - Sent, MSG_NOSIGNAL);
        if (N <= 0)
        {
            return false;
        }
        Sent += static_cast<size_t>(N);
    }
    return Fd >= 0;
}

std::string FRawClient::Read(size_t Count, double Seconds)
{
    std::string Out;
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
    while (Fd >= 0 && Out.size() < Count)
    {
        pollfd P{Fd, POLLIN, 0};
        if (poll(&P, 1, RemainingMs(Deadline)) <= 0)
        {
            break;
        }
        char Buffer[4096];
        // Each recv is capped at the bytes still wanted, so anything beyond Count stays in the
        // socket for the next Read. For example, Count 10 with 6 bytes arriving before a close
        // returns those 6.
        const ssize_t N = ::recv(Fd, Buffer, std::min(sizeof Buffer, Count - Out.size()), 0);
        if (N <= 0)
        {
            break;
        }
        Out.append(Buffer, static_cast<size_t>(N));
    }
    return Out;
}

bool FRawClient::WaitForClose(double Seconds)
{
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
    // Incoming data is read and thrown away until recv returns 0 or an error. Running out of time
    // returns false, and an already closed descriptor counts as closed.
    while (Fd >= 0)
    {
        pollfd P{Fd, POLLIN, 0};
        if (poll(&P, 1, RemainingMs(Deadline)) <= 0)
        {
            return false;
        }
        char Buffer[4096];
        const ssize_t N = ::recv(Fd, Buffer, sizeof Buffer, 0);
        if (N <= 0)
        {
            return true;
        }
    }
    return true;
}

bool FRawClient::StaysSilent(double Seconds)
{
    pollfd P{Fd, POLLIN, 0};
    // A close also makes the socket readable, so it counts as not silent. Seconds 0.25 polls for
    // 250 ms.
    return poll(&P, 1, static_cast<int>(Seconds * 1000)) == 0;
}

FRawServer::FRawServer(const std::string& PipeName) : Path(PipeSocketFile(PipeName))
{
    Fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un Address = AddressOf(Path);
    // bind fails when the socket file already exists; the error text from errno goes into the
    // exception.
    if (bind(Fd, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0 || listen(Fd, 4) != 0)
    {
        throw std::runtime_error("cannot listen on " + Path + ": " + std::strerror(errno));
    }
}

FRawServer::~FRawServer()
{
    ::close(Fd);
    // Removing the socket file lets a later server bind the same pipe name.
    unlink(Path.c_str());
}

std::string FRawServer::AcceptAndReadAll(double Seconds)
{
    // One deadline covers both the accept and all the reads. The result is empty when nobody
    // connects in time.
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
    pollfd P{Fd, POLLIN, 0};
    if (poll(&P, 1, RemainingMs(Deadline)) <= 0)
    {
        return {};
    }
    const int Connection = accept4(Fd, nullptr, nullptr, SOCK_CLOEXEC);
    std::string Out;
    for (;;)
    {
        pollfd C{Connection, POLLIN, 0};
        // Whatever arrived before the peer closed or the deadline passed is returned.
        if (poll(&C, 1, RemainingMs(Deadline)) <= 0)
        {
            break;
        }
        char Buffer[4096];
        const ssize_t N = ::recv(Connection, Buffer, sizeof Buffer, 0);
        if (N <= 0)
        {
            break;
        }
        Out.append(Buffer, static_cast<size_t>(N));
    }
    ::close(Connection);
    return Out;
}
} // namespace QuorvelTest
