// The Direct3D 11 stand-in: textures are pixels in memory, or, when created shared, in a file of
// the runtime directory that any process of the user maps by handle. The immediate context queues
// copies, uploads and query ends to one thread per device, as a GPU would run them.
#include <d3d11.h>

#include "D3D11StandIn/GpuQueue.h"
#include "Win32StandIn/RuntimeDir.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <algorithm>
#include <mutex>
#include <pthread.h>
#include <random>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IDXGIResource = {0x035f3ab4, 0x482e, 0x4e50, {0xb4, 0x1f, 0x8a, 0x7f, 0x8b, 0xd8, 0x96, 0x0b}};
const IID IID_ID3D11Device = {0xdb6f6ddb, 0xac77, 0x4e88, {0x82, 0x53, 0x81, 0x9d, 0xf9, 0xbb, 0xf1, 0x40}};
const IID IID_ID3D11DeviceChild = {0x1841e5c8, 0x16b0, 0x489b, {0xbc, 0xc8, 0x44, 0xcf, 0xb0, 0xd5, 0xde, 0xae}};
const IID IID_ID3D11Resource = {0xdc8e63f3, 0xd12b, 0x4952, {0xb4, 0x7b, 0x5e, 0x45, 0x02, 0x6a, 0x86, 0x2d}};
const IID IID_ID3D11Texture2D = {0x6f15aaf2, 0xd208, 0x4e89, {0x9a, 0xb4, 0x48, 0x95, 0x35, 0xd3, 0x4f, 0x9c}};

namespace
{
constexpr uint32_t TextureMagic = 0x58545651; // "QVTX"
constexpr uint32_t TextureLayoutVersion = 2;
constexpr size_t TextureHeaderSize = 4096;

struct FSharedTextureHeader
{
    uint32_t Magic;
    uint32_t Version;
    uint32_t Width;
    uint32_t Height;
    uint32_t Format;
    uint32_t RowPitch;
    uint64_t DataSize;
    // How many times the pixels changed, counted after each change, by every process that has
    // the texture open (see FTexture::NoteWritten).
    uint64_t Writes;
};

std::string SharedTexturePath(const std::string& Dir, uint32_t Handle)
{
    char Name[32];
    std::snprintf(Name, sizeof Name, "/d3d11.%08X", Handle);
    return Dir + Name;
}

class FDevice;
class FTexture;

// Shared textures of this process with a clear still pending: written out when the context is
// flushed, as another process sees a shared texture's writes once its writer has flushed.
struct FPendingShared
{
    std::mutex Lock;
    std::vector<FTexture*> Textures;
};
FPendingShared& PendingShared()
{
    static FPendingShared* Instance = new FPendingShared;
    return *Instance;
}

// Runs the device's queued work in order on its own thread.
class FGpuQueue
{
public:
    FGpuQueue() : Worker([this] { Loop(); }) {}
    ~FGpuQueue()
    {
        {
            std::lock_guard<std::mutex> Guard(Lock);
            bStopping = true;
            bPaused = false;
        }
        Changed.notify_all();
        Worker.join();
    }
    // Queues the work and returns its place in the queue: the work numbered N runs after every
    // one numbered below N.
    uint64_t Enqueue(std::function<void()> Work)
    {
        uint64_t Number = 0;
        {
            std::lock_guard<std::mutex> Guard(Lock);
            Pending.push_back(std::move(Work));
            Number = ++Issued;
        }
        Changed.notify_all();
        return Number;
    }
    void WaitIdle()
    {
        std::unique_lock<std::mutex> Guard(Lock);
        Changed.wait(Guard, [this] { return Pending.empty() && !bRunning; });
    }
    // Waits until the work numbered Number (and so all before it) has run.
    void WaitFor(uint64_t Number)
    {
        std::unique_lock<std::mutex> Guard(Lock);
        Changed.wait(Guard, [this, Number] { return Done >= Number; });
    }
    bool IsIdle()
    {
        std::lock_guard<std::mutex> Guard(Lock);
        return Pending.empty() && !bRunning;
    }
    void SetPaused(bool bInPaused)
    {
        {
            std::lock_guard<std::mutex> Guard(Lock);
            bPaused = bInPaused;
        }
        Changed.notify_all();
    }

private:
    void Loop()
    {
        // Named as a driver names its threads, so that a profile tells the GPU's copies apart.
        pthread_setname_np(pthread_self(), "D3D11 GPU");
        std::unique_lock<std::mutex> Guard(Lock);
        for (;;)
        {
            Changed.wait(Guard, [this] { return bStopping || (!bPaused && !Pending.empty()); });
            if (Pending.empty() && bStopping)
            {
                return;
            }
            std::function<void()> Work = std::move(Pending.front());
            Pending.pop_front();
            bRunning = true;
            Guard.unlock();
            Work();
            Guard.lock();
            bRunning = false;
            ++Done;
            Changed.notify_all();
        }
    }

