/*
 * Drives the service handler's merge functions with hand-built records and checks what lands in
 * the SdkData lists and what the captured log says. Each fixture construction empties all four
 * SdkData lists, so every test starts from an empty store. FLogCapture gathers the log lines whose
 * error and warning counts the tests compare. The helpers build records the way the wire delivers
 * them, setting both a field and its __isset flag, so a merge can tell which fields were
 * transferred. The camera test runs a table of cases, each seeding the store, merging one incoming
 * list, then checking the result and the number of new errors.
 */
#include "Data/SdkData.h"
#include "Service/ServiceSDKHandler.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using namespace QuorvelTest;
using quorvel::data::TrackedObject;
using quorvel::data::VideoInput;
using quorvel::data::Viewfinder;
using quorvel::data::VirtualCamera;

namespace
{
// Sets a field as a record read from the wire has it: value and flag.
#define SET(Record, Field, Value)                                                                              \
    do                                                                                                        \
    {                                                                                                         \
        (Record).Field = (Value);                                                                             \
        (Record).__isset.Field = true;                                                                        \
    } while (0)

// Assigns the three components directly; the result is stored whole through SET or compared by its
// members.
quorvel::thrift::Vector3 Vec(double X, double Y, double Z)
{
    quorvel::thrift::Vector3 V;
    V.x = X;
    V.y = Y;
    V.z = Z;
    return V;
}

// A camera as the service sends it in full.
VirtualCamera FullCamera(const std::string& Id, double Fov, int Width)
{
    // Sets thirteen fields, each with its flag, and leaves currentRotation and the rest at their
    // defaults, so comparing against a fresh FullCamera compares exactly this state.
    VirtualCamera C;
    SET(C, identifier, Id);
    SET(C, fieldOfView, Fov);
    SET(C, currentPosition, Vec(1, 2, 3));
    SET(C, renderResolutionWidth, Width);
    SET(C, renderResolutionHeight, 720);
    SET(C, renderFramerate, 30);
    SET(C, usesForeground, true);
    SET(C, videoInputIds, std::vector<std::string>{"webcam"});
    SET(C, externalComposite, true);
    SET(C, frameBufferDelay, 0.5);
    SET(C, outputPtr, 77);
    SET(C, videoRecordingOutputPath, "/rec");
    SET(C, videoRecordingEnabled, true);
    return C;
}

// An empty Id leaves identifier unset with its flag false, which is what makes the merge pair the
// record by position in the positional cases.
VirtualCamera PartialCamera(const std::string& Id, double Fov)
{
    VirtualCamera C;
    if (!Id.empty())
    {
        SET(C, identifier, Id);
    }
    SET(C, fieldOfView, Fov);
    return C;
}

// One row of the camera table: the list seeded into SdkData::VirtualCameras, the list handed to
// MergeCameras, a check on the resulting store, and the number of error lines the merge should
// add.
struct FCameraCase
{
    const char* Name;
    std::vector<VirtualCamera> Stored;
    std::vector<VirtualCamera> Incoming;
    std::function<void(const std::vector<VirtualCamera>&)> Check;
    // Expected rise in error-level log lines; in the table it is 1 only where an incoming record
    // is dropped for lack of a partner.
    int DroppedErrors;
};

class Merge : public ::testing::Test
{
protected:
    FLogCapture Log;
    Merge()
    {
        // The SdkData lists are static and outlive a single test, so each test clears them before
        // seeding its own state.
        SdkData::VirtualCameras.clear();
        SdkData::VideoInputs.clear();
        SdkData::Viewfinders.clear();
        SdkData::TrackedObjects.clear();
    }
    // Counts every error-level line captured so far, whatever its category; cases compare
    // differences because the capture keeps accumulating within a test.
    int Errors() const
    {
        int N = 0;
        for (const auto& Line : Log.Lines())
        {
            N += Line.Verbosity == ELogVerbosity::Error ? 1 : 0;
        }
        return N;
    }
};
} // namespace

