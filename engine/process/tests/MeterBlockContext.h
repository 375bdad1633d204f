// engine/process/tests/MeterBlockContext.h — the block context of a meter run outside the graph: frames at the
// project's rate, on a display tick, so that every block publishes.
#pragma once

#include "engine/graph/Context.h"

#include <cstdint>

namespace kst::process_test {

inline engine::Context meterBlockContext(std::uint32_t frames, double sampleRate)
{
    engine::Context context;
    context.blockFrames = frames;
    context.inverseBlockFrames = 1.0f / static_cast<float>(frames);
    context.sampleRate = sampleRate;
    context.inverseSampleRate = 1.0 / sampleRate;
    context.displayTick = true;
    return context;
}

} // namespace kst::process_test