    std::mutex Lock;
    std::condition_variable Changed;
    std::deque<std::function<void()>> Pending;
    // How many pieces of work were queued, and how many have run.
    uint64_t Issued = 0;
    uint64_t Done = 0;
    bool bRunning = false;
    bool bPaused = false;
    bool bStopping = false;
    std::thread Worker;
};

// Upload buffers for UpdateSubresource, used again once their copy has run, as the runtime keeps
// an upload heap: a fresh buffer for every call zero-fills and page-faults megabytes per frame.
class FUploadHeap
{
public:
    // A buffer of at least Bytes; its contents are whatever it last held.
    std::vector<uint8_t> Take(size_t Bytes)
    {
        {
            std::lock_guard<std::mutex> Guard(Lock);
            auto Best = Free.end();
            for (auto It = Free.begin(); It != Free.end(); ++It)
            {
                if (It->size() >= Bytes && (Best == Free.end() || It->size() < Best->size()))
                {
                    Best = It;
                }
            }
            if (Best != Free.end())
            {
                std::vector<uint8_t> Buffer = std::move(*Best);
                Free.erase(Best);
                return Buffer;
            }
        }
        return std::vector<uint8_t>(Bytes);
    }
    void Give(std::vector<uint8_t>&& Buffer)
    {
        std::lock_guard<std::mutex> Guard(Lock);
        Free.push_back(std::move(Buffer));
        if (Free.size() > MaxKept)
        {
            // The smallest goes: it is the one least likely to fit the next upload.
            Free.erase(std::min_element(Free.begin(), Free.end(), [](const auto& A, const auto& B) { return A.size() < B.size(); }));
        }
    }

private:
    static constexpr size_t MaxKept = 8;
    std::mutex Lock;
    std::vector<std::vector<uint8_t>> Free;
};

template <typename TBase>
class TRefCounted : public TBase
{
public:
    ULONG AddRef() override { return ++RefCount; }
    ULONG Release() override
    {
        const ULONG Left = --RefCount;
        if (Left == 0)
        {
            delete this;
        }
        return Left;
    }

protected:
    std::atomic<ULONG> RefCount{1};
};

class FTexture final : public ID3D11Texture2D, public IDXGIResource
{
public:
    FTexture(ID3D11Device* InDevice, const D3D11_TEXTURE2D_DESC& InDesc) : Desc(InDesc), Device(InDevice)
    {
        Device->AddRef();
        RowPitch = Desc.Width * D3D11StandIn::BytesPerPixel(Desc.Format);
    }

    bool AllocatePrivate()
    {
        Private.assign(static_cast<size_t>(RowPitch) * Desc.Height, 0);
        Pixels = Private.data();
        return true;
    }

