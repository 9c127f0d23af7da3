#pragma once

#include "HAL/Platform.h"

namespace EngineStandIn
{
// How many base texts the name table holds (for tests of its growth).
int32 NameTableEntries();
} // namespace EngineStandIn
