/*
 * Adapts an inherited arpeggiator to settings that arrive as graph values. Each block, processAtom
 * clears the step outport, has readInports cache the newest input values, limits them into the
 * fields, runs processf, then publishes the step reached. The overridden hooks answer from those
 * caches and from mStep, so the reading has to come before processf. mStep is -1 until the first
 * advance, and the per-step lookups treat that as step 0.
 */
#include "engine/atoms/ArpeggiatorAtomNode.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace kst::common_atoms {

namespace {

using IntEventBuffer = engine::EventBuffer<engine::IntEvent>;

constexpr std::uint32_t SIGNAL_CODE = 0;
constexpr std::uint32_t INT_CODE = 25;
constexpr std::uint32_t BOOL_CODE = 26;
constexpr std::uint16_t STEP_CAPACITY = 32;
constexpr float DEFAULT_RATE = 4.0f;

// The order of the tests matters: the ranges are split off first, so the switch sees only single
// inports. Index 56 is the last transposition (int), 57 falls through to the switch, and 64 to 79
// are skip flags. Step velocities and gates reach the default and count as signals.
std::uint32_t kindOf(std::uint32_t index) noexcept
{
    using Node = ArpeggiatorAtomNode;
    if (index == 0) {
        return Node::NOTE_CODE;
    }
    if (index >= Node::STEP_SKIP) {
        return index < Node::INPORTS ? BOOL_CODE : Node::GENERIC_SIGNAL_KIND;
    }
    if (index >= Node::STEP_TRANSPOSE && index < Node::PRESSURE_TO_VELOCITY) {
        return INT_CODE;
    }
    switch (index) {
    case Node::RETRIGGER:
    case Node::SHUFFLE:
    case Node::PRESSURE_TO_VELOCITY:
    case Node::FREE_RUNNING:
    case Node::OVERLAPPING_NOTES:
    case Node::TERMINATE_ON_RELEASE:
    case Node::STEP_TRANSPOSE_ENABLED: return BOOL_CODE;
    case Node::MODE:
    case Node::OCTAVES:
    case Node::STEP_COUNT:
    case Node::OCTAVE_MODE: return INT_CODE;
    default: return SIGNAL_CODE;
    }
}

} // namespace

ArpeggiatorAtomNode::ArpeggiatorAtomNode(core::EngineObjectInterface* object, std::int32_t alignmentDelay)
    : AbstractArpeggiatorComponentNode(object), mStepOutport(std::make_unique<IntEventBuffer>(STEP_CAPACITY))
{
    // Gives the outport a record to read before the first block has run.
    mStepOutport.getEvents<engine::IntEvent>()->add({0, 0});
    // The inports' values before anything is read: the fields' own, and the engine's mode and octaves.
    mDiscrete[MODE] = mMode;
    // The inport counts octaves from 1 and the field counts the extra ones from 0; processAtom
    // takes the 1 off again, so an unconnected inport changes nothing.
    mDiscrete[OCTAVES] = mExtraOctaves + 1;
    mDiscrete[STEP_COUNT] = mStepCount;
    mDiscrete[STEP_TRANSPOSE_ENABLED] = 1;
    // Matches no case in processAtom, so the pattern flags stay untouched until a record brings 0,
    // 1 or 2.
    mDiscrete[OCTAVE_MODE] = -1;
    // The inport carries steps per beat, the field beats per step: 0.25 becomes 4.
    mSignals[RATE] = static_cast<float>(1.0 / mStepLength);
    setAlignmentDelay(alignmentDelay);
    setEnabled(true);
}

ArpeggiatorAtomNode::~ArpeggiatorAtomNode() = default;

std::uint32_t ArpeggiatorAtomNode::getInportKind(std::uint32_t index) const
{
    return kindOf(index);
}

std::uint32_t ArpeggiatorAtomNode::getOutportKind(std::uint32_t index) const
{
    return index == STEP_OUTPORT ? STEP_CODE : NOTE_CODE;
}

