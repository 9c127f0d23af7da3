// What the plugin and the service peer rely on from Win32's kernel objects, text conversion and
// formatting. Built against the stand-in here and against the real API (run under Wine) by
// `scripts/test --windows`: a case that passes on one and not the other is a stand-in to mend.
#include "ContractSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace QuorvelContract;

namespace
{
// Each test holds its own FIsolation for its whole run.
class Win32Contract : public ::testing::Test
{
protected:
    FIsolation Isolation;
};

// Held by a child process that then ends without releasing it.
QUORVEL_CONTRACT_CHILD(TakeMutexAndExit)
{
    // Opens the parent's mutex by name and takes it, then returns without releasing it, so the
    // parent's next wait sees it abandoned. Exit code 1 means the open or the 5-second wait
    // failed.
    HANDLE Mutex = OpenMutexW(SYNCHRONIZE | MUTEX_ALL_ACCESS, FALSE, WIDE("Contract#Held"));
    return Mutex && WaitForSingleObject(Mutex, 5000) == WAIT_OBJECT_0 ? 0 : 1;
}

QUORVEL_CONTRACT_CHILD(ReadAndWriteMapping)
{
    HANDLE Opened = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, WIDE("Contract#Block"));
    // The view covers the parent's 100000-byte section. A missing view, or missing text from the
    // parent, gives exit code 1.
    auto* View = Opened ? static_cast<char*>(MapViewOfFile(Opened, FILE_MAP_ALL_ACCESS, 0, 0, 100000)) : nullptr;
    if (!View || std::strcmp(View, "from parent") != 0)
    {
        return 1;
    }
    // "child" and its terminator take 6 bytes, ending at offset 99995, inside the section; the
    // parent reads them back at the same offset.
    std::strcpy(View + 99990, "child");
    UnmapViewOfFile(View);
    CloseHandle(Opened);
    return 0;
}

QUORVEL_CONTRACT_CHILD(OpenEventByName)
{
    // The argument is widened unit by unit, so only ASCII names come through as the parent wrote
    // them. Setting the event is how the parent learns that the child opened the same object.
    const FWideString Name(Argument.begin(), Argument.end());
    HANDLE Event = OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, Name.c_str());
    return Event && SetEvent(Event) ? 0 : 1;
}
} // namespace

