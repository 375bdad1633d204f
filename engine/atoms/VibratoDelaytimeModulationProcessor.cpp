/*
 * Turns a vibrato rate and depth into a delay-time offset. For each block, process() reads both
 * inputs at frame 0, derives a slope and a swing from them, and then renders a triangle, a glide
 * back to 0 or a constant 0. Offset and direction outlive the block, so the triangle passes into
 * the glide without a jump. The time range that limits the swing comes from the setter or from a
 * message.
 */
#include "engine/atoms/VibratoDelaytimeModulationProcessor.h"

#include "engine/atoms/FusedMultiplyAdd.h"
#include "engine/atoms/LfoPorts.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/Outport.h"

#include <algorithm>
#include <cmath>

namespace kst::common_atoms {

namespace {

using State = VibratoDelaytimeModulationAtomProcessor::State;

/// Seconds of offset per second of glide back to 0.
constexpr double GLIDE_RATE = 0.009999999776482582;

// The triangle runs between −swing / 2 and +swing / 2. The direction is assigned at a bound, not
// negated, so with a positive step an offset left outside a shrunken swing heads back in. If top
// falls from 0.004 to 0.002 while the offset is 0.003, each frame sets −1 until the offset is
// below 0.002; negating would flip it back and forth outside.
[[gnu::always_inline]] inline void renderTriangle(State& kept, float step, float swing, float* output,
                                                 std::uint32_t frames) noexcept
{
    State state = kept;
    const float top = swing * 0.5f;
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
        state.offset = fusedMultiplyAdd(step, state.direction, state.offset);
        if (state.offset >= top) {
            state.direction = -1.0f;
        } else if (state.offset <= -top) {
            state.direction = 1.0f;
        }
        output[frame] = state.offset;
    }
    kept = state;
}

[[gnu::target("avx2,fma")]] void renderTriangleFused(State& state, float step, float swing, float* output,
                                                     std::uint32_t frames) noexcept
{
    renderTriangle(state, step, swing, output, frames);
}

void renderTrianglePortable(State& state, float step, float swing, float* output, std::uint32_t frames) noexcept
{
    renderTriangle(state, step, swing, output, frames);
}

void renderGlide(State& state, float step, float* output, std::uint32_t frames) noexcept
{
    float offset = state.offset;
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
        // Moves towards 0 from either side and lands on it exactly, which process() needs for its
        // test against 0. With step 0.25, 0.6 goes to 0.35, 0.1 and then min(0.35, 0) = 0; −0.6
        // goes to −0.35, −0.1 and 0.
        offset = offset - step > 0.0f ? offset - step : std::min(offset + step, 0.0f);
        output[frame] = offset;
    }
    state.offset = offset;
}

/// The swing in seconds: the natural 0.5 / rate × slope, at most the range. A rate or depth that is not finite,
/// or a natural swing that is not a number (rate and slope both 0), gives none, so the offset glides back
/// instead of running on a triangle that never turns; a range that is not a number sets no limit.
float swingOf(float rate, float depth, float slope, double range) noexcept
{
    if (!std::isfinite(rate) || !std::isfinite(depth)) {
        return 0.0f;
    }
    // At rate 5 and slope 0.707 this is 0.1 × 0.707 = 0.0707 s. A rate of 0 with a positive slope
    // gives infinity, which the range then cuts down.
    const float natural = (0.5f / rate) * slope;
    if (std::isnan(natural)) {
        return 0.0f;
    }
    return std::isnan(range) ? natural : std::min(static_cast<float>(range), natural);
}

} // namespace

VibratoDelaytimeModulationAtomProcessor::VibratoDelaytimeModulationAtomProcessor(
    const engine::ProcessorPortLayout& layout)
    : mFused(hasFusedMultiplyAdd())
{
    createPorts(layout);
}

engine::ProcessableAndProcessFunc VibratoDelaytimeModulationAtomProcessor::chooseProcessFunc(
    engine::ProcessableOptions*)
{
    // Only the outport is checked here, because process() casts it unchecked; the inputs are
    // checked again in every block.
    auto* output = getNumOutports() > 0 ? dynamic_cast<engine::AudioOutport*>(getOutport(0)) : nullptr;
    if (output == nullptr || output->getBuffer() == nullptr || output->getBuffer()->getSampleSize() != sizeof(float)) {
        return {};
    }
    return engine::ProcessableAndProcessFunc::of(this, &VibratoDelaytimeModulationAtomProcessor::process);
}

void VibratoDelaytimeModulationAtomProcessor::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    // The count is tested before the tag and the tag before the value is read. A message that
    // fails a test leaves the range as it was.
    if (messageId != SET_TIME_RANGE_MESSAGE || arguments == nullptr || arguments->getCount() < 1 ||
        arguments->getTag(0) != engine::Arguments::DOUBLE) {
        return;
    }
    mTimeRange = arguments->getDouble(0);
}

void VibratoDelaytimeModulationAtomProcessor::process(const engine::Context* context)
{
    // Gives null for a port that is missing, is not audio or does not carry floats.
    const auto input = [this](std::uint32_t index) -> const engine::AudioBuffer* {
        const auto* audio = index < getNumInports() ? dynamic_cast<engine::AudioInport*>(getInport(index)) : nullptr;
        const engine::AudioBuffer* buffer = audio != nullptr ? audio->getBuffer() : nullptr;
        return buffer != nullptr && buffer->getSampleSize() == sizeof(float) ? buffer : nullptr;
    };
    engine::AudioBuffer& output = *static_cast<engine::AudioOutport*>(getOutport(0))->getBuffer();
    const float rate = sampleAt(input(RATE_INPORT), 0);
    const double depth = sampleAt(input(DEPTH_INPORT), 0);
    // Depth 12 gives 2^0.5 − 2^−0.5 = 1.414 − 0.707 = 0.707. Depth 0 gives slope 0, hence no
    // swing.
    const float slope = exp2f(static_cast<float>(depth * (1.0 / 24.0))) - exp2f(static_cast<float>(depth * (-1.0 / 24.0)));
    const float swing = swingOf(rate, static_cast<float>(depth), slope, mTimeRange);
    const auto channels = static_cast<std::uint32_t>(output.getChannelCount());
    // The glide has ended, so no frame needs computing. The direction is left alone, and a later
    // swing starts from 0 in the direction last held.
    if (swing == 0.0f && mState.offset == 0.0f) {
        output.setConstant(0.0f);
        return;
    }
    // One channel is written: a wider outport holds the constant 0.
    if (channels != 1) {
        output.setConstant(0.0f);
        return;
    }
    output.setStride(1);
    // A negative capacity is raised to 0 before the cast; as an unsigned number it would be huge
    // and would no longer limit the frames.
    const std::uint32_t frames =
        std::min(context->blockFrames, static_cast<std::uint32_t>(std::max(output.getCapacity(), 0)));
    if (swing != 0.0f) {
        // The slope is in seconds of offset per second, so the time of one frame scales it. At
        // slope 0.707 and rate 5, the swing of 0.0707 s is crossed in 0.1 s, half a vibrato cycle.
        const float step = slope * static_cast<float>(context->inverseSampleRate);
        if (mFused) {
            renderTriangleFused(mState, step, swing, output.getSamples(), frames);
        } else {
            renderTrianglePortable(mState, step, swing, output.getSamples(), frames);
        }
    } else {
        renderGlide(mState, static_cast<float>(context->inverseSampleRate * GLIDE_RATE), output.getSamples(), frames);
    }
}

} // namespace kst::common_atoms
