#include "SdkCustomTrackedObjectMediator.h"

#include "CustomTrackedObjectComponent.h"
#include "MiscUtil.h"
#include "Service/ServiceCommunicator.h"
#include "Service/ThriftUtil.h"

#include <algorithm>
#include <cmath>

namespace
{
// Compared in one encoding, the component's text as UTF-8 against the UTF-8 stored, without
// converting it unless it changed: an unchanged pass allocates nothing.
bool CopyIfDifferent(std::string& Stored, const FString& Text)
{
    if (MiscUtil::IsUtf8Of(Stored, Text))
    {
        return false;
    }
    MiscUtil::AssignUtf8(Stored, Text);
    return true;
}

// The cosine of the 0.01 rad a rotation must turn to count as a change.
const float MinTurnCosine = static_cast<float>(std::cos(0.01));
} // namespace

void SdkCustomTrackedObjectMediator::UpdateClientIfChanged(FServiceCommunicator* Communicator)
{
    const TArray<UCustomTrackedObjectComponent*>& Active = UCustomTrackedObjectComponent::Active;
    bool bChanged = false;
    while (static_cast<int32>(Records.size()) < Active.Num())
    {
        Records.emplace_back();
        bChanged = true;
    }
    while (static_cast<int32>(Records.size()) > Active.Num())
    {
        Records.pop_back();
        bChanged = true;
    }
    for (int32 Index = 0; Index < Active.Num(); ++Index)
    {
        bChanged |= UpdateTrackedObjectData(Active[Index], &Records[static_cast<size_t>(Index)]);
    }
    // A service that was just told of the game may have started after the list was last sent.
    const bool bResend = bSendFailed || (bAnnounced && !Records.empty());
    bAnnounced = false;
    if ((bChanged || bResend) && Communicator)
    {
        bSendFailed = !Communicator->UpdateExperienceTrackedObjects(Records);
    }
}

bool SdkCustomTrackedObjectMediator::UpdateTrackedObjectData(UCustomTrackedObjectComponent* Component, quorvel::data::TrackedObject* Record)
{
    bool bChanged = false;
    bChanged |= CopyIfDifferent(Record->identifier, Component->ObjectIdentifier);
    bChanged |= CopyIfDifferent(Record->name, Component->ObjectName);
    // A new type, role or hide flag is news to the service as much as a move is.
    const auto Type = UnrealObjectTypeToThrift(Component->ObjectType);
    const auto Role = UnrealAssignedRoleToThrift(Component->ObjectRole);
    bChanged |= Record->objectType != Type || Record->assignedRole != Role || Record->hideFromUser != Component->HideFromUser;
    Record->__set_connected(true);
    Record->__set_objectType(Type);
    Record->__set_assignedRole(Role);
    Record->__set_hideFromUser(Component->HideFromUser);

    // Against the position last sent, in centimetres: more than 0.1 cm away.
    const FVector Position = Component->GetSharedPosition();
    const float StoredX = static_cast<float>(Record->position.z) * 100.0f;
    const float StoredY = static_cast<float>(Record->position.x) * 100.0f;
    const float StoredZ = static_cast<float>(Record->position.y) * 100.0f;
    const float DX = Position.X - StoredX;
    const float DY = Position.Y - StoredY;
    const float DZ = Position.Z - StoredZ;
    if (DY * DY + DX * DX + DZ * DZ > 0.010000001f)
    {
        Record->__set_position(quorvel::thrift::ThriftUtil::UnrealVectorToThrift(Position));
        bChanged = true;
    }

    // Against the rotation last sent: more than 0.01 rad away.
    const FQuat Rotation = Component->GetSharedRotation();
    const float D = static_cast<float>(Record->rotation.w) * Rotation.W + static_cast<float>(Record->rotation.y) * Rotation.Z +
                    (static_cast<float>(Record->rotation.x) * Rotation.Y + static_cast<float>(Record->rotation.z) * Rotation.X);
    // The angle between them is acos(2 D^2 - 1); more than 0.01 rad is a cosine below cos(0.01).
    const float Cosine = FMath::Clamp((D + D) * D - 1.0f, -1.0f, 1.0f);
    if (Cosine < MinTurnCosine)
    {
        Record->__set_rotation(quorvel::thrift::ThriftUtil::UnrealQuatToThrift(Rotation));
        bChanged = true;
    }
    return bChanged;
}

quorvel::data::ObjectType::type SdkCustomTrackedObjectMediator::UnrealObjectTypeToThrift(const EObjectType& Type)
{
    switch (Type)
    {
    case EObjectType::Hmd:
        return quorvel::data::ObjectType::HMD;
    case EObjectType::Controller:
        return quorvel::data::ObjectType::CONTROLLER;
    case EObjectType::Tracker:
        return quorvel::data::ObjectType::TRACKER;
    case EObjectType::BaseStation:
        return quorvel::data::ObjectType::BASE_STATION;
    case EObjectType::Virtual:
        return quorvel::data::ObjectType::VIRTUAL;
    default:
        return quorvel::data::ObjectType::UNKNOWN;
    }
}

quorvel::data::AssignedRole::type SdkCustomTrackedObjectMediator::UnrealAssignedRoleToThrift(const EAssignedRole& Role)
{
    switch (Role)
    {
    case EAssignedRole::Head:
        return quorvel::data::AssignedRole::HEAD;
    case EAssignedRole::LeftHand:
        return quorvel::data::AssignedRole::LEFT_HAND;
    case EAssignedRole::RightHand:
        return quorvel::data::AssignedRole::RIGHT_HAND;
    default:
        return quorvel::data::AssignedRole::UNKNOWN;
    }
}