    // Creates the shared file and picks a free handle for it. The file is made complete under a
    // private name, held, and only then given its handle's name, so no other process ever sees
    // a texture file that nobody holds, except one whose holders all died.
    bool AllocateShared(HRESULT& OutError)
    {
        std::string Dir;
        OutError = E_OUTOFMEMORY;
        if (!Win32StandIn::GetRuntimeDirectory(Dir))
        {
            // Where shared textures live is refused (and was said so once): no room is missing.
            OutError = E_ACCESSDENIED;
            return false;
        }
        RemoveStaleTextures(Dir);
        std::random_device Seed;
        std::mt19937 Random(Seed());
        const std::string Temp = Dir + "/d3d11.new." + std::to_string(getpid()) + "." + std::to_string(Random());
        const int NewFd = open(Temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (NewFd < 0)
        {
            return false;
        }
        flock(NewFd, LOCK_SH);
        const uint64_t DataSize = static_cast<uint64_t>(RowPitch) * Desc.Height;
        if (ftruncate(NewFd, static_cast<off_t>(TextureHeaderSize + DataSize)) != 0 || !Map(NewFd))
        {
            close(NewFd);
            unlink(Temp.c_str());
            return false;
        }
        auto* Header = static_cast<FSharedTextureHeader*>(Mapping);
        Header->Version = TextureLayoutVersion;
        Header->Width = Desc.Width;
        Header->Height = Desc.Height;
        Header->Format = Desc.Format;
        Header->RowPitch = RowPitch;
        Header->DataSize = DataSize;
        Header->Writes = 0;
        SharedWrites = &Header->Writes;
        __atomic_store_n(&Header->Magic, TextureMagic, __ATOMIC_RELEASE);
        Fd = NewFd;
        for (int Attempt = 0; Attempt < 64; ++Attempt)
        {
            const uint32_t Candidate = 0x40000000u | (Random() & 0x3FFFFFFCu);
            const std::string Path = SharedTexturePath(Dir, Candidate);
            if (link(Temp.c_str(), Path.c_str()) == 0)
            {
                unlink(Temp.c_str());
                SharedHandle = Candidate;
                FilePath = Path;
                return true;
            }
        }
        unlink(Temp.c_str());
        return false;
    }

    // Opens another texture's shared file; fills the description from it.
    bool OpenShared(uint32_t Handle)
    {
        std::string Dir;
        if (!Win32StandIn::GetRuntimeDirectory(Dir))
        {
            return false;
        }
        const std::string Path = SharedTexturePath(Dir, Handle);
        const int OpenedFd = open(Path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (OpenedFd < 0)
        {
            return false;
        }
        flock(OpenedFd, LOCK_SH);
        struct stat St{};
        if (fstat(OpenedFd, &St) != 0 || static_cast<size_t>(St.st_size) < TextureHeaderSize)
        {
            close(OpenedFd);
            return false;
        }
        FileSize = static_cast<size_t>(St.st_size);
        if (!Map(OpenedFd))
        {
            close(OpenedFd);
            return false;
        }
        const auto* Header = static_cast<const FSharedTextureHeader*>(Mapping);
        if (__atomic_load_n(&Header->Magic, __ATOMIC_ACQUIRE) != TextureMagic || Header->Version != TextureLayoutVersion ||
            TextureHeaderSize + Header->DataSize > FileSize)
        {
            close(OpenedFd);
            return false;
        }
        Desc.Width = Header->Width;
        Desc.Height = Header->Height;
        Desc.Format = static_cast<DXGI_FORMAT>(Header->Format);
        RowPitch = Header->RowPitch;
        SharedWrites = &static_cast<FSharedTextureHeader*>(Mapping)->Writes;
        Fd = OpenedFd;
        SharedHandle = Handle;
        FilePath = Path;
        return true;
    }

    // IUnknown
    HRESULT QueryInterface(REFIID riid, void** ppvObject) override
    {
        if (!ppvObject)
        {
            return E_INVALIDARG;
        }
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_ID3D11Texture2D) ||
            IsEqualGUID(riid, IID_ID3D11Resource) || IsEqualGUID(riid, IID_ID3D11DeviceChild))
        {
            *ppvObject = static_cast<ID3D11Texture2D*>(this);
        }
        else if (IsEqualGUID(riid, IID_IDXGIResource))
        {
            *ppvObject = static_cast<IDXGIResource*>(this);
        }
        else
        {
            *ppvObject = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++RefCount; }
    // A reference taken only while one is still held elsewhere: false once the texture is going.
    bool TryAddRef()
    {
        ULONG Count = RefCount.load();
        while (Count != 0 && !RefCount.compare_exchange_weak(Count, Count + 1))
        {
        }
        return Count != 0;
    }
    ULONG Release() override
    {
        const ULONG Left = --RefCount;
        if (Left == 0)
        {
            delete this;
        }
        return Left;
    }

    // ID3D11DeviceChild, ID3D11Resource, ID3D11Texture2D
    void GetDevice(ID3D11Device** ppDevice) override
    {
        Device->AddRef();
        *ppDevice = Device;
    }
    void GetType(D3D11_RESOURCE_DIMENSION* pDimension) override { *pDimension = D3D11_RESOURCE_DIMENSION_TEXTURE2D; }
    void GetDesc(D3D11_TEXTURE2D_DESC* pDesc) override { *pDesc = Desc; }

    // IDXGIResource
    HRESULT GetSharedHandle(HANDLE* pSharedHandle) override
    {
        if (!pSharedHandle)
        {
            return E_INVALIDARG;
        }
        *pSharedHandle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(SharedHandle));
        return SharedHandle ? S_OK : DXGI_ERROR_INVALID_CALL;
    }

    uint8_t* Pixels = nullptr;
    uint32_t RowPitch = 0;
    D3D11_TEXTURE2D_DESC Desc{};

    // The content's changes, counted after each is complete (a shared texture's count lives in its
    // shared memory, so another process's changes count too). Anything that hands out the pixels
    // for writing counts one. A copy made when neither texture has changed since the last copy
    // between them is left out: a GPU copies in microseconds, this stand-in on the CPU.
    uint64_t Writes() const
    {
        return SharedWrites ? __atomic_load_n(SharedWrites, __ATOMIC_ACQUIRE) : PrivateWrites.load(std::memory_order_acquire);
    }
    uint64_t NoteWritten()
    {
        return SharedWrites ? __atomic_add_fetch(SharedWrites, 1, __ATOMIC_ACQ_REL) : PrivateWrites.fetch_add(1, std::memory_order_acq_rel) + 1;
    }
    // This texture object, among all made in the process.
    const uint64_t Serial = NextSerial();
    // What the last copy into this texture copied: its source, the source's count then, and this
    // texture's count right after. Touched only by the device's queue, which runs the copies.
    uint64_t CopiedFrom = 0;
    uint64_t CopiedSourceWrites = 0;
    uint64_t WritesAfterCopy = 0;
    // The number of the last queued work that reads or writes the texture: what must have run
    // before its memory is touched directly.
    std::atomic<uint64_t> LastQueuedWork{0};