// Both events start signalled. The first zero wait on the auto-reset event consumes the signal, so
// the second times out. The manual-reset event stays signalled through any number of waits until
// ResetEvent.
TEST_F(Win32Contract, AutoResetEventReleasesOneWaitAndManualResetStaysSignalled)
{
    HANDLE Auto = CreateEventW(nullptr, FALSE, TRUE, WIDE("AutoEvent"));
    HANDLE Manual = CreateEventW(nullptr, TRUE, TRUE, WIDE("ManualEvent"));
    ASSERT_NE(Auto, nullptr);
    ASSERT_NE(Manual, nullptr);
    EXPECT_EQ(WaitForSingleObject(Auto, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(Auto, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(Manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(Manual, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ResetEvent(Manual));
    EXPECT_EQ(WaitForSingleObject(Manual, 20), WAIT_TIMEOUT);
    CloseHandle(Auto);
    CloseHandle(Manual);
}

// A fresh create sets ERROR_SUCCESS. A second create with the same name returns another handle to
// the same object with ERROR_ALREADY_EXISTS, so SetEvent on First is seen through Second and
// Opened.
TEST_F(Win32Contract, OpeningAnExistingNameSharesTheObjectAndSaysItExisted)
{
    HANDLE First = CreateEventW(nullptr, TRUE, FALSE, WIDE("Shared"));
    ASSERT_NE(First, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    HANDLE Second = CreateEventW(nullptr, TRUE, FALSE, WIDE("Shared"));
    ASSERT_NE(Second, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    HANDLE Opened = OpenEventW(EVENT_ALL_ACCESS, FALSE, WIDE("Shared"));
    ASSERT_NE(Opened, nullptr);
    SetEvent(First);
    EXPECT_EQ(WaitForSingleObject(Second, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(Opened, 0), WAIT_OBJECT_0);
    CloseHandle(First);
    CloseHandle(Second);
    CloseHandle(Opened);
}

// Only the Global event starts signalled. "Name" and "Local\Name" are one object, which is why the
// third create reports ERROR_ALREADY_EXISTS. Both unprefixed forms still time out, so they do not
// share the Global object.
TEST_F(Win32Contract, GlobalAndLocalNamesAreDistinctObjects)
{
    HANDLE Global = CreateEventW(nullptr, TRUE, TRUE, WIDE("Global\\Name"));
    HANDLE Local = CreateEventW(nullptr, TRUE, FALSE, WIDE("Name"));
    HANDLE LocalPrefixed = CreateEventW(nullptr, TRUE, FALSE, WIDE("Local\\Name"));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(WaitForSingleObject(Global, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(Local, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(LocalPrefixed, 0), WAIT_TIMEOUT);
    CloseHandle(Global);
    CloseHandle(Local);
    CloseHandle(LocalPrefixed);
}

// After the only handle is closed the name is gone: opening it gives ERROR_FILE_NOT_FOUND.
// Creating it again gives ERROR_SUCCESS and the new initial state, not signalled, rather than the
// old signalled one.
TEST_F(Win32Contract, AnObjectDiesWithItsLastHandle)
{
    HANDLE First = CreateEventW(nullptr, TRUE, TRUE, WIDE("Transient"));
    CloseHandle(First);
    EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, WIDE("Transient")), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    HANDLE Again = CreateEventW(nullptr, TRUE, FALSE, WIDE("Transient"));
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(WaitForSingleObject(Again, 0), WAIT_TIMEOUT);
    CloseHandle(Again);
}

// A name held by an event blocks a mutex or a mapping of the same name; both creates and the mutex
// open fail with ERROR_INVALID_HANDLE.
TEST_F(Win32Contract, NamesShareOneNamespaceAcrossKinds)
{
    HANDLE Event = CreateEventW(nullptr, TRUE, FALSE, WIDE("Taken"));
    ASSERT_NE(Event, nullptr);
    EXPECT_EQ(CreateMutexW(nullptr, FALSE, WIDE("Taken")), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(OpenMutexW(MUTEX_ALL_ACCESS, FALSE, WIDE("Taken")), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, WIDE("Taken")), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    CloseHandle(Event);
}

TEST_F(Win32Contract, ObjectNamesAreCheckedAsWin32ChecksThem)
{
    struct FCase
    {
        const char* What;
        FWideString Name;
        DWORD Error; // ERROR_SUCCESS: accepted
    };
    const FCase Cases[] = {
        {"plain name", WIDE("Plain-name.1"), ERROR_SUCCESS},
        {"name with spaces and symbols", WIDE("A name #1 (x)"), ERROR_SUCCESS},
        {"slash is an ordinary character", WIDE("a/b"), ERROR_SUCCESS},
        {"backslash inside a Local name", WIDE("Local\\a\\b"), ERROR_PATH_NOT_FOUND},
        {"backslash inside a Global name", WIDE("Global\\a\\b"), ERROR_PATH_NOT_FOUND},
        {"backslash in an unprefixed name", WIDE("a\\b"), ERROR_PATH_NOT_FOUND},
        {"nothing after the prefix", WIDE("Local\\"), ERROR_INVALID_NAME},
        {"308 characters", FWideString(308, WIDE('n')), ERROR_SUCCESS},
        {"Global name of 300 characters", WIDE("Global\\") + FWideString(300, WIDE('g')), ERROR_SUCCESS},
        {"100 CJK characters", FWideString(100, static_cast<WCHAR>(0x6F22)), ERROR_SUCCESS},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.What);
        // A value no call sets is planted first, so an accepted name must set ERROR_SUCCESS itself
        // instead of leaving the old error.
        SetLastError(12345);
        HANDLE Event = CreateEventW(nullptr, TRUE, FALSE, Case.Name.c_str());
        EXPECT_EQ(GetLastError(), Case.Error);
        if (Case.Error != ERROR_SUCCESS)
        {
            EXPECT_EQ(Event, nullptr);
            continue;
        }
        ASSERT_NE(Event, nullptr);
        // The same name reaches the same object, from another process too.
        const std::string Ascii(Case.Name.begin(), Case.Name.end());
        // Names with a space or with the CJK unit are not passed to the child; narrowing each unit
        // to one byte in Ascii could not carry the CJK unit.
        if (Case.Name.find(static_cast<WCHAR>(0x6F22)) == FWideString::npos &&
            Case.Name.find(WIDE(' ')) == FWideString::npos)
        {
            EXPECT_EQ(RunChild("OpenEventByName", Ascii), 0);
            EXPECT_EQ(WaitForSingleObject(Event, 0), WAIT_OBJECT_0);
        }
        // The mapping takes a suffixed name, because the event already holds the plain one and
        // names are shared across kinds.
        HANDLE Mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, (Case.Name + WIDE("m")).c_str());
        EXPECT_NE(Mapping, nullptr);
        HANDLE Opened = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, (Case.Name + WIDE("m")).c_str());
        EXPECT_NE(Opened, nullptr);
        CloseHandle(Opened);
        CloseHandle(Mapping);
        CloseHandle(Event);
    }
}

// A pointer to a local int and a null handle are both refused with ERROR_INVALID_HANDLE. Releasing
// an event as a mutex fails the same way, and opening a name never created gives
// ERROR_FILE_NOT_FOUND.
TEST_F(Win32Contract, BadHandlesFailLikeWindows)
{
    int NotAHandle = 0;
    EXPECT_FALSE(CloseHandle(&NotAHandle));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(SetEvent(nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(WaitForSingleObject(&NotAHandle, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    HANDLE Event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_FALSE(ReleaseMutex(Event));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    CloseHandle(Event);
    EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, WIDE("Never made")), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(Win32Contract, MutexIsRecursiveForItsOwnerAndRefusesOthers)
{
    // Created owned and then waited on by the same thread, so the mutex is held twice.
    HANDLE Mutex = CreateMutexW(nullptr, TRUE, WIDE("Recursive"));
    ASSERT_NE(Mutex, nullptr);
    EXPECT_EQ(WaitForSingleObject(Mutex, 0), WAIT_OBJECT_0);
    std::thread([&] {
        EXPECT_EQ(WaitForSingleObject(Mutex, 0), WAIT_TIMEOUT);
        EXPECT_FALSE(ReleaseMutex(Mutex));
        EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
    }).join();
    // First release: still held once, so another thread's poll times out. Second release frees it,
    // and a third fails with ERROR_NOT_OWNER; only then can another thread take it.
    EXPECT_TRUE(ReleaseMutex(Mutex));
    std::thread([&] { EXPECT_EQ(WaitForSingleObject(Mutex, 0), WAIT_TIMEOUT); }).join();
    EXPECT_TRUE(ReleaseMutex(Mutex));
    EXPECT_FALSE(ReleaseMutex(Mutex));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
    std::thread([&] {
        EXPECT_EQ(WaitForSingleObject(Mutex, 0), WAIT_OBJECT_0);
        EXPECT_TRUE(ReleaseMutex(Mutex));
    }).join();
    CloseHandle(Mutex);
}

TEST_F(Win32Contract, AThreadThatEndsHoldingAMutexLeavesItAbandoned)
{
    HANDLE Mutex = CreateMutexW(nullptr, FALSE, nullptr);
    // The thread ends while owning the mutex. The next wait gets WAIT_ABANDONED and ownership with
    // it, so ReleaseMutex succeeds, and a later wait is a plain WAIT_OBJECT_0.
    std::thread([&] { EXPECT_EQ(WaitForSingleObject(Mutex, INFINITE), WAIT_OBJECT_0); }).join();
    EXPECT_EQ(WaitForSingleObject(Mutex, 1000), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(Mutex));
    EXPECT_EQ(WaitForSingleObject(Mutex, 0), WAIT_OBJECT_0);
    ReleaseMutex(Mutex);
    CloseHandle(Mutex);
}

TEST_F(Win32Contract, AProcessThatEndsHoldingAMutexLeavesItAbandoned)
{
    HANDLE Mutex = CreateMutexW(nullptr, FALSE, WIDE("Contract#Held"));
    ASSERT_NE(Mutex, nullptr);
    ASSERT_EQ(RunChild("TakeMutexAndExit"), 0);
    // The child has exited owning the mutex, so this wait reports WAIT_ABANDONED and makes this
    // thread the owner, which the release below relies on.
    EXPECT_EQ(WaitForSingleObject(Mutex, 5000), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(Mutex));
    CloseHandle(Mutex);
}

TEST_F(Win32Contract, ABlockedWaitWakesWhenAnotherThreadSignals)
{
    // An unnamed auto-reset event starting unsignalled, so the INFINITE wait can only end through
    // the other thread's SetEvent.
    HANDLE Event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::thread Signaller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        SetEvent(Event);
    });
    EXPECT_EQ(WaitForSingleObject(Event, INFINITE), WAIT_OBJECT_0);
    Signaller.join();
    CloseHandle(Event);
}

TEST_F(Win32Contract, WaitForAnyReportsTheFirstReadyInHandleOrder)
{
    HANDLE Stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE Mutex = CreateMutexW(nullptr, FALSE, WIDE("Order"));
    const HANDLE Both[2] = {Stop, Mutex};
    // Only the mutex ready.
    EXPECT_EQ(WaitForMultipleObjects(2, Both, FALSE, 0), WAIT_OBJECT_0 + 1);
    ReleaseMutex(Mutex);
    // Both ready: the first handle wins and the mutex is not taken.
    SetEvent(Stop);
    // With both ready, index 0 wins; the check in the other thread shows the mutex was not taken
    // as well.
    EXPECT_EQ(WaitForMultipleObjects(2, Both, FALSE, INFINITE), WAIT_OBJECT_0);
    std::thread([&] {
        EXPECT_EQ(WaitForSingleObject(Mutex, 0), WAIT_OBJECT_0);
        ReleaseMutex(Mutex);
    }).join();
    CloseHandle(Stop);
    CloseHandle(Mutex);
}

TEST_F(Win32Contract, WaitForAllTakesEveryObjectOrNone)
{
    HANDLE First = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    HANDLE Second = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE Mutex = CreateMutexW(nullptr, FALSE, nullptr);
    const HANDLE All[3] = {First, Second, Mutex};

    // One not ready: a time-out, and the ready ones are left as they were.
    EXPECT_EQ(WaitForMultipleObjects(3, All, TRUE, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForMultipleObjects(3, All, TRUE, 30), WAIT_TIMEOUT);
    std::thread([&] {
        EXPECT_EQ(WaitForSingleObject(Mutex, 0), WAIT_OBJECT_0) << "the mutex was not taken";
        ReleaseMutex(Mutex);
    }).join();

    // A blocked wait for all ends when the last one is signalled, and takes them all.
    std::thread Signaller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        SetEvent(Second);
    });
    // Setting Second completes the set. The wait consumes both auto-reset signals and leaves this
    // thread owning the mutex, hence the release below.
    EXPECT_EQ(WaitForMultipleObjects(3, All, TRUE, 5000), WAIT_OBJECT_0);
    Signaller.join();
    EXPECT_EQ(WaitForSingleObject(First, 0), WAIT_TIMEOUT) << "the auto-reset events were taken";
    EXPECT_EQ(WaitForSingleObject(Second, 0), WAIT_TIMEOUT);
    std::thread([&] { EXPECT_EQ(WaitForSingleObject(Mutex, 0), WAIT_TIMEOUT) << "the mutex is owned"; }).join();
    EXPECT_TRUE(ReleaseMutex(Mutex));
    CloseHandle(First);
    CloseHandle(Second);
    CloseHandle(Mutex);
}

TEST_F(Win32Contract, WaitForMultipleObjectsRefusesBadCounts)
{
    HANDLE Event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    // One manual-reset, signalled event repeated in every entry, so any accepted count returns
    // index 0 at once.
    std::vector<HANDLE> Many(MAXIMUM_WAIT_OBJECTS + 1, Event);
    for (const BOOL bAll : {FALSE, TRUE})
    {
        // Zero handles and MAXIMUM_WAIT_OBJECTS + 1 handles both fail with ERROR_INVALID_PARAMETER
        // in either mode; exactly MAXIMUM_WAIT_OBJECTS is accepted.
        EXPECT_EQ(WaitForMultipleObjects(0, Many.data(), bAll, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS + 1, Many.data(), bAll, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, Many.data(), FALSE, 0), WAIT_OBJECT_0);
    CloseHandle(Event);
}

TEST_F(Win32Contract, FileMappingPagesAreSharedWithAnotherProcess)
{
    HANDLE Mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 100000, WIDE("Contract#Block"));
    ASSERT_NE(Mapping, nullptr);
    // A view size of 0 maps the whole 100000-byte section, which is the range the child's write at
    // offset 99990 needs.
    auto* View = static_cast<char*>(MapViewOfFile(Mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(View, nullptr);
    std::strcpy(View, "from parent");
    EXPECT_EQ(RunChild("ReadAndWriteMapping"), 0);
    EXPECT_STREQ(View + 99990, "child");
    EXPECT_TRUE(UnmapViewOfFile(View));
    CloseHandle(Mapping);
}

TEST_F(Win32Contract, MappingViewsAreCheckedAgainstTheSectionSize)
{
    HANDLE Mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, nullptr);
    ASSERT_NE(Mapping, nullptr);
    // An 8192-byte view of a 4096-byte section gives ERROR_ACCESS_DENIED. Offset 100 is not a
    // valid view start and gives ERROR_MAPPED_ALIGNMENT. A pagefile-backed section of size 0 gives
    // ERROR_INVALID_PARAMETER.
    EXPECT_EQ(MapViewOfFile(Mapping, FILE_MAP_ALL_ACCESS, 0, 0, 8192), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(MapViewOfFile(Mapping, FILE_MAP_ALL_ACCESS, 0, 100, 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MAPPED_ALIGNMENT);
    EXPECT_EQ(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    CloseHandle(Mapping);
}

TEST_F(Win32Contract, AViewIsUnmappedOnce)
{
    HANDLE Mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, nullptr);
    void* View = MapViewOfFile(Mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    ASSERT_NE(View, nullptr);
    EXPECT_TRUE(UnmapViewOfFile(View));
    // Unmapping a view a second time, or unmapping an address that was never a view, fails with
    // ERROR_INVALID_ADDRESS.
    EXPECT_FALSE(UnmapViewOfFile(View));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
    int NotAView = 0;
    EXPECT_FALSE(UnmapViewOfFile(&NotAView));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
    CloseHandle(Mapping);
}

TEST(Win32Text, Utf8ConvertsToUtf16AndBack)
{
    struct FCase
    {
        const char* What;
        std::string Utf8;
        FWideString Utf16;
    };
    const FCase Cases[] = {
        {"ASCII", "cam_front", WIDE("cam_front")},
        {"two- and three-byte forms", "G\xC3\xA9\xE2\x82\xAC", FWideString{WIDE('G'), 0x00E9, 0x20AC}},
        {"a character outside the basic plane", "\xF0\x9F\x98\x80", FWideString{0xD83D, 0xDE00}},
        {"a stray continuation byte", "a\x80z", FWideString{WIDE('a'), 0xFFFD, WIDE('z')}},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.What);
        const int Size = static_cast<int>(Case.Utf8.size());
        // Passing the byte count leaves the terminator out, so the count equals the UTF-16 length;
        // a null buffer with size 0 asks only for the needed size. A stray continuation byte
        // becomes U+FFFD.
        ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, Case.Utf8.c_str(), Size, nullptr, 0), static_cast<int>(Case.Utf16.size()));
        FWideString Wide(Case.Utf16.size(), 0);
        EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, Case.Utf8.c_str(), Size, Wide.data(), static_cast<int>(Wide.size())),
                  static_cast<int>(Case.Utf16.size()));
        EXPECT_EQ(Wide, Case.Utf16);
        // With -1 the terminator is converted and counted too.
        EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, Case.Utf8.c_str(), -1, nullptr, 0), static_cast<int>(Case.Utf16.size()) + 1);
    }
    const FWideString Wide = WIDE("caf") + FWideString(1, 0x00E9);
    // "caf" plus U+00E9 with -1 needs 6 bytes: three single-byte letters, two bytes for the last
    // character and the terminator, as the expected string shows.
    ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, Wide.c_str(), -1, nullptr, 0, nullptr, nullptr), 6);
    char Narrow[6];
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, Wide.c_str(), -1, Narrow, 6, nullptr, nullptr), 6);
    EXPECT_STREQ(Narrow, "caf\xC3\xA9");
}

