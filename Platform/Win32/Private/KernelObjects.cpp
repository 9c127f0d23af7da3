// Kernel objects over files in the runtime directory. Every object is one file: a 4096-byte header
// (layout in README.md) followed, for a file mapping, by its bytes. A handle is an open file
// description holding a shared flock, so an object whose file nobody holds any more is stale and is
// replaced by the next creator, as a Windows object dies with its last handle. Waits sleep on the
// objects' sequence words with futex_waitv; a mutex owner that dies is noticed through a pidfd.
#include <Windows.h>

#include "Win32StandIn/RuntimeDir.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <linux/futex.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace
{
// OpenObject accepts an existing file only when this value is in its header. Initialise stores it
// last, with release order, so a reader that sees it also sees a finished header.
constexpr uint32_t ObjectMagic = 0x4F4B5651; // "QVKO" little-endian
// A file whose header carries another version is refused with ERROR_INVALID_HANDLE instead of
// being read under the wrong layout.
constexpr uint32_t LayoutVersion = 1;
// The header fills a whole page, so a section's bytes start at file offset 4096. MapViewOfFile
// maps at HeaderSize + Offset, and that stays page-aligned because Offset must be a multiple of
// AllocationGranularity.
constexpr size_t HeaderSize = 4096;
constexpr uint64_t OwnerNone = 0;
// Set when an owner thread or process ends while holding the mutex. The next taker gets
// WAIT_ABANDONED and takes ownership, like a free mutex.
constexpr uint64_t OwnerAbandoned = ~0ull;
// MapViewOfFile rejects any offset that is not a multiple of this. For example, 0x20000 passes and
// 0x8000 fails with ERROR_MAPPED_ALIGNMENT.
constexpr uint64_t AllocationGranularity = 65536;

// Stored in the header's Kind field. OpenObject compares it there, so one name can never be opened
// as two different kinds.
enum class EKind : uint32_t
{
    Event = 1,
    Mutex = 2,
    Section = 3,
    // A pipe's socket, lent by its transport: only its I/O can be cancelled through the handle.
    PipeSocket = 4,
};

// Lives at the start of the shared file mapping, so each process that opens the same name reads
// and writes these same bytes. The fields that change after creation are atomics, except
// Recursion, which only the owning thread touches.
struct FObjectHeader
{
    std::atomic<uint32_t> Magic;
    uint32_t Version;
    uint32_t Kind;
    uint32_t Reserved;
    std::atomic<uint32_t> Seq;       // bumped after every state change that may release a waiter
    std::atomic<uint32_t> Signalled; // events
    uint32_t ManualReset;            // events
    uint32_t Recursion;              // mutexes: touched only by the owner
    std::atomic<uint64_t> Owner;     // mutexes: pid << 32 | tid, 0 free, ~0 abandoned
    uint64_t SectionSize;            // mappings: bytes after the header
};
static_assert(sizeof(FObjectHeader) <= 64, "header must stay within its documented 64 bytes");

// Each OpenObject call or pipe socket gets its own FObject, shared by the handle and by any Lookup
// copy in flight. Destroying it unmaps the header and closes the descriptor, and closing drops
// this description's shared flock.
struct FObject
{
    int Fd = -1;
    FObjectHeader* Header = nullptr;
    EKind Kind = EKind::Event;

    ~FObject()
    {
        if (Header)
        {
            munmap(Header, HeaderSize);
        }
        // A pipe socket's descriptor belongs to its transport, so it is left open here.
        if (Fd >= 0 && Kind != EKind::PipeSocket)
        {
            close(Fd);
        }
    }
};

constexpr uint32_t HandleTag = 0x484E444C;
// A HANDLE is a pointer to one of these. Lookup and CloseHandle judge it by membership in
// Registry().Handles before dereferencing it, so an unknown pointer is refused without being read.
struct FHandle
{
    uint32_t Tag = HandleTag;
    std::shared_ptr<FObject> Object;
};

// Per thread, as on Windows, so a failure in one thread never overwrites another thread's error
// code.
thread_local DWORD LastError = ERROR_SUCCESS;

// Leaked on purpose: handles may be closed from static destructors of other libraries.
struct FRegistry
{
    std::mutex Lock;
    std::unordered_set<FHandle*> Handles;
    struct FView
    {
        size_t Length;
        int Fd;
    };
    std::unordered_map<const void*, FView> Views;
};
FRegistry& Registry()
{
    static FRegistry* Instance = new FRegistry;
    return *Instance;
}

// Returns a copy of the shared_ptr taken under the registry lock. The object then stays mapped for
// the whole call, even if another thread closes the handle meanwhile. A null RequiredKind accepts
// any kind; a kind mismatch fails like an unknown handle.
std::shared_ptr<FObject> Lookup(HANDLE Handle, EKind* RequiredKind = nullptr)
{
    FRegistry& R = Registry();
    std::lock_guard<std::mutex> Guard(R.Lock);
    auto* H = static_cast<FHandle*>(Handle);
    if (!H || R.Handles.count(H) == 0 || (RequiredKind && H->Object->Kind != *RequiredKind))
    {
        LastError = ERROR_INVALID_HANDLE;
        return nullptr;
    }
    return H->Object;
}

// The FHandle is held by unique_ptr until it is in the set. The pointer is only released to the
// caller once it is registered.
HANDLE MakeHandle(std::shared_ptr<FObject> Object)
{
    auto H = std::make_unique<FHandle>();
    H->Object = std::move(Object);
    FRegistry& R = Registry();
    std::lock_guard<std::mutex> Guard(R.Lock);
    R.Handles.insert(H.get());
    return H.release();
}

// Process id in the high half and thread id in the low half. For example, pid 1234 and tid 1240
// give (1234 << 32) | 1240.
uint64_t SelfOwnerId()
{
    return (static_cast<uint64_t>(getpid()) << 32) | static_cast<uint32_t>(gettid());
}

// Seq is incremented before the wake. A waiter that loaded the old value then either sees the new
// one and has futex_waitv fail with EAGAIN, or is already asleep and gets woken. FUTEX_WAKE
// without the private flag reaches waiters in every process that maps the file.
void WakeAll(FObjectHeader* Header)
{
    Header->Seq.fetch_add(1, std::memory_order_release);
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&Header->Seq), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

// Marks the mutex abandoned if it is still owned by ExpectedOwner; wakes its waiters.
void AbandonIfOwnedBy(FObjectHeader* Header, uint64_t ExpectedOwner)
{
    // The compare-exchange changes nothing if the mutex was released or taken by someone else
    // since ExpectedOwner was read.
    if (Header->Owner.compare_exchange_strong(ExpectedOwner, OwnerAbandoned))
    {
        WakeAll(Header);
    }
}

// Mutexes held by the current thread; a thread that ends holding one leaves it abandoned.
struct FHeldMutexes
{
    std::vector<std::weak_ptr<FObject>> Held;
    ~FHeldMutexes()
    {
        const uint64_t Self = SelfOwnerId();
        for (auto& Weak : Held)
        {
            if (auto Object = Weak.lock())
            {
                AbandonIfOwnedBy(Object->Header, Self);
            }
        }
    }
    void Add(const std::shared_ptr<FObject>& Object) { Held.push_back(Object); }
    // Removes one entry. That is enough because TryAcquire adds an entry only on the first
    // acquisition, not on recursive ones.
    void Remove(const std::shared_ptr<FObject>& Object)
    {
        for (auto It = Held.begin(); It != Held.end(); ++It)
        {
            if (It->lock() == Object)
            {
                Held.erase(It);
                return;
            }
        }
    }
};
thread_local FHeldMutexes HeldMutexes;

int OpenProcessFd(pid_t Pid)
{
    // Returns a pidfd, or -1 with errno set, for example ESRCH when no such process exists.
    return static_cast<int>(syscall(SYS_pidfd_open, Pid, 0));
}

// A pidfd polls readable once its process has exited. A zero timeout makes this a check that never
// blocks. Failure to open a pidfd counts as ended only for ESRCH; other errors are taken as a live
// process.
bool ProcessHasEnded(pid_t Pid)
{
    const int PidFd = OpenProcessFd(Pid);
    if (PidFd < 0)
    {
        return errno == ESRCH;
    }
    pollfd P{PidFd, POLLIN, 0};
    const bool bEnded = poll(&P, 1, 0) > 0;
    close(PidFd);
    return bEnded;
}

bool OwnerHasEnded(uint64_t Owner)
{
    const pid_t Pid = static_cast<pid_t>(Owner >> 32);
    const pid_t Tid = static_cast<pid_t>(Owner & 0xFFFFFFFFu);
    if (ProcessHasEnded(Pid))
    {
        return true;
    }
    // A thread of a live process normally abandons its mutexes as it ends; this covers a thread
    // that ended without running its thread-local destructors.
    struct stat St{};
    const std::string Task = "/proc/" + std::to_string(Pid) + "/task/" + std::to_string(Tid);
    // Only ENOENT counts as an ended thread. Any other stat failure leaves the owner treated as
    // alive.
    return stat(Task.c_str(), &St) != 0 && errno == ENOENT;
}

// Watches the processes that own mutexes someone here waits for, and abandons their mutexes
// the moment such a process ends, so the waiters wake without polling.
class FOwnerReaper
{
public:
    // Created on first use and never destroyed, so its background thread starts exactly once.
    static FOwnerReaper& Get()
    {
        static FOwnerReaper* Instance = new FOwnerReaper;
        return *Instance;
    }

    // Keeps one pidfd per process and a list of (owner id, object) pairs for it. A pair already
    // listed for the same owner and object is not added twice.
    void Watch(uint64_t Owner, const std::shared_ptr<FObject>& Object)
    {
        const pid_t Pid = static_cast<pid_t>(Owner >> 32);
        std::lock_guard<std::mutex> Guard(Lock);
        auto It = Watched.find(Pid);
        if (It == Watched.end())
        {
            const int PidFd = OpenProcessFd(Pid);
            if (PidFd < 0)
            {
                // Only a process that no longer exists gives up its mutex; any other failure
                // leaves the waiter to the owner's own release.
                if (errno == ESRCH)
                {
                    AbandonIfOwnedBy(Object->Header, Owner);
                }
                return;
            }
            epoll_event Event{};
            Event.events = EPOLLIN;
            Event.data.fd = PidFd;
            // From here the reaper thread's epoll_wait returns when this process exits.
            epoll_ctl(EpollFd, EPOLL_CTL_ADD, PidFd, &Event);
            It = Watched.emplace(Pid, FWatch{PidFd, {}}).first;
        }
        for (auto& Entry : It->second.Objects)
        {
            if (Entry.first == Owner && Entry.second.lock() == Object)
            {
                return;
            }
        }
        It->second.Objects.emplace_back(Owner, Object);
    }

private:
    struct FWatch
    {
        int PidFd;
        std::vector<std::pair<uint64_t, std::weak_ptr<FObject>>> Objects;
    };

    FOwnerReaper()
    {
        EpollFd = epoll_create1(EPOLL_CLOEXEC);
        std::thread([this] { Loop(); }).detach();
    }

    // For each exited process it abandons every listed object that the recorded owner id still
    // holds, then forgets the pid and closes its pidfd. A later wait on that pid opens a new
    // pidfd. If epoll_wait fails, N is negative, no event is handled, and the loop waits again.
    void Loop()
    {
        epoll_event Events[16];
        for (;;)
        {
            const int N = epoll_wait(EpollFd, Events, 16, -1);
            for (int I = 0; I < N; ++I)
            {
                std::lock_guard<std::mutex> Guard(Lock);
                for (auto It = Watched.begin(); It != Watched.end(); ++It)
                {
                    if (It->second.PidFd != Events[I].data.fd)
                    {
                        continue;
                    }
                    for (auto& Entry : It->second.Objects)
                    {
                        if (auto Object = Entry.second.lock())
                        {
                            AbandonIfOwnedBy(Object->Header, Entry.first);
                        }
                    }
                    epoll_ctl(EpollFd, EPOLL_CTL_DEL, It->second.PidFd, nullptr);
                    close(It->second.PidFd);
                    Watched.erase(It);
                    break;
                }
            }
        }
    }

    std::mutex Lock;
    int EpollFd = -1;
    std::unordered_map<pid_t, FWatch> Watched;
};

enum class EAcquire
{
    Acquired,
    Abandoned,
    Busy,
};

// For events, a manual-reset event is taken without being consumed, and an auto-reset event is
// taken by a 1-to-0 compare-exchange, so only one waiter wins. For mutexes, a dead foreign owner
// is first swapped to abandoned, and the loop then retries and takes it as Abandoned.
// OutForeignOwner is written only when a live foreign owner makes it Busy.
EAcquire TryAcquire(const std::shared_ptr<FObject>& Object, uint64_t* OutForeignOwner)
{
    FObjectHeader* H = Object->Header;
    if (Object->Kind == EKind::Event)
    {
        if (H->ManualReset)
        {
            return H->Signalled.load(std::memory_order_acquire) ? EAcquire::Acquired : EAcquire::Busy;
        }
        uint32_t Expected = 1;
        return H->Signalled.compare_exchange_strong(Expected, 0) ? EAcquire::Acquired : EAcquire::Busy;
    }
    const uint64_t Self = SelfOwnerId();
    for (;;)
    {
        uint64_t Current = H->Owner.load(std::memory_order_acquire);
        if (Current == Self)
        {
            ++H->Recursion;
            return EAcquire::Acquired;
        }
        if (Current == OwnerNone || Current == OwnerAbandoned)
        {
            if (H->Owner.compare_exchange_strong(Current, Self))
            {
                // Written only after winning the compare-exchange, so only the new owner ever
                // touches Recursion.
                H->Recursion = 1;
                HeldMutexes.Add(Object);
                return Current == OwnerAbandoned ? EAcquire::Abandoned : EAcquire::Acquired;
            }
            // Another thread won the race; reread the owner and decide again.
            continue;
        }
        if (OwnerHasEnded(Current))
        {
            H->Owner.compare_exchange_strong(Current, OwnerAbandoned);
            continue;
        }
        *OutForeignOwner = Current;
        return EAcquire::Busy;
    }
}

// Whether a wait could take the object now, without taking it.
bool IsReady(const std::shared_ptr<FObject>& Object)
{
    FObjectHeader* H = Object->Header;
    if (Object->Kind == EKind::Event)
    {
        return H->Signalled.load(std::memory_order_acquire) != 0;
    }
    const uint64_t Current = H->Owner.load(std::memory_order_acquire);
    return Current == OwnerNone || Current == OwnerAbandoned || Current == SelfOwnerId() || OwnerHasEnded(Current);
}

// Gives back what a wait for all took before one of the others was taken by someone else.
void GiveBack(const std::shared_ptr<FObject>& Object, EAcquire How)
{
    FObjectHeader* H = Object->Header;
    if (Object->Kind == EKind::Event)
    {
        if (!H->ManualReset)
        {
            H->Signalled.store(1, std::memory_order_release);
            WakeAll(H);
        }
        return;
    }
    if (--H->Recursion == 0)
    {
        HeldMutexes.Remove(Object);
        H->Owner.store(How == EAcquire::Abandoned ? OwnerAbandoned : OwnerNone, std::memory_order_release);
        WakeAll(H);
    }
}

// Takes every object, or none: objects that were all ready a moment ago are taken in order, and
// if another waiter took one in between, what was taken is given back.
DWORD TryAcquireAll(const std::vector<std::shared_ptr<FObject>>& Objects, bool& bOutTaken)
{
    bOutTaken = false;
    for (const auto& Object : Objects)
    {
        if (!IsReady(Object))
        {
            return WAIT_TIMEOUT;
        }
    }
    std::vector<EAcquire> Taken;
    DWORD Result = WAIT_OBJECT_0;
    for (size_t I = 0; I < Objects.size(); ++I)
    {
        uint64_t ForeignOwner = 0;
        const EAcquire How = TryAcquire(Objects[I], &ForeignOwner);
        if (How == EAcquire::Busy)
        {
            while (!Taken.empty())
            {
                GiveBack(Objects[Taken.size() - 1], Taken.back());
                Taken.pop_back();
            }
            return WAIT_TIMEOUT;
        }
        if (How == EAcquire::Abandoned && Result == WAIT_OBJECT_0)
        {
            Result = WAIT_ABANDONED_0 + static_cast<DWORD>(I);
        }
        Taken.push_back(How);
    }
    bOutTaken = true;
    return Result;
}

// An example deadline: with a wait of 2500 ms and a current time whose tv_nsec is 700000000, the
// deadline moves 2 s later with tv_nsec 1200000000, and the carry makes that 3 s later with
// tv_nsec 200000000. The deadline is absolute, so loops and spurious wakes do not stretch the
// wait.
DWORD WaitForObjects(const std::vector<std::shared_ptr<FObject>>& Objects, bool bAll, DWORD Milliseconds)
{
    timespec Deadline{};
    if (Milliseconds != INFINITE)
    {
        clock_gettime(CLOCK_MONOTONIC, &Deadline);
        Deadline.tv_sec += Milliseconds / 1000;
        Deadline.tv_nsec += static_cast<long>(Milliseconds % 1000) * 1000000L;
        if (Deadline.tv_nsec >= 1000000000L)
        {
            Deadline.tv_sec += 1;
            Deadline.tv_nsec -= 1000000000L;
        }
    }
    std::vector<futex_waitv> Waiters(Objects.size());
    for (;;)
    {
        // Each Seq value is read before the try, not after. A change that lands between the try
        // and the sleep then makes futex_waitv return at once instead of being missed.
        for (size_t I = 0; I < Objects.size(); ++I)
        {
            Waiters[I] = {};
            Waiters[I].val = Objects[I]->Header->Seq.load(std::memory_order_acquire);
            Waiters[I].uaddr = reinterpret_cast<uintptr_t>(&Objects[I]->Header->Seq);
            Waiters[I].flags = FUTEX_32;
        }
        if (bAll)
        {
            bool bTaken = false;
            const DWORD Result = TryAcquireAll(Objects, bTaken);
            if (bTaken)
            {
                return Result;
            }
            // Mutexes of other processes are handed to the reaper, so their owner's death wakes
            // this wait.
            for (const auto& Object : Objects)
            {
                const uint64_t Owner = Object->Kind == EKind::Mutex ? Object->Header->Owner.load(std::memory_order_acquire) : 0;
                if (Owner != OwnerNone && Owner != OwnerAbandoned && static_cast<pid_t>(Owner >> 32) != getpid())
                {
                    FOwnerReaper::Get().Watch(Owner, Object);
                }
            }
        }
        // The bAll condition skips this loop for a wait-all. The first object that can be taken
        // wins, so lower indices take priority.
        for (size_t I = 0; I < Objects.size() && !bAll; ++I)
        {
            uint64_t ForeignOwner = 0;
            switch (TryAcquire(Objects[I], &ForeignOwner))
            {
            case EAcquire::Acquired:
                return WAIT_OBJECT_0 + static_cast<DWORD>(I);
            case EAcquire::Abandoned:
                return WAIT_ABANDONED_0 + static_cast<DWORD>(I);
            case EAcquire::Busy:
                if (ForeignOwner != 0 && static_cast<pid_t>(ForeignOwner >> 32) != getpid())
                {
                    FOwnerReaper::Get().Watch(ForeignOwner, Objects[I]);
                }
                break;
            }
        }
        if (Milliseconds == 0)
        {
            return WAIT_TIMEOUT;
        }
        // Sleeps until any of the Seq words changes or the deadline passes. The returned index is
        // not used; each wake simply goes round and tries every object again.
        const long Result = syscall(SYS_futex_waitv, Waiters.data(), Waiters.size(), 0,
                                    Milliseconds == INFINITE ? nullptr : &Deadline, CLOCK_MONOTONIC);
        if (Result < 0)
        {
            if (errno == ETIMEDOUT)
            {
                return WAIT_TIMEOUT;
            }
            // EAGAIN means a Seq changed before the sleep, and EINTR means a signal arrived. Both
            // just retry.
            if (errno != EAGAIN && errno != EINTR)
            {
                LastError = errno == ENOSYS ? ERROR_NOT_SUPPORTED : ERROR_INVALID_PARAMETER;
                return WAIT_FAILED;
            }
        }
    }
}

// Serialises creation and stale-object removal among all processes of the user.
class FDirectoryLock
{
public:
    explicit FDirectoryLock(const std::string& Dir)
    {
        Fd = open((Dir + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (Fd >= 0)
        {
            flock(Fd, LOCK_EX);
        }
    }
    ~FDirectoryLock()
    {
        if (Fd >= 0)
        {
            close(Fd);
        }
    }
    bool IsHeld() const { return Fd >= 0; }

private:
    int Fd = -1;
};

// Maps only the header page. Section bytes are mapped separately, per view.
bool MapHeader(FObject& Object)
{
    void* Address = mmap(nullptr, HeaderSize, PROT_READ | PROT_WRITE, MAP_SHARED, Object.Fd, 0);
    if (Address == MAP_FAILED)
    {
        return false;
    }
    Object.Header = static_cast<FObjectHeader*>(Address);
    return true;
}

using FInit = void (*)(FObjectHeader*, const void*);

// Opens the named object, or creates it when bCreate. Unnamed objects live in memory only.
std::shared_ptr<FObject> OpenObject(LPCWSTR Name, EKind Kind, bool bCreate, uint64_t SectionSize, FInit Init,
                                    const void* InitArg, bool& bOutExisted)
{
    bOutExisted = false;
    auto Object = std::make_shared<FObject>();
    Object->Kind = Kind;
    // Sizes the file to header plus section, maps the header, fills it, and lets Init set the
    // kind's state. Magic is stored last.
    auto Initialise = [&](int Fd) {
        if (ftruncate(Fd, static_cast<off_t>(HeaderSize + SectionSize)) != 0 || !MapHeader(*Object))
        {
            return false;
        }
        FObjectHeader* H = Object->Header;
        H->Version = LayoutVersion;
        H->Kind = static_cast<uint32_t>(Kind);
        H->SectionSize = SectionSize;
        if (Init)
        {
            Init(H, InitArg);
        }
        H->Magic.store(ObjectMagic, std::memory_order_release);
        return true;
    };

    // An unnamed object is a memfd with no directory entry. It can be reached only through handles
    // made from this FObject, and no directory lock is needed.
    if (!Name || !*Name)
    {
        Object->Fd = memfd_create("quorvel-object", MFD_CLOEXEC);
        if (Object->Fd < 0 || !Initialise(Object->Fd))
        {
            LastError = ERROR_NOT_ENOUGH_MEMORY;
            return nullptr;
        }
        return Object;
    }

    if (const uint32_t NameError = Win32StandIn::CheckObjectName(Name))
    {
        LastError = NameError;
        return nullptr;
    }
    std::string Dir;
    if (!Win32StandIn::GetRuntimeDirectory(Dir))
    {
        LastError = ERROR_ACCESS_DENIED;
        return nullptr;
    }
    const std::string Path = Dir + "/" + Win32StandIn::ObjectFileName(Name);
    FDirectoryLock DirLock(Dir);
    if (!DirLock.IsHeld())
    {
        LastError = ERROR_ACCESS_DENIED;
        return nullptr;
    }

    int Fd = open(Path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    // Taking an exclusive lock without blocking works only when no description holds a shared one.
    // That is, every handle and view of the object is gone. Doing this under the directory lock
    // keeps creators from racing in.
    if (Fd >= 0 && flock(Fd, LOCK_EX | LOCK_NB) == 0)
    {
        // Nobody holds it: the object died with its last handle.
        unlink(Path.c_str());
        close(Fd);
        Fd = -1;
        errno = ENOENT;
    }
    if (Fd >= 0)
    {
        // From here this descriptor counts as a holder, so later openers will not treat the object
        // as stale.
        flock(Fd, LOCK_SH);
        Object->Fd = Fd;
        if (!MapHeader(*Object) || Object->Header->Magic.load(std::memory_order_acquire) != ObjectMagic ||
            Object->Header->Version != LayoutVersion)
        {
            LastError = ERROR_INVALID_HANDLE;
            return nullptr;
        }
        if (Object->Header->Kind != static_cast<uint32_t>(Kind))
        {
            // Windows keeps one namespace for all kinds of object.
            LastError = ERROR_INVALID_HANDLE;
            return nullptr;
        }
        bOutExisted = true;
        return Object;
    }
    if (errno != ENOENT)
    {
        LastError = ERROR_ACCESS_DENIED;
        return nullptr;
    }
    if (!bCreate)
    {
        LastError = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    // The pid and tid make the temporary name unique per thread. The directory lock keeps two
    // creators from both publishing the same name.
    const std::string Temp = Dir + "/.new." + std::to_string(getpid()) + "." + std::to_string(gettid());
    Fd = open(Temp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (Fd < 0)
    {
        LastError = ERROR_ACCESS_DENIED;
        return nullptr;
    }
    Object->Fd = Fd;
    // The shared lock is taken before the rename, so the file is never visible under its name
    // without a holder.
    flock(Fd, LOCK_SH);
    // The file appears under its name only once complete.
    const bool bPublished = Initialise(Fd) && rename(Temp.c_str(), Path.c_str()) == 0;
    if (!bPublished)
    {
        unlink(Temp.c_str());
        LastError = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    return Object;
}

// As on Windows, opening an existing name through a Create call succeeds and sets
// ERROR_ALREADY_EXISTS. The existing state is kept, because Init runs only for a new file.
HANDLE Finish(std::shared_ptr<FObject> Object, bool bExisted)
{
    if (!Object)
    {
        return nullptr;
    }
    LastError = bExisted ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS;
    return MakeHandle(std::move(Object));
}

struct FEventInit
{
    BOOL bManualReset;
    BOOL bInitialState;
};
} // namespace

// When the name already exists, bInitialOwner has no effect: the mutex is returned in whatever
// state it has. Only a newly made mutex is recorded in HeldMutexes, so this thread's exit can
// abandon it.
HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCWSTR lpName)
{
    bool bExisted = false;
    const uint64_t Owner = bInitialOwner ? SelfOwnerId() : OwnerNone;
    auto Object = OpenObject(
        lpName, EKind::Mutex, true, 0,
        [](FObjectHeader* H, const void* Arg) {
            const uint64_t InitialOwner = *static_cast<const uint64_t*>(Arg);
            H->Owner.store(InitialOwner);
            H->Recursion = InitialOwner ? 1 : 0;
        },
        &Owner, bExisted);
    if (Object && !bExisted && bInitialOwner)
    {
        HeldMutexes.Add(Object);
    }
    return Finish(std::move(Object), bExisted);
}

// Opening never creates, so a missing name fails with ERROR_FILE_NOT_FOUND. A successful open
// leaves LastError unchanged.
HANDLE WINAPI OpenMutexW(DWORD, BOOL, LPCWSTR lpName)
{
    if (!lpName || !*lpName)
    {
        LastError = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    bool bExisted = false;
    auto Object = OpenObject(lpName, EKind::Mutex, false, 0, nullptr, nullptr, bExisted);
    return Object ? MakeHandle(std::move(Object)) : nullptr;
}

// An abandoned mutex has the all-ones owner, so releasing it without taking it first fails with
// ERROR_NOT_OWNER. Each successful wait needs one release before the mutex is free.
BOOL WINAPI ReleaseMutex(HANDLE hMutex)
{
    EKind Kind = EKind::Mutex;
    auto Object = Lookup(hMutex, &Kind);
    if (!Object)
    {
        return FALSE;
    }
    FObjectHeader* H = Object->Header;
    if (H->Owner.load(std::memory_order_acquire) != SelfOwnerId())
    {
        LastError = ERROR_NOT_OWNER;
        return FALSE;
    }
    if (--H->Recursion == 0)
    {
        HeldMutexes.Remove(Object);
        H->Owner.store(OwnerNone, std::memory_order_release);
        WakeAll(H);
    }
    return TRUE;
}

HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName)
{
    bool bExisted = false;
    const FEventInit Init{bManualReset, bInitialState};
    auto Object = OpenObject(
        lpName, EKind::Event, true, 0,
        [](FObjectHeader* H, const void* Arg) {
            const auto* E = static_cast<const FEventInit*>(Arg);
            H->ManualReset = E->bManualReset ? 1 : 0;
            H->Signalled.store(E->bInitialState ? 1 : 0);
        },
        &Init, bExisted);
    return Finish(std::move(Object), bExisted);
}

HANDLE WINAPI OpenEventW(DWORD, BOOL, LPCWSTR lpName)
{
    if (!lpName || !*lpName)
    {
        LastError = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    bool bExisted = false;
    auto Object = OpenObject(lpName, EKind::Event, false, 0, nullptr, nullptr, bExisted);
    return Object ? MakeHandle(std::move(Object)) : nullptr;
}

// Every waiter is woken. For an auto-reset event only one wins the compare-exchange in TryAcquire;
// the others go back to sleep.
BOOL WINAPI SetEvent(HANDLE hEvent)
{
    EKind Kind = EKind::Event;
    auto Object = Lookup(hEvent, &Kind);
    if (!Object)
    {
        return FALSE;
    }
    Object->Header->Signalled.store(1, std::memory_order_release);
    WakeAll(Object->Header);
    return TRUE;
}

// No wake is needed, since clearing the signal can never release a waiter.
BOOL WINAPI ResetEvent(HANDLE hEvent)
{
    EKind Kind = EKind::Event;
    auto Object = Lookup(hEvent, &Kind);
    if (!Object)
    {
        return FALSE;
    }
    Object->Header->Signalled.store(0, std::memory_order_release);
    return TRUE;
}

DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds)
{
    return WaitForMultipleObjects(1, &hHandle, FALSE, dwMilliseconds);
}

// Up to MAXIMUM_WAIT_OBJECTS handles, each an event or a mutex. A section or pipe socket fails the
// whole call with ERROR_INVALID_HANDLE before any object is taken.
DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds)
{
    if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || !lpHandles)
    {
        LastError = ERROR_INVALID_PARAMETER;
        return WAIT_FAILED;
    }
    std::vector<std::shared_ptr<FObject>> Objects;
    for (DWORD I = 0; I < nCount; ++I)
    {
        auto Object = Lookup(lpHandles[I]);
        if (!Object || Object->Kind == EKind::Section || Object->Kind == EKind::PipeSocket)
        {
            LastError = ERROR_INVALID_HANDLE;
            return WAIT_FAILED;
        }
        Objects.push_back(std::move(Object));
    }
    return WaitForObjects(Objects, bWaitAll != FALSE, dwMilliseconds);
}

// The size is high:low. For example, high 1 and low 0 give 4294967296 bytes. The size applies only
// when the file is created; opening an existing name keeps its original SectionSize.
HANDLE WINAPI CreateFileMappingW(HANDLE hFile, LPSECURITY_ATTRIBUTES, DWORD flProtect, DWORD dwMaximumSizeHigh,
                                 DWORD dwMaximumSizeLow, LPCWSTR lpName)
{
    if (hFile != INVALID_HANDLE_VALUE)
    {
        // Only page-file-backed mappings exist here.
        LastError = ERROR_INVALID_HANDLE;
        return nullptr;
    }
    const uint64_t Size = (static_cast<uint64_t>(dwMaximumSizeHigh) << 32) | dwMaximumSizeLow;
    if (Size == 0 || (flProtect != PAGE_READWRITE && flProtect != PAGE_READONLY))
    {
        LastError = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    bool bExisted = false;
    auto Object = OpenObject(lpName, EKind::Section, true, Size, nullptr, nullptr, bExisted);
    return Finish(std::move(Object), bExisted);
}

HANDLE WINAPI OpenFileMappingW(DWORD, BOOL, LPCWSTR lpName)
{
    if (!lpName || !*lpName)
    {
        LastError = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    bool bExisted = false;
    auto Object = OpenObject(lpName, EKind::Section, false, 0, nullptr, nullptr, bExisted);
    return Object ? MakeHandle(std::move(Object)) : nullptr;
}

// For example, with SectionSize 0x30000, offset 0x10000 and a byte count of 0, the view is the
// remaining 0x20000 bytes, mapped at file offset 0x11000.
LPVOID WINAPI MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess, DWORD dwFileOffsetHigh,
                            DWORD dwFileOffsetLow, SIZE_T dwNumberOfBytesToMap)
{
    EKind Kind = EKind::Section;
    auto Object = Lookup(hFileMappingObject, &Kind);
    if (!Object)
    {
        return nullptr;
    }
    const uint64_t Offset = (static_cast<uint64_t>(dwFileOffsetHigh) << 32) | dwFileOffsetLow;
    const uint64_t Size = Object->Header->SectionSize;
    if (Offset % AllocationGranularity != 0)
    {
        LastError = ERROR_MAPPED_ALIGNMENT;
        return nullptr;
    }
    if (Offset >= Size || dwNumberOfBytesToMap > Size - Offset)
    {
        LastError = ERROR_ACCESS_DENIED;
        return nullptr;
    }
    const size_t Length = dwNumberOfBytesToMap ? dwNumberOfBytesToMap : static_cast<size_t>(Size - Offset);
    const int Prot = (dwDesiredAccess & FILE_MAP_WRITE) ? PROT_READ | PROT_WRITE : PROT_READ;
    // The view keeps the object alive after its handle is closed, as on Windows.
    const int ViewFd = dup(Object->Fd);
    void* Address = mmap(nullptr, Length, Prot, MAP_SHARED, Object->Fd, static_cast<off_t>(HeaderSize + Offset));
    if (Address == MAP_FAILED || ViewFd < 0)
    {
        if (ViewFd >= 0)
        {
            close(ViewFd);
        }
        if (Address != MAP_FAILED)
        {
            munmap(Address, Length);
        }
        LastError = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    FRegistry& R = Registry();
    std::lock_guard<std::mutex> Guard(R.Lock);
    R.Views[Address] = {Length, ViewFd};
    return Address;
}

// The entry is removed under the lock, but unmapping and closing happen outside it. Closing the
// duplicate descriptor gives up the view's hold on the object.
BOOL WINAPI UnmapViewOfFile(LPCVOID lpBaseAddress)
{
    FRegistry& R = Registry();
    FRegistry::FView View{};
    {
        std::lock_guard<std::mutex> Guard(R.Lock);
        auto It = R.Views.find(lpBaseAddress);
        if (It == R.Views.end())
        {
            LastError = ERROR_INVALID_ADDRESS;
            return FALSE;
        }
        View = It->second;
        R.Views.erase(It);
    }
    munmap(const_cast<void*>(lpBaseAddress), View.Length);
    close(View.Fd);
    return TRUE;
}

// Removing the pointer from the set first makes a second close of the same handle fail instead of
// deleting twice. The FObject itself goes away with its last shared_ptr, which may be a copy still
// held by a concurrent Lookup.
BOOL WINAPI CloseHandle(HANDLE hObject)
{
    FRegistry& R = Registry();
    FHandle* H = static_cast<FHandle*>(hObject);
    {
        std::lock_guard<std::mutex> Guard(R.Lock);
        if (!H || R.Handles.erase(H) == 0)
        {
            LastError = ERROR_INVALID_HANDLE;
            return FALSE;
        }
    }
    delete H;
    return TRUE;
}

// Only handles made by MakePipeSocketHandle qualify. The OVERLAPPED argument is ignored, so all
// I/O on the socket is affected.
BOOL WINAPI CancelIoEx(HANDLE hFile, LPOVERLAPPED)
{
    EKind Kind = EKind::PipeSocket;
    auto Object = Lookup(hFile, &Kind);
    if (!Object)
    {
        return FALSE;
    }
    // Every read and write on the pipe, from any thread, ends now; so does the connection, which
    // the pipe's owner closes after a cancelled call anyway.
    shutdown(Object->Fd, SHUT_RDWR);
    return TRUE;
}

// The handle is registered like any other. Its descriptor stays owned by the caller, because
// FObject never closes a PipeSocket.
HANDLE Win32StandIn::MakePipeSocketHandle(int Fd)
{
    auto Object = std::make_shared<FObject>();
    Object->Kind = EKind::PipeSocket;
    Object->Fd = Fd;
    return MakeHandle(std::move(Object));
}

DWORD WINAPI GetLastError()
{
    return LastError;
}

void WINAPI SetLastError(DWORD dwErrCode)
{
    LastError = dwErrCode;
}