    // A clear not yet written, as a GPU's fast clear keeps it: the pixel, and which rows still
    // read as it. Written into the memory when those rows are read in this process, or when the
    // context is flushed for a shared texture; dropped for rows that are written whole.
    void FillLater(const uint8_t* Pixel, size_t Bytes)
    {
        {
            std::lock_guard<std::mutex> Guard(PendingLock);
            PendingPixel.assign(Pixel, Pixel + Bytes);
            PendingRows.assign(Desc.Height, 1);
        }
        NoteWritten();
        if (SharedHandle != 0)
        {
            FPendingShared& Shared = PendingShared();
            std::lock_guard<std::mutex> Guard(Shared.Lock);
            if (std::find(Shared.Textures.begin(), Shared.Textures.end(), this) == Shared.Textures.end())
            {
                Shared.Textures.push_back(this);
            }
        }
    }
    // Rows [First, End) as they read: filled where a clear is pending, or, when the caller is
    // about to write every pixel of them, no longer pending.
    void PrepareRows(uint32_t First, uint32_t End, bool bOverwritten)
    {
        std::lock_guard<std::mutex> Guard(PendingLock);
        FillRowsLocked(First, End, bOverwritten);
    }
    void PrepareAll() { PrepareRows(0, Desc.Height, false); }
    ID3D11Device* OwningDevice() const { return Device; }
    // The clear still pending, if any: its pixel and which rows read as it.
    void PendingFill(std::vector<uint8_t>& Pixel, std::vector<uint8_t>& Rows)
    {
        std::lock_guard<std::mutex> Guard(PendingLock);
        Pixel = PendingPixel;
        Rows = PendingPixel.empty() ? std::vector<uint8_t>() : PendingRows;
    }
    bool HasPendingFill()
    {
        std::lock_guard<std::mutex> Guard(PendingLock);
        return !PendingPixel.empty();
    }

private:
    void FillRowsLocked(uint32_t First, uint32_t End, bool bOverwritten)
    {
        if (PendingPixel.empty())
        {
            return;
        }
        End = std::min(End, Desc.Height);
        const size_t Bytes = PendingPixel.size();
        bool bFilled = false;
        for (uint32_t Row = First; Row < End; ++Row)
        {
            if (!PendingRows[Row])
            {
                continue;
            }
            PendingRows[Row] = 0;
            if (bOverwritten)
            {
                continue;
            }
            uint8_t* Line = Pixels + static_cast<size_t>(Row) * RowPitch;
            for (size_t At = 0; At + Bytes <= RowPitch; At += Bytes)
            {
                std::memcpy(Line + At, PendingPixel.data(), Bytes);
            }
            bFilled = true;
        }
        if (bFilled)
        {
            // Another process reads the memory itself: for it, the pixels change only now.
            NoteWritten();
        }
        if (std::find(PendingRows.begin(), PendingRows.end(), uint8_t{1}) == PendingRows.end())
        {
            PendingPixel.clear();
        }
    }

    static uint64_t NextSerial()
    {
        static std::atomic<uint64_t> Last{0};
        return ++Last;
    }

    std::mutex PendingLock;
    std::vector<uint8_t> PendingPixel;
    std::vector<uint8_t> PendingRows;
    std::atomic<uint64_t> PrivateWrites{0};
    uint64_t* SharedWrites = nullptr;

    ~FTexture() override
    {
        {
            FPendingShared& Shared = PendingShared();
            std::lock_guard<std::mutex> Guard(Shared.Lock);
            Shared.Textures.erase(std::remove(Shared.Textures.begin(), Shared.Textures.end(), this), Shared.Textures.end());
        }
        if (Mapping)
        {
            munmap(Mapping, FileSize);
        }
        if (Fd >= 0)
        {
            // The last one out removes the file, as a shared texture dies with its last reference.
            if (flock(Fd, LOCK_EX | LOCK_NB) == 0)
            {
                unlink(FilePath.c_str());
            }
            close(Fd);
        }
        Device->Release();
    }

    bool Map(int FileFd)
    {
        struct stat St{};
        fstat(FileFd, &St);
        FileSize = static_cast<size_t>(St.st_size);
        void* Address = mmap(nullptr, FileSize, PROT_READ | PROT_WRITE, MAP_SHARED, FileFd, 0);
        if (Address == MAP_FAILED)
        {
            return false;
        }
        Mapping = Address;
        Pixels = static_cast<uint8_t*>(Address) + TextureHeaderSize;
        return true;
    }

    // Texture files whose holders are all gone (a process killed while it shared a texture)
    // are removed by the next process that shares one, as stale kernel objects are.
    static void RemoveStaleTextures(const std::string& Dir)
    {
        DIR* Listing = opendir(Dir.c_str());
        if (!Listing)
        {
            return;
        }
        while (const dirent* Entry = readdir(Listing))
        {
            if (std::strncmp(Entry->d_name, "d3d11.new.", 10) == 0)
            {
                // A file still being made is held only once its maker has locked it: only a
                // dead maker's is stale.
                const long Maker = std::strtol(Entry->d_name + 10, nullptr, 10);
                if (Maker > 0 && kill(static_cast<pid_t>(Maker), 0) != 0 && errno == ESRCH)
                {
                    RemoveIfStale(Dir + "/" + Entry->d_name);
                }
            }
            else if (std::strncmp(Entry->d_name, "d3d11.", 6) == 0)
            {
                RemoveIfStale(Dir + "/" + Entry->d_name);
            }
        }
        closedir(Listing);
    }

