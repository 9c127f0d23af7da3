// The communicator's constructor failing at each of its allocations in turn: whatever it had
// built by then is taken down again, and no server or watch thread is left running.
#include "QuorvelTestAccess.h"
#include "Service/ServiceCommunicator.h"
#include "TestSupport.h"

#include "HAL/RunnableThread.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

using namespace QuorvelTest;

namespace
{
// Armed on one thread only: the allocation with this number (counting from 1) throws.
thread_local long FailAt = 0;
thread_local long Allocations = 0;

void* Allocate(std::size_t Size)
{
    if (FailAt > 0 && ++Allocations == FailAt)
    {
        throw std::bad_alloc();
    }
    if (void* Memory = std::malloc(Size ? Size : 1))
    {
        return Memory;
    }
    throw std::bad_alloc();
}

int ThreadsNamed(const TCHAR* Name)
{
    int Count = 0;
    FThreadManager::Get().ForEachThread([&](uint32, FRunnableThread* Thread) { Count += Thread->GetThreadName().Equals(FString(Name)); });
    return Count;
}
} // namespace

void* operator new(std::size_t Size)
{
    return Allocate(Size);
}
void* operator new[](std::size_t Size)
{
    return Allocate(Size);
}
void operator delete(void* Memory) noexcept
{
    std::free(Memory);
}
void operator delete[](void* Memory) noexcept
{
    std::free(Memory);
}
void operator delete(void* Memory, std::size_t) noexcept
{
    std::free(Memory);
}
void operator delete[](void* Memory, std::size_t) noexcept
{
    std::free(Memory);
}

TEST(CommunicatorConstruction, AFailureAtAnyAllocationLeavesNoThreadRunning)
{
    FTestEngine Engine;
    FQuorvel& Module = QuorvelModule();
    Module.SetActive(true); // so that construction starts the watch too
    int Failures = 0;
    for (long Step = 1;; ++Step)
    {
        bool bBuilt = false;
        try
        {
            Allocations = 0;
            FailAt = Step;
            FServiceCommunicator Communicator;
            FailAt = 0;
            bBuilt = true;
        }
        catch (const std::bad_alloc&)
        {
            FailAt = 0;
            ++Failures;
        }
        ASSERT_EQ(ThreadsNamed(TEXT("TThriftServer")), 0) << "after a failure at allocation " << Step;
        ASSERT_EQ(ThreadsNamed(TEXT("Quorvel Service Check")), 0) << "after a failure at allocation " << Step;
        if (bBuilt)
        {
            break;
        }
        ASSERT_LT(Step, 100000) << "construction never succeeded";
    }
    EXPECT_GT(Failures, 10) << "the constructor allocates at many points";
    EXPECT_FALSE(Module.OnActiveChanged().IsBound()) << "no failed construction left a subscription behind";
    Module.SetActive(false);
}
