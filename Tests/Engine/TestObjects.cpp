/*
 * Implements the trace actor: begin play, end play and each tick append the event and the actor's
 * Label to the static Trace, and Twice's native body doubles its input.
 */
#include "TestObjects.h"

std::vector<std::string> ATestTraceActor::Trace;

ATestTraceActor::ATestTraceActor()
{
    // Without this flag the actor never ticks, and the tick order test would see no tick lines.
    PrimaryActorTick.bCanEverTick = true;
}

void ATestTraceActor::BeginPlay()
{
    Super::BeginPlay();
    Trace.push_back("begin " + Label);
}

void ATestTraceActor::EndPlay(const EEndPlayReason::Type Reason)
{
    Super::EndPlay(Reason);
    Trace.push_back("end " + Label);
}

void ATestTraceActor::Tick(float)
{
    Trace.push_back("tick " + Label);
}

int32 ATestTraceActor::Twice_Implementation(int32 Value)
{
    return Value * 2;
}
