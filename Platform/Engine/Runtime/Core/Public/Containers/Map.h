/*
 * TMap keeps its pairs in a TArray in insertion order and finds keys by comparing each one with
 * ==, so every operation takes time linear in the count. Each insertion path calls Find first,
 * which keeps every key unique.
 */
#pragma once

#include "Containers/Array.h"

template <typename KeyType, typename ValueType>
struct TPair
{
    KeyType Key;
    ValueType Value;
};

// Insertion-ordered map with the engine's interface. Maps here are small; lookups are linear.
template <typename KeyType, typename ValueType>
class TMap
{
public:
    using ElementType = TPair<KeyType, ValueType>;

    int32 Num() const { return Pairs.Num(); }
    // Overwrites the value of an existing key rather than adding a pair. The returned reference
    // can be invalidated by a later insertion that grows the array.
    ValueType& Add(const KeyType& Key, const ValueType& Value)
    {
        if (ValueType* Existing = Find(Key))
        {
            *Existing = Value;
            return *Existing;
        }
        Pairs.Add({Key, Value});
        return Pairs.Last().Value;
    }
    ValueType& Add(const KeyType& Key) { return FindOrAdd(Key); }
    ValueType& FindOrAdd(const KeyType& Key)
    {
        if (ValueType* Existing = Find(Key))
        {
            return *Existing;
        }
        Pairs.Add({Key, ValueType()});
        return Pairs.Last().Value;
    }
    ValueType* Find(const KeyType& Key)
    {
        for (auto& Pair : Pairs)
        {
            if (Pair.Key == Key)
            {
                return &Pair.Value;
            }
        }
        return nullptr;
    }
    // Reuses the non-const search and still returns the result as const.
    const ValueType* Find(const KeyType& Key) const { return const_cast<TMap*>(this)->Find(Key); }
    ValueType FindRef(const KeyType& Key) const
    {
        const ValueType* Found = Find(Key);
        // Returns a copy, or a default-constructed value when the key is absent.
        return Found ? *Found : ValueType();
    }
    bool Contains(const KeyType& Key) const { return Find(Key) != nullptr; }
    int32 Remove(const KeyType& Key)
    {
        // Keys are unique, so this returns 0 or 1; the remaining pairs keep their order.
        return Pairs.RemoveAll([&](const ElementType& Pair) { return Pair.Key == Key; });
    }
    void Empty() { Pairs.Empty(); }
    ValueType& operator[](const KeyType& Key)
    {
        ValueType* Found = Find(Key);
        // Unlike std::map, a missing key fails the check instead of being inserted.
        check(Found);
        return *Found;
    }
    const ValueType& operator[](const KeyType& Key) const { return const_cast<TMap&>(*this)[Key]; }
    void GenerateKeyArray(TArray<KeyType>& Out) const
    {
        Out.Empty();
        for (const auto& Pair : Pairs)
        {
            Out.Add(Pair.Key);
        }
    }

    auto begin() { return Pairs.begin(); }
    auto end() { return Pairs.end(); }
    auto begin() const { return Pairs.begin(); }
    auto end() const { return Pairs.end(); }

private:
    TArray<ElementType> Pairs;
};
