/*
 * Renders two related LFO signals from one running phase. Every CONTROL_PERIOD frames a control
 * point advances the phase, works out a target for each output and sets a slope towards it; the
 * frames between only add the slope. The countdown and slopes are kept in mState, so control
 * points keep their spacing whatever the block length.
 */
#include "engine/atoms/MultiphaseLfoAtomProcessor.h"

#include "engine/atoms/LfoPorts.h"

#include "engine/graph/Context.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/PortTypeCode.h"

#include <cmath>
#include <limits>

namespace kst::common_atoms {

namespace {

constexpr float PER_FRAME = 1.0f / MultiphaseLfoAtomProcessor::CONTROL_PERIOD;

bool portsFit(const engine::ProcessorPortLayout& layout) noexcept
{
    using engine::PortKind;
    // The offset inport may be absent, but the first two are required. The unchecked casts in
    // process rest on this test.
    constexpr PortKind kinds[] = {PortKind::AUDIO, PortKind::DISCRETE_PARAMETER, PortKind::AUDIO};
    return layout.inportCodes.size() >= 2 && inportsFit(layout, kinds) && outportsAreMonoAudio(layout, 2);
}

const engine::AudioBuffer* audioOf(engine::Inport* inport) noexcept
{
    const auto* audio = dynamic_cast<const engine::AudioInport*>(inport);
    return audio != nullptr ? audio->getBuffer() : nullptr;
}

} // namespace

MultiphaseLfoAtomProcessor::MultiphaseLfoAtomProcessor(const engine::ProcessorPortLayout& layout)
    : MultiphaseLfoAtomProcessor(layout, platform::takeRandomState(), platform::takeRandomState())
{
}

MultiphaseLfoAtomProcessor::MultiphaseLfoAtomProcessor(const engine::ProcessorPortLayout& layout,
                                                       platform::RandomState random0,
                                                       platform::RandomState random1)
    : mRandom0(random0), mRandom1(random1), mPortsFit(portsFit(layout))
{
    // Until the first control point there is no offset cycle to have completed.
    mState.offsetCycles = std::numeric_limits<double>::quiet_NaN();
    createPorts(layout);
}

engine::ProcessableAndProcessFunc MultiphaseLfoAtomProcessor::chooseProcessFunc(engine::ProcessableOptions*)
{
    if (!mPortsFit) {
        return {};
    }
    return engine::ProcessableAndProcessFunc::of(this, &MultiphaseLfoAtomProcessor::process);
}

void MultiphaseLfoAtomProcessor::process(const engine::Context* context)
{
    engine::AudioBuffer& output0 = *static_cast<engine::AudioOutport*>(getOutport(0))->getBuffer();
    engine::AudioBuffer& output1 = *static_cast<engine::AudioOutport*>(getOutport(1))->getBuffer();
    output0.setStride(1);
    output1.setStride(1);
    float* samples0 = output0.getSamples();
    float* samples1 = output1.getSamples();
    const engine::AudioBuffer* rate = audioOf(getInport(RATE_INPORT));
    const engine::AudioBuffer* offset = getNumInports() > OFFSET_INPORT ? audioOf(getInport(OFFSET_INPORT)) : nullptr;
    // Read once per block: a new shape is heard from the block's first control point on.
    const std::int32_t shape =
        lastValueOf<engine::IntEvent>(static_cast<engine::DiscreteParameterInport&>(*getInport(SHAPE_INPORT)), 0);
    const double period = CONTROL_PERIOD * context->inverseSampleRate;
    State state = mState;
    for (std::uint32_t frame = 0; frame < context->blockFrames; ++frame) {
        if (state.countdown <= 0) {
            // The phase advances before it is used. At 48,000 Hz and a rate of 1, each control
            // point adds 128 / 48,000, about 0.00267 cycles.
            double base = std::fma(period, finiteOrZero(sampleAt(rate, frame)), state.phase);
            if (base >= 1.0) {
                base -= 1.0;
                state.baseCycles += 1.0;
            }
            state.phase = base;
            // The offset phase in [0, 1) and its whole cycles: both sources move on once each time it completes
            // a cycle, whatever the offset, and never for a cycle it runs back.
            const double offsetPhase = base + finiteOrZero(sampleAt(offset, frame));
            const double whole = std::floor(offsetPhase);
            const double cycles = state.baseCycles + whole;
            // With an offset of 0.25, a base of 0.9 gives 1.15, so the count rises by one here.
            // When the base itself wraps later, baseCycles gains one but the whole part falls back
            // to 0, and the sources are not advanced twice.
            if (cycles > state.offsetCycles) {
                mRandom0.advance();
                mRandom1.advance();
            }
            state.offsetCycles = cycles;
            const float target0 = 2.0f * lfoShapeValue(shape, base, mRandom0, 0) - 1.0f;
            const float target1 = 2.0f * lfoShapeValue(shape, offsetPhase - whole, mRandom1, 0) - 1.0f;
            // The target is reached at the next control point, one period late. Measuring from the
            // current value keeps rounding errors from adding up.
            state.increment0 = (target0 - state.value0) * PER_FRAME;
            state.increment1 = (target1 - state.value1) * PER_FRAME;
            state.countdown = CONTROL_PERIOD;
        }
        samples0[frame] = state.value0;
        samples1[frame] = state.value1;
        state.value0 += state.increment0;
        state.value1 += state.increment1;
        --state.countdown;
    }
    // Work is done on a local copy, so the state must be stored here or the next block would
    // repeat this one.
    mState = state;
}

} // namespace kst::common_atoms
