/*
 * Defines the static metadata lists and their lookups by identifier, each of which is a linear
 * scan over one list.
 */
#include "Data/SdkData.h"

#include "Data/PluginProjectSettings.h"

std::vector<quorvel::data::VirtualCamera> SdkData::VirtualCameras;
std::vector<quorvel::data::VideoInput> SdkData::VideoInputs;
std::vector<quorvel::data::Viewfinder> SdkData::Viewfinders;
std::vector<quorvel::data::TrackedObject> SdkData::TrackedObjects;

namespace
{
// Compares with std::string equality, so letter case and trailing spaces count. With duplicate
// identifiers, only the first entry is found.
template <typename TRecord>
TRecord* FindById(std::vector<TRecord>& Records, const std::string& Id)
{
    for (TRecord& Record : Records)
    {
        if (Record.identifier == Id)
        {
            return &Record;
        }
    }
    return nullptr;
}
} // namespace

quorvel::data::VirtualCamera* SdkData::GetCameraById(std::string Id)
{
    return FindById(VirtualCameras, Id);
}

quorvel::data::VideoInput* SdkData::GetVideoInputById(std::string Id)
{
    return FindById(VideoInputs, Id);
}

quorvel::data::Viewfinder* SdkData::GetViewfinderById(std::string Id)
{
    return FindById(Viewfinders, Id);
}

quorvel::data::TrackedObject* SdkData::GetTrackedObjectById(std::string Id)
{
    return FindById(TrackedObjects, Id);
}

UPluginProjectSettings* SdkData::GetProjectSettings()
{
    // The class default object, shared by every caller, so a change to it is seen by all readers.
    return UPluginProjectSettings::StaticClass()->GetDefaultObject<UPluginProjectSettings>();
}
