// Every field of every record, in tables: its id, wire type and requiredness as the generated code
// writes and reads them, its setter's isset flag, and what a merge keeps or replaces.
#include "Data/SdkData.h"
#include "Service/ServiceSDKHandler.h"
#include "Service/ThriftIncludes.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <type_traits>
#include <vector>

using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::protocol::TProtocolException;
using apache::thrift::protocol::TType;
using apache::thrift::transport::TMemoryBuffer;
using namespace quorvel::data;
using namespace quorvel::thrift;

namespace
{
// The const_cast only satisfies the constructor's non-const pointer; the buffer here is only read
// from.
std::shared_ptr<TMemoryBuffer> Reader(const std::string& Bytes)
{
    return std::make_shared<TMemoryBuffer>(reinterpret_cast<uint8_t*>(const_cast<char*>(Bytes.data())),
                                           static_cast<uint32_t>(Bytes.size()));
}

// Serializes a record with the binary protocol and returns the raw bytes, so tests can inspect or
// splice the wire form.
template <typename TRecord>
std::string Encode(const TRecord& Record)
{
    auto Buffer = std::make_shared<TMemoryBuffer>();
    TBinaryProtocol Protocol(Buffer);
    Record.write(&Protocol);
    return Buffer->getBufferAsString();
}

// Reads the bytes as TRecord: -1 when that works, else the protocol error's type.
template <typename TRecord>
int DecodeError(const std::string& Bytes)
{
    // Any exception other than TProtocolException propagates, so a transport error fails the test
    // rather than passing as a decode result.
    try
    {
        TRecord Record;
        TBinaryProtocol Protocol(Reader(Bytes));
        Record.read(&Protocol);
        return -1;
    }
    catch (const TProtocolException& Error)
    {
        // The layout test expects INVALID_DATA here when a required field is missing.
        return Error.getType();
    }
}

// One field as it lies in the encoded bytes, found by WireFields.
struct FWireField
{
    int16_t Id;
    TType Type;
    size_t Begin; // byte offset of the field header
    size_t End;   // one past the field's value
};

// The top-level fields of an encoded record with where each lies in the bytes.
std::vector<FWireField> WireFields(const std::string& Bytes)
{
    // Walks only the top level: nested structs and lists are skipped as single values, so their
    // inner fields never appear in the result.
    auto Buffer = Reader(Bytes);
    TBinaryProtocol Protocol(Buffer);
    std::vector<FWireField> Fields;
    std::string Name;
    Protocol.readStructBegin(Name);
    for (;;)
    {
        // The offset before the field header equals total size minus the bytes still unread.
        const size_t Begin = Bytes.size() - Buffer->available_read();
        TType Type;
        int16_t Id;
        Protocol.readFieldBegin(Name, Type, Id);
        // The stop marker ends the struct and is not recorded, so the stop byte stays outside
        // every field's range.
        if (Type == apache::thrift::protocol::T_STOP)
        {
            break;
        }
        // Skipping by type moves past the value of any kind. In the binary protocol a double field
        // takes a 3-byte header plus 8 value bytes, so End is Begin plus 11.
        Protocol.skip(Type);
        Protocol.readFieldEnd();
        Fields.push_back({Id, Type, Begin, Bytes.size() - Buffer->available_read()});
    }
    return Fields;
}

// One expected field of a record: name, wire id, wire type, and whether decoding must fail without
// it.
struct FFieldRow
{
    const char* Name;
    int16_t Id;
    TType Type;
    bool bRequired;
    // For fields with a flag: whether the generated setter sets it.
    std::function<bool()> SetterSetsFlag;
};

// One record kind: its name, an encoder of a default-constructed instance, a decoder that reports
// protocol errors, and its expected fields.
struct FRecordRow
{
    const char* Name;
    std::function<std::string()> EncodeFresh;
    std::function<int(const std::string&)> DecodeError;
    std::vector<FFieldRow> Fields;
};

using apache::thrift::protocol::T_BOOL;
using apache::thrift::protocol::T_DOUBLE;
using apache::thrift::protocol::T_I32;
using apache::thrift::protocol::T_I64;
using apache::thrift::protocol::T_LIST;
using apache::thrift::protocol::T_STRING;
using apache::thrift::protocol::T_STRUCT;

// Expands to the first three initializers of an FFieldRow record row: the type's name, its fresh
// encoder and its decoder.
#define RECORD(T) #T, [] { return Encode(T()); }, [](const std::string& Bytes) { return DecodeError<T>(Bytes); }
// A required field has no isset flag, so its row carries no setter check.
#define REQUIRED(Field, Id, Type) {#Field, Id, Type, true, nullptr}
// The setter gets a value-initialized value, so the check concerns only whether the flag is set,
// not the value stored.
#define FIELD(T, Field, Id, Type)                                                                              \
    {                                                                                                         \
        #Field, Id, Type, false, [] {                                                                         \
            T Record;                                                                                         \
            Record.__set_##Field(decltype(Record.Field){});                                                   \
            return static_cast<bool>(Record.__isset.Field);                                                   \
        }                                                                                                     \
    }

