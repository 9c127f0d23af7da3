#pragma once

#include "CoreMinimal.h"
#include "Kismet/BlueprintFunctionLibrary.h"
#include "QuorvelActorVisibility.h"

#include "QuorvelBPFunctionLibrary.generated.h"

class AActor;

// What game scripts can ask of the plugin in one call.
UCLASS()
class QUORVEL_API UQuorvelBPFunctionLibrary : public UBlueprintFunctionLibrary
{
    GENERATED_BODY()

public:
    // A free-form event to the service; dropped while the plugin is not active.
    UFUNCTION(BlueprintCallable, Category = "Quorvel")
    static void SendExperienceEvent(FString eventStr);

    // Gives the actor its visibility rules, adding the component or reconfiguring the one it has;
    // the backdrop condition of an existing component is kept.
    UFUNCTION(BlueprintCallable, Category = "Quorvel",
              meta = (CPP_Default_showForRegularCameras = "true", CPP_Default_showForQuorvelCameras = "true",
                      CPP_Default_quorvelCameraMode = "Always", CPP_Default_renderTypeCondition = "NotUsed",
                      CPP_Default_perspectiveCondition = "NotUsed"))
    static void SetActorVisibilityForQuorvel(AActor* actor, bool showForRegularCameras = true, bool showForQuorvelCameras = true,
                                             EQuorvelCameraMode quorvelCameraMode = EQuorvelCameraMode::Always,
                                             ERenderTypeCondition renderTypeCondition = ERenderTypeCondition::NotUsed,
                                             EPerspectiveCondition perspectiveCondition = EPerspectiveCondition::NotUsed);
};
