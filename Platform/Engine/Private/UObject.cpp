/*
 * Keeps every object in one process-wide slot array and builds classes, construction, lookup,
 * configuration and garbage collection on top of it. The UObject constructor takes the innermost
 * FObjectInitializer from a thread-local stack that StaticConstructObject pushes, copies its
 * class, outer, name and flags, and claims a slot with a fresh serial. The slot index plus serial
 * lets handles detect a reused slot. The collector marks from rooted objects and class defaults
 * along outers, object properties and registered referencers. It then nulls survivors' references
 * to doomed objects and runs BeginDestroy on all of them before deleting any. Classes are
 * registered under lower-cased path and short-name keys, and their members are registered lazily
 * on first query.
 */
#include "Misc/ConfigCacheIni.h"
#include "EngineStandIn/Referencers.h"
#include "EngineStandIn/StringAccess.h"
#include "Misc/Paths.h"
#include "UObject/UnrealType.h"

#include <map>
#include <unordered_set>
#include <vector>

DEFINE_LOG_CATEGORY_STATIC(LogUObjectGlobals, Log, All)

struct FUObjectArrayAccess
{
    // Returns a reference, so callers can both read and store an object's slot index.
    static int32& Index(UObject* Object) { return Object->InternalIndex; }
    // Copies the identity fields an initializer carries into a newly constructed object.
    static void Init(UObject* Object, const FObjectInitializer& Init)
    {
        Object->ClassPrivate = Init.Class;
        Object->OuterPrivate = Init.Outer;
        Object->NamePrivate = Init.Name;
        Object->FlagsPrivate = Init.Flags;
    }
    static void SetName(UObject* Object, FName Name, UObject* Outer)
    {
        Object->NamePrivate = Name;
        Object->OuterPrivate = Outer;
    }
};

namespace
{
// One slot's bookkeeping; Serial changes each time the slot is reused, so a stale index and serial
// pair no longer resolves.
struct FObjectItem
{
    UObject* Object = nullptr;
    int32 Serial = 0;
    bool bPendingKill = false;
    bool bRooted = false;
};

struct FObjectArray
{
    std::vector<FObjectItem> Items{FObjectItem{}}; // slot 0 stays empty so a zero slot means null
    // Freed indices are reused last-in, first-out by the UObject constructor.
    std::vector<int32> FreeSlots;
    // Starts at 1 and only grows, so a live item never has serial 0.
    int32 NextSerial = 1;
    std::map<std::u16string, UClass*> ClassesByPath;
    std::map<std::u16string, UClass*> ClassesByName;
    // Per-class counters for automatic names; they are never reset, so automatic names are not
    // reused.
    std::map<const UClass*, int32> NameCounters;
};
FObjectArray& Objects()
{
    // Allocated and never deleted, so the array survives static destruction and objects deleted
    // during shutdown can still unregister themselves.
    static FObjectArray* Instance = new FObjectArray;
    return *Instance;
}

// The UObject constructor takes no initializer argument, so StaticConstructObject pushes one here
// for the duration of CreateInstance; objects created from inside a constructor push deeper
// entries and are matched innermost first.
thread_local std::vector<FObjectInitializer*> ConstructionStack;

// Returns null for null, for an out-of-range index, or when the slot now holds a different object,
// so a deleted object's leftover index never reaches another object's item.
FObjectItem* ItemOf(const UObject* Object)
{
    if (!Object)
    {
        return nullptr;
    }
    const int32 Index = FUObjectArrayAccess::Index(const_cast<UObject*>(Object));
    auto& Items = Objects().Items;
    if (Index <= 0 || Index >= static_cast<int32>(Items.size()) || Items[Index].Object != Object)
    {
        return nullptr;
    }
    return &Items[Index];
}

// Three names map to the engine's global ini paths; any other name becomes the project's
// Default<Name>.ini, so "Input" gives Default + Input + .ini under the project config directory.
FString ConfigFilename(FName ConfigName)
{
    const FString Name = ConfigName.ToString();
    if (Name == TEXT("Game"))
    {
        return GGameIni;
    }
    if (Name == TEXT("Engine"))
    {
        return GEngineIni;
    }
    if (Name == TEXT("EditorPerProjectUserSettings"))
    {
        return GEditorPerProjectIni;
    }
    return FPaths::ProjectConfigDir() + TEXT("Default") + Name + TEXT(".ini");
}

// Lower-cased, so class lookups ignore case.
std::u16string Key(const FString& Text)
{
    return FStringStandIn::Std(Text.ToLower());
}
} // namespace

