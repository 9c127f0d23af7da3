#pragma once

#include "CoreMinimal.h"
#include "Service/ThriftIncludes.h"

#include <string>
#include <vector>

class UPluginProjectSettings;

// The latest metadata the service sent. Game thread only. A pointer into a list is valid until
// the next merge of that list; look entries up again each frame.
class QUORVEL_API SdkData
{
public:
    static std::vector<quorvel::data::VirtualCamera> VirtualCameras;
    static std::vector<quorvel::data::VideoInput> VideoInputs;
    static std::vector<quorvel::data::Viewfinder> Viewfinders;
    static std::vector<quorvel::data::TrackedObject> TrackedObjects;

    // The first entry whose identifier equals Id byte for byte, or null.
    static quorvel::data::VirtualCamera* GetCameraById(std::string Id);
    static quorvel::data::VideoInput* GetVideoInputById(std::string Id);
    static quorvel::data::Viewfinder* GetViewfinderById(std::string Id);
    static quorvel::data::TrackedObject* GetTrackedObjectById(std::string Id);

    static UPluginProjectSettings* GetProjectSettings();
};
