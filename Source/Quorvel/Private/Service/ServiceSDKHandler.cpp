/*
 * Implements the service's incoming calls, which arrive on the server thread. Anything that
 * touches engine or module state is passed to the game thread with HandOff, so the list merges
 * below run there. Every list update goes through one template, Merge, steered by a rules struct
 * for each kind of record: how a record finds a stored partner, whether it may stand alone, the
 * cap and what to log. TRANSFER_FIELD then fills the fields an incoming record left unset from its
 * partner.
 */
#include "Service/ServiceSDKHandler.h"

#include "Async/Async.h"
#include "Data/SdkData.h"
#include "Engine/Engine.h"
#include "MiscUtil.h"
#include "Quorvel.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

using quorvel::data::TrackedObject;
using quorvel::data::VideoInput;
using quorvel::data::Viewfinder;
using quorvel::data::VirtualCamera;

namespace
{
// May return null; every caller here checks before using it.
FQuorvel* LoadedModule()
{
    return FModuleManager::GetModulePtr<FQuorvel>(TEXT("Quorvel"));
}

// Engine text from a received byte string: each byte one code unit, bytes above 0x7F as "?".
FString WidenBytes(const std::string& Bytes)
{
    FString Text;
    Text.Reserve(static_cast<int32>(Bytes.size()));
    for (const char Byte : Bytes)
    {
        const unsigned char Unit = static_cast<unsigned char>(Byte);
        Text.AppendChar(Unit < 0x80 ? static_cast<TCHAR>(Unit) : TEXT('?'));
    }
    return Text;
}

// How one kind of record finds its partner and whether it may enter the merged list.
struct FCameraRules
{
    // Limit caps the merged list; a Limit of 0, as for tracked objects, means no cap.
    static constexpr int32 Limit = FServiceSDKHandler::MaxVirtualCameras;
    static constexpr const TCHAR* Noun = TEXT("cameras");
    // Pairing by position: a record with no stored partner by identifier borrows from the stored
    // record at its own index.
    static constexpr bool bPairByPosition = true;
    static constexpr const TCHAR* DroppedLine = TEXT("Incomplete camera list!");
    // One actor stands for each identifier, made for its first record.
    static constexpr const TCHAR* Kind = TEXT("camera");
    static constexpr const TCHAR* UsedAs = TEXT("rendered");
    static bool HasIdentifier(const VirtualCamera& Record) { return Record.__isset.identifier; }
    // A camera with no identifier and no partner is dropped; one with an identifier enters as a
    // new camera.
    static bool CanStandAlone(const VirtualCamera& Record) { return Record.__isset.identifier; }
    static void Transfer(const VirtualCamera& From, VirtualCamera& To) { FServiceSDKHandler::TransferCameraData(From, To); }
};

struct FVideoInputRules
{
    static constexpr int32 Limit = FServiceSDKHandler::MaxVideoInputs;
    static constexpr const TCHAR* Noun = TEXT("video inputs");
    static constexpr bool bPairByPosition = true;
    static constexpr const TCHAR* DroppedLine = TEXT("Incomplete video input list!");
    static constexpr const TCHAR* Kind = TEXT("video input");
    static constexpr const TCHAR* UsedAs = TEXT("shown");
    static bool HasIdentifier(const VideoInput& Record) { return Record.__isset.identifier; }
    static bool CanStandAlone(const VideoInput& Record) { return Record.__isset.identifier; }
    static void Transfer(const VideoInput& From, VideoInput& To) { FServiceSDKHandler::TransferVideoInputData(From, To); }
};

struct FViewfinderRules
{
    static constexpr int32 Limit = FServiceSDKHandler::MaxViewfinders;
    static constexpr const TCHAR* Noun = TEXT("viewfinders");
    // Viewfinders never pair by position, and HasIdentifier is always true, so a viewfinder pairs
    // only through its identifier field.
    static constexpr bool bPairByPosition = false;
    static constexpr const TCHAR* DroppedLine = TEXT("Incomplete viewfinder list!");
    static constexpr const TCHAR* Kind = TEXT("viewfinder");
    static constexpr const TCHAR* UsedAs = TEXT("shown");
    static bool HasIdentifier(const Viewfinder&) { return true; }
    // An unpaired viewfinder is kept only if it carries a position.
    static bool CanStandAlone(const Viewfinder& Record) { return Record.__isset.currentPosition; }
    static void Transfer(const Viewfinder& From, Viewfinder& To) { FServiceSDKHandler::TransferViewfinderData(From, To); }
};

struct FTrackedObjectRules
{
    // No cap, no drop message and no duplicate warning: tracked objects are never dropped.
    static constexpr int32 Limit = 0;
    static constexpr const TCHAR* Noun = TEXT("tracked objects");
    static constexpr bool bPairByPosition = false;
    static constexpr const TCHAR* DroppedLine = nullptr;
    // Every record is sent back as it is: none stands for another.
    static constexpr const TCHAR* Kind = nullptr;
    static constexpr const TCHAR* UsedAs = nullptr;
    static bool HasIdentifier(const TrackedObject&) { return true; }
    static bool CanStandAlone(const TrackedObject&) { return true; }
    // This transfer never copies identifier, unlike the camera and video input transfers.
    static void Transfer(const TrackedObject& From, TrackedObject& To) { FServiceSDKHandler::TransferTrackedObjectData(From, To); }
};

template <typename TRules, typename TRecord>
void Merge(std::vector<TRecord>& Stored, const std::vector<TRecord>& Incoming)
{
    // The first stored record of each identifier, so that finding a partner costs the same for
    // any list length: a merge stays linear in the sizes of both lists. A handful of records, the
    // usual case, is searched directly.
    constexpr size_t IndexFrom = 16;
    std::unordered_map<std::string, size_t> FirstByIdentifier;
    if (Stored.size() >= IndexFrom)
    {
        FirstByIdentifier.reserve(Stored.size());
        for (size_t Index = 0; Index < Stored.size(); ++Index)
        {
            // emplace leaves an existing key alone, so a repeated identifier keeps its first
            // index, matching the direct search.
            FirstByIdentifier.emplace(Stored[Index].identifier, Index);
        }
    }
    // Both paths answer with the first stored record of an identifier, so lists of 15 and 16
    // records merge alike.
    auto FindFirst = [&](const std::string& Identifier) -> const TRecord* {
        if (Stored.size() < IndexFrom)
        {
            for (const TRecord& Candidate : Stored)
            {
                if (Candidate.identifier == Identifier)
                {
                    return &Candidate;
                }
            }
            return nullptr;
        }
        const auto Found = FirstByIdentifier.find(Identifier);
        return Found == FirstByIdentifier.end() ? nullptr : &Stored[Found->second];
    };

    // Built apart from Stored, since partners are looked up there while merging; it keeps the
    // incoming order and replaces the stored list whole, so a record the service stops listing
    // disappears.
    std::vector<TRecord> Result;
    Result.reserve(Incoming.size());
    int32 Dropped = 0;
    for (size_t Index = 0; Index < Incoming.size(); ++Index)
    {
        const TRecord& Record = Incoming[Index];
        const TRecord* Partner = nullptr;
        if (TRules::HasIdentifier(Record))
        {
            Partner = FindFirst(Record.identifier);
        }
        // Cameras, with Stored = {a, b}: incoming id "b" at index 0 finds b; an unknown id "c" at
        // index 0 falls back to a; no id at index 1 takes b; no id at index 2 has no partner and
        // is dropped.
        if (!Partner && TRules::bPairByPosition && Index < Stored.size())
        {
            Partner = &Stored[Index];
        }
        if (!Partner && !TRules::CanStandAlone(Record))
        {
            ++Dropped;
            continue;
        }
        // The incoming values win; Transfer only fills in what the service left unset.
        TRecord Merged = Record;
        if (Partner)
        {
            TRules::Transfer(*Partner, Merged);
        }
        Result.push_back(std::move(Merged));
    }
    // The cap applies after merging and cuts from the end, so the first Limit records in the
    // service's order stay.
    if (TRules::Limit > 0 && Result.size() > static_cast<size_t>(TRules::Limit))
    {
        UE_LOG(LogQuorvelSDK, Error, TEXT("The service listed %d %s; only the first %d are kept (the plugin's limit)"),
               static_cast<int32>(Result.size()), TRules::Noun, TRules::Limit);
        Result.resize(static_cast<size_t>(TRules::Limit));
    }
    // Kept as the service sent it, but said, since nothing else would show why a record has no
    // effect: once while an identifier stays named twice, as a service resends its lists often.
    // The lists are short (a few records, at most Limit): a list of the doubled will do.
    const auto NamedTwice = [](const std::vector<TRecord>& List) {
        std::unordered_set<std::string> Seen;
        std::vector<std::string> Twice;
        for (const TRecord& Record : List)
        {
            if (!Seen.insert(Record.identifier).second && std::find(Twice.begin(), Twice.end(), Record.identifier) == Twice.end())
            {
                Twice.push_back(Record.identifier);
            }
        }
        return Twice;
    };
    if (TRules::Kind)
    {
        // Before must be read from Stored ahead of the assignment below, or both lists would be
        // the same.
        const std::vector<std::string> Before = NamedTwice(Stored);
        for (const std::string& Identifier : NamedTwice(Result))
        {
            // Warned only for identifiers not already doubled before this merge: a list resent
            // unchanged stays silent, and an identifier that is doubled again after a break is
            // warned again.
            if (std::find(Before.begin(), Before.end(), Identifier) == Before.end())
            {
                UE_LOG(LogQuorvelSDK, Warning, TEXT("The %s list names '%s' twice: only the first of them is %s"), TRules::Kind,
                       *MiscUtil::ShowReceived(Identifier), TRules::UsedAs);
            }
        }
    }
    Stored = std::move(Result);

    // Told once a merge, however many records one message left without a footing.
    if (Dropped > 0 && TRules::DroppedLine)
    {
        // Example: three dropped records give this line followed by "3 incomplete records were
        // left out of that list"; one dropped record gives this line alone.
        UE_LOG(LogQuorvelSDK, Error, TEXT("%s"), TRules::DroppedLine);
        if (Dropped > 1)
        {
            UE_LOG(LogQuorvelSDK, Error, TEXT("%d incomplete records were left out of that list"), Dropped);
        }
    }
}

template <typename TTask>
void HandOff(TTask&& Task)
{
    // The task is queued and runs later on the game thread; the server thread does not wait for
    // it, so everything a task uses must be captured by copy.
    AsyncTask(ENamedThreads::GameThread, std::forward<TTask>(Task));
}
} // namespace