// ---- Object slots ----

void UObjectStandIn::GetObjectSlot(const UObject* Object, int32& OutIndex, int32& OutSerial)
{
    if (FObjectItem* Item = ItemOf(Object))
    {
        OutIndex = FUObjectArrayAccess::Index(const_cast<UObject*>(Object));
        OutSerial = Item->Serial;
        return;
    }
    // Unregistered or destroyed objects report slot 0 with serial 0, which never resolves.
    OutIndex = OutSerial = 0;
}

UObject* UObjectStandIn::ResolveObjectSlot(int32 Index, int32 Serial, bool bEvenIfPendingKill)
{
    auto& Items = Objects().Items;
    if (Index <= 0 || Index >= static_cast<int32>(Items.size()))
    {
        return nullptr;
    }
    const FObjectItem& Item = Items[Index];
    // A serial mismatch means the slot was freed and reused since the handle was taken.
    if (Item.Serial != Serial || !Item.Object || (Item.bPendingKill && !bEvenIfPendingKill))
    {
        return nullptr;
    }
    return Item.Object;
}

// Counts pending-kill objects too, since only an empty slot is skipped.
int32 UObjectStandIn::NumLiveObjects()
{
    int32 Count = 0;
    for (const auto& Item : Objects().Items)
    {
        Count += Item.Object ? 1 : 0;
    }
    return Count;
}

void UObjectStandIn::ForEachObjectOfClass(const UClass* Class, const std::function<void(UObject*)>& Visitor)
{
    // Matches are gathered first, so the visitor may create or destroy objects without disturbing
    // the walk over Items.
    std::vector<UObject*> Matches;
    for (const auto& Item : Objects().Items)
    {
        if (Item.Object && !Item.bPendingKill && Item.Object->IsA(Class))
        {
            Matches.push_back(Item.Object);
        }
    }
    for (UObject* Object : Matches)
    {
        Visitor(Object);
    }
}

void UObjectStandIn::DestroyAllObjects()
{
    // The transient package outlives everything, and so do loaded assets (standalone objects of
    // that package), which constructor-time finders keep for the process; classes make new
    // default objects on demand.
    const UObject* Keep = GetTransientPackage();
    std::vector<UObject*> All;
    for (const auto& Item : Objects().Items)
    {
        if (Item.Object && Item.Object != Keep && !(Item.Object->HasAnyFlags(RF_Standalone) && Item.Object->GetOuter() == Keep))
        {
            All.push_back(Item.Object);
        }
    }
    // BeginDestroy runs on every object before any is deleted, so teardown code can still reach
    // other objects; the flag check skips objects already begun through ConditionalBeginDestroy.
    for (auto It = All.rbegin(); It != All.rend(); ++It)
    {
        if (!(*It)->HasAnyFlags(RF_BeginDestroyed))
        {
            (*It)->SetFlags(RF_BeginDestroyed);
            (*It)->BeginDestroy();
        }
    }
    for (auto It = All.rbegin(); It != All.rend(); ++It)
    {
        delete *It;
    }
}

// ---- UObject ----

bool UObject::ConditionalBeginDestroy()
{
    // Repeat calls return false, so BeginDestroy runs at most once through here.
    if (HasAnyFlags(RF_BeginDestroyed))
    {
        return false;
    }
    SetFlags(RF_BeginDestroyed);
    BeginDestroy();
    // A pending-kill object is deleted by the next collection unless it is rooted or a class
    // default object.
    MarkPendingKill();
    return true;
}

