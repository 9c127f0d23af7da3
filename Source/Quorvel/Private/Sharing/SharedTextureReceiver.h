#pragma once

#include "CoreMinimal.h"
#include "Misc/DateTime.h"
#include "Service/ThriftIncludes.h"

#include <string>

struct ID3D11Texture2D;
class UTexture2D;

// One texture the service shares with the game, known by name ("{id}_latest_color", "{id}_view",
// ...): its handle comes on request when the receiver is made and with every announcement of the
// name. The receiver opens the service's texture, keeps an engine texture of the same size, copies
// the one into the other on the GPU whenever its owner asks, and tells its owner when the engine
// texture was replaced or dropped. Game thread, apart from the copy.
class QUORVEL_API SharedTextureReceiver
{
public:
    DECLARE_MULTICAST_DELEGATE(FTextureChangedEvent);

    explicit SharedTextureReceiver(const FString& TextureName);
    ~SharedTextureReceiver();

    SharedTextureReceiver(const SharedTextureReceiver&) = delete;
    SharedTextureReceiver& operator=(const SharedTextureReceiver&) = delete;

    // Queues the copy of the service's texture into Texture (once per owner frame).
    void EnqueueUpdate();
    void HandleExternalTextureUpdated(const std::string& TextureId, const quorvel::thrift::SharedTex& Shared);
    void RecreateTexture();
    void ReleaseTexture();

    // Every receiver alive, in the order made: for the status command. Game thread.
    static const TArray<SharedTextureReceiver*>& GetLiveReceivers();

    FString Name;
    // When the last copy was queued (UTC), and how many have been.
    FDateTime LastUpdate;
    uint64 Updates = 0;
    quorvel::thrift::SharedTex Info;
    UTexture2D* Texture = nullptr;
    ID3D11Texture2D* OpenedTexture = nullptr;
    FDelegateHandle ExternalTextureSubscription;
    FTextureChangedEvent TextureChangedEvent;
};
