/*
 * Writes one slot of a camera's shared-surface ring. The game thread hands in each frame's source
 * texture and timing, and the rendering thread keeps a shareable copy of that texture and copies
 * into it. Update writes the timing to the mapped block at once; when the source changes, it also
 * queues a rebuild of the shared texture, whose handle then goes to offset 0. EnqueueTextureCopy
 * queues a GPU copy ended by an event query, and EnqueueFenceCheck polls that query. Only once the
 * query reports done is the read event set and the frame counted.
 */
#include "Sharing/SharedSurfaceWriter.h"

#include "MiscUtil.h"
#include "Quorvel.h"
#include "QuorvelStats.h"
#include "RenderingThread.h"

#include "Windows/AllowWindowsPlatformTypes.h"
#include <d3d11.h>
#include "Windows/HideWindowsPlatformTypes.h"

#include <cstring>
#include <exception>

namespace
{
// Work that belongs to the rendering thread: at once when already there (or when rendering is not
// threaded, which the engine's queue handles), else queued behind what is there.
template <typename TWork>
void OnRenderingThread(TWork&& Work)
{
    if (IsInRenderingThread())
    {
        Work();
        return;
    }
    ENQUEUE_RENDER_COMMAND(SharedSurfaceWork)([Work = std::forward<TWork>(Work)](FRHICommandListImmediate&) mutable { Work(); });
}

// The format a shared copy of a texture of Format gets: typeless and sRGB views have no shareable
// equivalent of their own.
DXGI_FORMAT SharedFormatOf(DXGI_FORMAT Format)
{
    // For example, a source in R8G8B8A8_UNORM_SRGB gets an R8G8B8A8_UNORM copy; any format not
    // listed is used as it is.
    switch (Format)
    {
    case DXGI_FORMAT_R8G8B8A8_TYPELESS:
    case DXGI_FORMAT_R8G8B8A8_UNORM_SRGB:
        return DXGI_FORMAT_R8G8B8A8_UNORM;
    case DXGI_FORMAT_B8G8R8A8_TYPELESS:
    case DXGI_FORMAT_B8G8R8A8_UNORM_SRGB:
        return DXGI_FORMAT_B8G8R8A8_UNORM;
    case DXGI_FORMAT_R32G32B32A32_TYPELESS:
        return DXGI_FORMAT_R32G32B32A32_FLOAT;
    case DXGI_FORMAT_R32_TYPELESS:
    case DXGI_FORMAT_D32_FLOAT:
    case DXGI_FORMAT_R32_FLOAT:
        return DXGI_FORMAT_R32_FLOAT;
    default:
        return Format;
    }
}

// Creates the named object or opens the one the reader made; logs once what failed.
HANDLE MakeEvent(const FString& Name, bool& bLogged)
{
    // Manual-reset: once set, the event stays set until it is reset, and a newly made one starts
    // unsignalled.
    HANDLE Event = CreateEventW(nullptr, TRUE, FALSE, *Name);
    if (!Event)
    {
        UE_LOG(LogQuorvelSDK, Error, TEXT("Failed to create the event %s (error %u); frames skip its slot"), *Name, GetLastError());
        // Tells the constructor a message was already written, so a later metadata failure adds no
        // second one.
        bLogged = true;
        return nullptr;
    }
    // Opened when the reader made it first: a new slot starts unsignalled all the same.
    ResetEvent(Event);
    return Event;
}
} // namespace

