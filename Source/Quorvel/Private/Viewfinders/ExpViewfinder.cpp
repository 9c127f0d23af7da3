#include "Viewfinders/ExpViewfinder.h"

AExpViewfinder::AExpViewfinder()
{
    PrimaryActorTick.bCanEverTick = true;
    PrimaryActorTick.bStartWithTickEnabled = true;
    PrimaryActorTick.TickGroup = TG_PostUpdateWork;
}
