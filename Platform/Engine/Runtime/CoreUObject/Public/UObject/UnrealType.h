/*
 * Reflected properties: each UProperty pairs a name, kind and flags with function pointers that
 * find its value inside an object and convert that value to and from text. MakeProperty builds one
 * from a member's C++ type. It picks a TPropertyTraits specialization for the text conversion and
 * a TReferenceSetup specialization that lets the garbage collector null object references.
 * MakeBitProperty handles one-bit bools through get and set callbacks instead. Callers use the
 * *_InContainer methods, which take the object's address; the Accessor turns that into the
 * member's address.
 */
#pragma once

#include "Internationalization/Text.h"
#include "Templates/SubclassOf.h"
#include "UObject/SoftObjectPath.h"
#include "UObject/UObjectGlobals.h"

#include <type_traits>

// Coarse category chosen by TPropertyTraits: every integer and floating type shares Number, and
// types without a specialization get Other.
enum class EPropertyKind : uint8
{
    Bool,
    Number,
    Str,
    Name,
    Text,
    Enum,
    Object,
    ObjectArray,
    Class,
    SoftClass,
    Other,
};

// A reflected member of a class, with the means to read and write it as text.
class UProperty
{
public:
    using FAccessor = void* (*)(void* Container);
    using FExport = bool (*)(const void* Value, FString& Out);
    using FImport = bool (*)(const FString& Text, void* Value);
    // Nulls every object reference the value holds for which Doomed answers true: what the garbage
    // collector does to the references of survivors.
    using FClearReferences = void (*)(void* Value, bool (*Doomed)(const UObject*, void*), void* Context);
    // A one-bit field has no address: it is read and written through its object.
    using FBitGet = bool (*)(const void* Object);
    using FBitSet = void (*)(void* Object, bool bValue);

    // ReferenceClearer, BitGet and BitSet are not set here; MakeProperty and MakeBitProperty fill
    // them in after construction.
    UProperty(FName InName, EPropertyKind InKind, uint64 InFlags, FAccessor InAccessor, FExport InExport, FImport InImport)
        : PropertyFlags(InFlags), Kind(InKind), Name(InName), Accessor(InAccessor), Exporter(InExport), Importer(InImport)
    {
    }

    FName GetFName() const { return Name; }
    FString GetName() const { return Name.ToString(); }
    EPropertyKind GetKind() const { return Kind; }
    bool HasAnyPropertyFlags(uint64 Flags) const { return (PropertyFlags & Flags) != 0; }
    bool HasAllPropertyFlags(uint64 Flags) const { return (PropertyFlags & Flags) == Flags; }
    const FString* FindMetaData(FName Key) const { return MetaData.Find(Key); }
    bool HasMetaData(FName Key) const { return MetaData.Contains(Key); }
    FString GetMetaData(FName Key) const { return MetaData.FindRef(Key); }

    void* ContainerPtrToValuePtr(void* Container) const { return Accessor(Container); }
    // Casts away const only to reuse the single accessor signature; the result is handed back as
    // const.
    const void* ContainerPtrToValuePtr(const void* Container) const { return Accessor(const_cast<void*>(Container)); }
    bool ExportText_InContainer(const void* Container, FString& Out) const
    {
        // Bit properties are checked first because their accessor gives no address and their
        // Exporter always fails.
        if (BitGet)
        {
            Out = BitGet(Container) ? TEXT("True") : TEXT("False");
            return true;
        }
        return Exporter(ContainerPtrToValuePtr(Container), Out);
    }
    bool ImportText_InContainer(const FString& Text, void* Container) const
    {
        if (BitSet)
        {
            // Reports success whatever the text is.
            BitSet(Container, FCString::ToBool(*Text));
            return true;
        }
        return Importer(Text, ContainerPtrToValuePtr(Container));
    }
    void ClearReferences_InContainer(void* Container, bool (*Doomed)(const UObject*, void*), void* Context) const
    {
        // Properties that hold no object references keep ReferenceClearer null and are skipped
        // here.
        if (ReferenceClearer)
        {
            ReferenceClearer(ContainerPtrToValuePtr(Container), Doomed, Context);
        }
    }

