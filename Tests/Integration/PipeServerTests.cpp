// The plugin's Service_SDK server and its clients over real Unix sockets, with bytes written by
// hand, and the faults of the IPC library version that the plugin works around.
#include "Data/SdkData.h"
#include "QuorvelTestAccess.h"
#include "Quorvel.h"
#include "Service/ServiceSDKHandler.h"
#include "Service/ThriftClient.h"
#include "Service/ThriftServer.h"
#include "TestSupport.h"
#include "WireSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace QuorvelTest;
using namespace apache::thrift;

namespace
{
using FServer = TThriftServer<quorvel::thrift::Service_SDKProcessor, quorvel::thrift::Service_SDKIf>;

// Message type codes of the Thrift binary protocol; the tests write them into hand-built messages
// and expect them back in replies.
enum EMessage : uint8_t
{
    Call = 1,
    Reply = 2,
    Exception = 3,
    OneWay = 4,
};

// A validate_ping call takes no arguments, so after the message header its argument struct is just
// a stop byte.
std::string PingCall(int32_t SequenceId)
{
    return FBytes().Message("validate_ping", Call, SequenceId).Stop().Data();
}

// The exact reply PingCall must get under the same sequence id; its size also tells Read how many
// bytes to wait for.
std::string PingReply(int32_t SequenceId)
{
    return FBytes().Message("validate_ping", Reply, SequenceId).Stop().Data();
}

// Pings over the connection and checks the reply; the server is alive and this connection works.
bool Pings(FRawClient& Client, int32_t SequenceId = 1)
{
    const std::string Expected = PingReply(SequenceId);
    // Both the send and the byte-for-byte comparison must succeed, so a shorter, longer or
    // differently encoded answer makes this false.
    return Client.Send(PingCall(SequenceId)) && Client.Read(Expected.size()) == Expected;
}

bool NewConnectionPings()
{
    // A new connection each time, so a true result shows the server still accepts connections, not
    // only that an earlier connection stays open.
    FRawClient Client("SERVICE_SDK");
    return Client.IsConnected() && Pings(Client);
}

// Runtime provides the runtime directory whose Path some tests use, and Handler is the one
// Service_SDK handler that every server in a test shares.
class PipeServer : public ::testing::Test
{
protected:
    FScopedRuntimeDir Runtime;
    std::shared_ptr<FServiceSDKHandler> Handler = std::make_shared<FServiceSDKHandler>();
};
} // namespace

TEST_F(PipeServer, AnswersPingWithTheCallersSequenceIdAndAnEmptyRecord)
{
    FServer Server("SERVICE_SDK", Handler);
    FRawClient Client("SERVICE_SDK");
    ASSERT_TRUE(Client.IsConnected());
    ASSERT_TRUE(Client.Send(PingCall(7)));
    const std::string Reply = Client.Read(PingReply(7).size());
    // The expected reply spelled out: the strict version word combined with the Reply type, the
    // name length 13 and the name, the caller's sequence id 7, and one stop byte for the empty
    // result struct.
    EXPECT_EQ(Hex(Reply), Hex(FBytes().U32(0x80010002).I32(13).Raw("validate_ping").I32(7).U8(0).Data()));
}

TEST_F(PipeServer, AnswersAnUnknownMethodWithAnExceptionAndKeepsTheConnection)
{
    FServer Server("SERVICE_SDK", Handler);
    FRawClient Client("SERVICE_SDK");
    // Field takes the Thrift type code first and the field id second, so this call carries string
    // field 1 and bool field 2; the method name is not one the server serves.
    ASSERT_TRUE(Client.Send(FBytes()
                                .Message("UpdateCameraActive", Call, 3)
                                .Field(11, 1).Str("cam")
                                .Field(2, 2).U8(1)
                                .Stop()
                                .Data()));
    // The answer is an Exception message under the same sequence id 3, holding the message text in
    // string field 1 and the i32 type 1 in field 2.
    const std::string Expected = FBytes()
                                     .Message("UpdateCameraActive", Exception, 3)
                                     .Field(11, 1).Str("Invalid method name: 'UpdateCameraActive'")
                                     .Field(8, 2).I32(1)
                                     .Stop()
                                     .Data();
    EXPECT_EQ(Hex(Client.Read(Expected.size())), Hex(Expected));
    // A ping on the same connection shows the exception reply did not end it.
    EXPECT_TRUE(Pings(Client));
}