UObject::UObject()
{
    check(!ConstructionStack.empty() && "objects are created with NewObject");
    FObjectInitializer* Init = ConstructionStack.back();
    // Records the new object in the initializer so code running later in the construction can
    // reach it through FObjectInitializer::Get.
    Init->Obj = this;
    FUObjectArrayAccess::Init(this, *Init);
    FObjectArray& A = Objects();
    int32 Index;
    if (!A.FreeSlots.empty())
    {
        Index = A.FreeSlots.back();
        A.FreeSlots.pop_back();
    }
    else
    {
        Index = static_cast<int32>(A.Items.size());
        A.Items.emplace_back();
    }
    // Every registration takes a new serial, including one reusing a freed slot.
    A.Items[Index] = FObjectItem{this, A.NextSerial++, false, false};
    InternalIndex = Index;
}

UObject::UObject(const FObjectInitializer&) : UObject() {}

// Does not register the object in the slot array, so ItemOf finds nothing for it.
UObject::UObject(FVTableHelper&) {}

UObject::~UObject()
{
    // A class default object detaches itself from its class, so GetDefaultObject can build a new
    // one later.
    if (HasAnyFlags(RF_ClassDefaultObject) && ClassPrivate)
    {
        ClassPrivate->ForgetDefaultObject(this);
    }
    if (FObjectItem* Item = ItemOf(this))
    {
        *Item = FObjectItem{};
        Objects().FreeSlots.push_back(InternalIndex);
    }
}

UClass* UObject::StaticClass()
{
    // Registered once, on first call, through a function-local static.
    static UClass* Class = UClass::RegisterNative(
        TEXT("/Script/CoreUObject"), TEXT("Object"), nullptr, CLASS_Native, nullptr,
        [](const FObjectInitializer&) -> UObject* { return new UObject(); }, nullptr);
    return Class;
}

FString UObject::GetPathName() const
{
    if (!OuterPrivate)
    {
        return GetName();
    }
    // Joins the outer chain with dots, so an object "C" whose outer's path is "A.B" gets "A.B.C".
    return OuterPrivate->GetPathName() + TEXT(".") + GetName();
}

UWorld* UObject::GetWorld() const
{
    return OuterPrivate ? OuterPrivate->GetWorld() : nullptr;
}

bool UObject::IsA(const UClass* SomeBase) const
{
    return ClassPrivate && ClassPrivate->IsChildOf(SomeBase);
}

bool UObject::Rename(const TCHAR* NewName, UObject* NewOuter, uint32)
{
    // A null new name or outer keeps the current one.
    UObject* Outer = NewOuter ? NewOuter : OuterPrivate;
    const FName Name = NewName ? FName(NewName) : NamePrivate;
    for (const auto& Item : Objects().Items)
    {
        // Fails when another live object under the target outer already has the name; pending-kill
        // objects do not block it.
        if (Item.Object && Item.Object != this && !Item.bPendingKill && Item.Object->OuterPrivate == Outer &&
            Item.Object->NamePrivate == Name)
        {
            return false;
        }
    }
    FUObjectArrayAccess::SetName(this, Name, Outer);
    return true;
}

void UObject::MarkPendingKill()
{
    if (FObjectItem* Item = ItemOf(this))
    {
        Item->bPendingKill = true;
    }
}

bool UObject::IsPendingKill() const
{
    const FObjectItem* Item = ItemOf(this);
    // An object with no registered slot counts as pending kill.
    return !Item || Item->bPendingKill;
}

void UObject::AddToRoot()
{
    if (FObjectItem* Item = ItemOf(this))
    {
        Item->bRooted = true;
    }
}

void UObject::RemoveFromRoot()
{
    if (FObjectItem* Item = ItemOf(this))
    {
        Item->bRooted = false;
    }
}

bool UObject::IsRooted() const
{
    const FObjectItem* Item = ItemOf(this);
    return Item && Item->bRooted;
}

bool UObject::IsValidLowLevel() const
{
    return ItemOf(this) != nullptr && ClassPrivate != nullptr;
}

bool UObject::Modify(bool)
{
    bModified = true;
    return true;
}