    static void RemoveIfStale(const std::string& Path)
    {
        const int Existing = open(Path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (Existing >= 0)
        {
            if (flock(Existing, LOCK_EX | LOCK_NB) == 0)
            {
                unlink(Path.c_str());
            }
            close(Existing);
        }
    }

    std::atomic<ULONG> RefCount{1};
    ID3D11Device* Device;
    std::vector<uint8_t> Private;
    int Fd = -1;
    void* Mapping = nullptr;
    size_t FileSize = 0;
    uint32_t SharedHandle = 0;
    std::string FilePath;
};

class FQuery final : public TRefCounted<ID3D11Query>
{
public:
    FQuery(ID3D11Device* InDevice, const D3D11_QUERY_DESC& InDesc) : Device(InDevice), Desc(InDesc) { Device->AddRef(); }
    HRESULT QueryInterface(REFIID riid, void** ppvObject) override
    {
        if (IsEqualGUID(riid, IID_IUnknown))
        {
            AddRef();
            *ppvObject = this;
            return S_OK;
        }
        *ppvObject = nullptr;
        return E_NOINTERFACE;
    }
    void GetDevice(ID3D11Device** ppDevice) override
    {
        Device->AddRef();
        *ppDevice = Device;
    }
    UINT GetDataSize() override { return sizeof(BOOL); }
    void GetDesc(D3D11_QUERY_DESC* pDesc) override { *pDesc = Desc; }

    std::atomic<bool> bDone{false};
    bool bIssued = false;

private:
    ~FQuery() override { Device->Release(); }
    ID3D11Device* Device;
    D3D11_QUERY_DESC Desc;
};

FTexture* AsTexture(ID3D11Resource* Resource)
{
    return Resource ? static_cast<FTexture*>(static_cast<ID3D11Texture2D*>(Resource)) : nullptr;
}

class FContext;

class FDevice final : public TRefCounted<ID3D11Device>
{
public:
    FDevice();
    HRESULT QueryInterface(REFIID riid, void** ppvObject) override
    {
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_ID3D11Device))
        {
            AddRef();
            *ppvObject = this;
            return S_OK;
        }
        *ppvObject = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT CreateTexture2D(const D3D11_TEXTURE2D_DESC* pDesc, const D3D11_SUBRESOURCE_DATA* pInitialData,
                            ID3D11Texture2D** ppTexture2D) override
    {
        if (!pDesc || !ppTexture2D || pDesc->Width == 0 || pDesc->Height == 0 || pDesc->Width > D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION ||
            pDesc->Height > D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION || D3D11StandIn::BytesPerPixel(pDesc->Format) == 0 || pDesc->ArraySize > 1)
        {
            return E_INVALIDARG;
        }
        const bool bShared = (pDesc->MiscFlags & D3D11_RESOURCE_MISC_SHARED) != 0;
        if (bShared && pDesc->Usage == D3D11_USAGE_STAGING)
        {
            return E_INVALIDARG;
        }
        auto* Texture = new FTexture(this, *pDesc);
        HRESULT Error = E_OUTOFMEMORY;
        if (!(bShared ? Texture->AllocateShared(Error) : Texture->AllocatePrivate()))
        {
            Texture->Release();
            return Error;
        }
        if (pInitialData && pInitialData->pSysMem)
        {
            for (UINT Row = 0; Row < pDesc->Height; ++Row)
            {
                std::memcpy(Texture->Pixels + static_cast<size_t>(Row) * Texture->RowPitch,
                            static_cast<const uint8_t*>(pInitialData->pSysMem) + static_cast<size_t>(Row) * pInitialData->SysMemPitch,
                            Texture->RowPitch);
            }
        }
        *ppTexture2D = Texture;
        return S_OK;
    }
    HRESULT OpenSharedResource(HANDLE hResource, REFIID ReturnedInterface, void** ppResource) override
    {
        if (!ppResource)
        {
            return E_INVALIDARG;
        }
        *ppResource = nullptr;
        const uintptr_t Value = reinterpret_cast<uintptr_t>(hResource);
        if (Value == 0 || Value > 0xFFFFFFFFu)
        {
            return E_INVALIDARG;
        }
        D3D11_TEXTURE2D_DESC Desc{};
        Desc.MipLevels = 1;
        Desc.ArraySize = 1;
        Desc.SampleDesc.Count = 1;
        Desc.Usage = D3D11_USAGE_DEFAULT;
        Desc.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
        Desc.MiscFlags = D3D11_RESOURCE_MISC_SHARED;
        auto* Texture = new FTexture(this, Desc);
        if (!Texture->OpenShared(static_cast<uint32_t>(Value)))
        {
            Texture->Release();
            return E_INVALIDARG;
        }
        const HRESULT Result = Texture->QueryInterface(ReturnedInterface, ppResource);
        Texture->Release();
        return Result;
    }
    HRESULT CreateQuery(const D3D11_QUERY_DESC* pQueryDesc, ID3D11Query** ppQuery) override
    {
        if (!pQueryDesc || !ppQuery || pQueryDesc->Query != D3D11_QUERY_EVENT)
        {
            return E_INVALIDARG;
        }
        *ppQuery = new FQuery(this, *pQueryDesc);
        return S_OK;
    }
    void GetImmediateContext(ID3D11DeviceContext** ppImmediateContext) override;