const std::vector<FRecordRow>& Records()
{
    // The table holds each field's id, wire type and whether it is required; fields need not be
    // listed in id order.
    static const std::vector<FRecordRow> Rows = {
        {RECORD(Vector3), {REQUIRED(x, 1, T_DOUBLE), REQUIRED(y, 2, T_DOUBLE), REQUIRED(z, 3, T_DOUBLE)}},
        {RECORD(Quaternion), {REQUIRED(w, 1, T_DOUBLE), REQUIRED(x, 2, T_DOUBLE), REQUIRED(y, 3, T_DOUBLE), REQUIRED(z, 4, T_DOUBLE)}},
        {RECORD(Pose), {REQUIRED(position, 1, T_STRUCT), REQUIRED(rotation, 2, T_STRUCT)}},
        {RECORD(SharedTex), {REQUIRED(handle, 1, T_I64), REQUIRED(width, 2, T_I32), REQUIRED(height, 3, T_I32), REQUIRED(format, 4, T_I32)}},
        {RECORD(SharedTexPacket), {REQUIRED(id, 1, T_STRING), REQUIRED(info, 2, T_STRUCT)}},
        {RECORD(VirtualCamera),
         {FIELD(VirtualCamera, identifier, 1, T_STRING), FIELD(VirtualCamera, fieldOfView, 2, T_DOUBLE),
          FIELD(VirtualCamera, currentPosition, 3, T_STRUCT), FIELD(VirtualCamera, currentRotation, 4, T_STRUCT),
          FIELD(VirtualCamera, videoInputIds, 5, T_LIST), FIELD(VirtualCamera, renderResolutionWidth, 6, T_I32),
          FIELD(VirtualCamera, renderResolutionHeight, 7, T_I32), FIELD(VirtualCamera, renderFramerate, 8, T_I32),
          FIELD(VirtualCamera, externalComposite, 9, T_BOOL), FIELD(VirtualCamera, frameBufferDelay, 10, T_DOUBLE),
          FIELD(VirtualCamera, outputPtr, 11, T_I64), FIELD(VirtualCamera, autoSnapshotEnabled, 12, T_BOOL),
          FIELD(VirtualCamera, videoRecordingEnabled, 13, T_BOOL), FIELD(VirtualCamera, videoRecordingOutputPath, 14, T_STRING),
          FIELD(VirtualCamera, videoStreamingEnabled, 15, T_BOOL), FIELD(VirtualCamera, usesForeground, 16, T_BOOL),
          FIELD(VirtualCamera, isFirstPerson, 17, T_BOOL), FIELD(VirtualCamera, usesFullRender, 18, T_BOOL),
          FIELD(VirtualCamera, isBackgroundTranslucent, 19, T_BOOL)}},
        {RECORD(ExperienceMetadata),
         {FIELD(ExperienceMetadata, experienceExePath, 1, T_STRING), FIELD(ExperienceMetadata, experienceTitle, 2, T_STRING),
          FIELD(ExperienceMetadata, organizationName, 3, T_STRING), FIELD(ExperienceMetadata, quorvelVersion, 4, T_STRING),
          FIELD(ExperienceMetadata, engineVersion, 5, T_STRING), FIELD(ExperienceMetadata, projectId, 6, T_STRING),
          FIELD(ExperienceMetadata, alphaIsPremultiplied, 7, T_BOOL), FIELD(ExperienceMetadata, colorSpaceIsLinear, 8, T_BOOL),
          FIELD(ExperienceMetadata, mainWindowHandle, 9, T_I64), FIELD(ExperienceMetadata, mainProcessId, 10, T_I64),
          FIELD(ExperienceMetadata, canRenderOpaqueBg, 11, T_BOOL), FIELD(ExperienceMetadata, canRenderTransparentBg, 12, T_BOOL)}},
        {RECORD(TrackedObject),
         {REQUIRED(identifier, 1, T_STRING), FIELD(TrackedObject, name, 2, T_STRING), FIELD(TrackedObject, source, 3, T_I32),
          FIELD(TrackedObject, objectType, 4, T_I32), FIELD(TrackedObject, assignedRole, 5, T_I32),
          FIELD(TrackedObject, hideFromUser, 6, T_BOOL), FIELD(TrackedObject, connected, 7, T_BOOL),
          FIELD(TrackedObject, position, 8, T_STRUCT), FIELD(TrackedObject, rotation, 9, T_STRUCT)}},
        {RECORD(VideoInput),
         {FIELD(VideoInput, identifier, 1, T_STRING), FIELD(VideoInput, fieldOfView, 2, T_DOUBLE),
          FIELD(VideoInput, currentPosition, 3, T_STRUCT), FIELD(VideoInput, currentRotation, 4, T_STRUCT),
          FIELD(VideoInput, projectToUser, 5, T_BOOL), FIELD(VideoInput, projectToCameras, 6, T_LIST)}},
        {RECORD(Desktop),
         {FIELD(Desktop, hideQuorvelOutput, 1, T_BOOL), FIELD(Desktop, maxDisplayingCameras, 2, T_I32),
          FIELD(Desktop, displayingCameraIds, 3, T_LIST), FIELD(Desktop, hideQuorvelUI, 4, T_BOOL),
          FIELD(Desktop, uiZoomFactor, 5, T_DOUBLE)}},
        {RECORD(Viewfinder),
         {REQUIRED(identifier, 1, T_STRING), FIELD(Viewfinder, currentPosition, 2, T_STRUCT),
          FIELD(Viewfinder, currentRotation, 3, T_STRUCT), FIELD(Viewfinder, currentScale, 4, T_STRUCT)}},
    };
    // Built once on first use and reused by every test in this file.
    return Rows;
}
} // namespace

