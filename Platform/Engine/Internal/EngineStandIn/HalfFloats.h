// Runs of floats to IEEE half floats, as 16-bit float render targets store them: rounded to
// nearest, ties to even, as FFloat16::Set does one value.
#pragma once

#include <cstdint>

namespace Renderer
{
// Whether this processor converts with F16C (and AVX).
bool HasF16C();
// Whether it has AVX2 too.
bool HasAVX2();

// In plain arithmetic, on any processor.
void EncodeHalfsPortable(const float* In, uint16_t* Out, int32_t Count);

// With F16C; only where HasF16C(). The same halves as the portable code for every input.
void EncodeHalfsF16C(const float* In, uint16_t* Out, int32_t Count);

// Pixels from one array per channel to RGBA halves, interleaved; with F16C, only where HasF16C().
// With bPastCaches, where Out is 16-byte aligned the halves are written past the caches, for a
// target read long after: the caller fences (_mm_sfence) before another thread may read them.
void EncodePixelsF16C(const float* R, const float* G, const float* B, const float* A, uint16_t* Out, int32_t Count, bool bPastCaches = false);

// The fastest of the two this processor has.
void EncodeHalfs(const float* In, uint16_t* Out, int32_t Count);
} // namespace Renderer