    // Before the queue, so that it outlives the work the queue still runs when the device goes.
    FUploadHeap Uploads;
    // Copies left out because neither texture had changed since the last copy between them.
    std::atomic<uint64_t> CopiesLeftOut{0};
    FGpuQueue Queue;
    FContext* Context = nullptr;

private:
    ~FDevice() override;
};

class FContext final : public ID3D11DeviceContext
{
public:
    explicit FContext(FDevice* InDevice) : Device(InDevice) {}
    HRESULT QueryInterface(REFIID riid, void** ppvObject) override
    {
        if (IsEqualGUID(riid, IID_IUnknown))
        {
            AddRef();
            *ppvObject = this;
            return S_OK;
        }
        *ppvObject = nullptr;
        return E_NOINTERFACE;
    }
    // The immediate context lives and dies with its device.
    ULONG AddRef() override { return Device->AddRef(); }
    ULONG Release() override { return Device->Release(); }
    void GetDevice(ID3D11Device** ppDevice) override
    {
        Device->AddRef();
        *ppDevice = Device;
    }

    void CopyResource(ID3D11Resource* pDstResource, ID3D11Resource* pSrcResource) override
    {
        FTexture* Dst = AsTexture(pDstResource);
        FTexture* Src = AsTexture(pSrcResource);
        // Like the runtime, a copy between mismatched textures is dropped.
        if (!Dst || !Src || Dst == Src || Dst->Desc.Width != Src->Desc.Width || Dst->Desc.Height != Src->Desc.Height ||
            Dst->RowPitch != Src->RowPitch)
        {
            return;
        }
        // The target is written whole. Rows of the source still to be cleared are cleared in
        // the target instead, by the copy itself: the source's memory is not touched for them.
        std::vector<uint8_t> Fill;
        std::vector<uint8_t> FillRows;
        Src->PendingFill(Fill, FillRows);
        Dst->PrepareRows(0, Dst->Desc.Height, true);
        Dst->AddRef();
        Src->AddRef();
        FDevice* Owner = Device;
        const uint64_t Number = Device->Queue.Enqueue([Owner, Dst, Src, Fill = std::move(Fill), FillRows = std::move(FillRows)] {
            const size_t RowBytes = Dst->RowPitch;
            // The source's count is read before its pixels: a change still being made then is
            // counted after it, so the next copy is made again.
            const uint64_t SourceWrites = Src->Writes();
            if (Fill.empty() && Dst->CopiedFrom == Src->Serial && Dst->CopiedSourceWrites == SourceWrites &&
                Dst->Writes() == Dst->WritesAfterCopy)
            {
                ++Owner->CopiesLeftOut;
                Dst->Release();
                Src->Release();
                return;
            }
            if (Fill.empty())
            {
                std::memcpy(Dst->Pixels, Src->Pixels, RowBytes * Dst->Desc.Height);
            }
            for (size_t Row = 0; !Fill.empty() && Row < Dst->Desc.Height; ++Row)
            {
                uint8_t* Line = Dst->Pixels + Row * RowBytes;
                if (!FillRows[Row])
                {
                    std::memcpy(Line, Src->Pixels + Row * RowBytes, RowBytes);
                    continue;
                }
                for (size_t At = 0; At + Fill.size() <= RowBytes; At += Fill.size())
                {
                    std::memcpy(Line + At, Fill.data(), Fill.size());
                }
            }
            Dst->WritesAfterCopy = Dst->NoteWritten();
            Dst->CopiedFrom = Src->Serial;
            Dst->CopiedSourceWrites = SourceWrites;
            Dst->Release();
            Src->Release();
        });
        Dst->LastQueuedWork = Number;
        Src->LastQueuedWork = Number;
    }

