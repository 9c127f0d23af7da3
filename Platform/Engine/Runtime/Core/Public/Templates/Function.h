// Callables: TFunction (copyable) and TUniqueFunction (move-only, so it may own what cannot be
// copied, and cannot itself be copied, as in the engine).
#pragma once

#include "Misc/AssertionMacros.h"

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

// The copyable callable is std::function itself, so it has exactly that type's empty and copy
// behaviour.
template <typename Signature>
using TFunction = std::function<Signature>;

template <typename Signature>
class TUniqueFunction;

template <typename ReturnType, typename... ArgTypes>
class TUniqueFunction<ReturnType(ArgTypes...)>
{
public:
    TUniqueFunction() = default;
    TUniqueFunction(std::nullptr_t) {}
    // Stores any callable other than a TUniqueFunction on the heap; the enable_if keeps this
    // template from catching moves of a TUniqueFunction, which must reach the defaulted move
    // constructor.
    template <typename FunctorType,
              typename = std::enable_if_t<!std::is_same<std::decay_t<FunctorType>, TUniqueFunction>::value>>
    TUniqueFunction(FunctorType&& Functor) : Callable(new TCallable<std::decay_t<FunctorType>>(std::forward<FunctorType>(Functor)))
    {
    }
    // Moving hands over the heap object; the source is left empty and tests false.
    TUniqueFunction(TUniqueFunction&&) = default;
    TUniqueFunction& operator=(TUniqueFunction&&) = default;
    TUniqueFunction(const TUniqueFunction&) = delete;
    TUniqueFunction& operator=(const TUniqueFunction&) = delete;

    explicit operator bool() const { return Callable != nullptr; }
    ReturnType operator()(ArgTypes... Args) const
    {
        // Calling an empty function fails the check instead of dereferencing null.
        check(Callable);
        return Callable->Call(std::forward<ArgTypes>(Args)...);
    }

private:
    // Type erasure: the interface fixes the signature and TCallable holds the concrete functor,
    // reached through the virtual Call.
    struct FCallable
    {
        virtual ~FCallable() = default;
        virtual ReturnType Call(ArgTypes... Args) = 0;
    };
    template <typename FunctorType>
    struct TCallable : FCallable
    {
        template <typename InType>
        explicit TCallable(InType&& In) : Functor(std::forward<InType>(In))
        {
        }
        ReturnType Call(ArgTypes... Args) override { return Functor(std::forward<ArgTypes>(Args)...); }
        FunctorType Functor;
    };
    std::unique_ptr<FCallable> Callable;
};