void UObject::LoadConfig()
{
    // Only classes flagged for config (set directly or inherited in RegisterNative) are read, and
    // only while a global config exists.
    UClass* Class = GetClass();
    if (!Class->HasAnyClassFlags(CLASS_Config) || !GConfig)
    {
        return;
    }
    // The section is the class path name, and only properties flagged CPF_Config are looked up in
    // it.
    const FString Section = Class->GetPathName();
    const FString File = ConfigFilename(Class->ClassConfigName());
    for (UProperty* Property : Class->GetAllProperties())
    {
        FString Value;
        if (Property->HasAnyPropertyFlags(CPF_Config) && GConfig->GetString(*Section, *Property->GetName(), Value, File))
        {
            // A value that does not import leaves the property as it was and logs a warning.
            if (!Property->ImportText_InContainer(Value, this))
            {
                UE_LOG(LogUObjectGlobals, Warning, TEXT("%s: config value '%s' for %s is not valid; keeping the default"),
                       *Section, *Value, *Property->GetName());
            }
        }
    }
}

void UObject::SaveConfig()
{
    UClass* Class = GetClass();
    if (!Class->HasAnyClassFlags(CLASS_Config) || !GConfig)
    {
        return;
    }
    const FString Section = Class->GetPathName();
    const FString File = ConfigFilename(Class->ClassConfigName());
    for (UProperty* Property : Class->GetAllProperties())
    {
        FString Value;
        if (Property->HasAnyPropertyFlags(CPF_Config) && Property->ExportText_InContainer(this, Value))
        {
            GConfig->SetString(*Section, *Property->GetName(), *Value, File);
        }
    }
    // Writes the file after every save, even when no property was exported.
    GConfig->Flush(false, File);
}

bool UObject::CanEditChange(const UProperty* InProperty) const
{
    return InProperty && InProperty->HasAnyPropertyFlags(CPF_Edit) && !InProperty->HasAnyPropertyFlags(CPF_EditConst);
}

UFunction* UObject::FindFunction(FName Name) const
{
    return ClassPrivate ? ClassPrivate->FindFunctionByName(Name) : nullptr;
}

bool UObject::CallScriptOverride(FName FunctionName, void* Params)
{
    // Walks from the most derived class up and stops at the first native class, so only script
    // classes are searched and the most derived override wins.
    for (UClass* Class = ClassPrivate; Class && !Class->IsNative(); Class = Class->GetSuperClass())
    {
        if (const FScriptFunction* Function = Class->FindScriptFunction(FunctionName))
        {
            (*Function)(this, Params);
            return true;
        }
    }
    return false;
}

// ---- Construction ----

FObjectInitializer& FObjectInitializer::Get()
{
    check(!ConstructionStack.empty());
    return *ConstructionStack.back();
}

UObject* GetTransientPackage()
{
    // Built by hand rather than through StaticConstructObject, which falls back to this package as
    // the outer when none is given; rooting keeps the collector from deleting it.
    static UObject* Package = [] {
        FObjectInitializer Init;
        Init.Class = UObject::StaticClass();
        Init.Name = FName(TEXT("/Engine/Transient"));
        ConstructionStack.push_back(&Init);
        UObject* Object = new UObject();
        ConstructionStack.pop_back();
        Object->AddToRoot();
        return Object;
    }();
    return Package;
}

UObject* StaticConstructObject(UClass* Class, UObject* Outer, FName Name, EObjectFlags Flags)
{
    check(Class);
    // Abstract classes may still get their class default object.
    if (Class->HasAnyClassFlags(CLASS_Abstract) && !(Flags & RF_ClassDefaultObject))
    {
        UE_LOG(LogUObjectGlobals, Error, TEXT("Cannot create an object of abstract class %s"), *Class->GetName());
        return nullptr;
    }
    if (Name.IsNone())
    {
        // Automatic names count per class from 1, so the first unnamed object of a class is named
        // after the class with number 1, the next with number 2.
        const int32 Number = Objects().NameCounters[Class]++;
        Name = FName(*Class->GetName(), Number + 1);
    }
    FObjectInitializer Init;
    Init.Class = Class;
    Init.Outer = Outer ? Outer : GetTransientPackage();
    Init.Name = Name;
    Init.Flags = Flags;
    ConstructionStack.push_back(&Init);
    // The initializer stays on the stack only for the constructor call; CreateInstance returns
    // null for a class with no usable factory.
    UObject* Object = Class->CreateInstance(Init);
    ConstructionStack.pop_back();
    if (!Object)
    {
        return nullptr;
    }
    // Config values are loaded before PostInitProperties, so that hook sees them.
    Object->LoadConfig();
    Object->PostInitProperties();
    return Object;
}

