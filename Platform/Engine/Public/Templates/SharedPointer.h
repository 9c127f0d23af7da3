/*
 * Engine pointer names over the standard smart pointers; TSharedRef is the same type as
 * TSharedPtr, so it can be null.
 */
#pragma once

#include <memory>

template <typename T>
using TSharedPtr = std::shared_ptr<T>;
template <typename T>
using TSharedRef = std::shared_ptr<T>;
template <typename T>
using TWeakPtr = std::weak_ptr<T>;
// The engine's unique pointer: std::unique_ptr with the engine's spelling of its accessors.
template <typename T>
class TUniquePtr : public std::unique_ptr<T>
{
public:
    using std::unique_ptr<T>::unique_ptr;
    // Lets the result of std::make_unique convert, which MakeUnique relies on.
    TUniquePtr(std::unique_ptr<T>&& Other) : std::unique_ptr<T>(std::move(Other)) {}
    T* Get() const { return this->get(); }
    bool IsValid() const { return this->get() != nullptr; }
    // Deletes the held object, if any, then holds Object.
    void Reset(T* Object = nullptr) { this->reset(Object); }
};

template <typename T, typename... ArgTypes>
TSharedPtr<T> MakeShared(ArgTypes&&... Args)
{
    return std::make_shared<T>(std::forward<ArgTypes>(Args)...);
}
// Takes ownership of Object; the returned pointer deletes it when the last owner goes.
template <typename T, typename... ArgTypes>
TSharedPtr<T> MakeShareable(T* Object)
{
    return TSharedPtr<T>(Object);
}
template <typename T, typename... ArgTypes>
TUniquePtr<T> MakeUnique(ArgTypes&&... Args)
{
    return TUniquePtr<T>(std::make_unique<T>(std::forward<ArgTypes>(Args)...));
}
