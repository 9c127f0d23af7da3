// Writes the seed corpora: for the processor, a valid message of every call the service makes and
// the hand-written malformed messages of the pipe tests; for the records, each record written
// whole after the byte that selects it. Usage: MakeFuzzSeeds CORPUS_DIR
#include "Service/ThriftIncludes.h"
#include "WireSupport.h"

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>

using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::transport::TMemoryBuffer;
using QuorvelTest::FBytes;

namespace
{
// The corpus root from the command line; every Save writes beneath it.
std::string Dir;

// The subfolder is made on each call and the mkdir result is ignored, so an existing folder is
// fine; the file's whole content becomes Bytes.
void Save(const std::string& Sub, const std::string& Name, const std::string& Bytes)
{
    mkdir((Dir + "/" + Sub).c_str(), 0755);
    std::ofstream((Dir + "/" + Sub + "/" + Name), std::ios::binary) << Bytes;
}

// One message as the service's generated client writes it.
std::string Call(const std::function<void(quorvel::thrift::Service_SDKClient&)>& Send)
{
    // The client writes into this memory buffer instead of a pipe, and every send made inside Send
    // accumulates there in order, so one seed can hold several messages.
    auto Buffer = std::make_shared<TMemoryBuffer>();
    quorvel::thrift::Service_SDKClient Client(std::make_shared<TBinaryProtocol>(Buffer));
    Send(Client);
    return Buffer->getBufferAsString();
}

// Prefixes the record's binary encoding with one selector byte; RecordFuzzer takes that byte
// modulo its reader count, so each selector here must match the record's place in that table (0
// camera, 2 tracked object, 8 pose, 10 texture packet).
template <typename TRecord>
std::string Record(uint8_t Selector, const TRecord& Value)
{
    auto Buffer = std::make_shared<TMemoryBuffer>();
    TBinaryProtocol Protocol(Buffer);
    Value.write(&Protocol);
    return std::string(1, static_cast<char>(Selector)) + Buffer->getBufferAsString();
}

quorvel::thrift::Vector3 Vec(double X, double Y, double Z)
{
    quorvel::thrift::Vector3 V;
    V.x = X;
    V.y = Y;
    V.z = Z;
    return V;
}

quorvel::thrift::Quaternion Quat(double W, double X, double Y, double Z)
{
    quorvel::thrift::Quaternion Q;
    Q.w = W;
    Q.x = X;
    Q.y = Y;
    Q.z = Z;
    return Q;
}
} // namespace