TEST_F(Merge, CameraListsMergeFieldByField)
{
    const FCameraCase Cases[] = {
        {"a first list with identifiers is stored as sent", {}, {FullCamera("a", 60, 1280), FullCamera("b", 45, 640)},
         [](const std::vector<VirtualCamera>& R) {
             ASSERT_EQ(R.size(), 2u);
             // Equality with a fresh FullCamera shows a first list is stored exactly as sent,
             // unset fields included.
             EXPECT_EQ(R[0], FullCamera("a", 60, 1280));
             EXPECT_EQ(R[1], FullCamera("b", 45, 640));
         },
         0},
        {"a partial record keeps the transferred fields and loses the others", {FullCamera("a", 60, 1280)},
         {PartialCamera("a", 90)},
         [](const std::vector<VirtualCamera>& R) {
             ASSERT_EQ(R.size(), 1u);
             // The partial record brings only identifier and fieldOfView; width, framerate,
             // position, usesForeground and the recording flag come from the stored partner.
             EXPECT_EQ(R[0].fieldOfView, 90);
             EXPECT_EQ(R[0].renderResolutionWidth, 1280);
             EXPECT_EQ(R[0].renderFramerate, 30);
             EXPECT_EQ(R[0].currentPosition.z, 3);
             EXPECT_TRUE(R[0].usesForeground);
             EXPECT_TRUE(R[0].videoRecordingEnabled);
             // A field filled from the partner keeps its flag set, so the merged record reads as
             // carrying it.
             EXPECT_TRUE(R[0].__isset.renderResolutionWidth);
             // videoInputIds, videoRecordingOutputPath, externalComposite, frameBufferDelay and
             // outputPtr are not filled from the partner, so they keep the defaults the partial
             // record had: empty, false and zero.
             EXPECT_TRUE(R[0].videoInputIds.empty());
             EXPECT_TRUE(R[0].videoRecordingOutputPath.empty());
             EXPECT_FALSE(R[0].externalComposite);
             EXPECT_EQ(R[0].frameBufferDelay, 0.0);
             EXPECT_EQ(R[0].outputPtr, 0);
         },
         0},
        {"records without identifiers pair by position; one beyond the stored list is dropped",
         {FullCamera("a", 60, 1280), FullCamera("b", 45, 640)},
         {PartialCamera("", 10), PartialCamera("", 20), PartialCamera("", 30)},
         [](const std::vector<VirtualCamera>& R) {
             // Three anonymous records against two stored: indexes 0 and 1 pair with "a" and "b"
             // and take their identifiers too; the third has no stored record at index 2 and no
             // identifier, so it is dropped with one error.
             ASSERT_EQ(R.size(), 2u);
             EXPECT_EQ(R[0].identifier, "a");
             EXPECT_EQ(R[0].fieldOfView, 10);
             EXPECT_EQ(R[1].identifier, "b");
             EXPECT_EQ(R[1].renderResolutionWidth, 640);
         },
         1},
        {"a new identifier pairs by position and keeps its own identifier", {FullCamera("a", 60, 1280)},
         {PartialCamera("z", 15)},
         [](const std::vector<VirtualCamera>& R) {
             // "z" matches no stored identifier, so it pairs with the stored record at its own
             // index, 0, taking width 1280 while keeping its identifier and fieldOfView.
             ASSERT_EQ(R.size(), 1u);
             EXPECT_EQ(R[0].identifier, "z");
             EXPECT_EQ(R[0].fieldOfView, 15);
             EXPECT_EQ(R[0].renderResolutionWidth, 1280);
         },
         0},
        {"identifier match wins over position", {FullCamera("a", 60, 1280), FullCamera("b", 45, 640)},
         {PartialCamera("b", 1), PartialCamera("a", 2)},
         [](const std::vector<VirtualCamera>& R) {
             // Incoming order b, a is kept in the result; each pairs with its identifier's stored
             // record, so index 0 gets b's 640 and index 1 gets a's 1280.
             ASSERT_EQ(R.size(), 2u);
             EXPECT_EQ(R[0].renderResolutionWidth, 640);
             EXPECT_EQ(R[1].renderResolutionWidth, 1280);
         },
         0},
        {"an empty list empties the store", {FullCamera("a", 60, 1280)}, {},
         [](const std::vector<VirtualCamera>& R) { EXPECT_TRUE(R.empty()); }, 0},
        {"two records with one identifier are both filled from the same partner", {FullCamera("a", 60, 1280)},
         {PartialCamera("a", 1), PartialCamera("a", 2)},
         [](const std::vector<VirtualCamera>& R) {
             // Both incoming "a" records pair with the single stored "a" and keep their own
             // fieldOfView values.
             ASSERT_EQ(R.size(), 2u);
             EXPECT_EQ(R[0].fieldOfView, 1);
             EXPECT_EQ(R[1].fieldOfView, 2);
             EXPECT_EQ(R[0].renderResolutionWidth, 1280);
             EXPECT_EQ(R[1].renderResolutionWidth, 1280);
         },
         0},
        {"a stored camera nobody pairs with is dropped", {FullCamera("a", 60, 1280), FullCamera("b", 45, 640)},
         {PartialCamera("b", 5)},
         [](const std::vector<VirtualCamera>& R) {
             // The result holds only incoming records: stored "a" has no counterpart and vanishes,
             // with no error logged.
             ASSERT_EQ(R.size(), 1u);
             EXPECT_EQ(R[0].identifier, "b");
         },
         0},
        {"an incomplete first list drops what cannot stand alone", {}, {PartialCamera("", 5), PartialCamera("c", 6)},
         [](const std::vector<VirtualCamera>& R) {
             // With nothing stored, the anonymous record has no partner and is dropped with one
             // error, while "c", carrying an identifier, is kept alone.
             ASSERT_EQ(R.size(), 1u);
             EXPECT_EQ(R[0].identifier, "c");
         },
         1},
    };
    for (const FCameraCase& Case : Cases)
    {
        // Labels any failure with the case's name, since all cases share one test body.
        SCOPED_TRACE(Case.Name);
        const int ErrorsBefore = Errors();
        // Assignment replaces the whole store, so no state carries over from the previous case.
        SdkData::VirtualCameras = Case.Stored;
        FServiceSDKHandler::MergeCameras(Case.Incoming);
        Case.Check(SdkData::VirtualCameras);
        // Only errors added by this case's merge are compared, because the log capture spans the
        // whole loop.
        EXPECT_EQ(Errors() - ErrorsBefore, Case.DroppedErrors);
    }
}

