// The IPC library's named-pipe transports as the plugin and the service use them: the generated
// clients and processors over TPipe and TPipeServer, the server accepting through the plugin's
// pipe server transport and reading through its message-scoped buffered transport. Built here against our Unix-socket
// transports and, by `scripts/test --windows`, against Apache Thrift's own named-pipe transports
// under Wine, so the two are held to the same behaviour.
#include "ContractSupport.h"

#include "Service/CallWatchdog.h"
#include "Service/MessageScopedBufferedTransportFactory.h"
#include "Service/PipeServerTransport.h"
#include "Service_SDK.h"

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/server/TSimpleServer.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TPipe.h>
#include <thrift/transport/TPipeServer.h>
#include <thrift/transport/TTransportException.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

using namespace QuorvelContract;
using namespace apache::thrift;

namespace
{
class FRecordingHandler : public quorvel::thrift::Service_SDKNull
{
public:
    // A ping is answered only once the test lets it (a service that takes a call and stalls).
    void validate_ping() override
    {
        std::unique_lock<std::mutex> Guard(Lock);
        Released.wait(Guard, [this] { return !bHoldPings; });
    }
    void HoldPings(bool bHold)
    {
        {
            std::lock_guard<std::mutex> Guard(Lock);
            bHoldPings = bHold;
        }
        Released.notify_all();
    }
    void SendExperienceCommand(const std::string& CmdId) override
    {
        std::lock_guard<std::mutex> Guard(Lock);
        Commands.push_back(CmdId);
    }
    std::vector<std::string> Received()
    {
        std::lock_guard<std::mutex> Guard(Lock);
        return Commands;
    }

private:
    std::mutex Lock;
    std::condition_variable Released;
    bool bHoldPings = false;
    std::vector<std::string> Commands;
};

// A pipe path of this process's own, so runs on one machine (or one Wine prefix) never meet.
std::string PipePath(const char* Name)
{
#ifdef _WIN32
    const int Pid = _getpid();
#else
    const int Pid = getpid();
#endif
    return "\\\\.\\pipe\\quorvel-contract-" + std::to_string(Pid) + "-" + Name;
}

// The service's side: the generated processor served over the pipe on a thread of its own, as the
// plugin's server does. A server whose thread never returns is reported and left running, so a
// stalled library fails the case instead of hanging the program.
class FServing
{
public:
    FServing(const std::string& Path, std::shared_ptr<FRecordingHandler> Handler)
        : State(std::make_shared<FState>(Path, std::move(Handler)))
    {
        Thread = std::thread([State = State] {
            try
            {
                State->Server.serve();
            }
            catch (const std::exception& Error)
            {
                std::lock_guard<std::mutex> Guard(State->Lock);
                State->ServeError = Error.what();
            }
            std::lock_guard<std::mutex> Guard(State->Lock);
            State->bReturned = true;
            State->Returned.notify_all();
        });
    }
    ~FServing() { EXPECT_TRUE(Stop()) << "the server's thread is stuck"; }

