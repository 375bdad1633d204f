#include "engine/atoms/ExponentialDecayAtomProcessor.h"

#include "engine/atoms/FusedMultiplyAdd.h"

#include "engine/graph/EventBuffer.h"
#include "engine/graph/PortTypeCode.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

namespace kst::common_atoms {

namespace {

using State = ExponentialDecayAtomProcessor::State;

/// 2^−23: below it a voice without triggers is silent, and the block a constant 0.
constexpr float SILENT = 1.1920929e-7f;
/// The value the rise approaches: from 0 it reaches 1.5 × (1 − ATTACK_REMAINDER), about 1, after the attack time.
constexpr float CEILING = 1.5f;
constexpr double DECAY_REMAINDER = 0.01;
constexpr double ATTACK_REMAINDER = 0.333333;

/// The factor per frame that leaves remainder after frames frames. A span of no frames is instant (0), and so,
/// rather than a factor above 1 that would grow without end, is one below 0 or NaN.
double factorPerFrame(double remainder, double frames) noexcept
{
    return frames > 0.0 ? std::pow(remainder, 1.0 / frames) : 0.0;
}

/// What a block's frames read, worked out once per block.
struct Run {
    const engine::EventBufferBase* triggers;
    std::uint32_t count;
    /// 1 − the decay's factor per frame.
    float decayStep;
    /// The share of the way to the ceiling that the rise takes per frame.
    float riseStep;
    float* output;
    std::uint32_t frames;
};

/// The first record from index on whose time is not negative: a value carried over into the block is no trigger.
std::uint32_t skipCarried(const engine::EventBufferBase* triggers, std::uint32_t index, std::uint32_t count) noexcept
{
    while (index < count && triggers->getTime(index) < 0) {
        ++index;
    }
    return index;
}

[[gnu::always_inline]] inline void rise(State& state, float step) noexcept
{
    state.value = std::min(state.target, fusedMultiplyAdd(step, std::max(CEILING - state.value, 0.0f), state.value));
    state.decaying = state.value >= state.target;
}

/// Each trigger acts in the frame its time falls in, in order; several in one frame act one after another.
[[gnu::always_inline]] inline void renderFrames(State& kept, const Run& run) noexcept
{
    State state = kept;
    std::uint32_t next = skipCarried(run.triggers, 0, run.count);
    for (std::uint32_t frame = 0; frame < run.frames; ++frame) {
        const std::int64_t frameEnd = std::int64_t{frame + 1} << 8;
        if (next < run.count && run.triggers->getTime(next) < frameEnd) {
            do {
                const auto* record = static_cast<const std::byte*>(run.triggers->getRecord(next));
                std::memcpy(&state.target, record + sizeof(std::int32_t), sizeof(float));
                rise(state, run.riseStep);
                next = skipCarried(run.triggers, next + 1, run.count);
            } while (next < run.count && run.triggers->getTime(next) < frameEnd);
        } else if (state.decaying) {
            state.value = fusedMultiplyAdd(-run.decayStep, state.value, state.value);
        } else {
            rise(state, run.riseStep);
        }
        run.output[frame] = state.value;
    }
    kept = state;
}

[[gnu::target("avx2,fma")]] void renderFramesFused(State& state, const Run& run) noexcept
{
    renderFrames(state, run);
}

void renderFramesPortable(State& state, const Run& run) noexcept
{
    renderFrames(state, run);
}

/// Whether the atom's ports are the kinds the members are: the graph connects what the description says.
bool portsFit(const engine::ProcessorPortLayout& layout) noexcept
{
    using engine::PortKind;
    const auto kindOf = [](const std::vector<std::int32_t>& codes, std::size_t index) {
        return index < codes.size() ? engine::portKindOfCode(codes[index]) : PortKind::NONE;
    };
    const PortKind trigger = kindOf(layout.inportCodes, 0);
    return (trigger == PortKind::EVENT || trigger == PortKind::DISCRETE_PARAMETER) &&
           kindOf(layout.inportCodes, 1) == PortKind::AUDIO &&
           (layout.inportCodes.size() < 3 || kindOf(layout.inportCodes, 2) == PortKind::AUDIO) &&
           kindOf(layout.outportCodes, 0) == PortKind::AUDIO;
}

float firstFrameOf(const engine::AudioInport& inport) noexcept
{
    const engine::AudioBuffer* buffer = inport.getBuffer();
    return buffer != nullptr ? buffer->getSamples()[0] : 0.0f;
}

} // namespace

ExponentialDecayAtomProcessor::ExponentialDecayAtomProcessor(const engine::ProcessorPortLayout& layout)
    : mOutput(getBlockFrames(layout.oversamplingShift), 1), mPortsFit(portsFit(layout)),
      mFused(hasFusedMultiplyAdd())
{
}

engine::Inport* ExponentialDecayAtomProcessor::getInport(std::uint32_t index)
{
    switch (index) {
    case TRIGGER_INPORT: return &mTrigger;
    case DECAY_TIME_INPORT: return &mDecayTime;
    case ATTACK_TIME_INPORT: return &mAttackTime;
    default: return nullptr;
    }
}

engine::Outport* ExponentialDecayAtomProcessor::getOutport(std::uint32_t index)
{
    return index == 0 ? &mOutput : nullptr;
}

bool ExponentialDecayAtomProcessor::isInportOptional(std::uint32_t index) const
{
    return index == ATTACK_TIME_INPORT;
}

engine::ProcessableAndProcessFunc ExponentialDecayAtomProcessor::chooseProcessFunc(engine::ProcessableOptions*)
{
    if (!mPortsFit || mOutput.getBuffer() == nullptr) {
        return {};
    }
    return engine::ProcessableAndProcessFunc::of(this, &ExponentialDecayAtomProcessor::process);
}

void ExponentialDecayAtomProcessor::start()
{
    mState.value = 0.0f;
    mState.decaying = true;
}

void ExponentialDecayAtomProcessor::process(const engine::Context* context)
{
    engine::AudioBuffer& output = *mOutput.getBuffer();
    const engine::EventBufferBase* triggers = mTrigger.getBuffer();
    const std::uint32_t count = triggers != nullptr ? triggers->getCount() : 0;
    if (mState.value < SILENT && skipCarried(triggers, 0, count) == count) {
        output.setConstant(0.0f);
        mState = {0.0f, 0.0f, true};
        return;
    }
    const double rate = context->sampleRate;
    const double decayFactor = factorPerFrame(DECAY_REMAINDER, rate * firstFrameOf(mDecayTime));
    const double riseStep =
        mAttackTime.isConnected() ? 1.0 - factorPerFrame(ATTACK_REMAINDER, rate * firstFrameOf(mAttackTime)) : 1.0;
    output.setStride(1);
    const Run run{triggers, count, static_cast<float>(1.0 - decayFactor), static_cast<float>(riseStep),
                  output.getSamples(), context->blockFrames};
    if (mFused) {
        renderFramesFused(mState, run);
    } else {
        renderFramesPortable(mState, run);
    }
}

} // namespace kst::common_atoms
