#include "Rendering/Projections/ExpVideoInput.h"

AExpVideoInput::AExpVideoInput()
{
    PrimaryActorTick.bCanEverTick = true;
    PrimaryActorTick.bStartWithTickEnabled = true;
    PrimaryActorTick.TickGroup = TG_PostUpdateWork;
}