    void UpdateSubresource(ID3D11Resource* pDstResource, UINT DstSubresource, const D3D11_BOX* pDstBox, const void* pSrcData,
                           UINT SrcRowPitch, UINT) override
    {
        FTexture* Dst = AsTexture(pDstResource);
        if (!Dst || !pSrcData || DstSubresource != 0)
        {
            return;
        }
        D3D11_BOX Box{0, 0, 0, Dst->Desc.Width, Dst->Desc.Height, 1};
        if (pDstBox)
        {
            Box = *pDstBox;
        }
        if (Box.right > Dst->Desc.Width || Box.bottom > Dst->Desc.Height || Box.left >= Box.right || Box.top >= Box.bottom)
        {
            return;
        }
        if (Dst->HasPendingFill())
        {
            Device->Queue.WaitFor(Dst->LastQueuedWork);
            Dst->PrepareAll();
        }
        const UINT Bpp = D3D11StandIn::BytesPerPixel(Dst->Desc.Format);
        const size_t RowBytes = static_cast<size_t>(Box.right - Box.left) * Bpp;
        // The caller may reuse its memory once the call returns: the rows are copied now.
        std::vector<uint8_t> Copy = Device->Uploads.Take(RowBytes * (Box.bottom - Box.top));
        for (UINT Row = 0; Row < Box.bottom - Box.top; ++Row)
        {
            std::memcpy(Copy.data() + Row * RowBytes, static_cast<const uint8_t*>(pSrcData) + static_cast<size_t>(Row) * SrcRowPitch,
                        RowBytes);
        }
        Dst->AddRef();
        FUploadHeap* Uploads = &Device->Uploads;
        Dst->LastQueuedWork = Device->Queue.Enqueue([Dst, Box, Bpp, RowBytes, Uploads, Copy = std::move(Copy)]() mutable {
            for (UINT Row = 0; Row < Box.bottom - Box.top; ++Row)
            {
                std::memcpy(Dst->Pixels + static_cast<size_t>(Box.top + Row) * Dst->RowPitch + static_cast<size_t>(Box.left) * Bpp,
                            Copy.data() + Row * RowBytes, RowBytes);
            }
            Uploads->Give(std::move(Copy));
            Dst->NoteWritten();
            Dst->Release();
        });
    }

    HRESULT Map(ID3D11Resource* pResource, UINT Subresource, D3D11_MAP, UINT MapFlags,
                D3D11_MAPPED_SUBRESOURCE* pMappedResource) override
    {
        FTexture* Texture = AsTexture(pResource);
        if (!Texture || !pMappedResource || Subresource != 0 || Texture->Desc.Usage != D3D11_USAGE_STAGING)
        {
            return E_INVALIDARG;
        }
        if (MapFlags & D3D11_MAP_FLAG_DO_NOT_WAIT)
        {
            if (!Device->Queue.IsIdle())
            {
                return DXGI_ERROR_WAS_STILL_DRAWING;
            }
        }
        else
        {
            Device->Queue.WaitIdle();
        }
        Texture->PrepareAll();
        // The caller may write through the mapping.
        Texture->NoteWritten();
        pMappedResource->pData = Texture->Pixels;
        pMappedResource->RowPitch = Texture->RowPitch;
        pMappedResource->DepthPitch = Texture->RowPitch * Texture->Desc.Height;
        return S_OK;
    }

    void Unmap(ID3D11Resource* pResource, UINT) override
    {
        // What was written through the mapping is complete now.
        if (FTexture* Texture = AsTexture(pResource))
        {
            Texture->NoteWritten();
        }
    }

    void Begin(ID3D11Asynchronous*) override {}

    void End(ID3D11Asynchronous* pAsync) override
    {
        auto* Query = static_cast<FQuery*>(static_cast<ID3D11Query*>(pAsync));
        if (!Query)
        {
            return;
        }
        Query->bDone = false;
        Query->bIssued = true;
        Query->AddRef();
        Device->Queue.Enqueue([Query] {
            Query->bDone = true;
            Query->Release();
        });
    }

    HRESULT GetData(ID3D11Asynchronous* pAsync, void* pData, UINT DataSize, UINT) override
    {
        auto* Query = static_cast<FQuery*>(static_cast<ID3D11Query*>(pAsync));
        if (!Query || !Query->bIssued)
        {
            return DXGI_ERROR_INVALID_CALL;
        }
        if (!Query->bDone)
        {
            return S_FALSE;
        }
        if (pData && DataSize >= sizeof(BOOL))
        {
            *static_cast<BOOL*>(pData) = TRUE;
        }
        return S_OK;
    }

    // What is still pending in the shared textures is written out, once the work queued before
    // that touches each has run: another process reading them sees what this one drew.
    void Flush() override
    {
        std::vector<FTexture*> Textures;
        {
            // This device's textures only: another's queue numbers its own work.
            FPendingShared& Shared = PendingShared();
            std::lock_guard<std::mutex> Guard(Shared.Lock);
            std::vector<FTexture*> Others;
            for (FTexture* Texture : Shared.Textures)
            {
                if (Texture->OwningDevice() != Device)
                {
                    Others.push_back(Texture);
                }
                else if (Texture->TryAddRef())
                {
                    Textures.push_back(Texture);
                }
            }
            Shared.Textures.swap(Others);
        }
        for (FTexture* Texture : Textures)
        {
            Device->Queue.WaitFor(Texture->LastQueuedWork);
            Texture->PrepareAll();
            Texture->Release();
        }
    }

private:
    FDevice* Device;
};

FDevice::FDevice()
{
    Context = new FContext(this);
}

FDevice::~FDevice()
{
    Queue.WaitIdle();
    delete Context;
}

void FDevice::GetImmediateContext(ID3D11DeviceContext** ppImmediateContext)
{
    AddRef();
    *ppImmediateContext = Context;
}
} // namespace

