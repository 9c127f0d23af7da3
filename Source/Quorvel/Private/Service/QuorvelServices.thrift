// The three services of the link. Service_SDK is served by the plugin; the other two by the
// compositing service.
include "QuorvelTypes.thrift"
include "QuorvelData.thrift"

namespace cpp quorvel.thrift

service SDK_Service {
  void validate_ping(),
  list<string> validate_function_list(),
  oneway void NotifySdkStarted(1: QuorvelData.ExperienceMetadata expData),
  oneway void NotifySdkStopped(),
  oneway void UpdateCameraActive(1: string cameraId, 2: bool active),
  oneway void UpdateExperienceTrackedObjectMetadata(1: list<QuorvelData.TrackedObject> trackedObjects),
  oneway void SendExperienceEvent(1: string eventId),
  oneway void RequestTakeSnapshot(1: string cameraId),
  oneway void RequestSetVideoRecording(1: string cameraId, 2: bool enableVideoRecording),
  oneway void RequestSetAutoSnapshot(1: string cameraId, 2: bool enableAutoSnapshot),
  oneway void RequestSetVideoStreaming(1: string cameraId, 2: bool enableVideoStreaming),
}

service Service_SDK {
  void validate_ping(),
  list<string> validate_function_list(),
  oneway void SetActivationState(1: bool active),
  oneway void NotifyServiceStarted(),
  oneway void UpdateCameraMetadata(1: list<QuorvelData.VirtualCamera> cameras),
  oneway void UpdateViewfinderMetadata(1: list<QuorvelData.Viewfinder> viewfinders),
  oneway void UpdateVideoInputMetadata(1: list<QuorvelData.VideoInput> videoInputs),
  oneway void UpdateDesktopMetadata(1: QuorvelData.Desktop desktop),
  oneway void NotifyExternalTexturesUpdated(1: list<QuorvelTypes.SharedTexPacket> textureInfo),
  oneway void NotifyTrackingSpaceChanged(),
  oneway void ResetWorldOrientation(),
  oneway void ModifyWorldOrientation(1: double degrees),
  oneway void SendExperienceCommand(1: string cmdId),
  oneway void SendLegacyData(1: string dataJson),
  oneway void UpdateTrackedObjectMetadata(1: list<QuorvelData.TrackedObject> trackedObjects),
}

service SharedTextureCommunication {
  void validate_ping(),
  list<string> validate_function_list(),
  void SharedTextureNotify(1: string texId, 2: QuorvelTypes.SharedTex texture),
  QuorvelTypes.SharedTex SharedTextureRequest(1: string texId),
}
