#include "engine/atoms/AhdsrAtomProcessor.h"

#include "engine/atoms/FusedMultiplyAdd.h"

#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/Inport.h"
#include "engine/graph/Outport.h"

#include <xmmintrin.h>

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

[[gnu::always_inline]] inline void appendActive(State& state, engine::EventBuffer<engine::BoolEvent>& active,
                                                std::int32_t time, bool value) noexcept
{
    active.add(engine::BoolEvent{time, static_cast<std::uint8_t>(value ? 1 : 0)});
    state.active = value;
}

/// Either gate starts its stage at position 0. A release that went on from where the stage before it had got to
/// would drop the level at once and end early whenever the gate closed before the sustain.
[[gnu::always_inline]] inline void takeGate(State& state, const Block& block, std::uint32_t index,
                                            std::int32_t activeTime) noexcept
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

/// How the output's frames lie: one channel, built with or without the fused instruction, or several.
enum class Layout { MONO, MONO_FUSED, INTERLEAVED };

/// weights × values + sums, each lane rounded once. Written as the instruction itself: this unit is compiled for
/// every x86-64, so the instruction's intrinsic cannot be inlined into templates that both builds share; only the
/// build for the processors that have it reaches this.
[[gnu::always_inline]] inline __m128 fusedMultiplyAddFour(__m128 weights, __m128 values, __m128 sums) noexcept
{
    asm("vfmadd231ps %2, %1, %0" : "+x"(sums) : "x"(weights), "x"(values));
    return sums;
}

/// Four frames from the level before to the new one; the last is the new one.
template <Layout LAYOUT>
[[gnu::always_inline]] inline void writeGroup(float* output, std::uint32_t frame, std::uint32_t channels,
                                              float from, float to) noexcept
{
    if constexpr (LAYOUT == Layout::MONO_FUSED) {
        // The four frames in one vector; the last lane's sum is stored over by the new level itself.
        const __m128 fromWeights = _mm_setr_ps(0.75f, 0.5f, 0.25f, 0.0f);
        const __m128 toWeights = _mm_setr_ps(0.25f, 0.5f, 0.75f, 1.0f);
        const __m128 frames =
            fusedMultiplyAddFour(toWeights, _mm_set1_ps(to), _mm_mul_ps(fromWeights, _mm_set1_ps(from)));
        _mm_storeu_ps(output + frame, frames);
        output[frame + 3] = to;
        return;
    }
    const float first = fusedMultiplyAdd(0.25f, to, 0.75f * from);
    const float second = fusedMultiplyAdd(0.5f, to, 0.5f * from);
    const float third = fusedMultiplyAdd(0.75f, to, 0.25f * from);
    if constexpr (LAYOUT == Layout::MONO) {
        output[frame] = first;
        output[frame + 1] = second;
        output[frame + 2] = third;
        output[frame + 3] = to;
    } else {
        float* frames = output + std::size_t{frame} * channels;
        std::fill_n(frames, channels, first);
        std::fill_n(frames + channels, channels, second);
        std::fill_n(frames + 2 * channels, channels, third);
        std::fill_n(frames + 3 * channels, channels, to);
    }
}

/// The stage that follows one whose position reached 1 in the group at frame; a release that ends writes
/// "inactive" at the group's start.
[[gnu::always_inline]] inline void endStage(State& state, const Block& block, std::uint32_t frame) noexcept
{
    switch (state.stage) {
    case Stage::ATTACK: state.stage = Stage::HOLD; break;
    case Stage::HOLD: state.stage = Stage::DECAY; break;
    case Stage::DECAY: state.stage = Stage::SUSTAIN; break;
    case Stage::RELEASE:
        state.stage = Stage::IDLE;
        appendActive(state, *block.active, static_cast<std::int32_t>(frame << 8), false);
        break;
    default: break;
    }
    state.position = 0.0f;
}