    // Public so TReferenceSetup can add flags and metadata after construction.
    uint64 PropertyFlags;
    TMap<FName, FString> MetaData;

private:
    EPropertyKind Kind;
    FName Name;
    FAccessor Accessor;
    FExport Exporter;
    FImport Importer;

public:
    FClearReferences ReferenceClearer = nullptr;
    FBitGet BitGet = nullptr;
    FBitSet BitSet = nullptr;
};

struct FPropertyChangedEvent
{
    // MemberProperty starts equal to Property; nothing here makes them differ.
    explicit FPropertyChangedEvent(UProperty* InProperty) : Property(InProperty), MemberProperty(InProperty) {}
    FName GetPropertyName() const { return Property ? Property->GetFName() : FName(); }
    UProperty* Property;
    UProperty* MemberProperty;
};

namespace ReflectionStandIn
{
// std::void_t is C++17.
template <typename>
struct TVoid
{
    using Type = void;
};

// sizeof(T) is ill-formed for an incomplete T, so the specialization below drops out and this
// false_type is chosen. TVoid plays the role of std::void_t.
template <typename T, typename = void>
struct TIsComplete : std::false_type
{
};
template <typename T>
struct TIsComplete<T, typename TVoid<decltype(sizeof(T))>::Type> : std::true_type
{
};

// Fallback for types without a specialization: kind Other, and both conversions fail, so text
// export and import return false.
template <typename T, typename = void>
struct TPropertyTraits
{
    static constexpr EPropertyKind Kind = EPropertyKind::Other;
    static bool Export(const T&, FString&) { return false; }
    static bool Import(const FString&, T&) { return false; }
};

template <>
struct TPropertyTraits<bool>
{
    static constexpr EPropertyKind Kind = EPropertyKind::Bool;
    static bool Export(const bool& V, FString& Out)
    {
        Out = V ? TEXT("True") : TEXT("False");
        return true;
    }
    static bool Import(const FString& Text, bool& V)
    {
        V = FCString::ToBool(*Text);
        return true;
    }
};

// Every integer type except bool, which keeps its own specialization with "True"/"False" text.
template <typename T>
struct TPropertyTraits<T, std::enable_if_t<std::is_integral<T>::value && !std::is_same<T, bool>::value>>
{
    static constexpr EPropertyKind Kind = EPropertyKind::Number;
    static bool Export(const T& V, FString& Out)
    {
        Out = FString(std::to_string(V).c_str());
        return true;
    }
    static bool Import(const FString& Text, T& V)
    {
        // Parses as 64-bit and then narrows through the cast, so out-of-range text is cut down;
        // for example, "300" into a uint8 gives 44.
        V = static_cast<T>(FCString::Atoi64(*Text));
        return true;
    }
};

template <typename T>
struct TPropertyTraits<T, std::enable_if_t<std::is_floating_point<T>::value>>
{
    static constexpr EPropertyKind Kind = EPropertyKind::Number;
    static bool Export(const T& V, FString& Out)
    {
        Out = FString::SanitizeFloat(V);
        return true;
    }
    static bool Import(const FString& Text, T& V)
    {
        V = static_cast<T>(FCString::Atod(*Text));
        return true;
    }
};

template <typename T>
struct TPropertyTraits<T, std::enable_if_t<std::is_enum<T>::value>>
{
    static constexpr EPropertyKind Kind = EPropertyKind::Enum;
    static bool Export(const T& V, FString& Out)
    {
        // Fails when the value has no enumerator name, since the lookup then returns an empty
        // string.
        Out = StaticEnum<T>()->GetNameStringByValue(static_cast<int64>(V));
        return !Out.IsEmpty();
    }
    static bool Import(const FString& Text, T& V)
    {
        const int64 Value = StaticEnum<T>()->GetValueByNameString(Text);
        // A name that is not found fails and leaves V unchanged. An enumerator whose value equals
        // INDEX_NONE cannot be told apart from a miss.
        if (Value == INDEX_NONE)
        {
            return false;
        }
        V = static_cast<T>(Value);
        return true;
    }
};

template <>
struct TPropertyTraits<FString>
{
    static constexpr EPropertyKind Kind = EPropertyKind::Str;
    static bool Export(const FString& V, FString& Out)
    {
        Out = V;
        return true;
    }
    static bool Import(const FString& Text, FString& V)
    {
        V = Text;
        return true;
    }
};

template <>
struct TPropertyTraits<FName>
{
    static constexpr EPropertyKind Kind = EPropertyKind::Name;
    static bool Export(const FName& V, FString& Out)
    {
        Out = V.ToString();
        return true;
    }
    static bool Import(const FString& Text, FName& V)
    {
        V = FName(*Text);
        return true;
    }
};

template <>
struct TPropertyTraits<FText>
{
    static constexpr EPropertyKind Kind = EPropertyKind::Text;
    static bool Export(const FText& V, FString& Out)
    {
        Out = V.ToString();
        return true;
    }
    static bool Import(const FString& Text, FText& V)
    {
        V = FText::FromString(Text);
        return true;
    }
};

template <>
struct TPropertyTraits<FSoftClassPath>
{
    static constexpr EPropertyKind Kind = EPropertyKind::SoftClass;
    static bool Export(const FSoftClassPath& V, FString& Out)
    {
        Out = V.ToString();
        return true;
    }
    static bool Import(const FString& Text, FSoftClassPath& V)
    {
        // The text "None", which is what a null class path is written as, becomes an empty path,
        // so a null value stays null through a round trip.
        V.SetPath(Text == TEXT("None") ? FString() : Text);
        return true;
    }
};

template <typename T>
struct TPropertyTraits<TSubclassOf<T>>
{
    static constexpr EPropertyKind Kind = EPropertyKind::Class;
    static bool Export(const TSubclassOf<T>& V, FString& Out)
    {
        // A null class, or one that does not derive from T, is written as "None".
        Out = V.Get() ? V.Get()->GetPathName() : FString(TEXT("None"));
        return true;
    }
    static bool Import(const FString& Text, TSubclassOf<T>& V)
    {
        // The lookup result is stored as it is, and TSubclassOf::Get hides any class not derived
        // from T. Import always reports success.
        V = UClass::FindByPath(Text);
        return true;
    }
};

template <typename T>
struct TPropertyTraits<T*, std::enable_if_t<std::is_class<T>::value>>
{
    static constexpr EPropertyKind Kind = EPropertyKind::Object;
    static bool Export(T* const& V, FString& Out)
    {
        // Written as the object's path name, or "None" for null. Import always fails, so object
        // references cannot be set from text.
        Out = V ? reinterpret_cast<const UObject*>(V)->GetPathName() : FString(TEXT("None"));
        return true;
    }
    static bool Import(const FString&, T*&) { return false; }
};

template <typename T>
struct TPropertyTraits<TArray<T*>, std::enable_if_t<std::is_class<T>::value>>
{
    static constexpr EPropertyKind Kind = EPropertyKind::ObjectArray;
    // Object arrays have no text form in either direction.
    static bool Export(const TArray<T*>&, FString&) { return false; }
    static bool Import(const FString&, TArray<T*>&) { return false; }
};

// Object references the collector clears: single pointers and arrays of them. The entries of an
// array are nulled in place, never removed, as the engine does.
template <typename T>
void ClearObjectReference(T*& Pointer, bool (*Doomed)(const UObject*, void*), void* Context)
{
    // Doomed is only asked about non-null pointers.
    if (Pointer && Doomed(Pointer, Context))
    {
        Pointer = nullptr;
    }
}

template <typename T>
void ClearObjectReference(TArray<T*>& Pointers, bool (*Doomed)(const UObject*, void*), void* Context)
{
    for (auto& Pointer : Pointers)
    {
        ClearObjectReference(Pointer, Doomed, Context);
    }
}

// The type-erased entry point stored in UProperty::ReferenceClearer. It casts the value back to T
// and picks the single-pointer or array overload above.
template <typename T>
void ClearObjectReferences(void* Value, bool (*Doomed)(const UObject*, void*), void* Context)
{
    ClearObjectReference(*static_cast<T*>(Value), Doomed, Context);
}

bool IsComponentClass(const UClass* Class);

// Tag dispatch: the second argument is true for abstract T, the third for a T constructible from
// const FObjectInitializer&. An abstract class cannot be built, so it yields null.
template <typename T>
UObject* ConstructNativeWith(const FObjectInitializer&, std::true_type /*abstract*/, std::false_type)
{
    return nullptr;
}
template <typename T>
UObject* ConstructNativeWith(const FObjectInitializer& Initializer, std::false_type, std::true_type /*takes the initializer*/)
{
    return new T(Initializer);
}
// Used when T has no initializer constructor; a default constructor is then required.
template <typename T>
UObject* ConstructNativeWith(const FObjectInitializer&, std::false_type, std::false_type)
{
    return new T();
}

// TakesInitializer is forced false for an abstract T, so exactly one overload matches each case.
// Abstract gives (true, false) and null. Otherwise the initializer constructor is preferred over
// the default one.
template <typename T>
UObject* ConstructNative(const FObjectInitializer& Initializer)
{
    using Abstract = std::integral_constant<bool, std::is_abstract<T>::value>;
    using TakesInitializer =
        std::integral_constant<bool, !Abstract::value && std::is_constructible<T, const FObjectInitializer&>::value>;
    return ConstructNativeWith<T>(Initializer, Abstract(), TakesInitializer());
}

// An object class complete here; an incomplete one is not asked about its bases.
template <typename T>
struct TIsObjectClass : std::conditional_t<TIsComplete<T>::value, std::is_base_of<UObject, T>, std::false_type>
{
};

// What a property of type T references, set up once it is made: the collector clears references
// to complete object types, and component references are instanced.
template <typename T, typename = void>
struct TReferenceSetup
{
    // Types other than pointers or arrays of pointers to complete UObject classes get no clearer,
    // so the collector skips them.
    static void Apply(UProperty*) {}
};
template <typename T>
struct TReferenceSetup<TArray<T*>, std::enable_if_t<TIsObjectClass<T>::value>>
{
    // Entries are nulled in place, so indices and the array length stay the same.
    static void Apply(UProperty* Property) { Property->ReferenceClearer = &ClearObjectReferences<TArray<T*>>; }
};
template <typename T>
struct TReferenceSetup<T*, std::enable_if_t<TIsObjectClass<T>::value>>
{
    static void Apply(UProperty* Property)
    {
        // A single pointer is set to null when its target is doomed.
        Property->ReferenceClearer = &ClearObjectReferences<T*>;
        // Component references are instanced and edited inline, as the engine marks them.
        if (IsComponentClass(T::StaticClass()))
        {
            Property->PropertyFlags |= CPF_InstancedReference | CPF_ExportObject;
            Property->MetaData.Add(FName(TEXT("EditInline")), FString(TEXT("true")));
        }
    }
};

// A bool property kept in one bit of its object.
inline UProperty* MakeBitProperty(const TCHAR* Name, uint64 Flags, UProperty::FBitGet Get, UProperty::FBitSet Set)
{
    // The accessor returns null and the text callbacks always fail. The *_InContainer methods
    // reach BitGet and BitSet first, but ContainerPtrToValuePtr on this property gives null.
    auto* Property = new UProperty(
        FName(Name), EPropertyKind::Bool, Flags, [](void*) -> void* { return nullptr; }, [](const void*, FString&) { return false; },
        [](const FString&, void*) { return false; });
    Property->BitGet = Get;
    Property->BitSet = Set;
    return Property;
}

template <typename T, typename Accessor>
UProperty* MakeProperty(const TCHAR* Name, uint64 Flags, Accessor Get)
{
    using Traits = TPropertyTraits<T>;
    // The lambdas capture nothing, so they convert to the plain function pointers UProperty
    // stores; T reaches them through the template instance. Get must likewise convert to
    // FAccessor.
    auto* Property = new UProperty(
        FName(Name), Traits::Kind, Flags, Get,
        [](const void* Value, FString& Out) { return Traits::Export(*static_cast<const T*>(Value), Out); },
        [](const FString& Text, void* Value) { return Traits::Import(Text, *static_cast<T*>(Value)); });
    // Runs after construction because the setup writes ReferenceClearer, flags and metadata into
    // the built property.
    TReferenceSetup<T>::Apply(Property);
    return Property;
}
} // namespace ReflectionStandIn
