// The engine's side of the stats: the frame's end, "stat <group>" and the text the on-screen stat
// would show. Used by the engine loop and by programs that host it; the plugin declares and sets
// stats through Stats/Stats.h only.
#pragma once

#include <string>

namespace StatsStandIn
{
// At the end of each game frame: the frame's figures join the window being shown, and the
// counters of one frame start again.
void AdvanceFrame();

// "stat <group>" toggles a group ("STATGROUP_" left out, any case); "stat none" hides every group.
// False, with why, for a group nobody declared.
bool HandleStatCommand(const std::string& Arguments, std::string& Why);
bool IsGroupShown(const std::string& Group);

// The shown groups as the on-screen stat shows them: for cycle counters the calls a frame and the
// inclusive time a frame (average and largest) in milliseconds, for counters of a frame the value
// a frame (average and largest), for counters kept from frame to frame and memory the value now. Averaged over the frames since the last call,
// which starts a new window.
std::string DescribeShownGroups();
} // namespace StatsStandIn
