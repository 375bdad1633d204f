#include "engine/atoms/AhdsrAtomProcessor.h"

#include "engine/atoms/FusedMultiplyAdd.h"

#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/Inport.h"
#include "engine/graph/Outport.h"

#include <algorithm>
#include <cstddef>

namespace kst::common_atoms {

namespace {

using Stage = AhdsrAtomProcessor::Stage;
using State = AhdsrAtomProcessor::State;

constexpr std::size_t STAGE_COUNT = 6;
constexpr std::uint32_t TIME_AND_CURVE_INPUTS = 8;
constexpr std::uint32_t GROUP = AhdsrAtomProcessor::FRAMES_PER_GROUP;
/// An attack of this many seconds or less is not run as an attack.
constexpr double SHORTEST_ATTACK_SECONDS = 0.0011;
/// An attack that steps further than this per group (one shorter than 40 frames) starts in hold instead.
constexpr float LARGEST_ATTACK_STEP = 0.1f;

constexpr std::size_t indexOf(Stage stage) noexcept
{
    return static_cast<std::size_t>(stage);
}

/// What a block's groups read, worked out once per block.
struct Block {
    /// Per stage: the position's step per group (0 where it stays) and the curve G(x) = (1 + c) x − c x² as its
    /// factors −c and 1 + c.
    float steps[STAGE_COUNT];
    float negatedCurves[STAGE_COUNT];
    float risingCurves[STAGE_COUNT];
    Stage gateOnStage;
    const engine::EventBufferBase* gate;
    std::uint32_t gateCount;
    engine::EventBuffer<engine::BoolEvent>* active;
    const float* sustain;
    std::size_t sustainStride;
    float* output;
    std::uint32_t channels;
    std::uint32_t frames;
};

/// A stage's step per group. A stage shorter than one group ends in one, as do times of 0, below 0 and NaN,
/// whose infinite or negative steps would take the curve to infinity and the output to NaN.
float stageStep(float groupSeconds, float seconds) noexcept
{
    const float step = groupSeconds / seconds;
    return step > 0.0f && step <= 1.0f ? step : 1.0f;
}

const engine::AudioBuffer& bufferOf(const engine::AudioInport* inport) noexcept
{
    const engine::AudioBuffer* buffer = inport->getBuffer();
    return buffer != nullptr ? *buffer : *engine::AudioOutport::getSilentOutport(1)->getBuffer();
}

float firstFrameOf(const engine::AudioInport* inport) noexcept
{
    return bufferOf(inport).getSamples()[0];
}

/// The first record from index on whose time is not negative: a value carried over into the block is no change.
std::uint32_t skipCarried(const engine::EventBufferBase* gate, std::uint32_t index, std::uint32_t count) noexcept
{
    while (index < count && gate->getTime(index) < 0) {
        ++index;
    }
    return index;
}

void appendActive(State& state, engine::EventBuffer<engine::BoolEvent>& active, std::int32_t time,
                  bool value) noexcept
{
    active.add(engine::BoolEvent{time, static_cast<std::uint8_t>(value ? 1 : 0)});
    state.active = value;
}

/// Either gate starts its stage at position 0. A release that went on from where the stage before it had got to
/// would drop the level at once and end early whenever the gate closed before the sustain.
void takeGate(State& state, const Block& block, std::uint32_t index, std::int32_t activeTime) noexcept
{
    const auto* record = static_cast<const std::uint8_t*>(block.gate->getRecord(index));
    state.position = 0.0f;
    if (record[sizeof(std::int32_t)] != 0) {
        if (!state.active) {
            appendActive(state, *block.active, activeTime, true);
        }
        state.stage = block.gateOnStage;
    } else if (state.level != 0.0f) {   // NaN too: its release ends the voice
        state.stage = Stage::RELEASE;
        state.releaseStart = state.level;
    } else {
        state.stage = Stage::IDLE;
        state.releaseStart = 0.0f;
    }
}

[[gnu::always_inline]] inline float curve(float x, float negated, float rising) noexcept
{
    return fusedMultiplyAdd(x, x * negated, rising * x);
}

/// Four frames from the level before to the new one; the last is the new one.
[[gnu::always_inline]] inline void writeGroup(float* output, std::uint32_t frame, std::uint32_t channels,
                                              float from, float to) noexcept
{
    const float values[GROUP] = {fusedMultiplyAdd(0.25f, to, 0.75f * from), fusedMultiplyAdd(0.5f, to, 0.5f * from),
                                 fusedMultiplyAdd(0.75f, to, 0.25f * from), to};
    if (channels == 1) {
        std::copy_n(values, GROUP, output + frame);
        return;
    }
    for (std::uint32_t k = 0; k < GROUP; ++k) {
        std::fill_n(output + std::size_t{frame + k} * channels, channels, values[k]);
    }
}

[[gnu::always_inline]] inline void renderGroups(State& kept, const Block& block) noexcept
{
    State state = kept;
    const engine::EventBufferBase* gate = block.gate;
    std::uint32_t next = skipCarried(gate, 0, block.gateCount);
    std::uint32_t frame = 0;
    std::int32_t lastGroupTime = 0;
    for (; frame < block.frames; frame += GROUP) {
        lastGroupTime = static_cast<std::int32_t>(frame << 8);
        if (next < block.gateCount && gate->getTime(next) < (std::int64_t{frame + GROUP} << 8)) {
            takeGate(state, block, next, lastGroupTime);
            next = skipCarried(gate, next + 1, block.gateCount);
        }
        const std::size_t stage = indexOf(state.stage);
        const float negated = block.negatedCurves[stage];
        const float rising = block.risingCurves[stage];
        state.position += block.steps[stage];
        float value = 0.0f;
        switch (state.stage) {
        case Stage::IDLE: break;
        case Stage::ATTACK: value = curve(curve(state.position, negated, rising), negated, rising); break;
        case Stage::HOLD: value = 1.0f; break;
        case Stage::DECAY: {
            const float sustain = block.sustain[block.sustainStride * frame];
            const float shaped = curve(curve(1.0f - state.position, negated, rising), negated, rising);
            value = fusedMultiplyAdd(1.0f - sustain, shaped, sustain);
            break;
        }
        case Stage::SUSTAIN: value = block.sustain[block.sustainStride * frame]; break;
        case Stage::RELEASE:
            value = curve(curve(1.0f - state.position, negated, rising), negated, rising) * state.releaseStart;
            break;
        }
        writeGroup(block.output, frame, block.channels, state.level, value);
        state.level = value;
        if (state.position >= 1.0f) {
            switch (state.stage) {
            case Stage::ATTACK: state.stage = Stage::HOLD; break;
            case Stage::HOLD: state.stage = Stage::DECAY; break;
            case Stage::DECAY: state.stage = Stage::SUSTAIN; break;
            case Stage::RELEASE:
                state.stage = Stage::IDLE;
                appendActive(state, *block.active, lastGroupTime, false);
                break;
            default: break;
            }
            state.position = 0.0f;
        }
    }
    // The records left act in order, their active records at their own times, though never before one that the
    // groups wrote.
    for (; next < block.gateCount; next = skipCarried(gate, next + 1, block.gateCount)) {
        takeGate(state, block, next, std::max(gate->getTime(next), lastGroupTime));
    }
    kept = state;
}

[[gnu::target("avx2,fma")]] void renderGroupsFused(State& state, const Block& block) noexcept
{
    renderGroups(state, block);
}

void renderGroupsPortable(State& state, const Block& block) noexcept
{
    renderGroups(state, block);
}

Block prepareBlock(const engine::Context& context, engine::EventInport& gate, engine::AudioInport* const* inputs,
                   engine::AudioBuffer& output, engine::DiscreteParameterOutport& active) noexcept
{
    const auto input = [inputs](std::uint32_t inport) { return inputs[inport - 1]; };
    using Processor = AhdsrAtomProcessor;
    Block block{};
    const auto groupSeconds = static_cast<float>(GROUP * context.inverseSampleRate);
    const float attackSeconds = firstFrameOf(input(Processor::ATTACK_TIME_INPORT));
    const float attackStep =
        static_cast<double>(attackSeconds) > SHORTEST_ATTACK_SECONDS ? groupSeconds / attackSeconds : 1.0f;
    block.steps[indexOf(Stage::ATTACK)] = attackStep;
    block.steps[indexOf(Stage::HOLD)] = stageStep(groupSeconds, firstFrameOf(input(Processor::HOLD_TIME_INPORT)));
    block.steps[indexOf(Stage::DECAY)] = stageStep(groupSeconds, firstFrameOf(input(Processor::DECAY_TIME_INPORT)));
    block.steps[indexOf(Stage::RELEASE)] =
        stageStep(groupSeconds, firstFrameOf(input(Processor::RELEASE_TIME_INPORT)));
    const struct {
        Stage stage;
        std::uint32_t inport;
    } curves[] = {{Stage::ATTACK, Processor::ATTACK_CURVE_INPORT},
                  {Stage::DECAY, Processor::DECAY_CURVE_INPORT},
                  {Stage::RELEASE, Processor::RELEASE_CURVE_INPORT}};
    for (const auto& shaped : curves) {
        const float c = firstFrameOf(input(shaped.inport));
        block.negatedCurves[indexOf(shaped.stage)] = -c;
        block.risingCurves[indexOf(shaped.stage)] = 1.0f + c;
    }
    block.gateOnStage = attackStep > LARGEST_ATTACK_STEP ? Stage::HOLD : Stage::ATTACK;
    block.gate = gate.getBuffer();
    block.gateCount = block.gate != nullptr ? block.gate->getCount() : 0;
    block.active = active.getEvents<engine::BoolEvent>();
    const engine::AudioBuffer& sustain = bufferOf(input(Processor::SUSTAIN_INPORT));
    block.sustain = sustain.getSamples();
    block.sustainStride = static_cast<std::size_t>(sustain.getStride());
    output.setStride(output.getChannelCount());
    block.output = output.getSamples();
    block.channels = static_cast<std::uint32_t>(output.getChannelCount());
    block.frames = context.blockFrames;
    return block;
}

} // namespace

AhdsrAtomProcessor::AhdsrAtomProcessor(const engine::ProcessorPortLayout& layout) : mFused(hasFusedMultiplyAdd())
{
    createPorts(layout);
    mGate = dynamic_cast<engine::EventInport*>(getInport(GATE_INPORT));
    mPortsValid = mGate != nullptr;
    for (std::uint32_t k = 0; k < TIME_AND_CURVE_INPUTS; ++k) {
        mInputs[k] = dynamic_cast<engine::AudioInport*>(getInport(ATTACK_TIME_INPORT + k));
        mPortsValid = mPortsValid && mInputs[k] != nullptr;
    }
    mEnvelope = dynamic_cast<engine::AudioOutport*>(getOutport(0));
    mActiveOutput = dynamic_cast<engine::DiscreteParameterOutport*>(getOutport(1));
    const engine::AudioBuffer* envelope = mEnvelope != nullptr ? mEnvelope->getBuffer() : nullptr;
    mPortsValid = mPortsValid && envelope != nullptr && envelope->getSampleSize() == sizeof(float) &&
                  mActiveOutput != nullptr && mActiveOutput->getBuffer() != nullptr &&
                  mActiveOutput->getBuffer()->getElementSize() == sizeof(engine::BoolEvent);
    if (mPortsValid) {
        // The first block carries "inactive" over.
        appendActive(mState, *mActiveOutput->getEvents<engine::BoolEvent>(), 0, false);
    }
}

engine::ProcessableAndProcessFunc AhdsrAtomProcessor::chooseProcessFunc(engine::ProcessableOptions*)
{
    if (!mPortsValid) {
        return {};
    }
    return engine::ProcessableAndProcessFunc::of(this, &AhdsrAtomProcessor::process);
}

void AhdsrAtomProcessor::stop()
{
    mState.stage = Stage::IDLE;
    mState.position = 0.0f;
    mState.level = 0.0f;
    if (mState.active) {
        mActiveOutput->beginBlock();
        appendActive(mState, *mActiveOutput->getEvents<engine::BoolEvent>(), 0, false);
    }
}

bool AhdsrAtomProcessor::writeConstantBlock(engine::AudioBuffer& output) noexcept
{
    const engine::EventBufferBase* gate = mGate->getBuffer();
    if (gate != nullptr && skipCarried(gate, 0, gate->getCount()) < gate->getCount()) {
        return false;
    }
    if (mState.stage == Stage::IDLE) {
        output.setConstant(0.0f);
        return true;
    }
    const engine::AudioBuffer& sustain = bufferOf(mInputs[SUSTAIN_INPORT - 1]);
    if (mState.stage == Stage::SUSTAIN && sustain.isConstant()) {
        // The level stays the last group's: the constant path writes no groups.
        output.setConstant(sustain.getSamples()[0]);
        return true;
    }
    return false;
}

void AhdsrAtomProcessor::process(const engine::Context* context)
{
    mActiveOutput->beginBlock();
    engine::AudioBuffer& output = *mEnvelope->getBuffer();
    if (writeConstantBlock(output)) {
        return;
    }
    const Block block = prepareBlock(*context, *mGate, mInputs, output, *mActiveOutput);
    if (mFused) {
        renderGroupsFused(mState, block);
    } else {
        renderGroupsPortable(mState, block);
    }
}

} // namespace kst::common_atoms