TEST(RecordLayout, EveryFieldIsWrittenInIdOrderWithItsWireType)
{
    for (const FRecordRow& Record : Records())
    {
        // Even a default-constructed record must write every field, set or not, so the count
        // equals the table's.
        const std::vector<FWireField> Written = WireFields(Record.EncodeFresh());
        ASSERT_EQ(Written.size(), Record.Fields.size()) << Record.Name << ": every field is always written";
        std::vector<FFieldRow> ById = Record.Fields;
        // Sorting by id makes the comparison independent of the table's order and checks that
        // fields appear on the wire in rising id order.
        std::sort(ById.begin(), ById.end(), [](const FFieldRow& A, const FFieldRow& B) { return A.Id < B.Id; });
        for (size_t I = 0; I < ById.size(); ++I)
        {
            EXPECT_EQ(Written[I].Id, ById[I].Id) << Record.Name << "." << ById[I].Name;
            EXPECT_EQ(Written[I].Type, ById[I].Type) << Record.Name << "." << ById[I].Name;
        }
    }
}

TEST(RecordLayout, OnlyRequiredFieldsMayNotBeLeftOut)
{
    for (const FRecordRow& Record : Records())
    {
        const std::string Bytes = Record.EncodeFresh();
        const std::vector<FWireField> Written = WireFields(Bytes);
        for (const FFieldRow& Field : Record.Fields)
        {
            const auto At = std::find_if(Written.begin(), Written.end(), [&](const FWireField& W) { return W.Id == Field.Id; });
            ASSERT_NE(At, Written.end()) << Record.Name << "." << Field.Name;
            // Cuts the field's bytes out of the encoding. For Vector3's x the cut spans offsets 0
            // to 11, leaving y, z and the stop byte.
            const std::string Without = Bytes.substr(0, At->Begin) + Bytes.substr(At->End);
            // Decoding must fail with INVALID_DATA exactly for required fields and succeed when
            // any other field is absent.
            EXPECT_EQ(Record.DecodeError(Without), Field.bRequired ? TProtocolException::INVALID_DATA : -1)
                << Record.Name << " without " << Field.Name;
        }
    }
}

