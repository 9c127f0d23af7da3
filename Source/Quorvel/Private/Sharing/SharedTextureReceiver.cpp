#include "Sharing/SharedTextureReceiver.h"

#include "DynamicRHI.h"
#include "Engine/Texture2D.h"
#include "MiscUtil.h"
#include "Modules/ModuleManager.h"
#include "Quorvel.h"
#include "QuorvelStats.h"
#include "RenderingThread.h"
#include "Service/ServiceCommunicator.h"
#include "TextureResource.h"

#include "Windows/AllowWindowsPlatformTypes.h"
#include <d3d11.h>
#include "Windows/HideWindowsPlatformTypes.h"

namespace
{
// The device that opens the service's textures and its immediate context: the engine's, fetched
// at the first texture opened and kept, fetched again only if the engine's device is another one
// (an engine started again in the same process).
ID3D11Device* SharedDevice = nullptr;
ID3D11DeviceContext* SharedContext = nullptr;

void FetchSharedDevice()
{
    // The native device is a Direct3D 11 device only under the D3D11 RHI (-dx12 gives another).
    const bool bD3D11 = GDynamicRHI && FCString::Strcmp(GDynamicRHI->GetName(), TEXT("D3D11")) == 0;
    auto* EngineDevice = bD3D11 ? static_cast<ID3D11Device*>(GDynamicRHI->RHIGetNativeDevice()) : nullptr;
    if (EngineDevice == SharedDevice)
    {
        return;
    }
    if (SharedContext)
    {
        SharedContext->Release();
        SharedContext = nullptr;
    }
    SharedDevice = EngineDevice;
    if (SharedDevice)
    {
        SharedDevice->GetImmediateContext(&SharedContext);
    }
}

EPixelFormat EnginePixelFormat(int32 DxgiFormat)
{
    switch (DxgiFormat)
    {
    case 10: // R16G16B16A16_FLOAT
        return PF_FloatRGBA;
    case 41: // R32_FLOAT
        return PF_R32_FLOAT;
    default:
        return PF_A32B32G32R32F;
    }
}
} // namespace

namespace
{
TArray<SharedTextureReceiver*>& LiveReceivers()
{
    static TArray<SharedTextureReceiver*> Receivers;
    return Receivers;
}
} // namespace

const TArray<SharedTextureReceiver*>& SharedTextureReceiver::GetLiveReceivers()
{
    return LiveReceivers();
}

SharedTextureReceiver::SharedTextureReceiver(const FString& TextureName) : Name(TextureName)
{
    LiveReceivers().Add(this);
    FQuorvel& Module = FModuleManager::LoadModuleChecked<FQuorvel>(TEXT("Quorvel"));
    ExternalTextureSubscription = Module.OnExternalTextureUpdated().AddRaw(this, &SharedTextureReceiver::HandleExternalTextureUpdated);
    if (FServiceCommunicator* Communicator = Module.GetClientConnection())
    {
        const quorvel::thrift::SharedTex Answer = Communicator->GetSharedTextureInfo(Name);
        Info.handle = Answer.handle;
        Info.width = Answer.width;
        Info.height = Answer.height;
        Info.format = Answer.format;
    }
    if (Info.handle != 0)
    {
        RecreateTexture();
    }
}

SharedTextureReceiver::~SharedTextureReceiver()
{
    LiveReceivers().Remove(this);
    if (FQuorvel* Module = FModuleManager::GetModulePtr<FQuorvel>(TEXT("Quorvel")))
    {
        Module->OnExternalTextureUpdated().Remove(ExternalTextureSubscription);
    }
    ReleaseTexture();
    TextureChangedEvent.Broadcast();
}

void SharedTextureReceiver::HandleExternalTextureUpdated(const std::string& TextureId, const quorvel::thrift::SharedTex& Shared)
{
    if (!MiscUtil::StdAndFStrAreEqual(TextureId, Name))
    {
        return;
    }
    Info.handle = Shared.handle;
    Info.width = Shared.width;
    Info.height = Shared.height;
    Info.format = Shared.format;
    RecreateTexture();
}

void SharedTextureReceiver::RecreateTexture()
{
    ReleaseTexture();
    if (Info.handle == 0 || Info.width == 0 || Info.height == 0)
    {
        TextureChangedEvent.Broadcast();
        return;
    }
    FetchSharedDevice();
    if (!SharedDevice ||
        FAILED(SharedDevice->OpenSharedResource(reinterpret_cast<HANDLE>(static_cast<UPTRINT>(static_cast<uint32>(Info.handle))),
                                                __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&OpenedTexture))) ||
        !OpenedTexture)
    {
        OpenedTexture = nullptr;
        UE_LOG(LogQuorvelSDK, Error, TEXT("--FAIL--___Open Shared Resource [%s]___---"), *Name);
        // The owners' texture went with the release above: they are told there is none.
        TextureChangedEvent.Broadcast();
        return;
    }
    Texture = UTexture2D::CreateTransient(Info.width, Info.height, EnginePixelFormat(Info.format));
    if (Texture)
    {
        Texture->AddToRoot();
        Texture->UpdateResource();
    }
    TextureChangedEvent.Broadcast();
}

void SharedTextureReceiver::ReleaseTexture()
{
    if (OpenedTexture)
    {
        OpenedTexture->Release();
        OpenedTexture = nullptr;
    }
    if (Texture)
    {
        // The resource is deleted by a render command behind every copy already queued for it, so
        // the game thread never waits for the rendering thread here.
        Texture->RemoveFromRoot();
        Texture->ReleaseResource();
        Texture->MarkPendingKill();
        Texture = nullptr;
    }
}

void SharedTextureReceiver::EnqueueUpdate()
{
    if (!Texture || !OpenedTexture)
    {
        return;
    }
    LastUpdate = FDateTime::UtcNow();
    ++Updates;
    // The copy names the render resource, never the texture object: a new announcement may let
    // the collector take the object before the copy runs, while the resource is only deleted by
    // a render command queued after it.
    FTextureResource* Resource = Texture->Resource;
    if (!Resource)
    {
        return;
    }
    // The queued copy holds its own reference to the service's texture: a new announcement may
    // release the receiver's before the copy runs.
    ID3D11Texture2D* Source = OpenedTexture;
    Source->AddRef();
    const auto Copy = [Resource, Source]() {
        SCOPE_CYCLE_COUNTER(STAT_QuorvelReceiverCopies);
        if (SharedContext)
        {
            const FTextureRHIRef RHITexture = Resource->TextureRHI;
            if (RHITexture)
            {
                if (auto* Native = static_cast<ID3D11Texture2D*>(RHITexture->GetNativeResource()))
                {
                    SharedContext->CopyResource(Native, Source);
                }
            }
        }
        Source->Release();
    };
    if (IsInRenderingThread())
    {
        Copy();
        return;
    }
    ENQUEUE_RENDER_COMMAND(SharedTextureCopy)([Copy](FRHICommandListImmediate&) { Copy(); });
}