TEST_F(Merge, VideoInputsPairLikeCamerasAndTransferEveryField)
{
    // The stored input carries an identifier and projection fields; neither incoming record has an
    // identifier.
    VideoInput Stored;
    SET(Stored, identifier, "webcam");
    SET(Stored, fieldOfView, 70);
    SET(Stored, projectToUser, true);
    SET(Stored, projectToCameras, std::vector<std::string>{"cam_front"});
    SdkData::VideoInputs = {Stored};
    VideoInput Update;
    SET(Update, fieldOfView, 80);
    VideoInput Extra;
    SET(Extra, fieldOfView, 1);
    // Update pairs by position with index 0 and gains its identifier and projection fields; Extra
    // has nothing stored at index 1 and is dropped.
    FServiceSDKHandler::MergeVideoInputs({Update, Extra});
    ASSERT_EQ(SdkData::VideoInputs.size(), 1u);
    EXPECT_EQ(SdkData::VideoInputs[0].identifier, "webcam");
    EXPECT_EQ(SdkData::VideoInputs[0].fieldOfView, 80);
    EXPECT_TRUE(SdkData::VideoInputs[0].projectToUser);
    EXPECT_EQ(SdkData::VideoInputs[0].projectToCameras, std::vector<std::string>{"cam_front"});
    // The drop is reported once under the LogQuorvelSDK category with this exact message.
    EXPECT_EQ(Log.Count(TEXT("LogQuorvelSDK"), ELogVerbosity::Error, "Incomplete video input list!"), 1);
}

TEST_F(Merge, ViewfindersPairByIdentifierOnlyAndNeedAPositionToStandAlone)
{
    Viewfinder Stored;
    // Assigned without SET: identifier is a required field here, and Thrift generates no isset
    // flag for required fields.
    Stored.identifier = "monitor";
    SET(Stored, currentPosition, Vec(1, 2, 3));
    SET(Stored, currentScale, Vec(2, 2, 1));
    SdkData::Viewfinders = {Stored};
    Viewfinder Moved;
    Moved.identifier = "monitor";
    SET(Moved, currentRotation, quorvel::thrift::Quaternion());
    Viewfinder NewWithoutPosition;
    NewWithoutPosition.identifier = "second";
    Viewfinder NewWithPosition;
    NewWithPosition.identifier = "third";
    SET(NewWithPosition, currentPosition, Vec(9, 9, 9));
    // "second" matches no stored identifier and has no currentPosition, so it is dropped; Moved
    // pairs with "monitor"; "third" has no match but brings a position and is kept.
    FServiceSDKHandler::MergeViewfinders({NewWithoutPosition, Moved, NewWithPosition});
    // The result follows incoming order minus the dropped record: monitor first, then third.
    ASSERT_EQ(SdkData::Viewfinders.size(), 2u);
    EXPECT_EQ(SdkData::Viewfinders[0].identifier, "monitor");
    // Moved brought only a rotation, so the stored position and scale are kept.
    EXPECT_EQ(SdkData::Viewfinders[0].currentPosition.z, 3);
    EXPECT_EQ(SdkData::Viewfinders[0].currentScale.x, 2);
    EXPECT_EQ(SdkData::Viewfinders[1], NewWithPosition);
    EXPECT_EQ(Log.Count(TEXT("LogQuorvelSDK"), ELogVerbosity::Error, "Incomplete viewfinder list!"), 1);
}

