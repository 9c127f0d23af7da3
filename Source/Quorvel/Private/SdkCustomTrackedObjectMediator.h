#pragma once

#include "CoreMinimal.h"
#include "Service/ThriftIncludes.h"

#include <vector>

class FServiceCommunicator;

// Sends the game's own tracked objects to the service when they changed enough. The records are
// the values last built, one for each active tracked object component, in the same order.
class SdkCustomTrackedObjectMediator
{
public:
    void UpdateClientIfChanged(FServiceCommunicator* Communicator);
    const std::vector<quorvel::data::TrackedObject>& GetRecords() const { return Records; }

private:
    std::vector<quorvel::data::TrackedObject> Records;
};
