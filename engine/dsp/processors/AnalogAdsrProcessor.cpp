/*
 * Runs an attack, decay, sustain and release envelope in steps of four frames, joined by straight
 * lines, and reports on a second output when it is active. For each block, process first hands out
 * the samples left over from the last step, then has prepareChunk turn the inputs into per-step
 * coefficients and gate targets, and runs the recurrence over them. Level, gate target, decay flag
 * and unsent samples carry over between blocks, so the result doesn't restart at block edges; stop
 * resets them. The constructor checks the port types once, and process is offered only if they
 * fit.
 */
#include "engine/dsp/processors/AnalogAdsrProcessor.h"

#include "engine/dsp/processors/PortLayoutSupport.h"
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
// The level the attack heads for. It lies above 1 so that the exponential approach crosses 1,
// where decay takes over. Exact comparison with it works because gate targets taken from events
// are this constant or 0.
constexpr float GATE_ON = 1.5f;
constexpr float ACTIVE_THRESHOLD = 0.00001f;

// The element size is compared before the cast, as the buffer comes as its untyped base. A port of
// another kind, no buffer or another size gives null, which callers treat as no gate change.
const EventBuffer<BoolEvent>* gateEvents(Inport* inport) noexcept
{
    auto* gate = dynamic_cast<DiscreteParameterInport*>(inport);
    const EventBufferBase* buffer = gate != nullptr ? gate->getBuffer() : nullptr;
    if (buffer == nullptr || buffer->getElementSize() != sizeof(BoolEvent)) {
        return nullptr;
    }
    return static_cast<const EventBuffer<BoolEvent>*>(buffer);
}

const AudioBuffer* audioOf(Inport* inport) noexcept
{
    auto* audio = dynamic_cast<AudioInport*>(inport);
    return audio != nullptr ? audio->getBuffer() : nullptr;
}

float targetOf(const BoolEvent& event) noexcept
{
    return event.value != 0 ? GATE_ON : 0.0f;
}

} // namespace

// Scratch for one chunk, one entry per step; only the first count entries are meaningful.
struct AnalogAdsrProcessor::Coefficients {
    alignas(32) float attack[CHUNK_STEPS];
    alignas(32) float decay[CHUNK_STEPS];
    alignas(32) float release[CHUNK_STEPS];
    alignas(32) float sustain[CHUNK_STEPS];
    float gate[CHUNK_STEPS];
};

AnalogAdsrProcessor::AnalogAdsrProcessor(const ProcessorPortLayout& layout)
{
    const std::uint32_t rate = framesPerSecondAtShift(layout.oversamplingShift);
    // Folds the division by steps per second into the exponent, so fillRate's result is e^(6 − 8x)
    // / (rate / 4). At 48000 frames per second and x = 0 that is about 403 / 12000 = 0.034 of the
    // remaining distance per step. The lower bound on the rate keeps the logarithm's argument at 1
    // or more.
    mExponentOffset = 6.0f - std::log(static_cast<float>(std::max(rate, FRAMES_PER_STEP)) * 0.25f);
    createPorts(layout);
    auto* level = dynamic_cast<AudioOutport*>(getOutport(0));
    auto* active = dynamic_cast<DiscreteParameterOutport*>(getOutport(1));
    // process and stop cast the outports without checking, relying on this flag.
    mPortsValid = level != nullptr && level->getBuffer() != nullptr && active != nullptr &&
                  active->getBuffer()->getElementSize() == sizeof(BoolEvent) &&
                  dynamic_cast<DiscreteParameterInport*>(getInport(GATE_INPORT)) != nullptr;
    for (std::uint32_t inport = ATTACK_INPORT; inport <= RELEASE_INPORT; ++inport) {
        mPortsValid = mPortsValid && dynamic_cast<AudioInport*>(getInport(inport)) != nullptr;
    }
    if (active != nullptr) {
        active->getEvents<BoolEvent>()->add(BoolEvent{0, 0});
    }
}

ProcessableAndProcessFunc AnalogAdsrProcessor::chooseProcessFunc(ProcessableOptions*)
{
    if (!mPortsValid) {
        return {};
    }
    return ProcessableAndProcessFunc::of(this, &AnalogAdsrProcessor::process);
}

// Clearing the pending count is enough to drop the leftover samples. The inactive event is sent
// only if the output last said active, into a freshly begun block.
void AnalogAdsrProcessor::stop()
{
    mPendingCount = 0;
    mGateTarget = 0.0f;
    mLevel = 0.0f;
    mPreviousLevel = 0.0f;
    mPreviousOutput = 0.0f;
    mDecaying = false;
    if (mActive && mPortsValid) {
        static_cast<DiscreteParameterOutport*>(getOutport(1))->beginBlock();
        appendActive(0, false);
    }
    mActive = false;
}

