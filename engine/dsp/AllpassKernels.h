// engine/dsp/AllpassKernels.h — the group loops of the allpass filter atoms, for one block: the Schroeder allpass
// v[k] = x[k] − g v[k−D], y[k] = g v[k] + v[k−D] on a delay line, and the nested form whose delay element is a
// second allpass, both eight frames at a time. A line holds N + 8 floats (N a power of two of at least 8): the
// eight past N mirror the first eight, so that every group reads and writes eight consecutive floats without
// wrapping. Within a group the reads come before the writes, so for a delay below 8 the lanes whose delayed frame
// falls into the group read values one line length old. A last partial group is computed whole: the inputs hold
// a multiple of 8 frames and the output as many.
//
// Chosen once at start-up from the processor's features: an AVX2 and FMA build and a scalar twin (std::fma per
// lane) with the same bits. Realtime-safe: no allocation, lock or call.
#pragma once

#include <cstdint>

namespace engine {

/// One block: groups of 8 from frame 0 while below frames; write is the line position of frame 0.
struct AllpassRun {
    /// Mono, a multiple of 8 frames.
    const float* input = nullptr;
    /// Per frame (stride 1), or one value for the block (stride 0).
    const float* g = nullptr;
    std::uint32_t gStride = 0;
    /// Mono, a multiple of 8 frames.
    float* output = nullptr;
    /// N + 8 floats.
    float* line = nullptr;
    std::uint32_t lineLength = 0;
    std::uint32_t write = 0;
    /// Reduced modulo N by the loop.
    std::int64_t delay = 0;
    std::uint32_t frames = 0;
};

/// The nested allpass: the outer allpass (g1, D1) on line A, whose delayed signal is the inner allpass (g2, D2)
/// of line B filtering v: per group u = v − g2 mB, a = g2 u + mB, A takes a and B takes u.
struct NestedAllpassRun {
    const float* input = nullptr;
    const float* g1 = nullptr;
    std::uint32_t g1Stride = 0;
    const float* g2 = nullptr;
    std::uint32_t g2Stride = 0;
    float* output = nullptr;
    float* outer = nullptr;
    float* inner = nullptr;
    std::uint32_t lineLength = 0;
    std::uint32_t write = 0;
    std::int64_t outerDelay = 0;
    std::int64_t innerDelay = 0;
    std::uint32_t frames = 0;
};

using AllpassLoop = void (*)(const AllpassRun& run) noexcept;
using NestedAllpassLoop = void (*)(const NestedAllpassRun& run) noexcept;

struct AllpassKernelTable {
    AllpassLoop allpass;
    NestedAllpassLoop nested;
};

/// The table of the running processor: AVX2 where it has AVX2 and FMA, else the scalar build.
const AllpassKernelTable& allpassKernels() noexcept;
/// The scalar build, for tests and benchmarks that compare the two.
const AllpassKernelTable& scalarAllpassKernels() noexcept;

} // namespace engine