engine::Outport* ArpeggiatorAtomNode::getOutport(std::uint32_t index)
{
    return index == STEP_OUTPORT ? &mStepOutport : AbstractArpeggiatorComponentNode::getOutport(0);
}

void ArpeggiatorAtomNode::connectInport(std::uint32_t index, const engine::Outport* outport)
{
    if (index >= 1 && index < INPORTS) {
        mInputs[index] = outport;
    } else {
        AbstractArpeggiatorComponentNode::connectInport(0, outport);
    }
}

void ArpeggiatorAtomNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (messageId == ALIGNMENT_DELAY_MESSAGE) {
        // A malformed payload is dropped here and does not reach the base class.
        if (arguments != nullptr && arguments->getCount() >= 1 && arguments->getTag(0) == engine::Arguments::INT32) {
            setAlignmentDelay(arguments->getInt32(0));
        }
        return;
    }
    AbstractArpeggiatorComponentNode::handleMessage(messageId, arguments);
}

engine::ProcessableAndProcessFunc ArpeggiatorAtomNode::chooseProcessFunc(engine::ProcessableOptions*)
{
    return engine::ProcessableAndProcessFunc::of(this, &ArpeggiatorAtomNode::processAtom);
}

const IntEventBuffer& ArpeggiatorAtomNode::getSteps() const noexcept
{
    return *mStepOutport.getEvents<engine::IntEvent>();
}

void ArpeggiatorAtomNode::readInports()
{
    for (std::uint32_t index = 1; index < INPORTS; ++index) {
        const engine::Outport* input = mInputs[index];
        const void* buffer = input != nullptr ? input->findBuffer() : nullptr;
        if (buffer == nullptr) {
            // Keeps the cached value, so a setting survives the loss of its connection.
            continue;
        }
        if (kindOf(index) == SIGNAL_CODE) {
            const auto* audio = static_cast<const engine::AudioBuffer*>(buffer);
            // Signals are sampled once per block, at the first frame. Another sample size gives 0,
            // which is finite, so even the rate then takes 0 and not DEFAULT_RATE.
            const float value = audio->getSampleSize() == sizeof(float) ? audio->getSamples()[0] : 0.0f;
            mSignals[index] = std::isfinite(value) ? value : index == RATE ? DEFAULT_RATE : 0.0f;
            continue;
        }
        const auto* events = static_cast<const engine::EventBufferBase*>(buffer);
        if (events->getCount() == 0 || events->getElementSize() != sizeof(engine::IntEvent)) {
            continue;
        }
        // Only the last record counts; earlier changes within the same block are passed over. The
        // empty case has left above, so the subtraction cannot wrap.
        const std::uint32_t newest = events->getCount() - 1u;
        mDiscrete[index] = kindOf(index) == BOOL_CODE
                               ? static_cast<const engine::BoolEvent*>(events->getRecord(newest))->value != 0
                               : static_cast<const engine::IntEvent*>(events->getRecord(newest))->value;
    }
}