// Keeps mActive equal to the last event sent, which is how process sends changes only.
void AnalogAdsrProcessor::appendActive(std::int32_t time, bool active)
{
    static_cast<DiscreteParameterOutport*>(getOutport(1))
        ->getEvents<BoolEvent>()
        ->add(BoolEvent{time, static_cast<std::uint8_t>(active ? 1 : 0)});
    mActive = active;
}

// Step k of the block reads input sample k, so one input value serves four output frames. A
// missing input counts as 0, the fastest rate.
void AnalogAdsrProcessor::fillRate(float* values, std::uint32_t inport, std::uint32_t first,
                                   std::uint32_t count) const noexcept
{
    const AudioBuffer* input = audioOf(const_cast<AnalogAdsrProcessor*>(this)->getInport(inport));
    if (input == nullptr || input->isConstant()) {
        // One exponential serves the whole chunk; the vector call takes at least 8 values.
        const float x = input != nullptr ? input->getSamples()[0] : 0.0f;
        float constant[AudioBuffer::VECTOR_FLOATS];
        std::fill_n(constant, AudioBuffer::VECTOR_FLOATS, x * -8.0f + mExponentOffset);
        ippsExp_32f_A21(constant, constant, AudioBuffer::VECTOR_FLOATS);
        std::fill_n(values, count, constant[0]);
        return;
    }
    const float* samples = input->getSamples();
    const auto stride = static_cast<std::uint32_t>(input->getStride());
    for (std::uint32_t k = 0; k < count; ++k) {
        values[k] = samples[(first + k) * stride] * -8.0f + mExponentOffset;
    }
    // The count is raised to the vector minimum, so values must have room for VECTOR_FLOATS
    // entries even when fewer steps are wanted; the surplus results go unused.
    ippsExp_32f_A21(values, values, static_cast<int>(std::max(count, AudioBuffer::VECTOR_FLOATS)));
}

// Squares the control, so 0.5 sustains at a level of 0.25; a missing input sustains at 0.
void AnalogAdsrProcessor::fillSustain(float* values, std::uint32_t first, std::uint32_t count) const noexcept
{
    const AudioBuffer* input = audioOf(const_cast<AnalogAdsrProcessor*>(this)->getInport(SUSTAIN_INPORT));
    if (input == nullptr || input->isConstant()) {
        const float x = input != nullptr ? input->getSamples()[0] : 0.0f;
        std::fill_n(values, count, x * x);
        return;
    }
    const float* samples = input->getSamples();
    const auto stride = static_cast<std::uint32_t>(input->getStride());
    for (std::uint32_t k = 0; k < count; ++k) {
        const float x = samples[(first + k) * stride];
        values[k] = x * x;
    }
}

// Chunks must be prepared in order: gateIndex and mGateTarget move on through the block's events,
// and each chunk resumes where the one before stopped.
void AnalogAdsrProcessor::prepareChunk(Coefficients& chunk, std::uint32_t first, std::uint32_t count,
                                       std::uint32_t startFrame, std::int32_t& gateIndex) noexcept
{
    fillRate(chunk.attack, ATTACK_INPORT, first, count);
    fillRate(chunk.decay, DECAY_INPORT, first, count);
    fillRate(chunk.release, RELEASE_INPORT, first, count);
    fillSustain(chunk.sustain, first, count);

    const EventBuffer<BoolEvent>* gate = gateEvents(getInport(GATE_INPORT));
    if (gate == nullptr || gate->getCount() == 0) {
        std::fill_n(chunk.gate, count, mGateTarget);
        return;
    }
    // The first change a step takes sets its target, so a pulse shorter than a step still gives one step on.
    // The carried value only restates the state: were it the first, a change at a block's frame 0 would wait
    // a step that the same change one frame later does not, and the envelope would follow the block lengths.
    const std::int32_t eventCount = gate->getCount();
    for (std::uint32_t k = 0; k < count; ++k) {
        // Event times count 1/256 frames. With startFrame 2, the first step ends at 6 · 256 =
        // 1536: an event at frame 5 (1280) belongs to it, one at frame 6 to the next step.
        const std::int64_t stepEnd = std::int64_t{startFrame + (first + k + 1) * FRAMES_PER_STEP} << 8;
        float target = mGateTarget;
        bool changed = false;
        for (; gateIndex < eventCount && (*gate)[gateIndex].time < stepEnd; ++gateIndex) {
            const float eventTarget = targetOf((*gate)[gateIndex]);
            if (!changed) {
                target = eventTarget;
                changed = (*gate)[gateIndex].time != CARRIED_VALUE_TIME;
            }
            mGateTarget = eventTarget;
        }
        chunk.gate[k] = target;
    }
}