void FServiceSDKHandler::validate_ping() {}

void FServiceSDKHandler::validate_function_list(std::vector<std::string>& _return)
{
    static const char* const Names[] = {"SetActivationState",
                                        "NotifyServiceStarted",
                                        "SendLegacyData",
                                        "UpdateTrackedObjectMetadata",
                                        "UpdateCameraMetadata",
                                        "UpdateVideoInputMetadata",
                                        "UpdateViewfinderMetadata",
                                        "UpdateDesktopMetadata",
                                        "NotifyExternalTexturesUpdated",
                                        "NotifyTrackingSpaceChanged",
                                        "ResetWorldOrientation",
                                        "ModifyWorldOrientation",
                                        "SendExperienceCommand",
                                        "validate_function_list",
                                        "validate_ping"};
    // Appends to whatever _return already holds rather than replacing it.
    _return.insert(_return.end(), std::begin(Names), std::end(Names));
}

void FServiceSDKHandler::SetActivationState(const bool active)
{
    // The engine and the module are checked when the task runs on the game thread, not when the
    // call arrives.
    HandOff([active] {
        FQuorvel* Module = LoadedModule();
        if (GEngine && Module)
        {
            Module->SetActive(active);
        }
    });
}

void FServiceSDKHandler::NotifyServiceStarted()
{
    // Broadcast on the server thread itself; the communicator's subscriber moves its own work to
    // the game thread.
    ServiceStartedEvent.Broadcast();
}

