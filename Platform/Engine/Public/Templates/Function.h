/*
 * Both names are std::function, so TUniqueFunction still needs copyable callables.
 */
#pragma once

#include <functional>

template <typename Signature>
using TFunction = std::function<Signature>;
template <typename Signature>
using TUniqueFunction = std::function<Signature>;
