/*
 * Runs the envelope block by block. The constructor resolves the ports once, chooseProcessFunc
 * offers process only if that worked, and process splits the block into chunks of control steps.
 * For each chunk prepareChunk turns the inputs and gate events into per-step arrays,
 * runEnvelopeSteps writes four samples per step, and the levels it reports decide the events of
 * the active output. The envelope state, the last gate target and the samples of an overhanging
 * step are members, so they carry over between blocks until stop clears them.
 */
#include "engine/processors/AnalogAdsrProcessor.h"

#include "engine/dsp/VectorKernels.h"
#include "engine/processors/PortLayoutSupport.h"
#include "engine/graph/EventRecords.h"

#include "platform/ipp/IppMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace engine {

namespace {

constexpr std::uint32_t GATE_INPORT = 0;
constexpr std::uint32_t ATTACK_INPORT = 1;
constexpr std::uint32_t DECAY_INPORT = 2;
constexpr std::uint32_t SUSTAIN_INPORT = 3;
constexpr std::uint32_t RELEASE_INPORT = 4;
constexpr std::uint32_t FRAMES_PER_STEP = 4;
constexpr float GATE_ON = 1.5f;
// A one-pole release only approaches 0, so this bound decides when the envelope has ended: from
// level 1 that takes ln(100000), about 11.5 time constants.
constexpr float ACTIVE_THRESHOLD = 0.00001f;

// Answers null for a missing port, a missing buffer or records of another size; the size test has
// to precede the cast, which checks nothing.
const EventBuffer<BoolEvent>* gateEvents(const DiscreteParameterInport* gate) noexcept
{
    const EventBufferBase* buffer = gate != nullptr ? gate->getBuffer() : nullptr;
    if (buffer == nullptr || buffer->getElementSize() != sizeof(BoolEvent)) {
        return nullptr;
    }
    return static_cast<const EventBuffer<BoolEvent>*>(buffer);
}

float targetOf(const BoolEvent& event) noexcept
{
    return event.value != 0 ? GATE_ON : 0.0f;
}

} // namespace

// With stride 0 each step reads element 0, with stride 1 its own element. After a fill that
// answers 0 the rest of that array is unset and must not be read.
struct AnalogAdsrProcessor::Coefficients {
    alignas(32) float attack[CHUNK_STEPS];
    alignas(32) float decay[CHUNK_STEPS];
    alignas(32) float release[CHUNK_STEPS];
    alignas(32) float sustain[CHUNK_STEPS];
    std::size_t attackStride;
    std::size_t decayStride;
    std::size_t releaseStride;
    std::size_t sustainStride;
    float gate[CHUNK_STEPS];
    std::size_t gateStride;
    /// 1 while decaying, else the level: what the active output compares.
    float level[CHUNK_STEPS];
};

AnalogAdsrProcessor::AnalogAdsrProcessor(const ProcessorPortLayout& layout)
{
    const std::uint32_t rate = framesPerSecondAtShift(layout.oversamplingShift);
    // A coefficient is the step length, 4 / rate seconds, over the time constant. At 48000 frames
    // per second the offset is 6 − ln(12000) ≈ −3.39, so input 0 gives e^−3.39 ≈ 0.034 per step.
    // The lower bound keeps the logarithm finite for a rate of 0.
    mExponentOffset = 6.0f - std::log(static_cast<float>(std::max(rate, FRAMES_PER_STEP)) * 0.25f);
    createPorts(layout);
    auto* level = dynamic_cast<AudioOutport*>(getOutport(0));
    mActiveOutput = dynamic_cast<DiscreteParameterOutport*>(getOutport(1));
    mGate = dynamic_cast<DiscreteParameterInport*>(getInport(GATE_INPORT));
    mPortsValid = level != nullptr && level->getBuffer() != nullptr && mActiveOutput != nullptr &&
                  mActiveOutput->getBuffer()->getElementSize() == sizeof(BoolEvent) && mGate != nullptr;
    mLevelBuffer = mPortsValid ? level->getBuffer() : nullptr;
    for (std::uint32_t inport = ATTACK_INPORT; inport <= RELEASE_INPORT; ++inport) {
        mTimeInputs[inport - ATTACK_INPORT] = dynamic_cast<AudioInport*>(getInport(inport));
        mPortsValid = mPortsValid && mTimeInputs[inport - ATTACK_INPORT] != nullptr;
    }
    if (mActiveOutput != nullptr) {
        mActiveOutput->getEvents<BoolEvent>()->add(BoolEvent{0, 0});
    }
}

ProcessableAndProcessFunc AnalogAdsrProcessor::chooseProcessFunc(ProcessableOptions*)
{
    // process uses the port pointers without testing them, so it is handed out only once all of
    // them are resolved.
    if (!mPortsValid) {
        return {};
    }
    return ProcessableAndProcessFunc::of(this, &AnalogAdsrProcessor::process);
}