TEST_F(PipeServer, SendsNothingBackForOneWayCalls)
{
    FServer Server("SERVICE_SDK", Handler);
    FRawClient Client("SERVICE_SDK");
    // Two one-way calls, one with a bool argument and one with none; the server must write nothing
    // back for either, which StaysSilent checks for 0.2 seconds.
    ASSERT_TRUE(Client.Send(FBytes().Message("SetActivationState", OneWay, 0).Field(2, 1).U8(1).Stop().Data()));
    ASSERT_TRUE(Client.Send(FBytes().Message("NotifyTrackingSpaceChanged", OneWay, 0).Stop().Data()));
    EXPECT_TRUE(Client.StaysSilent(0.2));
    EXPECT_TRUE(Pings(Client)) << "the first bytes back answer the ping";
}

TEST_F(PipeServer, AcceptsTheOldUnversionedForm)
{
    FServer Server("SERVICE_SDK", Handler);
    FRawClient Client("SERVICE_SDK");
    // The old form without a version word: the name as a length-prefixed string, then the type
    // byte and the sequence id 9; the reply still comes in the versioned form that PingReply
    // builds.
    ASSERT_TRUE(Client.Send(FBytes().Str("validate_ping").U8(Call).I32(9).Stop().Data()));
    const std::string Expected = PingReply(9);
    EXPECT_EQ(Hex(Client.Read(Expected.size())), Hex(Expected));
}

TEST_F(PipeServer, ListsItsFifteenMethodsInOrder)
{
    FServer Server("SERVICE_SDK", Handler);
    FRawClient Client("SERVICE_SDK");
    ASSERT_TRUE(Client.Send(FBytes().Message("validate_function_list", Call, 4).Stop().Data()));
    // The server must report exactly these fifteen names in this order.
    const std::vector<std::string> Names = {
        "SetActivationState",     "NotifyServiceStarted",       "SendLegacyData",       "UpdateTrackedObjectMetadata",
        "UpdateCameraMetadata",   "UpdateVideoInputMetadata",   "UpdateViewfinderMetadata", "UpdateDesktopMetadata",
        "NotifyExternalTexturesUpdated", "NotifyTrackingSpaceChanged", "ResetWorldOrientation", "ModifyWorldOrientation",
        "SendExperienceCommand",  "validate_function_list",     "validate_ping"};
    FBytes Expected;
    // The result is field 0, a list (type 15) of strings (element type 11) with the count 15,
    // followed by each name as a length-prefixed string and the struct's stop byte.
    Expected.Message("validate_function_list", Reply, 4).Field(15, 0).U8(11).I32(static_cast<int32_t>(Names.size()));
    for (const std::string& Name : Names)
    {
        Expected.Str(Name);
    }
    Expected.Stop();
    EXPECT_EQ(Hex(Client.Read(Expected.Size())), Hex(Expected.Data()));
}