void FServiceSDKHandler::UpdateCameraMetadata(const std::vector<VirtualCamera>& cameras)
{
    // The list is captured by copy, because the received reference is only guaranteed to be valid
    // for the length of this call.
    HandOff([cameras] { MergeCameras(cameras); });
}

void FServiceSDKHandler::UpdateViewfinderMetadata(const std::vector<Viewfinder>& viewfinders)
{
    HandOff([viewfinders] { MergeViewfinders(viewfinders); });
}

void FServiceSDKHandler::UpdateVideoInputMetadata(const std::vector<VideoInput>& videoInputs)
{
    HandOff([videoInputs] { MergeVideoInputs(videoInputs); });
}

void FServiceSDKHandler::UpdateTrackedObjectMetadata(const std::vector<TrackedObject>& trackedObjects)
{
    HandOff([trackedObjects] { MergeTrackedObjects(trackedObjects); });
}

void FServiceSDKHandler::UpdateDesktopMetadata(const quorvel::data::Desktop&) {}

void FServiceSDKHandler::NotifyExternalTexturesUpdated(const std::vector<quorvel::thrift::SharedTexPacket>& textureInfo)
{
    HandOff([textureInfo] {
        for (const quorvel::thrift::SharedTexPacket& Packet : textureInfo)
        {
            // Only the low 32 bits of the handle are logged: handle 0x100000005 logs 5.
            UE_LOG(LogQuorvelSDK, Log, TEXT("ExternalTexturesUpdated: %s -> %d"), *MiscUtil::ShowReceived(Packet.id),
                   static_cast<int32>(static_cast<uint32>(Packet.info.handle & 0xFFFFFFFF)));
            FQuorvel* Module = LoadedModule();
            // A packet is still logged when the module is missing; only its broadcast is skipped.
            if (!Module)
            {
                continue;
            }
            quorvel::thrift::SharedTex Texture;
            Texture.handle = Packet.info.handle;
            Texture.width = Packet.info.width;
            Texture.height = Packet.info.height;
            Texture.format = Packet.info.format;
            Module->OnExternalTextureUpdated().Broadcast(Packet.id, Texture);
        }
    });
}