/// The groups of the current stage from frame on, before end or until the stage ends; answers the frame after
/// the last group written. The stage's constants stay in registers over its run, the sustain level too when it is
/// constant.
template <Stage STAGE, Layout LAYOUT, bool CONSTANT_SUSTAIN = false>
[[gnu::always_inline]] inline std::uint32_t runStage(State& state, const Block& block, std::uint32_t frame,
                                                     std::uint32_t end) noexcept
{
    constexpr std::size_t stage = indexOf(STAGE);
    const float step = block.steps[stage];
    const float negated = block.negatedCurves[stage];
    const float rising = block.risingCurves[stage];
    const float constantSustain = block.sustain[0];
    const float constantSpan = 1.0f - constantSustain;
    const float releaseStart = state.releaseStart;
    float position = state.position;
    float level = state.level;
    constexpr bool MOVES = STAGE != Stage::IDLE && STAGE != Stage::SUSTAIN;
    for (; frame < end; frame += GROUP) {
        float value = 0.0f;
        if constexpr (MOVES) {
            position += step;
        }
        if constexpr (STAGE == Stage::ATTACK) {
            value = curve(curve(position, negated, rising), negated, rising);
        } else if constexpr (STAGE == Stage::HOLD) {
            value = 1.0f;
        } else if constexpr (STAGE == Stage::DECAY) {
            const float shaped = curve(curve(1.0f - position, negated, rising), negated, rising);
            if constexpr (CONSTANT_SUSTAIN) {
                value = fusedMultiplyAdd(constantSpan, shaped, constantSustain);
            } else {
                const float sustain = block.sustain[block.sustainStride * frame];
                value = fusedMultiplyAdd(1.0f - sustain, shaped, sustain);
            }
        } else if constexpr (STAGE == Stage::SUSTAIN) {
            value = block.sustain[block.sustainStride * frame];
        } else if constexpr (STAGE == Stage::RELEASE) {
            value = curve(curve(1.0f - position, negated, rising), negated, rising) * releaseStart;
        }
        writeGroup<LAYOUT>(block.output, frame, block.channels, level, value);
        level = value;
        if (MOVES && position >= 1.0f) {
            state.level = level;
            endStage(state, block, frame);
            return frame + GROUP;
        }
    }
    state.position = position;
    state.level = level;
    return frame;
}

// The state is copied in, and the block is the caller's own, so that nothing the output stores could reach stays
// in memory between groups.
template <Layout LAYOUT>
[[gnu::always_inline]] inline void renderGroups(State& kept, const Block& block) noexcept
{
    State state = kept;
    const engine::EventBufferBase* gate = block.gate;
    std::uint32_t next = skipCarried(gate, 0, block.gateCount);
    std::uint32_t frame = 0;
    while (frame < block.frames) {
        if (next < block.gateCount && gate->getTime(next) < (std::int64_t{frame + GROUP} << 8)) {
            takeGate(state, block, next, static_cast<std::int32_t>(frame << 8));
            next = skipCarried(gate, next + 1, block.gateCount);
        }
        // On to the group that takes the next record at the earliest; this group runs whatever it holds.
        std::uint32_t end = block.frames;
        if (next < block.gateCount) {
            const std::uint32_t recordGroup = static_cast<std::uint32_t>(gate->getTime(next) >> 8) / GROUP * GROUP;
            end = std::min(std::max(recordGroup, frame + GROUP), end);
        }
        switch (state.stage) {
        case Stage::IDLE: frame = runStage<Stage::IDLE, LAYOUT>(state, block, frame, end); break;
        case Stage::ATTACK: frame = runStage<Stage::ATTACK, LAYOUT>(state, block, frame, end); break;
        case Stage::HOLD: frame = runStage<Stage::HOLD, LAYOUT>(state, block, frame, end); break;
        case Stage::DECAY:
            frame = block.sustainStride == 0 ? runStage<Stage::DECAY, LAYOUT, true>(state, block, frame, end)
                                             : runStage<Stage::DECAY, LAYOUT>(state, block, frame, end);
            break;
        case Stage::SUSTAIN: frame = runStage<Stage::SUSTAIN, LAYOUT>(state, block, frame, end); break;
        case Stage::RELEASE: frame = runStage<Stage::RELEASE, LAYOUT>(state, block, frame, end); break;
        }
    }
    // The records left act in order, their active records at their own times, though never before one that the
    // groups wrote.
    const std::int32_t lastGroupTime = frame == 0 ? 0 : static_cast<std::int32_t>((frame - GROUP) << 8);
    for (; next < block.gateCount; next = skipCarried(gate, next + 1, block.gateCount)) {
        takeGate(state, block, next, std::max(gate->getTime(next), lastGroupTime));
    }
    kept = state;
}

/// What a block reads, from the processor's ports.
struct BlockPorts {
    const engine::Context& context;
    engine::EventInport& gate;
    engine::AudioInport* const* inputs;
    engine::AudioBuffer& output;
    engine::DiscreteParameterOutport& active;
};

/// Every field of block set, each once: a block that the groups take as a whole would be cleared and copied.
[[gnu::always_inline]] inline void prepareBlock(Block& block, const BlockPorts& ports) noexcept
{
    const engine::Context& context = ports.context;
    engine::AudioBuffer& output = ports.output;
    const auto input = [&ports](std::uint32_t inport) { return ports.inputs[inport - 1]; };
    using Processor = AhdsrAtomProcessor;
    for (const Stage still : {Stage::IDLE, Stage::HOLD, Stage::SUSTAIN}) {
        block.negatedCurves[indexOf(still)] = 0.0f;
        block.risingCurves[indexOf(still)] = 0.0f;
    }
    block.steps[indexOf(Stage::IDLE)] = 0.0f;
    block.steps[indexOf(Stage::SUSTAIN)] = 0.0f;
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
    block.gate = ports.gate.getBuffer();
    block.gateCount = block.gate != nullptr ? block.gate->getCount() : 0;
    block.active = ports.active.getEvents<engine::BoolEvent>();
    const engine::AudioBuffer& sustain = bufferOf(input(Processor::SUSTAIN_INPORT));
    block.sustain = sustain.getSamples();
    block.sustainStride = static_cast<std::size_t>(sustain.getStride());
    output.setStride(output.getChannelCount());
    block.output = output.getSamples();
    block.channels = static_cast<std::uint32_t>(output.getChannelCount());
    block.frames = context.blockFrames;
}

