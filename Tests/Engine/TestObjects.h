/*
 * Declares the reflected types the engine tests use: an enum with a skipped value and a display
 * name, an actor that logs its lifecycle into one shared trace and holds reflected references for
 * the collector tests, and a config class whose default object is loaded from the game ini.
 */
#pragma once

#include "CoreMinimal.h"
#include "GameFramework/Actor.h"
#include "UObject/SoftObjectPath.h"

#include <string>
#include <vector>

#include "TestObjects.generated.h"

UENUM()
enum class ETestChoice : uint8
{
    First,
    Second UMETA(DisplayName = "The second"),
    /* With this value, lookups by value and by position differ: Third is at position 2 but has the
       value 7. */
    Third = 7,
};

/** Records its ticks and begin/end play into a shared trace. */
UCLASS()
class ATestTraceActor : public AActor
{
    GENERATED_BODY()

public:
    ATestTraceActor();

    /* A single trace shared by every instance, so one vector records the order of events across
       actors. */
    static std::vector<std::string> Trace;
    std::string Label;

    void BeginPlay() override;
    void EndPlay(const EEndPlayReason::Type Reason) override;
    void Tick(float DeltaSeconds) override;

    UPROPERTY()
    USceneComponent* Held = nullptr;

    UPROPERTY()
    TArray<AActor*> Others;

    UFUNCTION(BlueprintNativeEvent, Category = "Test")
    int32 Twice(int32 Value);
};

UCLASS(config = Game)
class UTestConfigObject : public UObject
{
    GENERATED_BODY()

public:
    UPROPERTY(config)
    bool bFlag = false;
    UPROPERTY(config)
    int32 Count = 1;
    UPROPERTY(config)
    float Scale = 1.5f;
    UPROPERTY(config)
    FString Text;
    UPROPERTY(config)
    FName Tag;
    UPROPERTY(config)
    ETestChoice Choice = ETestChoice::First;
    UPROPERTY(config)
    FSoftClassPath ActorClass;
    /* Not marked config, so the ini never sets it, and saving does not write it. */
    UPROPERTY()
    int32 NotConfig = 3;
};
