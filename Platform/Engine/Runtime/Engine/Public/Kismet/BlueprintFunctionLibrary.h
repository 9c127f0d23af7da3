/*
 * Empty abstract UObject base from which static function libraries derive.
 */
#pragma once

#include "UObject/UnrealType.h"

#include "BlueprintFunctionLibrary.generated.h"

UCLASS(Abstract)
class UBlueprintFunctionLibrary : public UObject
{
    GENERATED_BODY()
};
