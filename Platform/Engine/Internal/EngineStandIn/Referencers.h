// The references an engine class holds outside its reflected properties (lists of actors and
// components, material parameter values, ...), reported to the collector as the engine's classes
// report theirs (AddReferencedObjects). What no root reaches through these, the reflected
// properties or an object's outer is collected.
#pragma once

#include "Containers/Array.h"

class UClass;
class UObject;

namespace UObjectStandIn
{
using FReferencer = void (*)(UObject* Object, TArray<UObject*>& OutReferenced);
// Objects of Class (and its subclasses) report through Referencer.
void AddReferencer(UClass* Class, FReferencer Referencer);
// Destroys what was marked pending kill (and what lies within it), keeping the rest whether
// referenced or not: the engine's purge between two full collections.
void PurgePendingKill();
} // namespace UObjectStandIn