void AnalogAdsrProcessor::stop()
{
    mPendingCount = 0;
    mGateTarget = 0.0f;
    mLevel = 0.0f;
    mPreviousLevel = 0.0f;
    mPreviousOutput = 0.0f;
    mDecaying = false;
    // mActive has to be tested before it is cleared, and the block begun before the closing event
    // is added.
    if (mActive && mPortsValid) {
        mActiveOutput->beginBlock();
        appendActive(0, false);
    }
    mActive = false;
}

// Keeps mActive equal to the last value written to the stream, which lets process add events only
// on a change.
void AnalogAdsrProcessor::appendActive(std::int32_t time, bool active)
{
    mActiveOutput->getEvents<BoolEvent>()->add(BoolEvent{time, static_cast<std::uint8_t>(active ? 1 : 0)});
    mActive = active;
}

std::size_t AnalogAdsrProcessor::fillRate(float* values, std::uint32_t inport, std::uint32_t first,
                                   std::uint32_t count) noexcept
{
    const AudioBuffer* input = mTimeInputs[inport - ATTACK_INPORT]->getBuffer();
    if (input == nullptr || input->isConstant()) {
        // One exponential serves the whole chunk, and the next ones while the input holds (a NaN never matches,
        // so it is worked out again); the vector call takes at least 8 values.
        const float x = input != nullptr ? input->getSamples()[0] : 0.0f;
        ConstantRate& cached = mConstantRates[inport - ATTACK_INPORT];
        if (x != cached.input) {
            float constant[AudioBuffer::VECTOR_FLOATS];
            std::fill_n(constant, AudioBuffer::VECTOR_FLOATS, x * -8.0f + mExponentOffset);
            ippsExp_32f_A21(constant, constant, AudioBuffer::VECTOR_FLOATS);
            cached = {x, constant[0]};
        }
        values[0] = cached.rate;
        return 0;
    }
    const float* samples = input->getSamples();
    const auto stride = static_cast<std::uint32_t>(input->getStride());
    for (std::uint32_t k = 0; k < count; ++k) {
        values[k] = samples[(first + k) * stride] * -8.0f + mExponentOffset;
    }
    // A short chunk still converts VECTOR_FLOATS values; the surplus lies past count but inside
    // the array's CHUNK_STEPS entries, and no step reads it.
    ippsExp_32f_A21(values, values, static_cast<int>(std::max(count, AudioBuffer::VECTOR_FLOATS)));
    return 1;
}

std::size_t AnalogAdsrProcessor::fillSustain(float* values, std::uint32_t first, std::uint32_t count) const noexcept
{
    const AudioBuffer* input = mTimeInputs[SUSTAIN_INPORT - ATTACK_INPORT]->getBuffer();
    if (input == nullptr || input->isConstant()) {
        const float x = input != nullptr ? input->getSamples()[0] : 0.0f;
        values[0] = x * x;
        return 0;
    }
    const float* samples = input->getSamples();
    const auto stride = static_cast<std::uint32_t>(input->getStride());
    for (std::uint32_t k = 0; k < count; ++k) {
        const float x = samples[(first + k) * stride];
        values[k] = x * x;
    }
    return 1;
}

void AnalogAdsrProcessor::prepareChunk(Coefficients& chunk, std::uint32_t first, std::uint32_t count,
                                       std::uint32_t startFrame, std::int32_t& gateIndex) noexcept
{
    chunk.attackStride = fillRate(chunk.attack, ATTACK_INPORT, first, count);
    chunk.decayStride = fillRate(chunk.decay, DECAY_INPORT, first, count);
    chunk.releaseStride = fillRate(chunk.release, RELEASE_INPORT, first, count);
    chunk.sustainStride = fillSustain(chunk.sustain, first, count);

    const EventBuffer<BoolEvent>* gate = gateEvents(mGate);
    chunk.gateStride = 0;
    if (gate == nullptr || gate->getCount() == 0) {
        chunk.gate[0] = mGateTarget;
        return;
    }
    // The first change a step takes sets its target, so a pulse shorter than a step still gives one step on.
    // The carried value only restates the state: were it the first, a change at a block's frame 0 would wait
    // a step that the same change one frame later does not, and the envelope would follow the block lengths.
    const std::int32_t eventCount = gate->getCount();
    std::uint32_t k = 0;
    for (; k < count && gateIndex < eventCount; ++k) {
        // With startFrame 2, step 0 covers frames 2 to 5 and ends at 6 << 8 = 1536: an event at
        // frame 5 (1280) belongs to it, one at frame 6 waits for step 1. gateIndex runs on through
        // the chunks, so an event is taken once.
        const std::int64_t stepEnd = std::int64_t{startFrame + (first + k + 1) * FRAMES_PER_STEP} << 8;
        float target = mGateTarget;
        bool changed = false;
        for (; gateIndex < eventCount && (*gate)[gateIndex].time < stepEnd; ++gateIndex) {
            const float eventTarget = targetOf((*gate)[gateIndex]);
            if (!changed) {
                target = eventTarget;
                changed = (*gate)[gateIndex].time != CARRIED_VALUE_TIME;
            }
            // This follows each event even when target stays at the first: on and then off within
            // one step give 1.5 for that step and 0 from the next.
            mGateTarget = eventTarget;
        }
        chunk.gate[k] = target;
    }
    // Steps that all take the target the chunk ends with read it as a constant.
    if (!std::all_of(chunk.gate, chunk.gate + k, [this](float target) { return target == mGateTarget; })) {
        std::fill(chunk.gate + k, chunk.gate + count, mGateTarget);
        chunk.gateStride = 1;
    } else {
        chunk.gate[0] = mGateTarget;
    }
}