TEST_F(PipeServer, HandsItsWorkToTheGameThreadInCallOrder)
{
    // The engine supplies the game-thread task queue that PumpTasks runs below; the server's work
    // waits on that queue.
    FTestEngine Engine;
    // Cleared first because SdkData::VirtualCameras is global and earlier tests may have filled
    // it.
    SdkData::VirtualCameras.clear();
    FServer Server("SERVICE_SDK", Handler);
    FRawClient Client("SERVICE_SDK");
    // Builds a one-way UpdateCameraMetadata whose list field 1 holds one struct (type 12) with
    // string identifier field 1 and double field 4, then the struct's stop and the arguments'
    // stop.
    auto CameraList = [](const char* Id, double Fov) {
        return FBytes()
            .Message("UpdateCameraMetadata", OneWay, 0)
            .Field(15, 1).U8(12).I32(1)
            .Field(11, 1).Str(Id).Field(4, 2).Double(Fov).Stop()
            .Stop()
            .Data();
    };
    // All three calls go out in a single write, so the server must find the message boundaries in
    // the byte stream itself.
    ASSERT_TRUE(Client.Send(CameraList("a", 10) + CameraList("b", 20) +
                            FBytes().Message("SendExperienceCommand", OneWay, 0).Field(11, 1).Str("Go\xC3\xA9").Stop().Data()));
    // The ping is answered only after the three earlier messages were read, so by now the server
    // thread has handled them.
    ASSERT_TRUE(Pings(Client));
    EXPECT_TRUE(SdkData::VirtualCameras.empty()) << "nothing happens off the game thread";
    std::vector<std::string> Commands;
    // The listener and SetActive(true) come after the calls arrived, and the command still reaches
    // the listener, because the queued work runs only when PumpTasks does.
    QuorvelModule().OnCommandReceived().AddLambda([&](FString Command) { Commands.push_back(ToUtf8String(Command)); });
    QuorvelModule().SetActive(true);
    Engine.PumpTasks();
    ASSERT_EQ(SdkData::VirtualCameras.size(), 1u);
    // Each camera list replaces the whole set, so after both lists only the second list's single
    // camera b remains.
    EXPECT_EQ(SdkData::VirtualCameras[0].identifier, "b") << "the second list replaced the first";
    // The command carries non-ASCII UTF-8 bytes, and this is the text the listener receives after
    // the handler's conversion and ToUtf8String.
    EXPECT_EQ(Commands, std::vector<std::string>{"Go??"});
}

TEST_F(PipeServer, StopsPromptlyWithAnIdleConnectionOpen)
{
    // Held in a unique_ptr so the server can be destroyed at a chosen moment while Client stays
    // connected.
    auto Server = std::make_unique<FServer>("SERVICE_SDK", Handler);
    FRawClient Client("SERVICE_SDK");
    ASSERT_TRUE(Pings(Client));
    Server.reset(); // would hang until the client spoke again if the connection were not ended
    // The server's destruction must end the idle connection, which WaitForClose sees within one
    // second.
    EXPECT_TRUE(Client.WaitForClose(1.0));
}

TEST_F(PipeServer, StopsPromptlyBeforeAnyConnection)
{
    // Twenty servers made and destroyed at once, each stop racing the start of listening; a stop
    // that was lost would leave a destructor waiting.
    for (int Round = 0; Round < 20; ++Round)
    {
        // Destroyed at once: the stop may come before the server listens.
        FServer Server("SERVICE_SDK", Handler);
    }
    // A server left to listen afterwards shows the socket path can still be served after all those
    // short-lived servers.
    FServer Listening("SERVICE_SDK", Handler);
    EXPECT_TRUE(NewConnectionPings());
}

