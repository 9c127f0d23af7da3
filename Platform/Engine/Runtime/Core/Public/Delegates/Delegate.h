/*
 * Function objects bound to lambdas, free functions or object methods, in single-cast, multicast
 * and dynamic forms. Each binding stores its callable next to an FBindingTarget. A binding whose
 * target is held weakly stops counting as bound once the weak pointer is no longer valid.
 * TMulticastDelegate marks a removed entry by clearing its function and erases entries only while
 * no broadcast is running, which lets handlers add and remove bindings mid-broadcast. The
 * AddDynamic macros turn the method expression into text, so bindings can be matched by function
 * name.
 */
#pragma once

#include "HAL/Platform.h"
#include "UObject/NameTypes.h"
#include "UObject/WeakObjectPtrTemplates.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

class FDelegateHandle
{
public:
    enum EGenerateNewHandleType
    {
        GenerateNewHandle
    };
    // A default handle has Id 0, so IsValid is false; Reset returns a handle to that state.
    FDelegateHandle() = default;
    explicit FDelegateHandle(EGenerateNewHandleType) : Id(NextId()) {}
    bool IsValid() const { return Id != 0; }
    void Reset() { Id = 0; }
    bool operator==(const FDelegateHandle& Other) const { return Id == Other.Id; }
    bool operator!=(const FDelegateHandle& Other) const { return Id != Other.Id; }

private:
    static uint64 NextId();
    uint64 Id = 0;
};

namespace DelegateStandIn
{
// What a binding needs to know about its target: whether it is still there, and who it is.
struct FBindingTarget
{
    const void* Object = nullptr;
    bool bWeak = false;
    FWeakObjectPtr WeakObject;
    FName FunctionName;
    // Raw and lambda bindings never die on their own; only weak targets are checked.
    bool IsAlive() const { return !bWeak || WeakObject.IsValid(); }
};
} // namespace DelegateStandIn

// Single-cast delegate.
template <typename Signature>
class TDelegate;

template <typename RetType, typename... ArgTypes>
class TDelegate<RetType(ArgTypes...)>
{
public:
    template <typename F>
    static TDelegate CreateLambda(F&& Functor)
    {
        TDelegate D;
        D.BindLambda(std::forward<F>(Functor));
        return D;
    }
    template <typename UserClass, typename MethodType>
    static TDelegate CreateRaw(UserClass* Object, MethodType Method)
    {
        TDelegate D;
        D.BindRaw(Object, Method);
        return D;
    }
    template <typename UserClass, typename MethodType>
    static TDelegate CreateUObject(UserClass* Object, MethodType Method)
    {
        TDelegate D;
        D.BindUObject(Object, Method);
        return D;
    }
    static TDelegate CreateStatic(RetType (*Function)(ArgTypes...))
    {
        TDelegate D;
        D.BindStatic(Function);
        return D;
    }

    template <typename F>
    void BindLambda(F&& Functor)
    {
        // Clears any previous target, so an earlier UObject binding's weak check no longer
        // applies.
        Target = {};
        Function = std::forward<F>(Functor);
    }
    void BindStatic(RetType (*InFunction)(ArgTypes...))
    {
        Target = {};
        Function = InFunction;
    }
    template <typename UserClass, typename MethodType>
    void BindRaw(UserClass* Object, MethodType Method)
    {
        Target = {};
        Target.Object = Object;
        // Object is captured as a raw pointer, and nothing keeps it alive.
        Function = [Object, Method](ArgTypes... Args) -> RetType { return (Object->*Method)(Args...); };
    }
    template <typename UserClass, typename MethodType>
    void BindUObject(UserClass* Object, MethodType Method)
    {
        // Binds as raw first, then adds the weak reference that turns IsBound false once the
        // object is gone.
        BindRaw(Object, Method);
        Target.bWeak = true;
        Target.WeakObject = FWeakObjectPtr(Object);
    }
    void Unbind()
    {
        Function = nullptr;
        Target = {};
    }
    // Both a callable and a live target are needed: a UObject binding whose object is gone reports
    // false even though Function is set.
    bool IsBound() const { return Function != nullptr && Target.IsAlive(); }
    bool IsBoundToObject(const void* Object) const { return IsBound() && Target.Object == Object; }
    RetType Execute(ArgTypes... Args) const
    {
        check(IsBound());
        return Function(Args...);
    }
    // Exists only for void return types, since there is no value to hand back when the delegate is
    // unbound.
    template <typename R = RetType, typename = std::enable_if_t<std::is_void<R>::value>>
    bool ExecuteIfBound(ArgTypes... Args) const
    {
        if (!IsBound())
        {
            return false;
        }
        Function(Args...);
        return true;
    }

private:
    std::function<RetType(ArgTypes...)> Function;
    DelegateStandIn::FBindingTarget Target;
};

