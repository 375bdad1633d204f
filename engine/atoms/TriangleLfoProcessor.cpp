/*
 * Renders a triangle by adding step × rate to a kept value on each frame and reversing the step at
 * ±1. The constructor derives the step from the processing rate and chooses once between a fused
 * and a portable build of the same loop. State carries over between blocks, so the wave goes on
 * where the last block ended.
 */
#include "engine/atoms/TriangleLfoProcessor.h"

#include "engine/atoms/FusedMultiplyAdd.h"
#include "engine/atoms/LfoPorts.h"

#include "engine/graph/Context.h"
#include "engine/processors/PortLayoutSupport.h"

#include <cmath>

namespace kst::common_atoms {

namespace {

using State = TriangleLfoProcessor::State;

bool portsFit(const engine::ProcessorPortLayout& layout) noexcept
{
    constexpr engine::PortKind kinds[] = {engine::PortKind::AUDIO};
    return !layout.inportCodes.empty() && inportsFit(layout, kinds) && outportsAreMonoAudio(layout, 1);
}

/// A NaN or infinite rate holds the value, as a rate of 0 does, instead of leaving it NaN for good.
[[gnu::always_inline]] inline void renderFrames(State& kept, const engine::AudioBuffer* rate, float* output,
                                               std::uint32_t frames) noexcept
{
    // The loop works on a local copy: output is also a float pointer, so writing through it could
    // otherwise force the state to be reloaded on every frame.
    State state = kept;
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
        const float r = sampleAt(rate, frame);
        state.value = fusedMultiplyAdd(state.step, std::isfinite(r) ? r : 0.0f, state.value);
        if (state.value >= 1.0f || state.value <= -1.0f) {
            state.step = -state.step;
        }
        output[frame] = state.value;
    }
    kept = state;
}

// The shared loop is forced inline so that it is compiled here with AVX2 and FMA instructions.
// Call this only where hasFusedMultiplyAdd() returned true.
[[gnu::target("avx2,fma")]] void renderFramesFused(State& state, const engine::AudioBuffer* rate, float* output,
                                                   std::uint32_t frames) noexcept
{
    renderFrames(state, rate, output, frames);
}

void renderFramesPortable(State& state, const engine::AudioBuffer* rate, float* output, std::uint32_t frames) noexcept
{
    renderFrames(state, rate, output, frames);
}

} // namespace

TriangleLfoProcessor::TriangleLfoProcessor(const engine::ProcessorPortLayout& layout)
    : mPortsFit(portsFit(layout)), mFused(hasFusedMultiplyAdd())
{
    createPorts(layout);
    const std::uint32_t rate = engine::framesPerSecondAtShift(layout.oversamplingShift);
    // A processing rate of 0 gives step 0, which keeps the value at 0 instead of dividing by zero.
    mState.step = rate != 0 ? static_cast<float>(2.0 / rate) : 0.0f;
}

engine::ProcessableAndProcessFunc TriangleLfoProcessor::chooseProcessFunc(engine::ProcessableOptions*)
{
    if (!mPortsFit) {
        return {};
    }
    return engine::ProcessableAndProcessFunc::of(this, &TriangleLfoProcessor::process);
}

void TriangleLfoProcessor::process(const engine::Context* context)
{
    // The unchecked casts rely on chooseProcessFunc(), which hands this method out only when
    // portsFit() accepted the layout.
    engine::AudioBuffer& output = *static_cast<engine::AudioOutport*>(getOutport(0))->getBuffer();
    output.setStride(1);
    const auto* rate = static_cast<const engine::AudioInport*>(getInport(0))->getBuffer();
    if (mFused) {
        renderFramesFused(mState, rate, output.getSamples(), context->blockFrames);
    } else {
        renderFramesPortable(mState, rate, output.getSamples(), context->blockFrames);
    }
}

} // namespace kst::common_atoms