TEST(Win32Text, ConversionIntoATooSmallBufferFailsAndSaysSo)
{
    WCHAR Wide[2];
    // A 3-unit result into a 2-unit buffer returns 0 with ERROR_INSUFFICIENT_BUFFER. Zero-length
    // input is not an empty success but ERROR_INVALID_PARAMETER.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 3, Wide, 2), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 0, Wide, 2), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    char Narrow[2];
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, WIDE("abc"), 3, Narrow, 2, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(Win32Text, WsprintfFormatsWideAndNarrowArguments)
{
    WCHAR Out[1100];
    // %s takes a wide string and %hs a narrow one. The count leaves out the terminator:
    // "cam/front=-12" is 13 units and "4000000000 ff %" is 15.
    EXPECT_EQ(wsprintfW(Out, WIDE("%s/%hs=%d"), WIDE("cam"), "front", -12), 13);
    EXPECT_EQ(FWideString(Out), WIDE("cam/front=-12"));
    EXPECT_EQ(wsprintfW(Out, WIDE("%u %x %%"), 4000000000u, 255u), 15);
    EXPECT_EQ(FWideString(Out), WIDE("4000000000 ff %"));
    // At most 1024 units are written, the terminator included; a cut output counts as 1024.
    const std::string Long(2000, 'x');
    // The buffer is larger than 1024 and filled with '#', so a write past the limit would show at
    // index 1024.
    for (WCHAR& Unit : Out)
    {
        Unit = WIDE('#');
    }
    EXPECT_EQ(wsprintfW(Out, WIDE("%hs"), Long.c_str()), 1024);
    EXPECT_EQ(Out[1024], WIDE('#')) << "nothing written past the 1024 units";
    EXPECT_EQ(FWideString(Out), FWideString(1023, WIDE('x')));
}
