#include "TestSupport.h"

#include <Windows.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace QuorvelTest;

namespace
{
class KernelObjects : public ::testing::Test
{
protected:
    FScopedRuntimeDir Runtime;
};
} // namespace

TEST_F(KernelObjects, AutoResetEventReleasesOneWaitAndManualResetStaysSignalled)
{
    HANDLE Auto = CreateEventW(nullptr, FALSE, TRUE, u"AutoEvent");
    HANDLE Manual = CreateEventW(nullptr, TRUE, TRUE, u"ManualEvent");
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

TEST_F(KernelObjects, OpeningAnExistingNameSharesTheObjectAndSaysItExisted)
{
    HANDLE First = CreateEventW(nullptr, TRUE, FALSE, u"Shared");
    ASSERT_NE(First, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    HANDLE Second = CreateEventW(nullptr, TRUE, FALSE, u"Shared");
    ASSERT_NE(Second, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    HANDLE Opened = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"Shared");
    ASSERT_NE(Opened, nullptr);
    SetEvent(First);
    EXPECT_EQ(WaitForSingleObject(Second, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(Opened, 0), WAIT_OBJECT_0);
    CloseHandle(First);
    CloseHandle(Second);
    CloseHandle(Opened);
}

TEST_F(KernelObjects, GlobalAndLocalNamesAreDistinctObjects)
{
    HANDLE Global = CreateEventW(nullptr, TRUE, TRUE, u"Global\\Name");
    HANDLE Local = CreateEventW(nullptr, TRUE, FALSE, u"Name");
    HANDLE LocalPrefixed = CreateEventW(nullptr, TRUE, FALSE, u"Local\\Name");
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(WaitForSingleObject(Global, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(Local, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(LocalPrefixed, 0), WAIT_TIMEOUT);
    CloseHandle(Global);
    CloseHandle(Local);
    CloseHandle(LocalPrefixed);
}

TEST_F(KernelObjects, AnObjectDiesWithItsLastHandle)
{
    HANDLE First = CreateEventW(nullptr, TRUE, TRUE, u"Transient");
    CloseHandle(First);
    EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"Transient"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    HANDLE Again = CreateEventW(nullptr, TRUE, FALSE, u"Transient");
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(WaitForSingleObject(Again, 0), WAIT_TIMEOUT);
    CloseHandle(Again);
}

TEST_F(KernelObjects, NamesShareOneNamespaceAcrossKinds)
{
    HANDLE Event = CreateEventW(nullptr, TRUE, FALSE, u"Taken");
    EXPECT_EQ(CreateMutexW(nullptr, FALSE, u"Taken"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    CloseHandle(Event);
}

TEST_F(KernelObjects, BadHandlesFailLikeWindows)
{
    int NotAHandle = 0;
    EXPECT_FALSE(CloseHandle(&NotAHandle));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(SetEvent(nullptr));
    EXPECT_EQ(WaitForSingleObject(&NotAHandle, 0), WAIT_FAILED);
    HANDLE Event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_FALSE(ReleaseMutex(Event));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    CloseHandle(Event);
}

TEST_F(KernelObjects, MutexIsRecursiveForItsOwnerAndRefusesOthers)
{
    HANDLE Mutex = CreateMutexW(nullptr, TRUE, u"Recursive");
    ASSERT_NE(Mutex, nullptr);
    EXPECT_EQ(WaitForSingleObject(Mutex, 0), WAIT_OBJECT_0);
    std::thread([&] {
        EXPECT_EQ(WaitForSingleObject(Mutex, 0), WAIT_TIMEOUT);
        EXPECT_FALSE(ReleaseMutex(Mutex));
        EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
    }).join();
    EXPECT_TRUE(ReleaseMutex(Mutex));
    std::thread([&] { EXPECT_EQ(WaitForSingleObject(Mutex, 0), WAIT_TIMEOUT); }).join();
    EXPECT_TRUE(ReleaseMutex(Mutex));
    EXPECT_FALSE(ReleaseMutex(Mutex));
    std::thread([&] {
        EXPECT_EQ(WaitForSingleObject(Mutex, 0), WAIT_OBJECT_0);
        EXPECT_TRUE(ReleaseMutex(Mutex));
    }).join();
    CloseHandle(Mutex);
}

TEST_F(KernelObjects, AThreadThatEndsHoldingAMutexLeavesItAbandoned)
{
    HANDLE Mutex = CreateMutexW(nullptr, FALSE, nullptr);
    std::thread([&] { EXPECT_EQ(WaitForSingleObject(Mutex, INFINITE), WAIT_OBJECT_0); }).join();
    EXPECT_EQ(WaitForSingleObject(Mutex, 1000), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(Mutex));
    EXPECT_EQ(WaitForSingleObject(Mutex, 0), WAIT_OBJECT_0);
    ReleaseMutex(Mutex);
    CloseHandle(Mutex);
}

TEST_F(KernelObjects, ABlockedWaitWakesWhenAnotherThreadSignals)
{
    HANDLE Event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::thread Signaller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        SetEvent(Event);
    });
    EXPECT_EQ(WaitForSingleObject(Event, INFINITE), WAIT_OBJECT_0);
    Signaller.join();
    CloseHandle(Event);
}

TEST_F(KernelObjects, WaitForMultipleObjectsReportsTheFirstReadyInHandleOrder)
{
    HANDLE Stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE Mutex = CreateMutexW(nullptr, FALSE, u"Order");
    const HANDLE Both[2] = {Stop, Mutex};
    // Only the mutex ready.
    EXPECT_EQ(WaitForMultipleObjects(2, Both, FALSE, 0), WAIT_OBJECT_0 + 1);
    ReleaseMutex(Mutex);
    // Both ready: the first handle wins and the mutex is not taken.
    SetEvent(Stop);
    EXPECT_EQ(WaitForMultipleObjects(2, Both, FALSE, INFINITE), WAIT_OBJECT_0);
    std::thread([&] {
        EXPECT_EQ(WaitForSingleObject(Mutex, 0), WAIT_OBJECT_0);
        ReleaseMutex(Mutex);
    }).join();
    EXPECT_EQ(WaitForMultipleObjects(2, Both, TRUE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    CloseHandle(Stop);
    CloseHandle(Mutex);
}

TEST_F(KernelObjects, AProcessKilledHoldingAMutexWakesItsWaiterWithAbandoned)
{
    FServiceProcess Service;
    ASSERT_TRUE(Service.WaitUntilRunning());
    HANDLE Mutex = CreateMutexW(nullptr, FALSE, u"Global\\Quorvel#Running");
    ASSERT_NE(Mutex, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(WaitForSingleObject(Mutex, 0), WAIT_TIMEOUT);
    DWORD Result = 0;
    std::thread Waiter([&] { Result = WaitForSingleObject(Mutex, INFINITE); ReleaseMutex(Mutex); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Service.Signal(SIGKILL);
    Waiter.join();
    EXPECT_EQ(Result, WAIT_ABANDONED);
    Service.Wait();
    CloseHandle(Mutex);
}

TEST_F(KernelObjects, AServiceThatStopsCleanlyReleasesItsMutex)
{
    FServiceProcess Service;
    ASSERT_TRUE(Service.WaitUntilRunning());
    HANDLE Mutex = CreateMutexW(nullptr, FALSE, u"Global\\Quorvel#Running");
    Service.Signal(SIGTERM);
    EXPECT_EQ(WaitForSingleObject(Mutex, INFINITE), WAIT_OBJECT_0);
    const int Status = Service.Wait();
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0);
    ReleaseMutex(Mutex);
    CloseHandle(Mutex);
}

TEST_F(KernelObjects, FileMappingPagesAreSharedWithAnotherProcess)
{
    HANDLE Mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 100000, u"Global\\Block");
    ASSERT_NE(Mapping, nullptr);
    auto* View = static_cast<char*>(MapViewOfFile(Mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(View, nullptr);
    std::strcpy(View, "from parent");
    const pid_t Child = fork();
    if (Child == 0)
    {
        HANDLE Opened = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, u"Global\\Block");
        auto* ChildView = Opened ? static_cast<char*>(MapViewOfFile(Opened, FILE_MAP_ALL_ACCESS, 0, 0, 100000)) : nullptr;
        if (!ChildView || std::strcmp(ChildView, "from parent") != 0)
        {
            _exit(1);
        }
        std::strcpy(ChildView + 99990, "child");
        _exit(0);
    }
    int Status = 0;
    waitpid(Child, &Status, 0);
    ASSERT_TRUE(WIFEXITED(Status));
    EXPECT_EQ(WEXITSTATUS(Status), 0);
    EXPECT_STREQ(View + 99990, "child");
    EXPECT_TRUE(UnmapViewOfFile(View));
    CloseHandle(Mapping);
}

TEST_F(KernelObjects, MappingViewsAreCheckedAgainstTheSectionSize)
{
    HANDLE Mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, nullptr);
    ASSERT_NE(Mapping, nullptr);
    EXPECT_EQ(MapViewOfFile(Mapping, FILE_MAP_ALL_ACCESS, 0, 0, 8192), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(MapViewOfFile(Mapping, FILE_MAP_ALL_ACCESS, 0, 100, 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    CloseHandle(Mapping);
}

TEST_F(KernelObjects, ObjectFilesArePrivateToTheUser)
{
    HANDLE Event = CreateEventW(nullptr, TRUE, FALSE, u"Global\\Private#Name");
    struct stat St{};
    ASSERT_EQ(stat((Runtime.Path() + "/obj.G.Private%23Name").c_str(), &St), 0);
    EXPECT_EQ(St.st_mode & 0777, 0600u);
    CloseHandle(Event);
}
