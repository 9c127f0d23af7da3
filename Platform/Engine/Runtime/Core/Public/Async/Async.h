#pragma once

#include "Async/TaskGraphInterfaces.h"

// GameThread tasks run in order on the game thread when the engine drains its queue each frame;
// other targets run on a worker thread.
void AsyncTask(ENamedThreads::Type Thread, TFunction<void()> Function);