TEST(RecordLayout, EverySetterSetsItsFieldsFlag)
{
    for (const FRecordRow& Record : Records())
    {
        for (const FFieldRow& Field : Record.Fields)
        {
            // Required rows carry no setter check and are skipped.
            if (Field.SetterSetsFlag)
            {
                EXPECT_TRUE(Field.SetterSetsFlag()) << Record.Name << "::__set_" << Field.Name;
            }
        }
    }
}

namespace
{
// Two distinct values of each field type: what a stored record holds, and what a partial one brings.
template <typename T>
T Sample(int Which)
{
    // bool is tested first because it also satisfies is_arithmetic_v, where 11 and 22 would both
    // convert to true.
    if constexpr (std::is_same_v<T, bool>)
    {
        return Which == 0;
    }
    else if constexpr (std::is_enum_v<T>)
    {
        // Enums fail is_arithmetic_v, so they need a branch of their own to be built from an
        // integer.
        return static_cast<T>(Which == 0 ? 2 : 3);
    }
    else if constexpr (std::is_arithmetic_v<T>)
    {
        return static_cast<T>(Which == 0 ? 11 : 22);
    }
    else if constexpr (std::is_same_v<T, std::string>)
    {
        return Which == 0 ? "old" : "new";
    }
    else if constexpr (std::is_same_v<T, std::vector<std::string>>)
    {
        return {Which == 0 ? "old" : "new"};
    }
    else if constexpr (std::is_same_v<T, Vector3>)
    {
        Vector3 V;
        // Offsets by Which, so the two samples differ in every component: (1,2,3) against (2,3,4).
        V.x = Which + 1;
        V.y = Which + 2;
        V.z = Which + 3;
        return V;
    }
    else
    {
        // Any other field type stops compilation here, so a record gaining a new type forces this
        // table to be extended.
        static_assert(std::is_same_v<T, Quaternion>);
        Quaternion Q;
        Q.w = Which + 1;
        Q.x = Which + 2;
        Q.y = Which + 3;
        Q.z = Which + 4;
        return Q;
    }
}

// One field of a merged kind: sets it in a record (value 0 or 1, flag set), and tells which of
// the two values a record holds (0, 1, or -1 for neither), with its flag.
template <typename TRecord>
struct TMergeField
{
    const char* Name;
    // Whether the merge fills this field from the stored partner when the incoming record omits
    // it.
    bool bTransferred;
    std::function<void(TRecord&, int)> Set;
    std::function<int(const TRecord&)> Holds;
    std::function<bool(const TRecord&)> Flag;
};

// Holds compares against both samples, so a default value reads as -1 unless it happens to equal
// one of them.
#define MERGE_FIELD(T, Field, bTransferred)                                                                    \
    TMergeField<T>                                                                                            \
    {                                                                                                         \
        #Field, bTransferred,                                                                                 \
            [](T& Record, int Which) { Record.__set_##Field(Sample<decltype(Record.Field)>(Which)); },       \
            [](const T& Record) {                                                                             \
                return Record.Field == Sample<decltype(Record.Field)>(0)   ? 0                                \
                       : Record.Field == Sample<decltype(Record.Field)>(1) ? 1                                \
                                                                           : -1;                              \
            },                                                                                                \
            [](const T& Record) { return static_cast<bool>(Record.__isset.Field); }                           \
    }

// For each field: a stored record holding every field (value 0), then a partial record with the
// same identifier and only that field (value 1). The merged record must hold value 1 there, and
// elsewhere value 0 where the field is transferred or nothing where it is not.
template <typename TRecord>
void CheckFieldByFieldMerge(const char* Kind, const std::vector<TMergeField<TRecord>>& Fields,
                            const std::function<void(TRecord&)>& Identify, const std::function<void(const std::vector<TRecord>&)>& Merge,
                            std::vector<TRecord>& Stored)
{
    // One round per field: that field alone is sent while every other field is checked.
    for (const TMergeField<TRecord>& Sent : Fields)
    {
        TRecord Full;
        // Both records get the same identifier so the merge pairs them by identifier, not by
        // position.
        Identify(Full);
        for (const TMergeField<TRecord>& Field : Fields)
        {
            Field.Set(Full, 0);
        }
        // Stored refers to the SdkData list that Merge writes, so this seeds the store the merge
        // reads.
        Stored = {Full};
        TRecord Partial;
        Identify(Partial);
        Sent.Set(Partial, 1);
        Merge({Partial});
        ASSERT_EQ(Stored.size(), 1u) << Kind;
        for (const TMergeField<TRecord>& Field : Fields)
        {
            const char* Case = Sent.Name;
            if (&Field == &Sent)
            {
                // The sent field must hold the incoming value, with its flag set.
                EXPECT_EQ(Field.Holds(Stored[0]), 1) << Kind << "." << Field.Name << " sent: replaced";
                EXPECT_TRUE(Field.Flag(Stored[0])) << Kind << "." << Field.Name;
            }
            else if (Field.bTransferred)
            {
                EXPECT_EQ(Field.Holds(Stored[0]), 0) << Kind << "." << Field.Name << " kept when " << Case << " is sent";
                EXPECT_TRUE(Field.Flag(Stored[0])) << Kind << "." << Field.Name << " when " << Case << " is sent";
            }
            else
            {
                // Checked with "not 0" rather than "-1" because a default may equal sample 1; a
                // bool defaults to false, which is sample 1, since sample 0 is true.
                EXPECT_NE(Field.Holds(Stored[0]), 0) << Kind << "." << Field.Name << " is never transferred";
                EXPECT_FALSE(Field.Flag(Stored[0])) << Kind << "." << Field.Name << " when " << Case << " is sent";
            }
        }
    }
    // Leaves the shared list empty for later kinds and tests.
    Stored.clear();
}
} // namespace

TEST(RecordMerge, EveryFieldIsKeptOrReplacedAsItsKindSays)
{
    // The five untransferred camera fields match those the camera table expects back at their
    // defaults; identifier is set by the Identify callback rather than listed.
    CheckFieldByFieldMerge<VirtualCamera>(
        "VirtualCamera",
        {MERGE_FIELD(VirtualCamera, fieldOfView, true), MERGE_FIELD(VirtualCamera, currentPosition, true),
         MERGE_FIELD(VirtualCamera, currentRotation, true), MERGE_FIELD(VirtualCamera, renderResolutionWidth, true),
         MERGE_FIELD(VirtualCamera, renderResolutionHeight, true), MERGE_FIELD(VirtualCamera, renderFramerate, true),
         MERGE_FIELD(VirtualCamera, usesForeground, true), MERGE_FIELD(VirtualCamera, usesFullRender, true),
         MERGE_FIELD(VirtualCamera, isFirstPerson, true), MERGE_FIELD(VirtualCamera, isBackgroundTranslucent, true),
         MERGE_FIELD(VirtualCamera, autoSnapshotEnabled, true), MERGE_FIELD(VirtualCamera, videoRecordingEnabled, true),
         MERGE_FIELD(VirtualCamera, videoStreamingEnabled, true), MERGE_FIELD(VirtualCamera, videoInputIds, false),
         MERGE_FIELD(VirtualCamera, externalComposite, false), MERGE_FIELD(VirtualCamera, frameBufferDelay, false),
         MERGE_FIELD(VirtualCamera, outputPtr, false), MERGE_FIELD(VirtualCamera, videoRecordingOutputPath, false)},
        [](VirtualCamera& R) { R.__set_identifier("id"); }, &FServiceSDKHandler::MergeCameras, SdkData::VirtualCameras);
    CheckFieldByFieldMerge<VideoInput>(
        "VideoInput",
        {MERGE_FIELD(VideoInput, fieldOfView, true), MERGE_FIELD(VideoInput, currentPosition, true),
         MERGE_FIELD(VideoInput, currentRotation, true), MERGE_FIELD(VideoInput, projectToUser, true),
         MERGE_FIELD(VideoInput, projectToCameras, true)},
        [](VideoInput& R) { R.__set_identifier("id"); }, &FServiceSDKHandler::MergeVideoInputs, SdkData::VideoInputs);
    CheckFieldByFieldMerge<Viewfinder>(
        "Viewfinder",
        {MERGE_FIELD(Viewfinder, currentPosition, true), MERGE_FIELD(Viewfinder, currentRotation, true),
         MERGE_FIELD(Viewfinder, currentScale, true)},
        [](Viewfinder& R) { R.__set_identifier("id"); }, &FServiceSDKHandler::MergeViewfinders, SdkData::Viewfinders);
    CheckFieldByFieldMerge<TrackedObject>(
        "TrackedObject",
        {MERGE_FIELD(TrackedObject, name, true), MERGE_FIELD(TrackedObject, source, true), MERGE_FIELD(TrackedObject, objectType, true),
         MERGE_FIELD(TrackedObject, assignedRole, true), MERGE_FIELD(TrackedObject, hideFromUser, true),
         MERGE_FIELD(TrackedObject, connected, true), MERGE_FIELD(TrackedObject, position, true),
         MERGE_FIELD(TrackedObject, rotation, true)},
        [](TrackedObject& R) { R.__set_identifier("id"); }, &FServiceSDKHandler::MergeTrackedObjects, SdkData::TrackedObjects);
}

TEST(RecordMerge, APartnerIsTheFirstStoredRecordOfItsIdentifierInShortAndLongLists)
{
    // 3: a short stored list, searched directly; 12: 24 stored records, looked up by index (the
    // incoming 13 stay within the camera limit).
    for (const size_t Count : {3u, 12u})
    {
        // Stored: ids 0..Count-1, then the same ids again with another field of view.
        SdkData::VirtualCameras.clear();
        for (size_t Round = 0; Round < 2; ++Round)
        {
            for (size_t I = 0; I < Count; ++I)
            {
                VirtualCamera Camera;
                Camera.__set_identifier("c" + std::to_string(I));
                Camera.__set_fieldOfView(static_cast<double>(Round * 1000 + I));
                SdkData::VirtualCameras.push_back(Camera);
            }
        }
        // Incoming, in reverse order, identifiers only; one more that matches nothing.
        std::vector<VirtualCamera> Incoming;
        // Counts down from Count - 1 to 0; the post-decrement test stops after 0 without wrapping
        // the unsigned index.
        for (size_t I = Count; I-- > 0;)
        {
            VirtualCamera Camera;
            Camera.__set_identifier("c" + std::to_string(I));
            Incoming.push_back(Camera);
        }
        VirtualCamera Stranger;
        Stranger.__set_identifier("stranger");
        Incoming.push_back(Stranger);
        // Count + 1 incoming records: 4 or 13, under the camera limit.
        FServiceSDKHandler::MergeCameras(Incoming);
        ASSERT_EQ(SdkData::VirtualCameras.size(), Count + 1);
        for (size_t I = 0; I < Count; ++I)
        {
            EXPECT_EQ(SdkData::VirtualCameras[Count - 1 - I].fieldOfView, static_cast<double>(I)) << Count << " c" << I;
        }
        // "stranger" sits at index Count, which in the store holds round 1's "c0" with 1000.
        EXPECT_EQ(SdkData::VirtualCameras[Count].fieldOfView, 1000.0)
            << "no identifier matched: the stored record at the same position";
    }
    // Leaves the shared camera list empty for later tests.
    SdkData::VirtualCameras.clear();
}