UObject* UObjectStandIn::CreateSubobject(UObject* Outer, UClass* Class, FName Name)
{
    return StaticConstructObject(Class, Outer, Name, RF_DefaultSubObject);
}

UClass* StaticLoadClass(UClass* BaseClass, UObject*, const TCHAR* Name, const TCHAR*, uint32, void*)
{
    // Only already registered classes are found; nothing is loaded from disk.
    UClass* Class = UClass::FindByPath(Name);
    if (!Class)
    {
        UE_LOG(LogUObjectGlobals, Warning, TEXT("Failed to find object 'Class %s'"), Name);
        return nullptr;
    }
    if (BaseClass && !Class->IsChildOf(BaseClass))
    {
        UE_LOG(LogUObjectGlobals, Warning, TEXT("LoadClass: '%s' is not a child class of '%s'"), Name,
               *BaseClass->GetPathName());
        return nullptr;
    }
    return Class;
}

UObject* StaticFindObject(UClass* Class, UObject* Outer, const TCHAR* Name)
{
    const FName Wanted(Name);
    // A linear scan that returns the first match in slot order; a null outer or class matches any.
    for (const auto& Item : Objects().Items)
    {
        if (Item.Object && !Item.bPendingKill && Item.Object->GetFName() == Wanted &&
            (!Outer || Item.Object->GetOuter() == Outer) && (!Class || Item.Object->IsA(Class)))
        {
            return Item.Object;
        }
    }
    return nullptr;
}

namespace
{
std::vector<std::pair<UClass*, UObjectStandIn::FReferencer>>& Referencers()
{
    // Pairs of a class and a callback that reports extra references for objects of that class or
    // its subclasses.
    static std::vector<std::pair<UClass*, UObjectStandIn::FReferencer>> Instance;
    return Instance;
}

// Records every object a reflected reference points at, clearing none.
bool NoteReference(const UObject* Object, void* Found)
{
    static_cast<std::vector<UObject*>*>(Found)->push_back(const_cast<UObject*>(Object));
    return false;
}

// What the collector follows in objects of one class, found once per class.
struct FClassReferences
{
    std::vector<UProperty*> Properties;
    std::vector<UObjectStandIn::FReferencer> Reported;
};

const FClassReferences& ReferencesOf(UClass* Class)
{
    // Entries are cached per class and dropped whenever a referencer has been added since the
    // cache was built, because that can change any class's list.
    static std::map<const UClass*, FClassReferences> Cache;
    static size_t KnownReferencers = 0;
    if (KnownReferencers != Referencers().size())
    {
        Cache.clear();
        KnownReferencers = Referencers().size();
    }
    auto Found = Cache.find(Class);
    if (Found != Cache.end())
    {
        return Found->second;
    }
    FClassReferences& References = Cache[Class];
    for (UProperty* Property : Class->GetAllProperties())
    {
        // Keeps properties with their own reference walker and plain object-pointer properties;
        // others hold no object references.
        if (Property->ReferenceClearer || Property->GetKind() == EPropertyKind::Object)
        {
            References.Properties.push_back(Property);
        }
    }
    for (const auto& Entry : Referencers())
    {
        if (Class->IsChildOf(Entry.first))
        {
            References.Reported.push_back(Entry.second);
        }
    }
    return References;
}

// What the object keeps alive: its outer, its reflected references and what its class reports.
void CollectReferences(UObject* Object, std::vector<UObject*>& Out, TArray<UObject*>& Reported)
{
    // The outer is always reported, so an object keeps its outer chain alive; a null outer is
    // filtered out by the caller.
    Out.push_back(Object->GetOuter());
    const FClassReferences& References = ReferencesOf(Object->GetClass());
    for (UProperty* Property : References.Properties)
    {
        if (Property->ReferenceClearer)
        {
            Property->ClearReferences_InContainer(Object, &NoteReference, &Out);
        }
        else
        {
            Out.push_back(*static_cast<UObject**>(Property->ContainerPtrToValuePtr(Object)));
        }
    }
    for (UObjectStandIn::FReferencer Report : References.Reported)
    {
        // The shared buffer is emptied before each referencer runs, so one referencer's results
        // are never appended twice.
        Reported.Reset();
        Report(Object, Reported);
        Out.insert(Out.end(), Reported.begin(), Reported.end());
    }
}

void Collect(bool bUnreachable);
} // namespace

