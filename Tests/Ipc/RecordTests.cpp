/*
 * Checks how the generated Thrift records read and write the binary protocol. Byte strings built
 * with FBytes are decoded into records through Decode, records are written back with Encode, and
 * TopLevelFields walks an encoding's top level to check field ids and wire types. ProtocolErrorOf
 * turns a thrown TProtocolException into its type code, so a failed read can be compared as a
 * plain number.
 */
#include "Service/ThriftIncludes.h"
#include "WireSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

using namespace QuorvelTest;
using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::protocol::TProtocolException;
using apache::thrift::transport::TMemoryBuffer;

namespace
{
// Thrift's binary type codes, so that byte builders and expected wire types read as names. Each
// value must match the protocol's TType number.
enum EWire : uint8_t
{
    Stop = 0,
    Bool = 2,
    Double = 4,
    I32 = 8,
    I64 = 10,
    String = 11,
    Struct = 12,
    List = 15,
};

template <typename TRecord>
void Decode(const std::string& Bytes, TRecord& Record)
{
    // The buffer reads straight from Bytes, so Bytes must outlive the read. The const_cast is
    // there only because the constructor takes a non-const pointer.
    auto Buffer = std::make_shared<TMemoryBuffer>(reinterpret_cast<uint8_t*>(const_cast<char*>(Bytes.data())),
                                                  static_cast<uint32_t>(Bytes.size()));
    TBinaryProtocol Protocol(Buffer);
    Record.read(&Protocol);
}

template <typename TRecord>
std::string Encode(const TRecord& Record)
{
    auto Buffer = std::make_shared<TMemoryBuffer>();
    TBinaryProtocol Protocol(Buffer);
    Record.write(&Protocol);
    return Buffer->getBufferAsString();
}

// The (id, wire type) pairs of the top level of an encoded record.
std::vector<std::pair<int, int>> TopLevelFields(const std::string& Bytes)
{
    auto Buffer = std::make_shared<TMemoryBuffer>(reinterpret_cast<uint8_t*>(const_cast<char*>(Bytes.data())),
                                                  static_cast<uint32_t>(Bytes.size()));
    TBinaryProtocol Protocol(Buffer);
    std::vector<std::pair<int, int>> Fields;
    std::string Name;
    Protocol.readStructBegin(Name);
    // Collects each field header until the stop byte and skips the field's value by its wire type,
    // nested structs and lists included, so only top-level pairs are kept.
    for (;;)
    {
        apache::thrift::protocol::TType Type;
        int16_t Id;
        Protocol.readFieldBegin(Name, Type, Id);
        if (Type == apache::thrift::protocol::T_STOP)
        {
            break;
        }
        Fields.emplace_back(Id, Type);
        Protocol.skip(Type);
        Protocol.readFieldEnd();
    }
    return Fields;
}

int ProtocolErrorOf(const std::function<void()>& Read)
{
    try
    {
        Read();
    }
    catch (const TProtocolException& Error)
    {
        // Gives the exception's type code, such as INVALID_DATA or DEPTH_LIMIT. -1 means Read
        // finished without a protocol error, and exceptions of other types propagate.
        return Error.getType();
    }
    return -1;
}
} // namespace

TEST(Records, ACameraWithOnlyItsIdentifierHasOnlyThatFlagSet)
{
    quorvel::data::VirtualCamera Camera;
    // Only field 1 is on the wire, so only its isset flag may be set and every other member keeps
    // its default.
    Decode(FBytes().Field(String, 1).Str("cam_1").Stop().Data(), Camera);
    EXPECT_EQ(Camera.identifier, "cam_1");
    EXPECT_TRUE(Camera.__isset.identifier);
    EXPECT_FALSE(Camera.__isset.fieldOfView || Camera.__isset.currentPosition || Camera.__isset.videoInputIds ||
                 Camera.__isset.renderFramerate || Camera.__isset.isBackgroundTranslucent);
    EXPECT_EQ(Camera.fieldOfView, 0.0);
    EXPECT_EQ(Camera.currentRotation.w, 0.0);
    EXPECT_TRUE(Camera.videoInputIds.empty());
}

