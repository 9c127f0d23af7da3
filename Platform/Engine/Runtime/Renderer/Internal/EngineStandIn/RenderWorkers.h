// How many threads the stand-in renderer draws with: the calling thread and a pool of workers kept
// for the life of the process, sharing out the tasks of one job by an atomic counter.
#pragma once

#include <cstdint>
#include <functional>

namespace Renderer
{
// Runs Work(Task) for every Task of [0, Tasks) on the calling thread and up to
// GetWorkerCount() - 1 workers, and returns once all are done. Which thread runs a task is left to
// chance: a task must write only what no other task writes. Jobs from several threads take turns;
// a task that asks for a job of its own runs that job's tasks itself. When a task throws, no task
// starts after it, the call returns once the tasks already running are done, and the first
// exception is thrown again on the calling thread.
void ParallelFor(int32_t Tasks, const std::function<void(int32_t Task)>& Work);

// Count threads from the next draw on (the rendering thread counts as one); 0 restores the
// default, one per processor. The pixels are the same whatever the count.
void SetWorkerCount(int32_t Count);
int32_t GetWorkerCount();
} // namespace Renderer

namespace Renderer
{
// Where the renderer's time went since the last call, summed over its draws: setting up a
// capture's triangles and bins, drawing its tiles, and drawing materials over rectangles (a
// canvas's composition).
struct FPhaseTimes
{
    double SetupSeconds = 0.0;
    double TileSeconds = 0.0;
    double RectangleSeconds = 0.0;
    // Within the tiles, summed over the threads that drew them: what each pixel shows, its
    // shading, what blends over it, and the grading and packing of the result.
    double VisibilityThreadSeconds = 0.0;
    double ShadingThreadSeconds = 0.0;
    double BlendingThreadSeconds = 0.0;
    double OutputThreadSeconds = 0.0;
    int32_t Captures = 0;
    int32_t Rectangles = 0;
    // Captures that took their triangles, or also what each pixel shows, or also its lit colour,
    // from the capture right before.
    int32_t SharedTriangles = 0;
    int32_t SharedVisibility = 0;
    int32_t SharedShading = 0;
    // Tiles where the last blended triangle was drawn as a step of the output pass (a
    // full-screen effect that reads only the depths and the screen position).
    int32_t ScreenPassTiles = 0;
    // Captures drawn tile by tile with the capture right before them (a camera's second layer).
    int32_t DrawnWithTheCaptureBefore = 0;
    // Captures that drew what each pixel shows and its lit colour into the store, for the next
    // capture to take (the others drew them in each thread's own tile).
    int32_t PixelsKept = 0;
    // Pixels of masked triangles that went through their material for their masks to be decided.
    int64_t MaskedPixels = 0;
    // Rectangles queued after a capture that its tiles drew from its rows as they wrote them (a
    // camera's layers copied into its canvas); not among Rectangles.
    int32_t RectanglesWithCaptures = 0;
};
FPhaseTimes TakePhaseTimes();

// Whether setup narrows the triangles of a material whose mask is a texture's alpha to where
// that alpha may keep pixels (from the next draw on; the default), or draws them whole as a GPU
// would. The pixels are the same either way: for tests and measurements.
void SetNarrowingToMasks(bool bNarrow);

// Whether a capture's tiles draw the rectangles queued right after it that copy its rows into a
// canvas (from the next capture on; the default), or leave them to their own commands, which
// read the rows back from memory. The pixels are the same either way: for tests and measurements.
void SetDrawingRectanglesWithCaptures(bool bWithCaptures);
} // namespace Renderer