void UObjectStandIn::AddReferencer(UClass* Class, FReferencer Referencer)
{
    Referencers().emplace_back(Class, Referencer);
}

// Both arguments are ignored; this always performs a full reachability collection.
void CollectGarbage(EObjectFlags, bool)
{
    Collect(true);
}

void UObjectStandIn::PurgePendingKill()
{
    // A purge marks every object reachable, so it deletes only objects that are pending kill or
    // have a pending-kill outer.
    Collect(false);
}

namespace
{
void Collect(bool bUnreachable)
{
    auto& Items = Objects().Items;
    // An object is doomed if it or any object in its outer chain is pending kill.
    auto IsDoomed = [&](const UObject* Object) {
        for (const UObject* O = Object; O; O = O->GetOuter())
        {
            const FObjectItem* Item = ItemOf(O);
            if (Item && Item->bPendingKill)
            {
                return true;
            }
        }
        return false;
    };
    // Everything the roots (the root set and the class defaults) reach, as the engine's collector
    // marks it; what is pending kill is neither kept nor followed. Marks by object slot; a purge
    // marks everything.
    std::vector<uint8> Reachable(Items.size(), bUnreachable ? 0 : 1);
    std::vector<UObject*> Pending;
    for (const auto& Item : Items)
    {
        // The roots are rooted objects and class default objects; a purge starts with no roots
        // because everything is already marked.
        if (bUnreachable && Item.Object && (Item.bRooted || Item.Object->HasAnyFlags(RF_ClassDefaultObject)))
        {
            Pending.push_back(Item.Object);
        }
    }
    std::vector<UObject*> Found;
    TArray<UObject*> Reported;
    while (!Pending.empty())
    {
        UObject* Object = Pending.back();
        Pending.pop_back();
        const FObjectItem* Item = ItemOf(Object);
        // Pending-kill objects are neither marked nor followed, so what only they reach becomes
        // unreachable.
        if (!Item || Item->bPendingKill)
        {
            continue;
        }
        uint8& Mark = Reachable[FUObjectArrayAccess::Index(Object)];
        if (Mark)
        {
            continue;
        }
        Mark = 1;
        Found.clear();
        CollectReferences(Object, Found, Reported);
        for (UObject* Referenced : Found)
        {
            if (Referenced)
            {
                Pending.push_back(Referenced);
            }
        }
    }
    std::unordered_set<const UObject*> Doomed;
    for (const auto& Item : Items)
    {
        // Rooted objects and class default objects are never deleted, even when pending kill.
        if (Item.Object && !Item.bRooted && !Item.Object->HasAnyFlags(RF_ClassDefaultObject) &&
            (!Reachable[FUObjectArrayAccess::Index(Item.Object)] || IsDoomed(Item.Object)))
        {
            Doomed.insert(Item.Object);
        }
    }
    if (Doomed.empty())
    {
        return;
    }
    // Survivors lose their reflected references to the dead, as the engine's collector clears them.
    for (const auto& Item : Items)
    {
        if (!Item.Object || Doomed.count(Item.Object))
        {
            continue;
        }
        for (UProperty* Property : Item.Object->GetClass()->GetAllProperties())
        {
            if (Property->ReferenceClearer)
            {
                Property->ClearReferences_InContainer(
                    Item.Object, [](const UObject* Object, void* Set) { return static_cast<std::unordered_set<const UObject*>*>(Set)->count(Object) != 0; },
                    &Doomed);
            }
            else if (Property->GetKind() == EPropertyKind::Object)
            {
                void** Slot = static_cast<void**>(Property->ContainerPtrToValuePtr(Item.Object));
                if (*Slot && Doomed.count(static_cast<const UObject*>(*Slot)))
                {
                    *Slot = nullptr;
                }
            }
        }
    }
    // Collected as a list first because BeginDestroy and the destructors change the slot array.
    std::vector<UObject*> ToDelete;
    for (const auto& Item : Items)
    {
        if (Item.Object && Doomed.count(Item.Object))
        {
            ToDelete.push_back(Item.Object);
        }
    }
    for (UObject* Object : ToDelete)
    {
        if (!Object->HasAnyFlags(RF_BeginDestroyed))
        {
            Object->SetFlags(RF_BeginDestroyed);
            Object->BeginDestroy();
        }
    }
    // Deletion starts only after every doomed object has begun destroying, so BeginDestroy can
    // still use other doomed objects.
    for (UObject* Object : ToDelete)
    {
        delete Object;
    }
}
} // namespace