// Multicast delegate: any number of bindings, each removable by its handle. Broadcast calls
// them in reverse order of subscription; bindings to destroyed objects are skipped; bindings
// added during a broadcast are not called by it, bindings removed during it no longer are.
template <typename... ArgTypes>
class TMulticastDelegate
{
public:
    using FDelegate = TDelegate<void(ArgTypes...)>;

    FDelegateHandle Add(const FDelegate& Delegate)
    {
        // Copies the single-cast delegate into the entry; its own IsBound is tested again on each
        // call through ExecuteIfBound.
        return AddBinding({}, [Delegate](ArgTypes... Args) { Delegate.ExecuteIfBound(Args...); });
    }
    template <typename F>
    FDelegateHandle AddLambda(F&& Functor)
    {
        return AddBinding({}, std::function<void(ArgTypes...)>(std::forward<F>(Functor)));
    }
    FDelegateHandle AddStatic(void (*Function)(ArgTypes...)) { return AddBinding({}, Function); }
    template <typename UserClass, typename MethodType>
    FDelegateHandle AddRaw(UserClass* Object, MethodType Method)
    {
        DelegateStandIn::FBindingTarget Target;
        Target.Object = Object;
        return AddBinding(Target, [Object, Method](ArgTypes... Args) { (Object->*Method)(Args...); });
    }
    template <typename UserClass, typename MethodType>
    FDelegateHandle AddUObject(UserClass* Object, MethodType Method)
    {
        DelegateStandIn::FBindingTarget Target;
        Target.Object = Object;
        Target.bWeak = true;
        Target.WeakObject = FWeakObjectPtr(Object);
        return AddBinding(Target, [Object, Method](ArgTypes... Args) { (Object->*Method)(Args...); });
    }
    // Ties the lambda to Object: it is skipped once Object is gone, and RemoveAll(Object) removes
    // it.
    template <typename UserClass, typename F>
    FDelegateHandle AddWeakLambda(UserClass* Object, F&& Functor)
    {
        DelegateStandIn::FBindingTarget Target;
        Target.Object = Object;
        Target.bWeak = true;
        Target.WeakObject = FWeakObjectPtr(Object);
        return AddBinding(Target, std::function<void(ArgTypes...)>(std::forward<F>(Functor)));
    }

    bool Remove(FDelegateHandle Handle)
    {
        for (auto& Entry : *Entries)
        {
            // Skips entries already cleared, so removing the same handle a second time returns
            // false.
            if (Entry.Handle == Handle && Entry.Function)
            {
                Entry.Function = nullptr;
                Compact();
                return true;
            }
        }
        return false;
    }
    int32 RemoveAll(const void* Object)
    {
        int32 Removed = 0;
        for (auto& Entry : *Entries)
        {
            // Lambda and static bindings have a null Object, so RemoveAll(nullptr) clears all of
            // them.
            if (Entry.Function && Entry.Target.Object == Object)
            {
                Entry.Function = nullptr;
                ++Removed;
            }
        }
        // During a broadcast this only marks entries; Compact defers the erase until the outermost
        // broadcast ends.
        Compact();
        return Removed;
    }
    // Clears every callable; the entries themselves go when Compact runs.
    void Clear()
    {
        for (auto& Entry : *Entries)
        {
            Entry.Function = nullptr;
        }
        Compact();
    }
    bool IsBound() const
    {
        for (const auto& Entry : *Entries)
        {
            if (Entry.Function && Entry.Target.IsAlive())
            {
                return true;
            }
        }
        return false;
    }
    // Unlike IsBound, this does not test whether a weak target is still valid.
    bool IsBoundToObject(const void* Object) const
    {
        for (const auto& Entry : *Entries)
        {
            if (Entry.Function && Entry.Target.Object == Object)
            {
                return true;
            }
        }
        return false;
    }