template <bool FUSED>
[[gnu::always_inline]] inline void renderBlockGroups(State& state, const BlockPorts& ports) noexcept
{
    Block block;
    prepareBlock(block, ports);
    if (block.channels == 1) {
        renderGroups<FUSED ? Layout::MONO_FUSED : Layout::MONO>(state, block);
    } else {
        renderGroups<Layout::INTERLEAVED>(state, block);
    }
}

[[gnu::target("avx2,fma")]] void renderGroupsFused(State& state, const BlockPorts& ports) noexcept
{
    renderBlockGroups<true>(state, ports);
}

void renderGroupsPortable(State& state, const BlockPorts& ports) noexcept
{
    renderBlockGroups<false>(state, ports);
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
        mActiveCarriedAlone = false;
    }
}

[[gnu::always_inline]] inline bool AhdsrAtomProcessor::writeConstantBlock(engine::AudioBuffer& output) noexcept
{
    const Stage stage = mState.stage;
    if (stage != Stage::IDLE && stage != Stage::SUSTAIN) {
        return false;
    }
    const engine::EventBufferBase* gate = mGate->getBuffer();
    if (gate != nullptr && skipCarried(gate, 0, gate->getCount()) < gate->getCount()) {
        return false;
    }
    if (stage == Stage::IDLE) {
        output.setConstant(0.0f);
        return true;
    }
    const engine::AudioBuffer& sustain = bufferOf(mInputs[SUSTAIN_INPORT - 1]);
    if (sustain.isConstant()) {
        // The level stays the last group's: the constant path writes no groups.
        output.setConstant(sustain.getSamples()[0]);
        return true;
    }
    return false;
}

// Kept out of the constant paths, so that their blocks set up nothing of the groups.
[[gnu::noinline]] void AhdsrAtomProcessor::renderBlock(const engine::Context& context,
                                                       engine::AudioBuffer& output) noexcept
{
    const BlockPorts ports{context, *mGate, mInputs, output, *mActiveOutput};
    if (mFused) {
        renderGroupsFused(mState, ports);
    } else {
        renderGroupsPortable(mState, ports);
    }
    // The constant paths write no record: a stream left holding its carried value alone needs no carrying over
    // until a block renders groups again.
    const engine::EventBufferBase& active = *mActiveOutput->getBuffer();
    mActiveCarriedAlone = active.getCount() == 1 && active.getTime(0) == engine::CARRIED_VALUE_TIME;
}

[[gnu::always_inline]] inline bool AhdsrAtomProcessor::writeSteadyBlock() noexcept
{
    const Stage stage = mState.stage;
    if (!mActiveCarriedAlone || (stage != Stage::IDLE && stage != Stage::SUSTAIN)) {
        return false;
    }
    // The buffers of outports that own theirs, as the inports hand them on; a proxy's chain is left to the
    // whole way.
    if (const engine::Outport* source = mGate->getOutport(); source != nullptr) {
        const auto* gate = static_cast<const engine::EventBufferBase*>(source->getOwnBuffer());
        if (gate == nullptr || gate->getCount() != 0) {
            return false;
        }
    }
    engine::AudioBuffer& output = *mEnvelope->getBuffer();
    if (stage == Stage::IDLE) {
        output.setConstant(0.0f);
        return true;
    }
    const engine::Outport* source = mInputs[SUSTAIN_INPORT - 1]->getOutport();
    const auto* sustain = source != nullptr ? static_cast<const engine::AudioBuffer*>(source->getOwnBuffer()) : nullptr;
    if (sustain == nullptr || !sustain->isConstant()) {
        return false;
    }
    output.setConstant(sustain->getSamples()[0]);
    return true;
}

[[gnu::noinline]] void AhdsrAtomProcessor::processBlock(const engine::Context& context) noexcept
{
    if (!mActiveCarriedAlone) {
        mActiveOutput->beginBlock();
        mActiveCarriedAlone = true;
    }
    engine::AudioBuffer& output = *mEnvelope->getBuffer();
    if (!writeConstantBlock(output)) {
        renderBlock(context, output);
    }
}

// The steady block of a held or silent voice takes no call, so it sets up no stack frame either.
void AhdsrAtomProcessor::process(const engine::Context* context)
{
    if (!writeSteadyBlock()) {
        processBlock(*context);
    }
}

} // namespace kst::common_atoms
