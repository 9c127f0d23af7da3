// Metadata records exchanged with the compositing service. Fields are listed in the order the
// plugin declares them; the ids are the wire format.
include "QuorvelTypes.thrift"

namespace cpp quorvel.data

enum ObjectType {
  UNKNOWN = 0,
  HMD = 1,
  CONTROLLER = 2,
  TRACKER = 3,
  BASE_STATION = 4,
  VIRTUAL = 5,
}

enum AssignedRole {
  UNKNOWN = 0,
  HEAD = 1,
  LEFT_HAND = 2,
  RIGHT_HAND = 3,
}

// Where a tracked object's data comes from.
enum TrackedObjectSource {
  UNKNOWN = 0,
  QUORVEL = 1,
  EXPERIENCE = 2,
  OCULUS = 3,
  OPENVR = 4,
  WMR = 5,
  OPTITRACK = 6,
}

struct VirtualCamera {
  1: string identifier,
  2: double fieldOfView,
  3: QuorvelTypes.Vector3 currentPosition,
  4: QuorvelTypes.Quaternion currentRotation,
  6: i32 renderResolutionWidth,
  7: i32 renderResolutionHeight,
  8: i32 renderFramerate,
  16: bool usesForeground,
  18: bool usesFullRender,
  17: bool isFirstPerson,
  19: bool isBackgroundTranslucent,
  5: list<string> videoInputIds,
  9: bool externalComposite,
  10: double frameBufferDelay,
  11: i64 outputPtr,
  12: bool autoSnapshotEnabled,
  13: bool videoRecordingEnabled,
  14: string videoRecordingOutputPath,
  15: bool videoStreamingEnabled,
}

struct ExperienceMetadata {
  4: string quorvelVersion,
  1: string experienceExePath,
  9: i64 mainWindowHandle,
  10: i64 mainProcessId,
  6: string projectId,
  2: string experienceTitle,
  3: string organizationName,
  5: string engineVersion,
  7: bool alphaIsPremultiplied,
  8: bool colorSpaceIsLinear,
  11: bool canRenderOpaqueBg,
  12: bool canRenderTransparentBg,
}

struct TrackedObject {
  1: required string identifier,
  2: string name,
  3: TrackedObjectSource source,
  4: ObjectType objectType,
  5: AssignedRole assignedRole,
  6: bool hideFromUser,
  7: bool connected,
  8: QuorvelTypes.Vector3 position,
  9: QuorvelTypes.Quaternion rotation,
}

struct VideoInput {
  1: string identifier,
  2: double fieldOfView,
  3: QuorvelTypes.Vector3 currentPosition,
  4: QuorvelTypes.Quaternion currentRotation,
  5: bool projectToUser,
  6: list<string> projectToCameras,
}

struct Desktop {
  1: bool hideQuorvelOutput,
  2: i32 maxDisplayingCameras,
  3: list<string> displayingCameraIds,
  4: bool hideQuorvelUI,
  5: double uiZoomFactor,
}

struct Viewfinder {
  1: required string identifier,
  2: QuorvelTypes.Vector3 currentPosition,
  3: QuorvelTypes.Quaternion currentRotation,
  4: QuorvelTypes.Vector3 currentScale,
}