    void Broadcast(ArgTypes... Args) const
    {
        // The entry list may be replaced by a handler; keep the one being walked alive.
        auto Walked = Entries;
        // Raises the depth so that a Compact called from a handler does not erase entries while
        // indices are being walked.
        ++*BroadcastDepth;
        // Walks from the last index down, which gives reverse subscription order. Because the walk
        // starts at the size taken here, entries that handlers add land at higher indices and are
        // never reached.
        for (size_t I = Walked->size(); I-- > 0;)
        {
            if (I >= Walked->size())
            {
                continue;
            }
            // Copies the callable, so it survives if the handler clears this entry by removing
            // itself.
            auto Function = (*Walked)[I].Function;
            if (Function && (*Walked)[I].Target.IsAlive())
            {
                Function(Args...);
            }
        }
        // The depth is shared, so a nested broadcast leaves the erase to the outermost one.
        --*BroadcastDepth;
        // Broadcast is const but must drop the entries removed or left dead during the call, hence
        // the const_cast.
        const_cast<TMulticastDelegate*>(this)->Compact();
    }

private:
    struct FEntry
    {
        FDelegateHandle Handle;
        DelegateStandIn::FBindingTarget Target;
        std::function<void(ArgTypes...)> Function;
    };

    FDelegateHandle AddBinding(const DelegateStandIn::FBindingTarget& Target, std::function<void(ArgTypes...)> Function)
    {
        // Every entry gets a fresh handle, so binding the same function twice yields two entries
        // with distinct handles.
        FEntry Entry{FDelegateHandle(FDelegateHandle::GenerateNewHandle), Target, std::move(Function)};
        Entries->push_back(std::move(Entry));
        return Entries->back().Handle;
    }
    void Compact()
    {
        if (*BroadcastDepth > 0)
        {
            return;
        }
        auto& List = *Entries;
        // Drops removed entries and also UObject bindings whose object is gone.
        List.erase(std::remove_if(List.begin(), List.end(), [](const FEntry& E) { return !E.Function || !E.Target.IsAlive(); }),
                   List.end());
    }

    // Held through shared_ptr so Broadcast can keep the list alive; copying the delegate shares
    // both the list and the depth with the copy.
    std::shared_ptr<std::vector<FEntry>> Entries = std::make_shared<std::vector<FEntry>>();
    // Number of broadcasts running on this list, nested ones included.
    std::shared_ptr<int32> BroadcastDepth = std::make_shared<int32>(0);
};

// Dynamic multicast delegate: bindings name a reflected function of an object and are held weakly.
template <typename... ArgTypes>
class TDynamicMulticastDelegate
{
public:
    template <typename UserClass>
    void __Internal_AddDynamic(UserClass* Object, void (UserClass::*Method)(ArgTypes...), FName FunctionName)
    {
        // A second AddDynamic with the same object and function name is ignored.
        if (FindBinding(Object, FunctionName) == INDEX_NONE)
        {
            Bindings.push_back({FWeakObjectPtr(Object), FunctionName, Object,
                                [Object, Method](ArgTypes... Args) { (Object->*Method)(Args...); }});
        }
    }
    // Matches the binding by object address and function name.
    template <typename UserClass>
    void __Internal_RemoveDynamic(UserClass* Object, void (UserClass::*)(ArgTypes...), FName FunctionName)
    {
        const int32 Index = FindBinding(Object, FunctionName);
        if (Index != INDEX_NONE)
        {
            Bindings.erase(Bindings.begin() + Index);
        }
    }
    template <typename UserClass>
    bool __Internal_IsAlreadyBound(UserClass* Object, void (UserClass::*)(ArgTypes...), FName FunctionName) const
    {
        return FindBinding(Object, FunctionName) != INDEX_NONE;
    }
    // Counts only bindings whose weak object is still valid.
    bool IsBound() const
    {
        for (const auto& B : Bindings)
        {
            if (B.Weak.IsValid())
            {
                return true;
            }
        }
        return false;
    }
    void Clear() { Bindings.clear(); }
    void RemoveAll(const void* Object)
    {
        // Compares raw addresses, so this also removes bindings to an object that has been
        // destroyed.
        Bindings.erase(std::remove_if(Bindings.begin(), Bindings.end(), [Object](const FBinding& B) { return B.Object == Object; }),
                       Bindings.end());
    }
    void Broadcast(ArgTypes... Args) const
    {
        // Broadcasts over a copy, so handlers that add or remove bindings affect only later
        // broadcasts.
        const auto Snapshot = Bindings;
        // The last binding added is called first, as in TMulticastDelegate.
        for (size_t I = Snapshot.size(); I-- > 0;)
        {
            if (Snapshot[I].Weak.IsValid())
            {
                Snapshot[I].Call(Args...);
            }
        }
    }

private:
    struct FBinding
    {
        FWeakObjectPtr Weak;
        FName FunctionName;
        const void* Object;
        std::function<void(ArgTypes...)> Call;
    };
    int32 FindBinding(const void* Object, FName FunctionName) const
    {
        for (size_t I = 0; I < Bindings.size(); ++I)
        {
            // The name match compares FName indices.
            if (Bindings[I].Object == Object && Bindings[I].FunctionName == FunctionName)
            {
                return static_cast<int32>(I);
            }
        }
        return INDEX_NONE;
    }