TEST_F(PipeServer, SurvivesABurstOfMalformedAndTruncatedMessages)
{
    FServer Server("SERVICE_SDK", Handler);
    // A well-formed camera list, kept so that a truncated copy of it, short by 5 bytes, can go
    // into the bad set.
    const std::string ValidList = FBytes()
                                      .Message("UpdateCameraMetadata", OneWay, 0)
                                      .Field(15, 1).U8(12).I32(1).Field(11, 1).Str("cam").Stop()
                                      .Stop()
                                      .Data();
    std::vector<std::string> Bad = {
        FBytes().U32(0x80020001).Str("validate_ping").I32(1).Stop().Data(),                       // bad version word
        ValidList.substr(0, ValidList.size() - 5),                                                  // truncated
        FBytes().Message("UpdateTrackedObjectMetadata", OneWay, 0).Field(15, 1).U8(12).I32(1).Stop().Stop().Data(), // required field missing
        FBytes().Message("UpdateCameraMetadata", OneWay, 0).Field(15, 1).U8(12).I32(0x7FFFFFFF).Stop().Data(),    // absurd list length
        FBytes().Message("SendLegacyData", OneWay, 0).Field(11, 1).I32(0x7FFFFFF0).Raw("abc").Data(),                // absurd string length
        FBytes().U32(0x80010001).I32(0x7FFFFFFF).Data(),                                                           // absurd name length
        FBytes().Str("validate_ping").U8(9).I32(1).Stop().Data(),                                                  // unknown message type
    };
    // Each round wraps the previous bytes in struct field 1 and closes it with a stop, giving 81
    // levels of nested structs inside the desktop metadata call below.
    std::string Deep = FBytes().Stop().Data();
    for (int Depth = 0; Depth < 80; ++Depth)
    {
        Deep = FBytes().Field(12, 1).Raw(Deep).Stop().Data();
    }
    Bad.push_back(FBytes().Message("UpdateDesktopMetadata", OneWay, 0).Field(12, 1).Field(12, 99).Raw(Deep).Stop().Stop().Data());
    // A fixed seed makes the forty noise messages, each 1 to 200 random bytes long, the same on
    // every run.
    std::mt19937 Random(1234);
    for (int I = 0; I < 40; ++I)
    {
        std::string Noise(static_cast<size_t>(Random() % 200 + 1), '\0');
        for (char& C : Noise)
        {
            C = static_cast<char>(Random());
        }
        Bad.push_back(Noise);
    }
    for (const std::string& Message : Bad)
    {
        // Each bad message gets its own connection, so one message's leftovers cannot confuse the
        // next.
        FRawClient Client("SERVICE_SDK");
        ASSERT_TRUE(Client.IsConnected());
        Client.Send(Message);
        // Either the server drops the connection, or it waits for the rest, and we leave.
        Client.WaitForClose(0.05);
    }
    EXPECT_TRUE(NewConnectionPings()) << "still accepting";
}

TEST_F(PipeServer, LogsWhyItCannotListenAndEndsItsThread)
{
    FLogCapture Log;
    ::setenv("QUORVEL_RUNTIME_DIR", (Runtime.Path() + "/missing/dir").c_str(), 1);
    {
        // The server is destroyed at once; by then its thread must have logged why it cannot
        // listen and ended, or the destructor would not return.
        FServer Server("SERVICE_SDK", Handler);
    }
    bool bLogged = false;
    for (const std::string& Line : Log.Texts(TEXT("LogQuorvelSDK")))
    {
        bLogged = bLogged || Line.find("Cannot serve pipe SERVICE_SDK: no usable runtime directory") != std::string::npos;
    }
    EXPECT_TRUE(bLogged);
}

// ---- Faults of the library version, reproduced and then shown mended ----

