#pragma once

#include "CoreMinimal.h"
#include "GameFramework/Actor.h"

#include "ExpVideoInput.generated.h"

// The actor that shows one of the service's video inputs in the world.
UCLASS()
class QUORVEL_API AExpVideoInput : public AActor
{
    GENERATED_BODY()

public:
    AExpVideoInput();
};
