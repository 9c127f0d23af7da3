// The service's lists of the demo's setting that the benchmarks share.
#pragma once

#include "Data/SdkData.h"

namespace QuorvelBenchmarks
{
// Two video inputs ("webcam_1", "webcam_2") and two viewfinders ("monitor_1", "monitor_2"), unturned
// at the origin, as the service would list them.
inline void AddTwoVideoInputsAndTwoViewfinders()
{
    for (const char* Id : {"webcam_1", "webcam_2"})
    {
        quorvel::data::VideoInput Input;
        Input.__set_identifier(Id);
        Input.__set_fieldOfView(60.0);
        Input.currentRotation.w = 1.0;
        SdkData::VideoInputs.push_back(Input);
    }
    for (const char* Id : {"monitor_1", "monitor_2"})
    {
        quorvel::data::Viewfinder Viewfinder;
        Viewfinder.__set_identifier(Id);
        Viewfinder.currentRotation.w = 1.0;
        SdkData::Viewfinders.push_back(Viewfinder);
    }
}
} // namespace QuorvelBenchmarks