SharedSurfaceWriter::SharedSurfaceWriter(const FString& SlotName)
{
    bool bLogged = false;
    ReadStartEvent = MakeEvent(FString::Printf(TEXT("Global\\Quorvel.SharedTex(%s).ReadStart"), *SlotName), bLogged);
    WriteStartEvent = MakeEvent(FString::Printf(TEXT("Global\\Quorvel.SharedTex(%s).WriteStart"), *SlotName), bLogged);
    const FString MetadataName = FString::Printf(TEXT("Quorvel-SharedTex(%s)-Metadata"), *SlotName);
    // A page-file-backed block of MetadataSize bytes; as with the events, an existing mapping of
    // the same name is opened rather than made.
    MetadataMapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, MetadataSize, *MetadataName);
    if (MetadataMapping)
    {
        Metadata = static_cast<uint8*>(MapViewOfFile(MetadataMapping, FILE_MAP_ALL_ACCESS, 0, 0, MetadataSize));
    }
    if (!Metadata)
    {
        // The metadata message is left out when an event's failure was already logged. Events that
        // did open stay held until the destructor closes them, and IsUsable reports the slot as
        // unusable.
        if (!bLogged)
        {
            UE_LOG(LogQuorvelSDK, Error, TEXT("Failed to create the metadata block %s (error %u); frames skip its slot"), *MetadataName,
                   GetLastError());
        }
        return;
    }
    // Zeroed even when the reader made the block, so a stale handle or frame index left in it is
    // never read as this slot's.
    std::memset(Metadata, 0, MetadataSize);
    // SourceTexture is still null here, so this queues no render command; it only writes zero
    // timing and index at offsets 8, 16 and 24.
    Update(nullptr, 0, 0, 0);
}

SharedSurfaceWriter::~SharedSurfaceWriter()
{
    // Runs first, so the shared texture's bytes leave the plugin's tally before anything else is
    // released.
    ReleaseSharedTexture();
    // Update takes two references for every new texture, one kept in each of these, so each is
    // released once here.
    for (ID3D11Texture2D* Held : {SourceTexture, RenderSource})
    {
        if (Held)
        {
            Held->Release();
        }
    }
    if (Metadata)
    {
        // The view is unmapped before its mapping handle is closed below.
        UnmapViewOfFile(Metadata);
    }
    for (HANDLE Handle : {MetadataMapping, ReadStartEvent, WriteStartEvent})
    {
        if (Handle)
        {
            CloseHandle(Handle);
        }
    }
    if (CopyQuery)
    {
        CopyQuery->Release();
    }
    if (PendingContext)
    {
        PendingContext->Release();
    }
    if (Device)
    {
        Device->Release();
    }
}

void SharedSurfaceWriter::WriteMetadata(int32 Offset, const void* Value, int32 Size)
{
    // Never through a block that could not be mapped.
    if (Metadata)
    {
        // Offset plus Size must stay within the 32-byte block; every call in this file writes a 4-
        // or 8-byte field at offset 0, 8, 16 or 24.
        std::memcpy(Metadata + Offset, Value, static_cast<size_t>(Size));
    }
}

void SharedSurfaceWriter::Update(ID3D11Texture2D* Texture, uint64 IdealTime, uint64 UpdateTime, uint32 FrameIndex)
{
    // Kept for EnqueueTextureCopy, which reports these with the copy it queues.
    UpdatedIndex = FrameIndex;
    UpdatedTime = UpdateTime;
    // The comparison is by identity only. The same texture object with new content queues nothing,
    // and a null after a texture queues a command that drops the shared texture and writes handle
    // 0.
    if (Texture != SourceTexture)
    {
        // One reference for the game thread's comparison, one carried by the command.
        if (Texture)
        {
            Texture->AddRef();
            Texture->AddRef();
        }
        if (SourceTexture)
        {
            SourceTexture->Release();
        }
        SourceTexture = Texture;
        // The command captures this, so the writer has to outlive it; the chain deletes its
        // writers through a render command queued after such commands.
        OnRenderingThread([this, Texture] {
            if (RenderSource)
            {
                RenderSource->Release();
            }
            RenderSource = Texture;
            ReleaseSharedTexture();
            CreateSharedTexture();
            // Written on the rendering thread after the rebuild, while the timing below is written
            // at once. Until this runs, the block pairs the new timing with the previous handle.
            WriteMetadata(0, &SharedHandle, sizeof SharedHandle);
        });
    }
    WriteMetadata(8, &IdealTime, sizeof IdealTime);
    WriteMetadata(16, &UpdateTime, sizeof UpdateTime);
    WriteMetadata(24, &FrameIndex, sizeof FrameIndex);
}

void SharedSurfaceWriter::ReleaseSharedTexture()
{
    if (SharedTexture)
    {
        SharedTexture->Release();
        SharedTexture = nullptr;
    }
    SharedHandle = 0;
    // Subtracting and then zeroing CountedBytes means a second release takes nothing more off the
    // tally.
    FQuorvelTallies::Get().RingBytes -= CountedBytes;
    CountedBytes = 0;
}

