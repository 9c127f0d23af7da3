/*
 * Reference-counted RHI resources, the smart pointer that holds them, and 2D textures with their
 * creation flags. FRHIResource keeps an atomic count that starts at zero, and Release deletes the
 * object once the count falls to zero. TRefCountPtr adds a reference whenever it takes a non-null
 * pointer and releases it when destroyed or replaced, so a resource lives as long as some pointer
 * holds it. FRHITexture2D adds a size to the mip count, format and flags of FRHITexture.
 */
#pragma once

#include "CoreMinimal.h"
#include "PixelFormat.h"

#include <atomic>

class FRHIResource
{
public:
    virtual ~FRHIResource() = default;
    uint32 AddRef() const { return ++RefCount; }
    uint32 Release() const
    {
        // The decremented value is kept in a local, so nothing reads the object after it may have
        // been deleted; the return value is that local.
        const uint32 Left = --RefCount;
        if (Left == 0)
        {
            delete this;
        }
        return Left;
    }
    uint32 GetRefCount() const { return RefCount; }

private:
    mutable std::atomic<uint32> RefCount{0};
};

template <typename T>
class TRefCountPtr
{
public:
    TRefCountPtr() = default;
    TRefCountPtr(T* InReference) : Reference(InReference)
    {
        if (Reference)
        {
            Reference->AddRef();
        }
    }
    // Delegates to the raw-pointer constructor, so every copy adds one reference.
    TRefCountPtr(const TRefCountPtr& Other) : TRefCountPtr(Other.Reference) {}
    template <typename U>
    TRefCountPtr(const TRefCountPtr<U>& Other) : TRefCountPtr(Other.GetReference())
    {
    }
    // The reference moves over without touching the count, and Other is left null.
    TRefCountPtr(TRefCountPtr&& Other) noexcept : Reference(Other.Reference) { Other.Reference = nullptr; }
    ~TRefCountPtr()
    {
        if (Reference)
        {
            Reference->Release();
        }
    }
    TRefCountPtr& operator=(const TRefCountPtr& Other)
    {
        // The new reference is taken before the old one is released in Copy's destructor, so
        // assigning a pointer to itself never lets the count reach zero in between.
        TRefCountPtr Copy(Other);
        std::swap(Reference, Copy.Reference);
        return *this;
    }
    TRefCountPtr& operator=(T* InReference)
    {
        TRefCountPtr Copy(InReference);
        std::swap(Reference, Copy.Reference);
        return *this;
    }
    T* operator->() const { return Reference; }
    T* GetReference() const { return Reference; }
    bool IsValid() const { return Reference != nullptr; }
    explicit operator bool() const { return Reference != nullptr; }
    // Assigning null releases the held reference and leaves this pointer empty.
    void SafeRelease() { *this = nullptr; }

private:
    T* Reference = nullptr;
};

// Bit flags, combined with OR into the uint32 Flags that textures keep.
enum ETextureCreateFlags : uint32
{
    TexCreate_None = 0,
    TexCreate_RenderTargetable = 1 << 0,
    TexCreate_ResolveTargetable = 1 << 1,
    TexCreate_ShaderResource = 1 << 3,
    TexCreate_SRGB = 1 << 4,
    TexCreate_CPUReadback = 1 << 12,
    TexCreate_Shared = 1 << 21,
};

class FRHITexture : public FRHIResource
{
public:
    FRHITexture(uint32 InNumMips, EPixelFormat InFormat, uint32 InFlags) : NumMips(InNumMips), Format(InFormat), Flags(InFlags) {}
    // The platform texture: an ID3D11Texture2D for this RHI.
    virtual void* GetNativeResource() const { return nullptr; }
    EPixelFormat GetFormat() const { return Format; }
    uint32 GetNumMips() const { return NumMips; }
    uint32 GetFlags() const { return Flags; }
    virtual FIntPoint GetSizeXY() const = 0;

private:
    uint32 NumMips;
    EPixelFormat Format;
    uint32 Flags;
};

class FRHITexture2D : public FRHITexture
{
public:
    FRHITexture2D(uint32 InSizeX, uint32 InSizeY, uint32 InNumMips, EPixelFormat InFormat, uint32 InFlags)
        : FRHITexture(InNumMips, InFormat, InFlags), SizeX(InSizeX), SizeY(InSizeY)
    {
    }
    uint32 GetSizeX() const { return SizeX; }
    uint32 GetSizeY() const { return SizeY; }
    FIntPoint GetSizeXY() const override { return FIntPoint(static_cast<int32>(SizeX), static_cast<int32>(SizeY)); }

private:
    uint32 SizeX;
    uint32 SizeY;
};

typedef TRefCountPtr<FRHITexture> FTextureRHIRef;
typedef TRefCountPtr<FRHITexture2D> FTexture2DRHIRef;

struct FRHIResourceCreateInfo
{
    FLinearColor ClearValue;
    const TCHAR* DebugName = nullptr;
};