TEST_F(Merge, TrackedObjectsAlwaysEnterAndKeepTheirLastKnownFields)
{
    TrackedObject Stored;
    Stored.identifier = "hmd";
    SET(Stored, name, "Headset");
    SET(Stored, connected, true);
    SET(Stored, position, Vec(0, 1.7, 0));
    SdkData::TrackedObjects = {Stored};
    TrackedObject Moved;
    Moved.identifier = "hmd";
    SET(Moved, position, Vec(0.1, 1.7, 0.2));
    TrackedObject Fresh;
    Fresh.identifier = "controller";
    // Fresh matches nothing yet is kept as sent; Moved pairs with the stored "hmd".
    FServiceSDKHandler::MergeTrackedObjects({Fresh, Moved});
    ASSERT_EQ(SdkData::TrackedObjects.size(), 2u);
    EXPECT_EQ(SdkData::TrackedObjects[0], Fresh);
    // Name and connected come from the stored record while position takes Moved's new value; no
    // error is logged in this case.
    EXPECT_EQ(SdkData::TrackedObjects[1].name, "Headset");
    EXPECT_TRUE(SdkData::TrackedObjects[1].connected);
    EXPECT_EQ(SdkData::TrackedObjects[1].position.x, 0.1);
    EXPECT_EQ(Errors(), 0);
}

TEST_F(Merge, LookupsCompareIdentifiersByteForByte)
{
    // A first list is stored as sent, so "Cam" becomes the only stored camera.
    FServiceSDKHandler::MergeCameras({FullCamera("Cam", 60, 1)});
    EXPECT_NE(SdkData::GetCameraById("Cam"), nullptr);
    // A different case or a trailing space misses, and a camera identifier is not found among
    // video inputs.
    EXPECT_EQ(SdkData::GetCameraById("cam"), nullptr);
    EXPECT_EQ(SdkData::GetCameraById("Cam "), nullptr);
    EXPECT_EQ(SdkData::GetVideoInputById("Cam"), nullptr);
}

TEST_F(Merge, ListsLongerThanTheLimitsKeepTheirFirstRecordsAndSaySoOnce)
{
    // 30,000 records of each kind, as a hostile or broken service might send; the stored list
    // keeps its first records, in order, up to each kind's limit.
    constexpr int Listed = 30000;
    std::vector<VirtualCamera> Cameras;
    std::vector<VideoInput> Inputs;
    std::vector<Viewfinder> Viewfinders;
    for (int Index = 0; Index < Listed; ++Index)
    {
        // Identifiers "id0" upwards, distinct for every record, so duplicate warnings do not arise
        // here.
        const std::string Id = "id" + std::to_string(Index);
        Cameras.push_back(FullCamera(Id, 60.0, 160));
        VideoInput Input;
        SET(Input, identifier, Id);
        Inputs.push_back(Input);
        Viewfinder View;
        View.identifier = Id;
        SET(View, currentPosition, Vec(0, 0, 0));
        Viewfinders.push_back(View);
    }
    FServiceSDKHandler::MergeCameras(Cameras);
    FServiceSDKHandler::MergeVideoInputs(Inputs);
    FServiceSDKHandler::MergeViewfinders(Viewfinders);
    // Each list is capped at its kind's limit, which the expected messages put at 16.
    ASSERT_EQ(SdkData::VirtualCameras.size(), static_cast<size_t>(FServiceSDKHandler::MaxVirtualCameras));
    ASSERT_EQ(SdkData::VideoInputs.size(), static_cast<size_t>(FServiceSDKHandler::MaxVideoInputs));
    ASSERT_EQ(SdkData::Viewfinders.size(), static_cast<size_t>(FServiceSDKHandler::MaxViewfinders));
    EXPECT_EQ(SdkData::VirtualCameras.front().identifier, "id0");
    // "id15" last shows the kept records are the first sixteen, in the order sent.
    EXPECT_EQ(SdkData::VirtualCameras.back().identifier, "id15");
    EXPECT_EQ(Log.Count(TEXT("LogQuorvelSDK"), ELogVerbosity::Error, "The service listed 30000 cameras; only the first 16 are kept (the plugin's limit)"), 1);
    EXPECT_EQ(Log.Count(TEXT("LogQuorvelSDK"), ELogVerbosity::Error, "The service listed 30000 video inputs; only the first 16 are kept (the plugin's limit)"), 1);
    EXPECT_EQ(Log.Count(TEXT("LogQuorvelSDK"), ELogVerbosity::Error, "The service listed 30000 viewfinders; only the first 16 are kept (the plugin's limit)"), 1);
    // Three errors in total, one per kind, whatever the length of the excess.
    EXPECT_EQ(Errors(), 3);

    // A list within the limits is kept whole and says nothing.
    Cameras.resize(FServiceSDKHandler::MaxVirtualCameras);
    // A list of exactly the limit adds no error, so the message comes only when the limit is
    // exceeded.
    FServiceSDKHandler::MergeCameras(Cameras);
    EXPECT_EQ(SdkData::VirtualCameras.size(), static_cast<size_t>(FServiceSDKHandler::MaxVirtualCameras));
    EXPECT_EQ(Errors(), 3);
}