void FServiceSDKHandler::NotifyTrackingSpaceChanged()
{
    // Logged on arrival, before the game thread checks whether the module is active enough to
    // broadcast.
    UE_LOG(LogQuorvelSDK, Log, TEXT("TrackingSpaceChanged"));
    HandOff([] {
        FQuorvel* Module = LoadedModule();
        if (Module && Module->IsActive())
        {
            Module->OnTrackingSpaceChanged().Broadcast();
        }
    });
}

void FServiceSDKHandler::ResetWorldOrientation()
{
    UE_LOG(LogQuorvelSDK, Log, TEXT("TODO: implement ResetWorldOrentiation"));
}

void FServiceSDKHandler::ModifyWorldOrientation(const double)
{
    UE_LOG(LogQuorvelSDK, Log, TEXT("TODO: implement ModifyWorldOrientation"));
}

void FServiceSDKHandler::SendExperienceCommand(const std::string& cmdId)
{
    // Widened here on the server thread, so the task captures engine text rather than the raw
    // bytes.
    const FString Command = WidenBytes(cmdId);
    UE_LOG(LogQuorvelSDK, Log, TEXT("SendExperienceCommand(%s)"), *MiscUtil::ShowReceived(cmdId));
    HandOff([Command] {
        FQuorvel* Module = LoadedModule();
        if (Module && Module->IsActive())
        {
            Module->OnCommandReceived().Broadcast(Command);
        }
    });
}

void FServiceSDKHandler::SendLegacyData(const std::string&) {}