HRESULT WINAPI D3D11CreateDevice(IDXGIAdapter*, D3D_DRIVER_TYPE, HMODULE, UINT, const D3D_FEATURE_LEVEL*, UINT, UINT,
                                 ID3D11Device** ppDevice, D3D_FEATURE_LEVEL* pFeatureLevel,
                                 ID3D11DeviceContext** ppImmediateContext)
{
    auto* Device = new FDevice;
    if (pFeatureLevel)
    {
        *pFeatureLevel = D3D_FEATURE_LEVEL_11_0;
    }
    if (ppImmediateContext)
    {
        Device->GetImmediateContext(ppImmediateContext);
    }
    if (ppDevice)
    {
        *ppDevice = Device;
    }
    else
    {
        Device->Release();
    }
    return S_OK;
}

namespace D3D11StandIn
{
void SetQueuePaused(ID3D11Device* Device, bool bPaused)
{
    static_cast<FDevice*>(Device)->Queue.SetPaused(bPaused);
}

void FinishQueuedWork(ID3D11Device* Device)
{
    static_cast<FDevice*>(Device)->Queue.WaitIdle();
}

void FinishQueuedWorkOn(ID3D11Device* Device, ID3D11Texture2D* Texture)
{
    static_cast<FDevice*>(Device)->Queue.WaitFor(static_cast<FTexture*>(Texture)->LastQueuedWork);
}

uint8_t* TexturePixels(ID3D11Texture2D* Texture, unsigned* OutRowPitch)
{
    auto* Own = static_cast<FTexture*>(Texture);
    Own->PrepareAll();
    Own->NoteWritten();
    if (OutRowPitch)
    {
        *OutRowPitch = Own->RowPitch;
    }
    return Own->Pixels;
}

uint8_t* TexturePixelsOfRows(ID3D11Texture2D* Texture, unsigned* OutRowPitch, unsigned FirstRow, unsigned EndRow, bool bOverwritten)
{
    auto* Own = static_cast<FTexture*>(Texture);
    Own->PrepareRows(FirstRow, EndRow, bOverwritten);
    Own->NoteWritten();
    if (OutRowPitch)
    {
        *OutRowPitch = Own->RowPitch;
    }
    return Own->Pixels;
}

const uint8_t* TexturePixelsToRead(ID3D11Texture2D* Texture, unsigned* OutRowPitch)
{
    auto* Own = static_cast<FTexture*>(Texture);
    Own->PrepareAll();
    if (OutRowPitch)
    {
        *OutRowPitch = Own->RowPitch;
    }
    return Own->Pixels;
}

void TextureVersion(ID3D11Texture2D* Texture, uint64_t* OutSerial, uint64_t* OutWrites)
{
    const auto* Own = static_cast<const FTexture*>(Texture);
    *OutSerial = Own->Serial;
    *OutWrites = Own->Writes();
}

uint64_t CopiesLeftOut(ID3D11Device* Device)
{
    return static_cast<FDevice*>(Device)->CopiesLeftOut.load();
}

void ClearLater(ID3D11Texture2D* Texture, const void* Pixel, unsigned Bytes)
{
    static_cast<FTexture*>(Texture)->FillLater(static_cast<const uint8_t*>(Pixel), Bytes);
}

unsigned BytesPerPixel(int DxgiFormat)
{
    switch (DxgiFormat)
    {
    case DXGI_FORMAT_R32G32B32A32_TYPELESS:
    case DXGI_FORMAT_R32G32B32A32_FLOAT:
        return 16;
    case DXGI_FORMAT_R16G16B16A16_FLOAT:
    case DXGI_FORMAT_R16G16B16A16_UNORM:
    case DXGI_FORMAT_R32G32_FLOAT:
        return 8;
    case DXGI_FORMAT_R10G10B10A2_UNORM:
    case DXGI_FORMAT_R8G8B8A8_UNORM:
    case DXGI_FORMAT_R8G8B8A8_UNORM_SRGB:
    case DXGI_FORMAT_R8G8B8A8_TYPELESS:
    case DXGI_FORMAT_R16G16_FLOAT:
    case DXGI_FORMAT_R32_TYPELESS:
    case DXGI_FORMAT_D32_FLOAT:
    case DXGI_FORMAT_R32_FLOAT:
    case DXGI_FORMAT_B8G8R8A8_UNORM:
    case DXGI_FORMAT_B8G8R8A8_UNORM_SRGB:
    case DXGI_FORMAT_B8G8R8A8_TYPELESS:
        return 4;
    case DXGI_FORMAT_R16_FLOAT:
    case DXGI_FORMAT_R16_UNORM:
        return 2;
    case DXGI_FORMAT_R8_UNORM:
    case DXGI_FORMAT_A8_UNORM:
        return 1;
    default:
        return 0;
    }
}
} // namespace D3D11StandIn