TEST(Records, MissingRequiredFieldsFailWithInvalidData)
{
    const auto Xy = FBytes().Field(Double, 1).Double(1).Field(Double, 2).Double(2);
    struct FCase
    {
        const char* Name;
        std::function<void()> Read;
    } Cases[] = {
        {"TrackedObject without identifier",
         [] { quorvel::data::TrackedObject R; Decode(FBytes().Field(String, 2).Str("name").Stop().Data(), R); }},
        {"Viewfinder without identifier", [] { quorvel::data::Viewfinder R; Decode(FBytes().Stop().Data(), R); }},
        {"Vector3 without z", [&] { quorvel::thrift::Vector3 R; Decode(FBytes(Xy).Stop().Data(), R); }},
        {"Quaternion without z", [&] { quorvel::thrift::Quaternion R; Decode(FBytes(Xy).Field(Double, 3).Double(3).Stop().Data(), R); }},
        {"Pose without rotation",
         [&] { quorvel::thrift::Pose R; Decode(FBytes().Field(Struct, 1).Raw(FBytes(Xy).Field(Double, 3).Double(3).Stop().Data()).Stop().Data(), R); }},
        {"SharedTex without format",
         [] { quorvel::thrift::SharedTex R; Decode(FBytes().Field(I64, 1).I64(5).Field(I32, 2).I32(1).Field(I32, 3).I32(1).Stop().Data(), R); }},
        {"SharedTexPacket without info", [] { quorvel::thrift::SharedTexPacket R; Decode(FBytes().Field(String, 1).Str("t").Stop().Data(), R); }},
    };
    // A required field still absent at the stop byte must end the read with INVALID_DATA. A result
    // of -1 here would mean a record was accepted without that field.
    for (const FCase& Case : Cases)
    {
        EXPECT_EQ(ProtocolErrorOf(Case.Read), TProtocolException::INVALID_DATA) << Case.Name;
    }
}

TEST(Records, ADefaultCameraPutsAllNineteenFieldsOnTheWireInIdOrder)
{
    const std::string Bytes = Encode(quorvel::data::VirtualCamera());
    const auto Fields = TopLevelFields(Bytes);
    // Even a default record writes all 19 fields. The identifier's header takes 3 bytes (type byte
    // and 16-bit id) and its empty string takes 4 (a 32-bit length of 0), so its encoding fills
    // the first 7 bytes.
    ASSERT_EQ(Fields.size(), 19u);
    for (int Id = 1; Id <= 19; ++Id)
    {
        EXPECT_EQ(Fields[Id - 1].first, Id);
    }
    EXPECT_EQ(Fields[0].second, String);
    EXPECT_EQ(Fields[4].second, List);
    // identifier: an empty string right after its field header
    EXPECT_EQ(Bytes.substr(0, 7), FBytes().Field(String, 1).Str("").Data());
}

TEST(Records, FieldsWithAnUnexpectedWireTypeAreSkippedLikeUnknownOnes)
{
    quorvel::data::VirtualCamera Camera;
    // Field 2 arrives as an I32 where the camera expects a double, so it is skipped like unknown
    // field 99, and reading goes on to field 6.
    Decode(FBytes()
               .Field(I32, 2).I32(90) // fieldOfView is a double
               .Field(String, 99).Str("future field")
               .Field(I32, 6).I32(1920)
               .Stop()
               .Data(),
           Camera);
    EXPECT_FALSE(Camera.__isset.fieldOfView);
    EXPECT_EQ(Camera.fieldOfView, 0.0);
    EXPECT_TRUE(Camera.__isset.renderResolutionWidth);
    EXPECT_EQ(Camera.renderResolutionWidth, 1920);
}

TEST(Records, EnumsKeepValuesOutsideTheirTableAndPrintThemAsNumbers)
{
    quorvel::data::TrackedObject Object;
    // Field 4 carries 9, which the enum does not name, and field 5 carries 2. The 9 is stored
    // unchanged and printed as a number, while 2 prints by its name.
    Decode(FBytes().Field(String, 1).Str("hmd").Field(I32, 4).I32(9).Field(I32, 5).I32(2).Stop().Data(), Object);
    EXPECT_EQ(static_cast<int>(Object.objectType), 9);
    std::ostringstream Stream;
    Stream << Object;
    const std::string Text = Stream.str();
    EXPECT_NE(Text.find("objectType=9"), std::string::npos) << Text;
    EXPECT_NE(Text.find("assignedRole=LEFT_HAND"), std::string::npos) << Text;
}

TEST(Records, AFreshQuaternionIsAllZero)
{
    const quorvel::thrift::Quaternion Q;
    EXPECT_EQ(Q.w, 0.0);
    EXPECT_EQ(Q.x, 0.0);
    EXPECT_EQ(Q.y, 0.0);
    EXPECT_EQ(Q.z, 0.0);
}

TEST(Records, NestingDeeperThanSixtyFourFailsWithDepthLimit)
{
    // An unknown field holding 70 nested records inside a camera.
    std::string Nested = FBytes().Stop().Data();
    // Each pass wraps the previous bytes as field 1 of a new record, so 70 passes give 71 levels
    // inside the camera's unknown field 99, and the limit is hit while that field is skipped.
    for (int Depth = 0; Depth < 70; ++Depth)
    {
        Nested = FBytes().Field(Struct, 1).Raw(Nested).Stop().Data();
    }
    const std::string Bytes = FBytes().Field(Struct, 99).Raw(Nested).Stop().Data();
    EXPECT_EQ(ProtocolErrorOf([&] { quorvel::data::VirtualCamera R; Decode(Bytes, R); }), TProtocolException::DEPTH_LIMIT);
}