void AnalogAdsrProcessor::process(const Context* context)
{
    const std::uint32_t frames = context->blockFrames;
    AudioBuffer& output = *mLevelBuffer;
    output.setStride(1);
    float* samples = output.getSamples();

    // The samples of the last block's partial step come first.
    const std::uint32_t carried = std::min(mPendingCount, frames);
    // The pending samples are the tail of the four saved. With 3 pending and a block of 2 frames,
    // elements 1 and 2 go out now and element 3 opens the next block.
    std::copy_n(mPendingSamples + (4 - mPendingCount), carried, samples);
    mPendingCount -= carried;
    const std::uint32_t startFrame = carried;
    // Rounded up, so the last step may overhang: 10 frames of which 3 are carried leave 7, which
    // take 2 steps and 8 samples. The output buffer needs room for up to 3 samples past the block.
    const std::uint32_t steps = frames > startFrame ? (frames - startFrame + FRAMES_PER_STEP - 1) / FRAMES_PER_STEP
                                                    : 0;

    mActiveOutput->beginBlock();
    // The active output looks at the gate as the block leaves it.
    const EventBuffer<BoolEvent>* gate = gateEvents(mGate);
    const float blockGate =
        gate != nullptr && gate->getCount() > 0 ? targetOf((*gate)[gate->getCount() - 1u]) : mGateTarget;

    EnvelopeState state{mLevel, mPreviousLevel, mPreviousOutput, mDecaying};
    float* write = samples + startFrame;
    std::int32_t gateIndex = 0;
    Coefficients chunk;
    for (std::uint32_t first = 0; first < steps; first += CHUNK_STEPS) {
        const std::uint32_t count = std::min(CHUNK_STEPS, steps - first);
        prepareChunk(chunk, first, count, startFrame, gateIndex);
        runEnvelopeSteps({chunk.attack, chunk.decay, chunk.release, chunk.sustain, chunk.attackStride,
                          chunk.decayStride, chunk.releaseStride, chunk.sustainStride, chunk.gate,
                          chunk.gateStride, write, chunk.level, count},
                         state);
        write += FRAMES_PER_STEP * count;
        // Active and held open, it cannot change in this block.
        for (std::uint32_t j = 0; j < count && !(mActive && blockGate > 0.0f); ++j) {
            const float level = chunk.level[j];
            const auto time = static_cast<std::int32_t>((startFrame + (first + j) * FRAMES_PER_STEP) << 8);
            // Only a gate that is off at the block's end lets the envelope end; a short pulse can
            // add a true and a later false in one block.
            if (level <= ACTIVE_THRESHOLD && mActive && blockGate == 0.0f) {
                appendActive(time, false);
            } else if (!mActive && (level > ACTIVE_THRESHOLD || blockGate > 0.0f)) {
                appendActive(time, true);
            }
        }
    }
    // When carried samples fill the whole block, no chunk is prepared. The gate's last value is
    // taken over here, or the next step would start from an outdated target.
    if (steps == 0 && gate != nullptr && gate->getCount() > 0) {
        mGateTarget = blockGate;
    }
    if (steps > 0) {
        const auto written = static_cast<std::uint32_t>(write - samples);
        // The overhang is 0 to 3 samples. The last step is saved whole because the next block
        // writes over the output buffer.
        mPendingCount = written - frames;
        std::copy_n(write - FRAMES_PER_STEP, FRAMES_PER_STEP, mPendingSamples);
    }
    mLevel = state.level;
    mPreviousLevel = state.previousLevel;
    mPreviousOutput = state.previousOutput;
    mDecaying = state.decaying;
}

} // namespace engine
