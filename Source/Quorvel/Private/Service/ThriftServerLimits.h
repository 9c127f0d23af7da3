#pragma once

#include <cstdint>

namespace ThriftServerLimits
{
// Far above any real message (the service sends a handful of records and short texts), low enough
// that a forged length can never make the server allocate without bound.
constexpr int32_t StringLimit = 16 * 1024 * 1024;
constexpr int32_t ContainerLimit = 65536;
} // namespace ThriftServerLimits
