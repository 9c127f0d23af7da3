#include "Service/ServiceCommunicator.h"

#include "Quorvel.h"
#include "ServiceMutexThread.h"
#include "Service/ServiceSDKHandler.h"
#include "Service/ThriftServer.h"

FServiceCommunicator::FServiceCommunicator()
{
    ServiceHandler = std::make_shared<FServiceSDKHandler>();
    Server = new TThriftServer<quorvel::thrift::Service_SDKProcessor, quorvel::thrift::Service_SDKIf>("SERVICE_SDK", ServiceHandler);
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
    // The server goes before the handler its processor calls.
    delete Server;
    Server = nullptr;
    ServiceHandler.reset();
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