bool SharedSurfaceWriter::CreateSharedTexture()
{
    // A missing source counts as success with an empty slot: handle, size and format are all 0,
    // and callers then write that handle to the block.
    if (!RenderSource)
    {
        SharedHandle = 0;
        Width = 0;
        Height = 0;
        Format = 0;
        return true;
    }
    try
    {
        // The device is taken from each new source, so the shared texture is made on the source's
        // own device. GetDevice adds a reference, which is held until the next call or the
        // destructor.
        if (Device)
        {
            Device->Release();
            Device = nullptr;
        }
        RenderSource->GetDevice(&Device);
        if (!Device)
        {
            return false;
        }
        D3D11_TEXTURE2D_DESC Source;
        RenderSource->GetDesc(&Source);
        // One mip level, no multisampling and legacy sharing through MISC_SHARED, which lets
        // GetSharedHandle below return a handle another process can open.
        D3D11_TEXTURE2D_DESC Desc{};
        Desc.Width = Source.Width;
        Desc.Height = Source.Height;
        Desc.MipLevels = 1;
        Desc.ArraySize = 1;
        Desc.Format = SharedFormatOf(Source.Format);
        Desc.SampleDesc.Count = 1;
        Desc.SampleDesc.Quality = 0;
        Desc.Usage = D3D11_USAGE_DEFAULT;
        Desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
        Desc.CPUAccessFlags = 0;
        Desc.MiscFlags = D3D11_RESOURCE_MISC_SHARED;
        if (FAILED(Device->CreateTexture2D(&Desc, nullptr, &SharedTexture)) || !SharedTexture)
        {
            SharedTexture = nullptr;
            return false;
        }
    }
    catch (const std::exception&)
    {
        UE_LOG(LogQuorvelSDK, Error, TEXT("Failed to create shared texture"));
        return false;
    }
    IDXGIResource* Resource = nullptr;
    if (FAILED(SharedTexture->QueryInterface(__uuidof(IDXGIResource), reinterpret_cast<void**>(&Resource))) || !Resource)
    {
        UE_LOG(LogQuorvelSDK, Error, TEXT("Failed to get dxgi resource"));
        // Drops the texture just made, so a slot never keeps a shared texture whose handle is
        // unknown.
        ReleaseSharedTexture();
        return false;
    }
    HANDLE Handle = nullptr;
    try
    {
        Resource->GetSharedHandle(&Handle);
    }
    catch (const std::exception&)
    {
        Resource->Release();
        ReleaseSharedTexture();
        UE_LOG(LogQuorvelSDK, Error, TEXT("Failed to get shared handle"));
        return false;
    }
    Resource->Release();
    // Only the low 32 bits are kept, the width of the block's handle field; for example, a handle
    // 0x0000000040001C42 is stored as 0x40001C42.
    SharedHandle = static_cast<uint32>(reinterpret_cast<UPTRINT>(Handle) & 0xFFFFFFFFu);
    D3D11_TEXTURE2D_DESC Made;
    // Size and format are read back from the texture actually made, so they are what
    // EnqueueTextureCopy compares its source against.
    SharedTexture->GetDesc(&Made);
    Width = Made.Width;
    Height = Made.Height;
    Format = static_cast<uint32>(Made.Format);
    // Four half floats a texel, as the canvases the slots copy are made.
    FQuorvelTallies::Get().RingBytes -= CountedBytes;
    // For example, 1920 by 1080 counts 1920 × 1080 × 8 = 16,588,800 bytes.
    CountedBytes = static_cast<int64>(Width) * static_cast<int64>(Height) * 8;
    FQuorvelTallies::Get().RingBytes += CountedBytes;
    return true;
}