TEST_F(PipeServer, LibraryFaultHugeListCountEndsAServerWithoutLimits)
{
    // Reproduction in a child process: the library's own protocol factory has no limits.
    int ErrorPipe[2];
    // The child's standard error goes into this pipe, so the parent can read what the runtime or
    // sanitizer printed before the child ended.
    ASSERT_EQ(pipe(ErrorPipe), 0);
    const pid_t Child = fork();
    if (Child == 0)
    {
        dup2(ErrorPipe[1], STDERR_FILENO);
        close(ErrorPipe[0]);
        auto Processor = std::make_shared<quorvel::thrift::Service_SDKProcessor>(Handler);
        // A plain TSimpleServer with the stock TBinaryProtocolFactory, which sets no size or
        // container limits, serving the pipe named PLAIN.
        server::TSimpleServer Plain(Processor, std::make_shared<transport::TPipeServer>("\\\\.\\pipe\\PLAIN"),
                                    std::make_shared<transport::TBufferedTransportFactory>(),
                                    std::make_shared<protocol::TBinaryProtocolFactory>());
        try
        {
            Plain.serve();
        }
        catch (const std::bad_alloc&)
        {
            // Exit status 42 marks that std::bad_alloc escaped serve(); status 0 would mean
            // serve() returned normally.
            _exit(42);
        }
        _exit(0);
    }
    FRawClient Client("PLAIN");
    ASSERT_TRUE(Client.IsConnected());
    // A list header claiming 0x7FFFFFF0 struct elements with none following, so only the reader's
    // allocation for that count can end the child.
    Client.Send(FBytes().Message("UpdateCameraMetadata", OneWay, 0).Field(15, 1).U8(12).I32(0x7FFFFFF0).Stop().Data());
    // The parent closes its write end so the read loop ends once the child's copy closes too,
    // whichever way the child exits.
    close(ErrorPipe[1]);
    std::string ChildErrors;
    char Buffer[4096];
    ssize_t Read;
    while ((Read = read(ErrorPipe[0], Buffer, sizeof Buffer)) > 0)
    {
        ChildErrors.append(Buffer, static_cast<size_t>(Read));
    }
    close(ErrorPipe[0]);
    int Status = 0;
    waitpid(Child, &Status, 0);
    ASSERT_TRUE(WIFEXITED(Status));
#if QUORVEL_SANITIZE
    // The sanitizer's allocator ends the process where the plain one throws: the same forged
    // allocation of 0x7FFFFFF0 records, found by the same unbounded read.
    EXPECT_NE(WEXITSTATUS(Status), 0);
    EXPECT_NE(ChildErrors.find("out of memory trying to allocate 0x"), std::string::npos) << ChildErrors;
    EXPECT_NE(ChildErrors.find("UpdateCameraMetadata_args::read"), std::string::npos) << ChildErrors;
#else
    EXPECT_EQ(WEXITSTATUS(Status), 42) << "std::bad_alloc left serve()\n" << ChildErrors;
#endif

    // The plugin's server refuses the length and goes on.
    FServer Server("SERVICE_SDK", Handler);
    // The same forged count against the plugin's server, which has limits: it ends that one
    // connection and still accepts new ones.
    FRawClient Attacker("SERVICE_SDK");
    Attacker.Send(FBytes().Message("UpdateCameraMetadata", OneWay, 0).Field(15, 1).U8(12).I32(0x7FFFFFF0).Stop().Data());
    EXPECT_TRUE(Attacker.WaitForClose());
    EXPECT_TRUE(NewConnectionPings());
}

TEST_F(PipeServer, AConnectionMayCarryMoreThanTheMessageSizeLimitInTotal)
{
    // The limit shrunk to 4 KiB; the traffic is many times that, each message well below it,
    // with strings both small enough to be borrowed from the buffer and larger than it.
    auto Small = std::make_shared<TConfiguration>(4096);
    FServer Server("SERVICE_SDK", Handler, Small);
    FRawClient Client("SERVICE_SDK");
    for (const size_t Length : {100u, 3000u})
    {
        const std::string Command = FBytes().Message("SendLegacyData", OneWay, 0).Field(11, 1).Str(std::string(Length, 'x')).Stop().Data();
        std::string Traffic;
        for (int I = 0; I < 40; ++I)
        {
            Traffic += Command;
        }
        ASSERT_TRUE(Client.Send(Traffic));
        // The ping's sequence id is the round's string length, so the reply of one round cannot be
        // mistaken for another's.
        EXPECT_TRUE(Pings(Client, static_cast<int32_t>(Length)));
    }
}

TEST_F(PipeServer, LibraryFaultAStopBeforeListeningIsLost)
{
    server::TSimpleServer Plain(std::make_shared<quorvel::thrift::Service_SDKProcessor>(Handler),
                                std::make_shared<transport::TPipeServer>("\\\\.\\pipe\\PLAIN"),
                                std::make_shared<transport::TBufferedTransportFactory>(),
                                std::make_shared<protocol::TBinaryProtocolFactory>());
    // stop() is called before serve() starts; the connection below still succeeds and serve() does
    // not return, so the stop had no effect.
    Plain.stop();
    std::atomic<bool> bReturned{false};
    std::thread Serving([&] {
        Plain.serve();
        bReturned = true;
    });
    EXPECT_TRUE(FRawClient("PLAIN").IsConnected()) << "serving although stopped";
    EXPECT_FALSE(bReturned);
    // Only a stop issued while serving makes serve() return, letting the thread join.
    Plain.stop();
    Serving.join();
    // The plugin's server waits until it listens before it stops: see StopsPromptlyBeforeAnyConnection.
}