void ArpeggiatorAtomNode::processAtom(const engine::Context* context)
{
    mStepOutport.getBuffer()->clear();
    readInports();

    // The limits keep the divisor above zero: rate 4 gives 0.25 beats, rate 0 gives 1000.
    mStepLength = 1.0 / std::clamp(static_cast<double>(mSignals[RATE]), 0.001, 100.0);
    const std::int32_t mode = std::clamp(mDiscrete[MODE], 0, MODE_COUNT - 1);
    if (mode != mMode) {
        setPendingMode(mode);
    }
    const std::int32_t extraOctaves = std::clamp(mDiscrete[OCTAVES], 1, MAX_EXTRA_OCTAVES + 1) - 1;
    if (extraOctaves != mExtraOctaves) {
        setExtraOctaves(extraOctaves);
    }
    mShuffle = mDiscrete[SHUFFLE] != 0;
    mRetrigger = mDiscrete[RETRIGGER] != 0;
    mStepCount = std::clamp(mDiscrete[STEP_COUNT], 1, STEPS);
    mPressureToVelocity = mDiscrete[PRESSURE_TO_VELOCITY] != 0;
    mFreeRunning = mDiscrete[FREE_RUNNING] != 0;
    mOverlappingNotes = mDiscrete[OVERLAPPING_NOTES] != 0;
    mTerminateOnRelease = mDiscrete[TERMINATE_ON_RELEASE] != 0;
    mStepTransposeEnabled = mDiscrete[STEP_TRANSPOSE_ENABLED] != 0;
    switch (mDiscrete[OCTAVE_MODE]) {
    case 0: setPatternFlags(true, true, false); break;
    case 1: setPatternFlags(false, false, false); break;
    case 2: setPatternFlags(false, false, true); break;
    default: break;
    }

    processf(context);
    // Written after processf so that it holds the step reached, though stamped with time 0; it is
    // -1 if no step has begun.
    mStepOutport.getEvents<engine::IntEvent>()->add({0, mStep});
}

void ArpeggiatorAtomNode::requestReset()
{
    AbstractArpeggiatorComponentNode::requestReset();
    // From -1 the next advance tries step 0 first.
    mStep = -1;
}

void ArpeggiatorAtomNode::resetStep()
{
    AbstractArpeggiatorComponentNode::resetStep();
    mStep = -1;
}

std::int64_t ArpeggiatorAtomNode::getStepLength() const
{
    // The fraction of a tick is cut off, not rounded.
    return static_cast<std::int64_t>(mStepLength * static_cast<double>(ONE_BEAT));
}

double ArpeggiatorAtomNode::getGateLength() const
{
    // The limit applies to the product, so a step gate of 0.5 with an amount of 3 gives 1.5.
    return std::clamp(static_cast<double>(mSignals[STEP_GATE + currentStep()]) * mSignals[GATE_AMOUNT], 0.0, 100.0);
}

float ArpeggiatorAtomNode::computeVelocity(float velocity) const
{
    // Both factors stay within 0 and 1, so they can only lower the velocity: 0.5 at step velocity
    // 0.8 and amount 0.5 gives 0.2.
    return std::clamp(mSignals[STEP_VELOCITY + currentStep()], 0.0f, 1.0f) * velocity *
           std::clamp(mSignals[VELOCITY_AMOUNT], 0.0f, 1.0f);
}

std::int32_t ArpeggiatorAtomNode::transposeKey(std::int32_t key) const
{
    // Only the offset is limited, not the sum: key 120 with offset 12 returns 132.
    return mStepTransposeEnabled ? key + std::clamp(mDiscrete[STEP_TRANSPOSE + currentStep()], -127, 127) : key;
}

void ArpeggiatorAtomNode::onStepAdvanced()
{
    // Tries every step once at most; with all of them skipped the step comes back to where it was.
    std::int32_t candidate = mStep;
    // With 4 steps, mStep 3 and step 0 skipped, the candidates are 0, then 1, which is taken. The
    // modulo also brings a step back into range after the count shrinks: 10 becomes 3. Starting
    // from -1 with all 4 skipped, the search ends on 3.
    for (std::int32_t tried = 0; tried < mStepCount; ++tried) {
        candidate = (candidate + 1) % mStepCount;
        if (mDiscrete[STEP_SKIP + static_cast<std::uint32_t>(candidate)] == 0) {
            break;
        }
    }
    mStep = candidate;
}

double ArpeggiatorAtomNode::getHumanize() const
{
    // Clamping is enough here because readInports has already replaced non-finite values.
    return std::clamp(static_cast<double>(mSignals[HUMANIZE]), 0.0, 1.0);
}

} // namespace kst::common_atoms