int main(int Argc, char** Argv)
{
    // Exactly one argument, the corpus directory, is accepted; otherwise the program exits with
    // code 2.
    if (Argc != 2)
    {
        std::fprintf(stderr, "usage: %s CORPUS_DIR\n", Argv[0]);
        return 2;
    }
    Dir = Argv[1];
    // An existing directory is reused, and files with the same names are overwritten.
    mkdir(Dir.c_str(), 0755);

    // Fields are set through __set_ so that any optional ones are marked present and therefore
    // written.
    quorvel::data::VirtualCamera Camera;
    Camera.__set_identifier("cam_front");
    Camera.__set_fieldOfView(60);
    Camera.__set_currentPosition(Vec(0, 1.6, -2));
    Camera.__set_currentRotation(Quat(1, 0, 0, 0));
    Camera.__set_renderResolutionWidth(1280);
    Camera.__set_renderResolutionHeight(720);
    Camera.__set_renderFramerate(30);
    Camera.__set_usesForeground(true);
    Camera.__set_usesFullRender(true);
    // The camera and the video input name each other (cam_front and webcam), so the seeds carry
    // cross-references that resolve.
    Camera.__set_videoInputIds({"webcam"});
    quorvel::data::VideoInput Video;
    Video.__set_identifier("webcam");
    Video.__set_fieldOfView(70);
    Video.__set_currentPosition(Vec(0, 1.5, -2.5));
    Video.__set_currentRotation(Quat(1, 0, 0, 0));
    Video.__set_projectToCameras({"cam_front"});
    quorvel::data::Viewfinder Viewfinder;
    Viewfinder.__set_identifier("monitor");
    Viewfinder.__set_currentPosition(Vec(2, 1.5, 0));
    // 0.7071 is about cos and sin of 45 degrees, so (w, 0, y, 0) is close to a unit quaternion
    // turning 90 degrees about y.
    Viewfinder.__set_currentRotation(Quat(0.7071, 0, 0.7071, 0));
    Viewfinder.__set_currentScale(Vec(1.6, 0.9, 1));
    quorvel::data::Desktop Desktop;
    Desktop.__set_maxDisplayingCameras(2);
    Desktop.__set_displayingCameraIds({"cam_front"});
    Desktop.__set_uiZoomFactor(1.25);
    quorvel::data::TrackedObject Tracked;
    Tracked.__set_identifier("tracker_1");
    Tracked.__set_name("Left controller");
    Tracked.__set_objectType(quorvel::data::ObjectType::CONTROLLER);
    Tracked.__set_assignedRole(quorvel::data::AssignedRole::LEFT_HAND);
    Tracked.__set_position(Vec(0.2, 1.1, 0.3));
    Tracked.__set_rotation(Quat(1, 0, 0, 0));
    quorvel::thrift::SharedTexPacket Texture;
    Texture.id = "webcam_latest_color";
    Texture.info.handle = 0x1234;
    Texture.info.width = 640;
    Texture.info.height = 360;
    Texture.info.format = 10;

    using Client = quorvel::thrift::Service_SDKClient;
    // Only the send half is called. The full call would then read a reply from this same buffer,
    // which holds only the request.
    Save("processor", "ping", Call([](Client& C) { C.send_validate_ping(); }));
    Save("processor", "function-list", Call([](Client& C) { C.send_validate_function_list(); }));
    Save("processor", "activate", Call([](Client& C) { C.SetActivationState(true); }));
    Save("processor", "service-started", Call([](Client& C) { C.NotifyServiceStarted(); }));
    Save("processor", "cameras", Call([&](Client& C) { C.UpdateCameraMetadata({Camera}); }));
    Save("processor", "viewfinders", Call([&](Client& C) { C.UpdateViewfinderMetadata({Viewfinder}); }));
    Save("processor", "video-inputs", Call([&](Client& C) { C.UpdateVideoInputMetadata({Video}); }));
    Save("processor", "desktop", Call([&](Client& C) { C.UpdateDesktopMetadata(Desktop); }));
    Save("processor", "textures", Call([&](Client& C) { C.NotifyExternalTexturesUpdated({Texture}); }));
    Save("processor", "tracking-space", Call([](Client& C) { C.NotifyTrackingSpaceChanged(); }));
    Save("processor", "reset-orientation", Call([](Client& C) { C.ResetWorldOrientation(); }));
    Save("processor", "modify-orientation", Call([](Client& C) { C.ModifyWorldOrientation(90); }));
    Save("processor", "command", Call([](Client& C) { C.SendExperienceCommand("Go\xC3\xA9"); }));
    Save("processor", "legacy-data", Call([](Client& C) { C.SendLegacyData("{\"a\":1}"); }));
    Save("processor", "tracked-objects", Call([&](Client& C) { C.UpdateTrackedObjectMetadata({Tracked}); }));
    // An active session in one connection: activation, lists, then a command.
    Save("processor", "session", Call([&](Client& C) {
             C.SetActivationState(true);
             C.UpdateCameraMetadata({Camera});
             C.UpdateVideoInputMetadata({Video});
             C.UpdateViewfinderMetadata({Viewfinder});
             C.UpdateTrackedObjectMetadata({Tracked});
             C.NotifyExternalTexturesUpdated({Texture});
             C.SendExperienceCommand("Take");
         }));

    // The pipe tests' malformed messages.
    const uint8_t OneWay = 4;
    // Argument field 1 is of type 15 (list) and holds one element of type 12 (struct). That
    // struct's field 1 is of type 11 (string) and holds "cam", followed by the struct's stop byte
    // and the arguments' stop byte.
    const std::string ValidList =
        FBytes().Message("UpdateCameraMetadata", OneWay, 0).Field(15, 1).U8(12).I32(1).Field(11, 1).Str("cam").Stop().Stop().Data();
    // The high word 0x8002 is not the binary protocol's version 1 (0x8001), so the version check
    // sees an unknown version.
    Save("processor", "bad-version-word", FBytes().U32(0x80020001).Str("validate_ping").I32(1).Stop().Data());
    // The last five bytes are "cam" and the two stop bytes, so the seed ends right after the
    // string's length prefix.
    Save("processor", "truncated", ValidList.substr(0, ValidList.size() - 5));
    // The list's one struct closes at once with a stop byte, so none of the tracked object's
    // fields are present.
    Save("processor", "required-field-missing",
         FBytes().Message("UpdateTrackedObjectMetadata", OneWay, 0).Field(15, 1).U8(12).I32(1).Stop().Stop().Data());
    // The list claims 0x7FFFFFFF elements but no element bytes follow.
    Save("processor", "absurd-list-length",
         FBytes().Message("UpdateCameraMetadata", OneWay, 0).Field(15, 1).U8(12).I32(0x7FFFFFFF).Stop().Data());
    Save("processor", "absurd-string-length",
         FBytes().Message("SendLegacyData", OneWay, 0).Field(11, 1).I32(0x7FFFFFF0).Raw("abc").Data());
    // 0x80010001 is a version-1 CALL header; the name length that follows is 0x7FFFFFFF with no
    // name bytes.
    Save("processor", "absurd-name-length", FBytes().U32(0x80010001).I32(0x7FFFFFFF).Data());
    // An unversioned header starts with the name and then a type byte; 9 is not one of the message
    // types.
    Save("processor", "unknown-message-type", FBytes().Str("validate_ping").U8(9).I32(1).Stop().Data());
    // A well-formed unversioned header: type 1 (CALL), sequence id 9.
    Save("processor", "old-style-header", FBytes().Str("validate_ping").U8(1).I32(9).Stop().Data());
    std::string Deep = FBytes().Stop().Data();
    // Each pass wraps the previous bytes as field 1 of a struct closed by its own stop, so after
    // 80 passes Deep is 80 structs nested one inside the next.
    for (int Depth = 0; Depth < 80; ++Depth)
    {
        Deep = FBytes().Field(12, 1).Raw(Deep).Stop().Data();
    }
    // Inside the desktop argument, field 99 carries the nested structs, which puts more than 80
    // levels of struct below the message.
    Save("processor", "deep-nesting",
         FBytes().Message("UpdateDesktopMetadata", OneWay, 0).Field(12, 1).Field(12, 99).Raw(Deep).Stop().Stop().Data());

    Save("records", "camera", Record(0, Camera));
    Save("records", "tracked-object", Record(2, Tracked));
    Save("records", "video-input", Record(3, Video));
    Save("records", "desktop", Record(4, Desktop));
    Save("records", "viewfinder", Record(5, Viewfinder));
    Save("records", "pose", Record(8, [] {
             quorvel::thrift::Pose P;
             P.position = Vec(1, 2, 3);
             P.rotation = Quat(1, 0, 0, 0);
             return P;
         }()));
    Save("records", "texture-packet", Record(10, Texture));
    return 0;
}