    // Stops serving; false if the thread has not returned within ten seconds.
    bool Stop()
    {
        if (!Thread.joinable())
        {
            return true;
        }
        State->Server.stop();
        std::unique_lock<std::mutex> Guard(State->Lock);
        if (!State->Returned.wait_for(Guard, std::chrono::seconds(10), [&] { return State->bReturned; }))
        {
            Guard.unlock();
            Thread.detach();
            return false;
        }
        Guard.unlock();
        Thread.join();
        return true;
    }
    std::string ServeError()
    {
        std::lock_guard<std::mutex> Guard(State->Lock);
        return State->ServeError;
    }

private:
    struct FState
    {
        FState(const std::string& Path, std::shared_ptr<FRecordingHandler> Handler)
            : Server(std::make_shared<quorvel::thrift::Service_SDKProcessor>(std::move(Handler)),
                     std::make_shared<FPipeServerTransport>(Path), std::make_shared<FMessageScopedBufferedTransportFactory>(),
                     std::make_shared<protocol::TBinaryProtocolFactory>())
        {
        }
        server::TSimpleServer Server;
        std::mutex Lock;
        std::condition_variable Returned;
        bool bReturned = false;
        std::string ServeError;
    };
    std::shared_ptr<FState> State;
    std::thread Thread;
};

// The game's side: the generated client writing straight to the pipe, as the plugin's clients do.
struct FClient
{
    explicit FClient(const std::string& Path)
        : Pipe(std::make_shared<transport::TPipe>(Path)),
          Client(std::make_shared<protocol::TBinaryProtocol>(Pipe))
    {
    }
    // Opens the pipe, retrying while the server is still starting to listen.
    bool Open(int Attempts = 200)
    {
        for (int Attempt = 0; Attempt < Attempts; ++Attempt)
        {
            try
            {
                Pipe->open();
                return true;
            }
            catch (const transport::TTransportException&)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        return false;
    }
    bool Pings()
    {
        try
        {
            Client.validate_ping();
            return true;
        }
        catch (const std::exception&)
        {
            return false;
        }
    }
    std::shared_ptr<transport::TPipe> Pipe;
    quorvel::thrift::Service_SDKClient Client;
};

class PipeTransport : public ::testing::Test
{
protected:
    FIsolation Isolation;
    std::shared_ptr<FRecordingHandler> Handler = std::make_shared<FRecordingHandler>();
};
} // namespace

TEST_F(PipeTransport, OpeningAPipeNobodyServesFailsWithNotOpen)
{
    transport::TPipe Pipe(PipePath("absent"));
    try
    {
        Pipe.open();
        ADD_FAILURE() << "opened a pipe nobody serves";
    }
    catch (const transport::TTransportException& Error)
    {
        EXPECT_EQ(Error.getType(), transport::TTransportException::NOT_OPEN);
        EXPECT_STREQ(Error.what(), "Unable to open pipe");
    }
    EXPECT_FALSE(Pipe.isOpen());
}

TEST_F(PipeTransport, TheConnectTimeoutIsCountedInSecondsAndStartsAtThree)
{
    transport::TPipe Pipe(PipePath("timeout"));
    EXPECT_EQ(Pipe.getConnTimeout(), 3);
    Pipe.setConnTimeout(1);
    EXPECT_EQ(Pipe.getConnTimeout(), 1);
}

TEST_F(PipeTransport, CallsAndOneWayMessagesReachTheServerInOrder)
{
    const std::string Path = PipePath("calls");
    FServing Serving(Path, Handler);
    FClient Client(Path);
    ASSERT_TRUE(Client.Open());
    EXPECT_EQ(Client.Pipe->getPipename(), Path);
    for (const char* Command : {"first", "second", "third"})
    {
        Client.Client.SendExperienceCommand(Command);
    }
    // A call's answer comes after the server has handled everything sent before it.
    ASSERT_TRUE(Client.Pings());
    EXPECT_EQ(Handler->Received(), (std::vector<std::string>{"first", "second", "third"}));
    std::vector<std::string> Names{"not", "cleared"};
    Client.Client.validate_function_list(Names);
    EXPECT_TRUE(Names.empty()) << "the empty list the handler gave";
}

TEST_F(PipeTransport, ServingGoesOnAfterClientsThatSendGarbageOrLeaveMidMessage)
{
    const std::string Path = PipePath("garbage");
    FServing Serving(Path, Handler);
    std::mt19937 Random(20261215);
    for (int Round = 0; Round < 6; ++Round)
    {
        FClient Raw(Path);
        ASSERT_TRUE(Raw.Open());
        std::vector<uint8_t> Noise(static_cast<size_t>(Random() % 300 + 1));
        for (uint8_t& Byte : Noise)
        {
            Byte = static_cast<uint8_t>(Random());
        }
        if (Round % 2 == 0)
        {
            // The start of a real call, cut off.
            Noise = {0x80, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x0D, 'v', 'a', 'l'};
        }
        Raw.Pipe->write(Noise.data(), static_cast<uint32_t>(Noise.size()));
        Raw.Pipe->flush();
        Raw.Pipe->close();
    }
    FClient Client(Path);
    ASSERT_TRUE(Client.Open());
    EXPECT_TRUE(Client.Pings()) << "still accepting and answering";
    EXPECT_EQ(Serving.ServeError(), "");
}

TEST_F(PipeTransport, ClientsThatWriteAndLeaveAtOnceLeaveTheServerServing)
{
    const std::string Path = PipePath("leave");
    FServing Serving(Path, Handler);
    for (int Round = 0; Round < 4; ++Round)
    {
        FClient Client(Path);
        ASSERT_TRUE(Client.Open()) << "round " << Round;
        ASSERT_TRUE(Client.Pings()) << "round " << Round;
        // The start of another call, and gone before the server has read it.
        const uint8_t Start[3] = {0x80, 0x01, 0x00};
        Client.Pipe->write(Start, sizeof Start);
        Client.Pipe->close();
    }
    FClient Last(Path);
    Last.Pipe->setConnTimeout(1);
    ASSERT_TRUE(Last.Open(5)) << "the server no longer accepts";
    EXPECT_TRUE(Last.Pings());
}

TEST_F(PipeTransport, AClientSeesItsServerGoAwayAndReachesTheNextOne)
{
    const std::string Path = PipePath("restart");
    FClient Client(Path);
    {
        FServing Serving(Path, Handler);
        ASSERT_TRUE(Client.Open());
        ASSERT_TRUE(Client.Pings());
    }
    // The server has ended: the next call fails with the transport's error, not a hang.
    bool bThrewTransportError = false;
    try
    {
        Client.Client.validate_ping();
    }
    catch (const transport::TTransportException&)
    {
        bThrewTransportError = true;
    }
    EXPECT_TRUE(bThrewTransportError);
    Client.Pipe->close();
    EXPECT_FALSE(Client.Pipe->isOpen());

    // A new server on the same pipe: the same client opens again and is answered.
    FServing Next(Path, Handler);
    ASSERT_TRUE(Client.Open());
    EXPECT_TRUE(Client.Pings());
}

TEST_F(PipeTransport, CancellingThePipesIoFromAnotherThreadCutsACallThatWaitsForItsAnswer)
{
    const std::string Path = PipePath("cancel");
    FServing Serving(Path, Handler);
    FClient Client(Path);
    ASSERT_TRUE(Client.Open());
    ASSERT_TRUE(Client.Pings());
    Handler->HoldPings(true);
    std::promise<std::string> Outcome;
    std::thread Caller([&] {
        try
        {
            Client.Client.validate_ping();
            Outcome.set_value("answered");
        }
        catch (const transport::TTransportException& Error)
        {
            Outcome.set_value(std::string("transport error: ") + Error.what());
        }
        catch (const std::exception& Error)
        {
            Outcome.set_value(std::string("other error: ") + Error.what());
        }
    });
    std::future<std::string> Result = Outcome.get_future();
    EXPECT_EQ(Result.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout) << "the call waits for its answer";
    EXPECT_TRUE(CancelIoEx(Client.Pipe->getPipeHandle(), nullptr));
    const bool bEnded = Result.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    Handler->HoldPings(false);
    Caller.join();
    ASSERT_TRUE(bEnded) << "cancelling did not end the call";
    EXPECT_EQ(Result.get().rfind("transport error: ", 0), 0u) << Result.get();

    // Closed after the failure, the pipe opens again and the next call is answered.
    Client.Pipe->close();
    EXPECT_EQ(Client.Pipe->getPipeHandle(), INVALID_HANDLE_VALUE);
    ASSERT_TRUE(Client.Open());
    EXPECT_TRUE(Client.Pings());
}

TEST_F(PipeTransport, TheCallWatchdogCutsOnlyACallThatRunsOutOfTime)
{
    const std::string Path = PipePath("watchdog");
    FServing Serving(Path, Handler);
    FClient Client(Path);
    ASSERT_TRUE(Client.Open());
    FCallWatchdog Watchdog;

    // Answered in time: nothing is cut, and the pipe goes on.
    for (int Call = 0; Call < 3; ++Call)
    {
        Watchdog.Arm(Client.Pipe->getPipeHandle(), 5000);
        EXPECT_TRUE(Client.Pings());
        EXPECT_FALSE(Watchdog.Disarm());
    }

    // Held by the server: cut once its 100 ms are up.
    Handler->HoldPings(true);
    Watchdog.Arm(Client.Pipe->getPipeHandle(), 100);
    EXPECT_FALSE(Client.Pings());
    EXPECT_TRUE(Watchdog.Disarm());
    Handler->HoldPings(false);
    Client.Pipe->close();
    ASSERT_TRUE(Client.Open());
    EXPECT_TRUE(Client.Pings());
}

TEST_F(PipeTransport, StoppingEndsServingWhileItWaitsForAClient)
{
    const std::string Path = PipePath("stop");
    FServing Serving(Path, Handler);
    // Once a client has been served, the server is surely waiting for the next.
    {
        FClient Client(Path);
        ASSERT_TRUE(Client.Open());
        ASSERT_TRUE(Client.Pings());
    }
    EXPECT_TRUE(Serving.Stop());
}
