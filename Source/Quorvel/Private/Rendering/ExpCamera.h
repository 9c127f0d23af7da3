#pragma once

#include "CoreMinimal.h"
#include "GameFramework/Actor.h"

#include "ExpCamera.generated.h"

// The actor that renders the game from one of the service's virtual cameras.
UCLASS()
class QUORVEL_API AExpCamera : public AActor
{
    GENERATED_BODY()

public:
    AExpCamera();
};