// ---- Classes ----

UClass* UClass::RegisterNative(const TCHAR* PackageName, const TCHAR* ClassName, UClass* SuperClass, uint32 ClassFlags,
                               const TCHAR* ConfigName, FFactory Factory, FRegisterMembers RegisterMembers)
{
    // Native classes are never deleted and live for the process.
    auto* Class = new UClass;
    Class->Name = FName(ClassName);
    Class->PackageName = PackageName;
    Class->SuperClass = SuperClass;
    Class->ClassFlags = ClassFlags | CLASS_Native;
    // A class with its own config name becomes a config class; otherwise it inherits the config
    // name and flag from a config superclass.
    if (ConfigName && *ConfigName)
    {
        Class->ConfigName = FName(ConfigName);
        Class->ClassFlags |= CLASS_Config;
    }
    else if (SuperClass && SuperClass->HasAnyClassFlags(CLASS_Config))
    {
        Class->ConfigName = SuperClass->ConfigName;
        Class->ClassFlags |= CLASS_Config;
    }
    Class->Factory = Factory;
    FObjectArray& A = Objects();
    // Registered by both path and short name; a later class with the same lower-cased key replaces
    // the earlier entry.
    A.ClassesByPath[Key(Class->GetPathName())] = Class;
    A.ClassesByName[Key(Class->GetName())] = Class;
    // Member registration is deferred until EnsureMembers first runs.
    Class->PendingMembers = RegisterMembers;
    return Class;
}

UClass* UClass::CreateScriptClass(UClass* NativeParent, const TCHAR* ClassName)
{
    auto* Class = new UClass;
    Class->Name = FName(ClassName);
    Class->PackageName = FString(TEXT("/Game/")) + ClassName;
    Class->SuperClass = NativeParent;
    // Native and abstract flags are removed so the class can be instantiated through its native
    // parent's factory.
    Class->ClassFlags = (NativeParent->ClassFlags & ~static_cast<uint32>(CLASS_Native | CLASS_Abstract)) | CLASS_CompiledFromBlueprint;
    Class->ConfigName = NativeParent->ConfigName;
    Class->Factory = nullptr;
    // Registered by path only, so FindByPath finds it by short name only if a native class has not
    // claimed that name.
    Objects().ClassesByPath[Key(Class->GetPathName())] = Class;
    return Class;
}

bool UClass::IsChildOf(const UClass* Base) const
{
    for (const UClass* C = this; C; C = C->SuperClass)
    {
        if (C == Base)
        {
            return true;
        }
    }
    return false;
}

UObject* UClass::GetDefaultObject(bool bCreateIfNeeded)
{
    if (!DefaultObject && bCreateIfNeeded)
    {
        // The default object is named Default__ followed by the class name, lives in the transient
        // package and is rooted so collection keeps it.
        DefaultObject = StaticConstructObject(this, GetTransientPackage(), FName(*(FString(TEXT("Default__")) + GetName())),
                                              RF_ClassDefaultObject);
        if (DefaultObject)
        {
            DefaultObject->AddToRoot();
        }
    }
    return DefaultObject;
}