// Copies one field that To lacks and From has, with its flag. A macro, since flags are bit-fields.
#define TRANSFER_FIELD(From, To, Field)                                                                        \
    if (!(To).__isset.Field && (From).__isset.Field)                                                          \
    {                                                                                                         \
        (To).Field = (From).Field;                                                                            \
        (To).__isset.Field = true;                                                                            \
    }

// Fields the incoming record set are never overwritten, identifier included: a camera paired by
// position keeps its own identifier if it sent one.
void FServiceSDKHandler::TransferCameraData(const VirtualCamera& From, VirtualCamera& To)
{
    TRANSFER_FIELD(From, To, identifier)
    TRANSFER_FIELD(From, To, fieldOfView)
    TRANSFER_FIELD(From, To, currentPosition)
    TRANSFER_FIELD(From, To, currentRotation)
    TRANSFER_FIELD(From, To, renderResolutionWidth)
    TRANSFER_FIELD(From, To, renderResolutionHeight)
    TRANSFER_FIELD(From, To, renderFramerate)
    TRANSFER_FIELD(From, To, usesForeground)
    TRANSFER_FIELD(From, To, usesFullRender)
    TRANSFER_FIELD(From, To, isFirstPerson)
    TRANSFER_FIELD(From, To, isBackgroundTranslucent)
    TRANSFER_FIELD(From, To, autoSnapshotEnabled)
    TRANSFER_FIELD(From, To, videoRecordingEnabled)
    TRANSFER_FIELD(From, To, videoStreamingEnabled)
}

void FServiceSDKHandler::TransferVideoInputData(const VideoInput& From, VideoInput& To)
{
    TRANSFER_FIELD(From, To, identifier)
    TRANSFER_FIELD(From, To, fieldOfView)
    TRANSFER_FIELD(From, To, currentPosition)
    TRANSFER_FIELD(From, To, currentRotation)
    TRANSFER_FIELD(From, To, projectToUser)
    TRANSFER_FIELD(From, To, projectToCameras)
}

// No identifier is copied: viewfinders pair only by identifier, so both records already carry the
// same one.
void FServiceSDKHandler::TransferViewfinderData(const Viewfinder& From, Viewfinder& To)
{
    TRANSFER_FIELD(From, To, currentPosition)
    TRANSFER_FIELD(From, To, currentRotation)
    TRANSFER_FIELD(From, To, currentScale)
}

// Only these eight fields carry over; every other field stays as the service sent it.
void FServiceSDKHandler::TransferTrackedObjectData(const TrackedObject& From, TrackedObject& To)
{
    TRANSFER_FIELD(From, To, name)
    TRANSFER_FIELD(From, To, source)
    TRANSFER_FIELD(From, To, objectType)
    TRANSFER_FIELD(From, To, assignedRole)
    TRANSFER_FIELD(From, To, hideFromUser)
    TRANSFER_FIELD(From, To, connected)
    TRANSFER_FIELD(From, To, position)
    TRANSFER_FIELD(From, To, rotation)
}

#undef TRANSFER_FIELD

// Runs on the game thread through HandOff and rewrites the stored camera list in place.
void FServiceSDKHandler::MergeCameras(const std::vector<VirtualCamera>& Incoming)
{
    Merge<FCameraRules>(SdkData::VirtualCameras, Incoming);
}

void FServiceSDKHandler::MergeVideoInputs(const std::vector<VideoInput>& Incoming)
{
    Merge<FVideoInputRules>(SdkData::VideoInputs, Incoming);
}

void FServiceSDKHandler::MergeViewfinders(const std::vector<Viewfinder>& Incoming)
{
    Merge<FViewfinderRules>(SdkData::Viewfinders, Incoming);
}

void FServiceSDKHandler::MergeTrackedObjects(const std::vector<TrackedObject>& Incoming)
{
    // Tracked objects are never dropped or capped, so the stored list always ends up as long as
    // the incoming one.
    Merge<FTrackedObjectRules>(SdkData::TrackedObjects, Incoming);
}
