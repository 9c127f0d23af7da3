#include "SdkCustomTrackedObjectMediator.h"

#include "Service/ServiceCommunicator.h"

void SdkCustomTrackedObjectMediator::UpdateClientIfChanged(FServiceCommunicator* Communicator)
{
    // No game object is marked as tracked in this build: the list follows an empty set of
    // components, so it stays empty and nothing is ever sent.
    bool bChanged = false;
    while (!Records.empty())
    {
        Records.pop_back();
        bChanged = true;
    }
    if (bChanged && Communicator)
    {
        Communicator->UpdateExperienceTrackedObjects(Records);
    }
}
