// The records of the link to the service, for public headers that name them. Included through here
// so the engine's short macro names (check, verify) cannot rewrite identifiers in those headers.
#pragma once

#pragma push_macro("check")
#pragma push_macro("verify")
#undef check
#undef verify

#include "QuorvelData_types.h"

#pragma pop_macro("verify")
#pragma pop_macro("check")
