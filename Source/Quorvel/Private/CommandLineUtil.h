#pragma once

#include "CoreMinimal.h"

class QUORVEL_API CommandLineUtil
{
public:
    // True when the game was started with the switch -quorvel, in any letter case.
    static bool IncludesQuorvelFlag();
};