void SharedSurfaceWriter::EnqueueTextureCopy()
{
    // Set before queueing, so the game thread sees a copy as outstanding even before the command
    // has run.
    bCopyOutstanding.store(true, std::memory_order_release);
    // The frame's index and time are captured now, so a later Update does not change which frame
    // this copy reports.
    OnRenderingThread([this, Index = UpdatedIndex, Time = UpdatedTime] {
        SCOPE_CYCLE_COUNTER(STAT_QuorvelSlotCopies);
        CopyIndex = Index;
        CopyTime = Time;
        if (SharedTexture && RenderSource)
        {
            D3D11_TEXTURE2D_DESC Source;
            RenderSource->GetDesc(&Source);
            // Format holds the shared format, so the source's format is mapped the same way: an
            // sRGB source against a UNORM shared texture counts as unchanged. CopyResource needs
            // equal sizes and compatible formats.
            if (Source.Width != Width || Source.Height != Height || static_cast<uint32>(SharedFormatOf(Source.Format)) != Format)
            {
                // A copy between textures that differ is dropped: it must never be told as a frame.
                ReleaseSharedTexture();
                CreateSharedTexture();
                WriteMetadata(0, &SharedHandle, sizeof SharedHandle);
            }
        }
        // With nothing to copy into or from, no copy is outstanding, so no fence check will set
        // the read event for this frame.
        if (!SharedTexture || !Device || !RenderSource)
        {
            bCopyOutstanding.store(false, std::memory_order_release);
            return;
        }
        if (CopyQuery)
        {
            // A copy whose completion was never seen: its query is replaced by this one's.
            CopyQuery->Release();
            CopyQuery = nullptr;
        }
        if (PendingContext)
        {
            PendingContext->Release();
            PendingContext = nullptr;
        }
        // An event query completes once the GPU has got past every command issued before its End,
        // here the copy.
        D3D11_QUERY_DESC QueryDesc{D3D11_QUERY_EVENT, 0};
        if (FAILED(Device->CreateQuery(&QueryDesc, &CopyQuery)) || !CopyQuery)
        {
            CopyQuery = nullptr;
            bCopyOutstanding.store(false, std::memory_order_release);
            return;
        }
        ID3D11DeviceContext* Context = nullptr;
        // GetImmediateContext adds a reference; after a successful copy that reference is kept in
        // PendingContext and released by the fence check.
        Device->GetImmediateContext(&Context);
        if (!Context)
        {
            CopyQuery->Release();
            CopyQuery = nullptr;
            bCopyOutstanding.store(false, std::memory_order_release);
            return;
        }
        Context->CopyResource(SharedTexture, RenderSource);
        Context->End(CopyQuery);
        PendingContext = Context;
    });
}

void SharedSurfaceWriter::EnqueueFenceCheck()
{
    OnRenderingThread([this] {
        SCOPE_CYCLE_COUNTER(STAT_QuorvelFenceChecks);
        if (!CopyQuery || !PendingContext)
        {
            return;
        }
        // S_FALSE means the GPU has not yet reached the query: the query and context stay, and a
        // later check tries again.
        if (PendingContext->GetData(CopyQuery, nullptr, 0, 0) != S_OK)
        {
            return;
        }
        PendingContext->Release();
        PendingContext = nullptr;
        CopyQuery->Release();
        CopyQuery = nullptr;
        bCopyOutstanding.store(false, std::memory_order_release);
        // The frame counts as published only if the reader can be told; with no read event the
        // copy finishes unannounced.
        if (ReadStartEvent)
        {
            SetEvent(ReadStartEvent);
            LastPublishedIndex.store(CopyIndex, std::memory_order_relaxed);
            const uint64 Now = MiscUtil::GetQuorvelTimestamp();
            // A clock reading behind CopyTime gives 0 rather than wrapping. For example, CopyTime
            // 1,000,000 and Now 1,166,667 give 166,667 ticks, about 16.7 ms.
            LastPublishTicks.store(Now > CopyTime ? Now - CopyTime : 0, std::memory_order_relaxed);
            // Checked before the increment below, so only the first published frame sets
            // FirstPublishedIndex.
            if (PublishedFrames.load(std::memory_order_relaxed) == 0)
            {
                FirstPublishedIndex.store(CopyIndex, std::memory_order_relaxed);
            }
            // The release order makes the relaxed stores above visible to a thread that loads the
            // count with acquire, as GetPublishedFrames does.
            PublishedFrames.fetch_add(1, std::memory_order_release);
            ++FQuorvelTallies::Get().FramesPublished;
            INC_DWORD_STAT(STAT_QuorvelFramesPublished);
        }
    });
}
