// The stand-in's own side of the kernel objects: its files, and the service peer as the other
// process. What Win32 itself promises is checked in Win32ContractTests.cpp, on both platforms.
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
// Each test runs with its own scoped runtime directory, which is where the object files checked
// below are created.
class KernelObjects : public ::testing::Test
{
protected:
    FScopedRuntimeDir Runtime;
};
} // namespace

// The running service holds the named mutex, so CreateMutexW opens the existing object and reports
// ERROR_ALREADY_EXISTS, and a zero-wait poll times out. SIGKILL ends the service without releasing
// it. The blocked waiter then gets WAIT_ABANDONED, which also makes it the owner, so it releases
// the mutex.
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
    // The pause is meant to let the waiter block before the kill, but nothing enforces that order.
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
    // A SIGTERM stop must release the mutex and exit with status 0. The wait then takes ownership,
    // which is why ReleaseMutex follows.
    Service.Signal(SIGTERM);
    EXPECT_EQ(WaitForSingleObject(Mutex, INFINITE), WAIT_OBJECT_0);
    const int Status = Service.Wait();
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0);
    ReleaseMutex(Mutex);
    CloseHandle(Mutex);
}

TEST_F(KernelObjects, ObjectFilesArePrivateToTheUser)
{
    HANDLE Event = CreateEventW(nullptr, TRUE, FALSE, u"Global\\Private#Name");
    struct stat St{};
    // The name maps to a file name: "Global\" becomes "obj.G." and '#' is percent-encoded as %23.
    // Only the owner may read and write the file.
    ASSERT_EQ(stat((Runtime.Path() + "/obj.G.Private%23Name").c_str(), &St), 0);
    EXPECT_EQ(St.st_mode & 0777, 0600u);
    CloseHandle(Event);
}