TEST_F(Merge, AListNamingAnIdentifierTwiceKeepsBothAndSaysSoOnceWhileItLasts)
{
    // The first record stands for the identifier (its actor is the only one spawned); the list
    // is kept as sent, and the warning comes once, not with every list the service resends.
    const auto Warnings = [&] {
        // Counts warning-level lines of any category captured so far.
        int N = 0;
        for (const auto& Line : Log.Lines())
        {
            N += Line.Verbosity == ELogVerbosity::Warning ? 1 : 0;
        }
        return N;
    };
    const std::vector<VirtualCamera> Twice = {FullCamera("front", 60.0, 320), FullCamera("side", 60.0, 320), FullCamera("front", 70.0, 160)};
    FServiceSDKHandler::MergeCameras(Twice);
    ASSERT_EQ(SdkData::VirtualCameras.size(), 3u);
    // The first "front" (width 320) is what look-ups return, while all three records stay in the
    // store.
    EXPECT_EQ(SdkData::GetCameraById("front")->renderResolutionWidth, 320) << "look-ups find the first";
    EXPECT_EQ(Log.Count(TEXT("LogQuorvelSDK"), ELogVerbosity::Warning, "The camera list names 'front' twice: only the first of them is rendered"), 1);
    // Resending the same duplicated list adds no warning.
    FServiceSDKHandler::MergeCameras(Twice);
    EXPECT_EQ(Warnings(), 1) << "resent: not said again";
    // A list without the duplicate clears the remembered warning, so the next duplicated list
    // warns again.
    FServiceSDKHandler::MergeCameras({FullCamera("front", 60.0, 320)});
    EXPECT_EQ(Warnings(), 1);
    FServiceSDKHandler::MergeCameras(Twice);
    EXPECT_EQ(Warnings(), 2) << "named twice anew: said again";

    VideoInput Input;
    SET(Input, identifier, "webcam");
    FServiceSDKHandler::MergeVideoInputs({Input, Input});
    EXPECT_EQ(Log.Count(TEXT("LogQuorvelSDK"), ELogVerbosity::Warning, "The video input list names 'webcam' twice: only the first of them is shown"), 1);
    Viewfinder View;
    View.identifier = "monitor";
    SET(View, currentPosition, Vec(0, 0, 0));
    // Three copies of "monitor" still give a single warning for that list.
    FServiceSDKHandler::MergeViewfinders({View, View, View});
    EXPECT_EQ(Log.Count(TEXT("LogQuorvelSDK"), ELogVerbosity::Warning, "The viewfinder list names 'monitor' twice: only the first of them is shown"), 1);
    TrackedObject Object;
    Object.identifier = "hmd";
    FServiceSDKHandler::MergeTrackedObjects({Object, Object});
    // Four warnings in all, two for cameras and one each for video inputs and viewfinders, so the
    // duplicated tracked object added none.
    EXPECT_EQ(Warnings(), 4) << "tracked objects are sent back as they are: none stands for another";
}
