/*
 * TArray keeps its elements in one std::vector and maps each engine call onto a vector operation.
 * Indexing and removal by position go through check. The search members walk the elements in order
 * using operator== or a predicate, and return INDEX_NONE when nothing matches. Every add returns
 * the index of the new element.
 */
#pragma once

#include "HAL/Platform.h"
#include "Misc/AssertionMacros.h"

#include <algorithm>
#include <initializer_list>
#include <utility>
#include <vector>

// Dynamic array with the engine's interface, over std::vector.
template <typename T>
class TArray
{
public:
    using ElementType = T;

    TArray() = default;
    TArray(std::initializer_list<T> Items) : Data(Items) {}
    // Copies Count elements starting at Ptr.
    TArray(const T* Ptr, int32 Count) : Data(Ptr, Ptr + Count) {}

    int32 Num() const { return static_cast<int32>(Data.size()); }
    bool IsValidIndex(int32 Index) const { return Index >= 0 && Index < Num(); }
    T* GetData() { return Data.data(); }
    const T* GetData() const { return Data.data(); }
    uint32 GetTypeSize() const { return sizeof(T); }

    T& operator[](int32 Index)
    {
        // An index outside 0..Num()-1 fails here, and so does any index into an empty array.
        check(IsValidIndex(Index));
        return Data[Index];
    }
    const T& operator[](int32 Index) const
    {
        check(IsValidIndex(Index));
        return Data[Index];
    }
    // Counts from the end: with 5 elements, Last() is index 4 and Last(1) is index 3. On an empty
    // array the check in operator[] fails.
    T& Last(int32 IndexFromEnd = 0) { return (*this)[Num() - 1 - IndexFromEnd]; }
    const T& Last(int32 IndexFromEnd = 0) const { return (*this)[Num() - 1 - IndexFromEnd]; }
    T& Top() { return Last(); }

    int32 Add(const T& Item)
    {
        Data.push_back(Item);
        return Num() - 1;
    }
    int32 Add(T&& Item)
    {
        Data.push_back(std::move(Item));
        return Num() - 1;
    }
    template <typename... ArgsType>
    int32 Emplace(ArgsType&&... Args)
    {
        Data.emplace_back(std::forward<ArgsType>(Args)...);
        return Num() - 1;
    }
    int32 AddUnique(const T& Item)
    {
        const int32 Existing = Find(Item);
        // Returns the index of an equal element already present instead of adding a second copy.
        return Existing != INDEX_NONE ? Existing : Add(Item);
    }
    int32 AddDefaulted(int32 Count = 1)
    {
        const int32 First = Num();
        // resize value-initializes the new elements, so numbers and pointers start at zero; this
        // is why AddZeroed can reuse it.
        Data.resize(Data.size() + Count);
        return First;
    }
    int32 AddZeroed(int32 Count = 1) { return AddDefaulted(Count); }
    // Index may equal Num() to append at the end.
    void Insert(const T& Item, int32 Index) { Data.insert(Data.begin() + Index, Item); }
    void Append(const TArray& Other) { Data.insert(Data.end(), Other.Data.begin(), Other.Data.end()); }
    void Append(const T* Ptr, int32 Count) { Data.insert(Data.end(), Ptr, Ptr + Count); }
    T Pop()
    {
        // Moves the last element out before shrinking; on an empty array the check reached through
        // Last fails.
        T Item = std::move(Last());
        Data.pop_back();
        return Item;
    }
    void Push(const T& Item) { Add(Item); }

    int32 Find(const T& Item) const
    {
        for (int32 I = 0; I < Num(); ++I)
        {
            if (Data[I] == Item)
            {
                return I;
            }
        }
        return INDEX_NONE;
    }
    bool Find(const T& Item, int32& OutIndex) const
    {
        OutIndex = Find(Item);
        return OutIndex != INDEX_NONE;
    }
    template <typename KeyType>
    int32 IndexOfByKey(const KeyType& Key) const
    {
        for (int32 I = 0; I < Num(); ++I)
        {
            if (Data[I] == Key)
            {
                return I;
            }
        }
        return INDEX_NONE;
    }
    template <typename Predicate>
    int32 IndexOfByPredicate(Predicate Pred) const
    {
        for (int32 I = 0; I < Num(); ++I)
        {
            if (Pred(Data[I]))
            {
                return I;
            }
        }
        return INDEX_NONE;
    }
    template <typename Predicate>
    T* FindByPredicate(Predicate Pred)
    {
        // The pointer aims into the array and stays valid until the array reallocates or loses
        // that element.
        const int32 Index = IndexOfByPredicate(Pred);
        return Index == INDEX_NONE ? nullptr : &Data[Index];
    }
    template <typename Predicate>
    const T* FindByPredicate(Predicate Pred) const
    {
        const int32 Index = IndexOfByPredicate(Pred);
        return Index == INDEX_NONE ? nullptr : &Data[Index];
    }
    template <typename KeyType>
    bool Contains(const KeyType& Item) const
    {
        return IndexOfByKey(Item) != INDEX_NONE;
    }
    template <typename Predicate>
    bool ContainsByPredicate(Predicate Pred) const
    {
        return IndexOfByPredicate(Pred) != INDEX_NONE;
    }

    int32 Remove(const T& Item)
    {
        const int32 Before = Num();
        // Removes every element equal to Item and returns how many went; RemoveSingle removes only
        // the first match.
        Data.erase(std::remove(Data.begin(), Data.end(), Item), Data.end());
        return Before - Num();
    }
    int32 RemoveSingle(const T& Item)
    {
        const int32 Index = Find(Item);
        if (Index == INDEX_NONE)
        {
            return 0;
        }
        RemoveAt(Index);
        return 1;
    }
    template <typename Predicate>
    int32 RemoveAll(Predicate Pred)
    {
        const int32 Before = Num();
        Data.erase(std::remove_if(Data.begin(), Data.end(), Pred), Data.end());
        return Before - Num();
    }
    void RemoveAt(int32 Index, int32 Count = 1)
    {
        // Rejects negative values and ranges past the end; for example, Index 3 with Count 3 on 5
        // elements fails.
        check(Index >= 0 && Count >= 0 && Index + Count <= Num());
        Data.erase(Data.begin() + Index, Data.begin() + Index + Count);
    }
    void Empty(int32 Slack = 0)
    {
        Data.clear();
        if (Slack > 0)
        {
            // Keeps room for Slack elements after clearing, so the next Slack adds do not
            // reallocate.
            Data.reserve(Slack);
        }
    }
    void Reset() { Data.clear(); }
    void Reserve(int32 Count) { Data.reserve(Count); }
    // Growing adds value-initialized elements; shrinking destroys the tail.
    void SetNum(int32 Count) { Data.resize(Count); }
    void SetNumZeroed(int32 Count) { Data.resize(Count); }
    void Init(const T& Value, int32 Count) { Data.assign(Count, Value); }
    template <typename Predicate>
    void Sort(Predicate Pred)
    {
        // std::sort is not stable, so equal elements may change order.
        std::sort(Data.begin(), Data.end(), Pred);
    }
    void Sort() { std::sort(Data.begin(), Data.end()); }

    // Two arrays are equal when they have the same length and equal elements in the same order.
    bool operator==(const TArray& Other) const { return Data == Other.Data; }
    bool operator!=(const TArray& Other) const { return Data != Other.Data; }

    auto begin() { return Data.begin(); }
    auto end() { return Data.end(); }
    auto begin() const { return Data.begin(); }
    auto end() const { return Data.end(); }

private:
    std::vector<T> Data;
};
