// Reflection markers. The header generator reads them; for the compiler they are empty, except
// GENERATED_BODY, which expands to what the generator wrote for that line of that file.
#pragma once

#include "HAL/Platform.h"

// Reflection specifiers expand to nothing, so the compiler never sees their arguments.
#define UCLASS(...)
#define USTRUCT(...)
#define UENUM(...)
#define UPROPERTY(...)
#define UFUNCTION(...)
#define UMETA(...)
#define UPARAM(...)
#define UINTERFACE(...)

#define BODY_MACRO_COMBINE_INNER(A, B, C, D) A##B##C##D
#define BODY_MACRO_COMBINE(A, B, C, D) BODY_MACRO_COMBINE_INNER(A, B, C, D)
// Its arguments are ignored. The result depends on the line it is written on, so the generated
// code must define a macro with that exact line number.
#define GENERATED_BODY(...) BODY_MACRO_COMBINE(CURRENT_FILE_ID, _, __LINE__, _GENERATED_BODY)
#define GENERATED_UCLASS_BODY(...) GENERATED_BODY()
#define GENERATED_USTRUCT_BODY(...) GENERATED_BODY()

// Bit flags, combined with the operator| below and tested with masks.
enum EObjectFlags : uint32
{
    RF_NoFlags = 0,
    RF_Public = 0x1,
    RF_Standalone = 0x2,
    RF_Transactional = 0x8,
    RF_ClassDefaultObject = 0x10,
    RF_ArchetypeObject = 0x20,
    RF_Transient = 0x40,
    RF_DefaultSubObject = 0x40000,
    RF_BeginDestroyed = 0x8000,
};
// Casting through uint32 keeps the result in the enum type, because the built-in | on two
// enumerators gives a uint32 that does not convert back implicitly; SetFlags relies on this.
inline EObjectFlags operator|(EObjectFlags A, EObjectFlags B)
{
    return static_cast<EObjectFlags>(static_cast<uint32>(A) | static_cast<uint32>(B));
}

enum EClassFlags : uint32
{
    CLASS_None = 0,
    CLASS_Abstract = 0x1,
    CLASS_DefaultConfig = 0x2,
    CLASS_Config = 0x4,
    CLASS_Transient = 0x8,
    CLASS_Native = 0x80,
    CLASS_NotPlaceable = 0x200,
    CLASS_GlobalUserConfig = 0x1000000,
    CLASS_CompiledFromBlueprint = 0x40000,
};

// The 64-bit base holds the access-specifier bits, which lie above 32 bits.
enum EPropertyFlags : uint64
{
    CPF_None = 0,
    CPF_Edit = 0x1,
    CPF_ConstParm = 0x2,
    CPF_BlueprintVisible = 0x4,
    CPF_ExportObject = 0x8,
    CPF_BlueprintReadOnly = 0x10,
    CPF_Net = 0x20,
    CPF_EditFixedSize = 0x40,
    CPF_Parm = 0x80,
    CPF_OutParm = 0x100,
    CPF_ReturnParm = 0x400,
    CPF_Transient = 0x2000,
    CPF_Config = 0x4000,
    CPF_DisableEditOnInstance = 0x10000,
    CPF_EditConst = 0x20000,
    CPF_GlobalConfig = 0x40000,
    CPF_InstancedReference = 0x80000,
    CPF_NoClear = 0x2000000,
    CPF_ReferenceParm = 0x8000000,
    CPF_BlueprintAssignable = 0x10000000,
    CPF_DisableEditOnTemplate = 0x20000000,
    CPF_NativeAccessSpecifierPublic = 0x0010000000000000ULL,
    CPF_NativeAccessSpecifierProtected = 0x0020000000000000ULL,
    CPF_NativeAccessSpecifierPrivate = 0x0040000000000000ULL,
};

enum EFunctionFlags : uint32
{
    FUNC_None = 0,
    FUNC_Final = 0x1,
    FUNC_BlueprintAuthorityOnly = 0x4,
    FUNC_Net = 0x40,
    FUNC_Exec = 0x200,
    FUNC_Native = 0x400,
    FUNC_Event = 0x800,
    FUNC_Static = 0x2000,
    FUNC_Public = 0x20000,
    FUNC_Private = 0x40000,
    FUNC_Protected = 0x80000,
    FUNC_HasOutParms = 0x400000,
    FUNC_BlueprintCallable = 0x4000000,
    FUNC_BlueprintEvent = 0x8000000,
    FUNC_BlueprintPure = 0x10000000,
    FUNC_Const = 0x40000000,
};
