// The demo level: a room with props at several depths around the place where the service's
// headset stands, a sun, a sky light, fog and the player's camera with a graded look.
#pragma once

class UWorld;

namespace QuorvelDemo
{
// Registers the demo's materials; safe to call again.
void RegisterDemoMaterials();
// Builds the level in the world (which must not have begun play yet, or must have: both work).
void BuildDemoScene(UWorld* World);
} // namespace QuorvelDemo
