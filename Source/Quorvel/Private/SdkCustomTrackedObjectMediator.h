#pragma once

#include "CoreMinimal.h"
#include "Service/ThriftIncludes.h"

#include <string>
#include <vector>

class FServiceCommunicator;
class UCustomTrackedObjectComponent;
enum class EObjectType : uint8;
enum class EAssignedRole : uint8;

// Sends the game's own tracked objects to the service when they changed enough. The records are
// the values last built, one for each active tracked object component, in the same order, so slow
// motion below the thresholds adds up until it crosses them.
class QUORVEL_API SdkCustomTrackedObjectMediator
{
public:
    // One pass, once per active frame: sends the whole list when something changed, when the
    // service was (re)told of the game since the last pass, or while an earlier send keeps failing.
    void UpdateClientIfChanged(FServiceCommunicator* Communicator);
    // The game has just announced itself to a service, which may be a new one that knows nothing.
    void MarkAnnounced() { bAnnounced = true; }
    const std::vector<quorvel::data::TrackedObject>& GetRecords() const { return Records; }

    // A component's form factor and role as the link names them; any value outside the tables is
    // UNKNOWN. Here rather than on the component, so its public header names nothing of the link.
    static quorvel::data::ObjectType::type UnrealObjectTypeToThrift(const EObjectType& Type);
    static quorvel::data::AssignedRole::type UnrealAssignedRoleToThrift(const EAssignedRole& Role);

private:
    bool UpdateTrackedObjectData(UCustomTrackedObjectComponent* Component, quorvel::data::TrackedObject* Record);

    std::vector<quorvel::data::TrackedObject> Records;
    bool bAnnounced = false;
    bool bSendFailed = false;
};