TEST_F(PipeServer, LibraryFaultAStaleSocketFileBlocksListening)
{
    const std::string Path = PipeSocketFile("SERVICE_SDK");
    {
        // What a crashed game leaves behind: a bound socket file nobody listens on.
        const int Fd = socket(AF_UNIX, SOCK_STREAM, 0);
        // Binding and then closing the socket leaves the socket file on disk with nothing
        // listening on it.
        sockaddr_un Address{};
        Address.sun_family = AF_UNIX;
        std::strncpy(Address.sun_path, Path.c_str(), sizeof(Address.sun_path) - 1);
        ASSERT_EQ(bind(Fd, reinterpret_cast<sockaddr*>(&Address), sizeof Address), 0);
        ::close(Fd);
    }
    transport::TServerSocket Plain(Path);
    // The plain TServerSocket cannot bind a path where such a file already exists, so listen
    // throws.
    EXPECT_THROW(Plain.listen(), transport::TTransportException);

    // The plugin's server listens on the same path despite the leftover file, and its socket file
    // ends up with mode 0600, open to the owner only.
    FServer Server("SERVICE_SDK", Handler);
    EXPECT_TRUE(NewConnectionPings());
    struct stat St{};
    ASSERT_EQ(stat(Path.c_str(), &St), 0);
    EXPECT_EQ(St.st_mode & 0777, 0600u);
}

// ---- Clients ----

TEST_F(PipeServer, AClientWithoutItsServiceFailsEachCallWithNotOpen)
{
    FLogCapture Log;
    quorvel::thrift::ThriftUtil::SetUpLogCallback();
    // No SDK_SERVICE server runs in this runtime directory, so every open attempt fails.
    TThriftClient<quorvel::thrift::SDK_ServiceClient> Client("SDK_SERVICE");
    // Two attempts show that each retry fails the same way, with NOT_OPEN and the same text.
    for (int Attempt = 0; Attempt < 2; ++Attempt)
    {
        try
        {
            Client.EnsureTransportIsOpen();
            ADD_FAILURE() << "opened without a service";
        }
        catch (const transport::TTransportException& Error)
        {
            EXPECT_EQ(Error.getType(), transport::TTransportException::NOT_OPEN);
            EXPECT_STREQ(Error.what(), "Unable to open pipe");
        }
    }
    int ThriftLines = 0;
    for (const std::string& Line : Log.Texts(TEXT("LogQuorvelSDK")))
    {
        // Counts the lines that start with the '[Thrift] ' prefix, which the library's own
        // messages carry after SetUpLogCallback.
        ThriftLines += Line.rfind("[Thrift] ", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(ThriftLines, 2) << "one library line for each attempt";
}

TEST_F(PipeServer, ClientsWriteTheExactBytesOfAOneWayCall)
{
    FRawServer Service("SDK_SERVICE");
    // The client runs on its own thread because AcceptAndReadAll blocks on the raw server side
    // until the bytes arrive.
    std::thread Caller([] {
        TThriftClient<quorvel::thrift::SDK_ServiceClient> Client("SDK_SERVICE");
        Client.EnsureTransportIsOpen();
        Client.Client->NotifySdkStopped();
    });
    const std::string Received = Service.AcceptAndReadAll(2.0);
    Caller.join();
    // The versioned one-way header word, the name length 16 and the name, sequence id 0, and the
    // stop byte of the empty arguments: 4 + 4 + 16 + 4 + 1 = 29 bytes.
    const std::string Expected =
        FBytes().U32(0x80010004).U32(16).Raw("NotifySdkStopped").U32(0).U8(0).Data();
    EXPECT_EQ(Expected.size(), 29u);
    EXPECT_EQ(Hex(Received), Hex(Expected));
}

