// The engine for a fuzz target: started once per process, in its own project folder and runtime
// directory, with the plugin loaded, the way a game starts it.
#pragma once

namespace QuorvelFuzz
{
// Starts the engine on the calling thread, which becomes the game thread. Aborts on failure.
void StartEngine();
// Runs the game-thread tasks that the last input queued.
void DrainGameThread();
// Forgets what the last input left behind (metadata, activation), so inputs stay independent.
void ResetPluginState();
} // namespace QuorvelFuzz
