#pragma once

#include "CoreMinimal.h"
#include "GameFramework/Actor.h"

#include "ExpViewfinder.generated.h"

// The actor that shows one of the service's viewfinders in the world.
UCLASS()
class QUORVEL_API AExpViewfinder : public AActor
{
    GENERATED_BODY()

public:
    AExpViewfinder();
};