void AnalogAdsrProcessor::process(const Context* context)
{
    const std::uint32_t frames = context->blockFrames;
    AudioBuffer& output = *static_cast<AudioOutport*>(getOutport(0))->getBuffer();
    output.setStride(1);
    float* samples = output.getSamples();

    // The samples of the last block's partial step come first.
    const std::uint32_t carried = std::min(mPendingCount, frames);
    // The unsent samples are the last mPendingCount of the four. With 3 pending and a block of 2
    // frames, entries 1 and 2 go out now and entry 3 in the next block, with no new step run.
    std::copy_n(mPendingSamples + (4 - mPendingCount), carried, samples);
    mPendingCount -= carried;
    const std::uint32_t startFrame = carried;
    // Rounded up, so the last step may write up to three samples past the block, and the output
    // buffer needs room for them.
    const std::uint32_t steps = frames > startFrame ? (frames - startFrame + FRAMES_PER_STEP - 1) / FRAMES_PER_STEP
                                                    : 0;

    static_cast<DiscreteParameterOutport*>(getOutport(1))->beginBlock();
    // The active output looks at the gate as the block leaves it.
    const EventBuffer<BoolEvent>* gate = gateEvents(getInport(GATE_INPORT));
    const float blockGate =
        gate != nullptr && gate->getCount() > 0 ? targetOf((*gate)[gate->getCount() - 1u]) : mGateTarget;

    float y = mLevel;
    float p = mPreviousLevel;
    float q = mPreviousOutput;
    bool decaying = mDecaying;
    float* write = samples + startFrame;
    std::int32_t gateIndex = 0;
    Coefficients chunk;
    for (std::uint32_t first = 0; first < steps; first += CHUNK_STEPS) {
        const std::uint32_t count = std::min(CHUNK_STEPS, steps - first);
        prepareChunk(chunk, first, count, startFrame, gateIndex);
        for (std::uint32_t j = 0; j < count; ++j) {
            const bool gateOn = chunk.gate[j] == GATE_ON;
            // Decay latches until the gate goes off, as the level soon falls below 1 again. p lags
            // y by one step: after levels 0.98 and 1.01 the attack runs once more before decay
            // starts.
            decaying = gateOn && (decaying || p > 1.0f);
            const float targetA = gateOn && !decaying ? GATE_ON : 0.0f;
            const float targetD = decaying ? chunk.sustain[j] : GATE_ON;
            const float targetR = gateOn ? GATE_ON : 0.0f;
            // The targets pick the stage: those of the idle stages make their clamped differences
            // 0 for levels from 0 to 1.5. Decay can only lower the level, so a sustain raised
            // above it in mid-decay leaves it where it is.
            float e = std::min(targetD - y, 0.0f) * chunk.decay[j];
            e = std::fma(std::max(targetA - y, 0.0f), chunk.attack[j], e);
            e = std::fma(std::min(targetR - y, 0.0f), chunk.release[j], e);
            p = y;
            y = y + e;

            write[0] = 0.75f * q + 0.25f * y;
            write[1] = 0.5f * q + 0.5f * y;
            write[2] = 0.25f * q + 0.75f * y;
            write[3] = y;
            write += FRAMES_PER_STEP;
            q = y;

            // A decaying envelope counts as full level, so a sustain of 0 doesn't end the activity
            // while the gate is held.
            const float level = decaying ? 1.0f : y;
            const auto time = static_cast<std::int32_t>((startFrame + (first + j) * FRAMES_PER_STEP) << 8);
            // Going inactive also needs the gate off at the block's end; otherwise an attack still
            // at 0, or one due later in the block, would switch the output off and on again.
            if (level <= ACTIVE_THRESHOLD && mActive && blockGate == 0.0f) {
                appendActive(time, false);
            } else if (!mActive && (level > ACTIVE_THRESHOLD || blockGate > 0.0f)) {
                appendActive(time, true);
            }
        }
    }
    // Without a step, prepareChunk never read the events, so the block's last gate value is kept
    // here for the next step.
    if (steps == 0 && gate != nullptr && gate->getCount() > 0) {
        mGateTarget = blockGate;
    }
    if (steps > 0) {
        const auto written = static_cast<std::uint32_t>(write - samples);
        // With 3 samples carried into a block of 10 frames, two steps bring the total to 11, so 1
        // sample stays pending. The whole last step is saved, as the copy at the next block's
        // start counts back from its end.
        mPendingCount = written - frames;
        std::copy_n(write - FRAMES_PER_STEP, FRAMES_PER_STEP, mPendingSamples);
    }
    mLevel = y;
    mPreviousLevel = p;
    mPreviousOutput = q;
    mDecaying = decaying;
}

} // namespace engine