void UClass::EnsureMembers() const
{
    if (FRegisterMembers Register = PendingMembers)
    {
        // The pointer is cleared before the call, so queries made during registration do not
        // register again.
        PendingMembers = nullptr;
        Register(const_cast<UClass*>(this));
    }
}

TArray<UProperty*> UClass::GetAllProperties() const
{
    EnsureMembers();
    TArray<UProperty*> Out;
    if (SuperClass)
    {
        // Superclass properties come first, then the class's own.
        Out = SuperClass->GetAllProperties();
    }
    Out.Append(Properties);
    return Out;
}

UProperty* UClass::FindPropertyByName(FName PropertyName) const
{
    // Searches the most derived class first, so a subclass member shadows a same-named inherited
    // one.
    for (const UClass* C = this; C; C = C->SuperClass)
    {
        C->EnsureMembers();
        for (UProperty* Property : C->Properties)
        {
            if (Property->GetFName() == PropertyName)
            {
                return Property;
            }
        }
    }
    return nullptr;
}

UFunction* UClass::FindFunctionByName(FName FunctionName) const
{
    for (const UClass* C = this; C; C = C->SuperClass)
    {
        C->EnsureMembers();
        for (UFunction* Function : C->Functions)
        {
            if (Function->GetFName() == FunctionName)
            {
                return Function;
            }
        }
    }
    return nullptr;
}

void UClass::SetScriptFunction(FName FunctionName, FScriptFunction Function)
{
    ScriptFunctions.Add(FunctionName, std::move(Function));
}

const FScriptFunction* UClass::FindScriptFunction(FName FunctionName) const
{
    return ScriptFunctions.Find(FunctionName);
}

UObject* UClass::CreateInstance(const FObjectInitializer& Initializer) const
{
    // Uses the nearest factory up the chain; a script class without one reaches its native
    // parent's factory.
    for (const UClass* C = this; C; C = C->SuperClass)
    {
        if (C->Factory)
        {
            return C->Factory(Initializer);
        }
        if (C->IsNative())
        {
            // A native class without a factory is abstract in C++.
            return nullptr;
        }
    }
    return nullptr;
}

UClass* UClass::FindByPath(const FString& PathOrName)
{
    FObjectArray& A = Objects();
    FString Path = PathOrName;
    // "Class'/Script/Quorvel.ExpCamera'" as the editor writes references.
    int32 Quote = INDEX_NONE;
    if (Path.FindChar(u'\'', Quote) && Path.EndsWith(FString(TEXT("'"))))
    {
        // Keeps only the text between the first quote and the trailing quote.
        Path = Path.Mid(Quote + 1, Path.Len() - Quote - 2);
    }
    if (auto It = A.ClassesByPath.find(Key(Path)); It != A.ClassesByPath.end())
    {
        return It->second;
    }
    // Falls back to the short class name when no path matches.
    if (auto It = A.ClassesByName.find(Key(Path)); It != A.ClassesByName.end())
    {
        return It->second;
    }
    return nullptr;
}

FString UEnum::GetNameStringByValue(int64 Value) const
{
    for (const auto& Entry : Entries)
    {
        if (Entry.second == Value)
        {
            // Returns the first entry with the value, or an empty string when none has it.
            return Entry.first;
        }
    }
    return FString();
}

int64 UEnum::GetValueByNameString(const FString& Text) const
{
    FString Bare = Text;
    int32 Colon = INDEX_NONE;
    // Drops everything up to the last colon, so "EColor::Red" is matched as "Red".
    if (Bare.FindLastChar(u':', Colon))
    {
        Bare = Bare.Mid(Colon + 1);
    }
    for (const auto& Entry : Entries)
    {
        if (Entry.first == Bare)
        {
            return Entry.second;
        }
    }
    // An unknown name returns INDEX_NONE.
    return INDEX_NONE;
}
