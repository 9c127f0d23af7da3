// Weak object pointers, as CoreUObject offers them; the template itself is Core's, so that Core's
// delegates can bind to objects weakly.
#pragma once

#include "UObject/WeakObjectPtrTemplates.h"
