#pragma once

#include <memory>

template <typename T>
using TSharedPtr = std::shared_ptr<T>;
template <typename T>
using TSharedRef = std::shared_ptr<T>;
template <typename T>
using TWeakPtr = std::weak_ptr<T>;
template <typename T>
using TUniquePtr = std::unique_ptr<T>;

template <typename T, typename... ArgTypes>
TSharedPtr<T> MakeShared(ArgTypes&&... Args)
{
    return std::make_shared<T>(std::forward<ArgTypes>(Args)...);
}
template <typename T, typename... ArgTypes>
TSharedPtr<T> MakeShareable(T* Object)
{
    return TSharedPtr<T>(Object);
}
template <typename T, typename... ArgTypes>
TUniquePtr<T> MakeUnique(ArgTypes&&... Args)
{
    return std::make_unique<T>(std::forward<ArgTypes>(Args)...);
}
