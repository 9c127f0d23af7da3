// Reaches the module's protected registration the way only the SDK actor does in the plugin.
#pragma once

#include "Quorvel.h"

namespace QuorvelTest
{
struct FQuorvelAccess : FQuorvel
{
    using FQuorvel::RegisterSdkActor;
    using FQuorvel::UnregisterSdkActor;
};

inline void Register(FQuorvel& Module, AQuorvelSdkActor* Actor)
{
    void (FQuorvel::*Function)(AQuorvelSdkActor*) = &FQuorvelAccess::RegisterSdkActor;
    (Module.*Function)(Actor);
}

inline void Unregister(FQuorvel& Module, AQuorvelSdkActor* Actor)
{
    void (FQuorvel::*Function)(AQuorvelSdkActor*) = &FQuorvelAccess::UnregisterSdkActor;
    (Module.*Function)(Actor);
}

inline FQuorvel& QuorvelModule()
{
    return FModuleManager::LoadModuleChecked<FQuorvel>(TEXT("Quorvel"));
}
} // namespace QuorvelTest
