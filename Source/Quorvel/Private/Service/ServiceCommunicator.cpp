#include "Service/ServiceCommunicator.h"

#include "Quorvel.h"
#include "ServiceMutexThread.h"

FServiceCommunicator::FServiceCommunicator()
{
    FQuorvel& Module = FModuleManager::LoadModuleChecked<FQuorvel>(TEXT("Quorvel"));
    ActivationBinding = Module.OnActiveChanged().AddRaw(this, &FServiceCommunicator::HandleActiveChanged);
}

FServiceCommunicator::~FServiceCommunicator()
{
    if (FQuorvel* Module = FModuleManager::GetModulePtr<FQuorvel>(TEXT("Quorvel")))
    {
        Module->OnActiveChanged().Remove(ActivationBinding);
    }
    delete ServiceMutexThread;
    ServiceMutexThread = nullptr;
}

void FServiceCommunicator::HandleActiveChanged()
{
    FQuorvel* Module = FModuleManager::GetModulePtr<FQuorvel>(TEXT("Quorvel"));
    if (Module && Module->IsActive())
    {
        if (!ServiceMutexThread)
        {
            ServiceMutexThread = new FServiceMutexThread();
        }
        return;
    }
    delete ServiceMutexThread;
    ServiceMutexThread = nullptr;
}

bool FServiceCommunicator::SendExperienceEvent(const FString& EventId)
{
    UE_LOG(LogQuorvelSDK, Error, TEXT("Experience event %s not sent: no service link"), *EventId);
    return false;
}

void FServiceCommunicator::SendSharedTextures() {}
