#pragma once

namespace EngineStandIn
{
// Makes the next Count calls of FRunnableThread::Create fail as the engine's does when the system
// refuses a thread (null), so tests can show what code does without its thread.
void FailNextThreadCreations(int Count);
} // namespace EngineStandIn