    std::vector<FBinding> Bindings;
};

namespace DelegateStandIn
{
// "&UMyClass::Function" -> "Function"
FName FunctionNameFromText(const TCHAR* Text);
} // namespace DelegateStandIn

// #FuncName turns the method expression, such as &UFoo::OnHit, into text, which
// FunctionNameFromText cuts down to the function name.
#define AddDynamic(UserObject, FuncName) __Internal_AddDynamic(UserObject, FuncName, DelegateStandIn::FunctionNameFromText(TEXT(#FuncName)))
#define RemoveDynamic(UserObject, FuncName) __Internal_RemoveDynamic(UserObject, FuncName, DelegateStandIn::FunctionNameFromText(TEXT(#FuncName)))
#define IsAlreadyBound(UserObject, FuncName) __Internal_IsAlreadyBound(UserObject, FuncName, DelegateStandIn::FunctionNameFromText(TEXT(#FuncName)))

#define DECLARE_DELEGATE(Name) typedef TDelegate<void()> Name;
#define DECLARE_DELEGATE_OneParam(Name, T1) typedef TDelegate<void(T1)> Name;
#define DECLARE_DELEGATE_TwoParams(Name, T1, T2) typedef TDelegate<void(T1, T2)> Name;
#define DECLARE_DELEGATE_ThreeParams(Name, T1, T2, T3) typedef TDelegate<void(T1, T2, T3)> Name;
#define DECLARE_DELEGATE_RetVal(R, Name) typedef TDelegate<R()> Name;
#define DECLARE_DELEGATE_RetVal_OneParam(R, Name, T1) typedef TDelegate<R(T1)> Name;
#define DECLARE_MULTICAST_DELEGATE(Name) typedef TMulticastDelegate<> Name;
#define DECLARE_MULTICAST_DELEGATE_OneParam(Name, T1) typedef TMulticastDelegate<T1> Name;
#define DECLARE_MULTICAST_DELEGATE_TwoParams(Name, T1, T2) typedef TMulticastDelegate<T1, T2> Name;
#define DECLARE_MULTICAST_DELEGATE_ThreeParams(Name, T1, T2, T3) typedef TMulticastDelegate<T1, T2, T3> Name;
#define DECLARE_EVENT(OwningType, Name) typedef TMulticastDelegate<> Name;
#define DECLARE_EVENT_OneParam(OwningType, Name, T1) typedef TMulticastDelegate<T1> Name;
#define DECLARE_EVENT_TwoParams(OwningType, Name, T1, T2) typedef TMulticastDelegate<T1, T2> Name;
// Each of these macros declares a distinct class, so two declarations with the same parameters are
// different types.
#define DECLARE_DYNAMIC_MULTICAST_DELEGATE(Name) \
    class Name : public TDynamicMulticastDelegate<> {};
#define DECLARE_DYNAMIC_MULTICAST_DELEGATE_OneParam(Name, T1, P1) \
    class Name : public TDynamicMulticastDelegate<T1> {};
#define DECLARE_DYNAMIC_MULTICAST_DELEGATE_TwoParams(Name, T1, P1, T2, P2) \
    class Name : public TDynamicMulticastDelegate<T1, T2> {};
#define DECLARE_DYNAMIC_MULTICAST_DELEGATE_ThreeParams(Name, T1, P1, T2, P2, T3, P3) \
    class Name : public TDynamicMulticastDelegate<T1, T2, T3> {};

DECLARE_MULTICAST_DELEGATE(FSimpleMulticastDelegate)
DECLARE_DELEGATE(FSimpleDelegate)
