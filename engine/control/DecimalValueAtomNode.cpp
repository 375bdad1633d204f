/*
 * Renders a decimal parameter as a block of float samples, constant while the value rests and
 * varying while it glides or follows automation. renderBlock writes the value in its own domain,
 * enabled mappings are applied, the display reads the result, and clampAndConvert bounds it and
 * turns it into the engine domain. These steps share the outport's buffer, so their order matters.
 * With polyphonic modulation, each voice's processor copies the block before it is clamped and
 * applies its own mappings. A settled plain node skips the work and keeps its block. Range,
 * smoothing and sample rate all feed the slew of mRamp.
 */
#include "engine/control/DecimalValueAtomNode.h"

#include "engine/control/EventsAs.h"
#include "engine/control/MidiParameterAtomNode.h"
#include "engine/control/ValueNodeSetUp.h"

#include "engine/modulation/DeviceModulationMappingNode.h"

#include "engine/model/core/DecimalValueAtom.h"
#include "engine/model/core/DecimalValueType.h"
#include "engine/model/core/MidiParameterAtom.h"
#include "engine/model/core/NodeFactories.h"
#include "engine/model/core/ValueProcessorCreators.h"

#include "engine/node/NodeMessageArguments.h"
#include "engine/node/ValueConversion.h"
#include "engine/node/VoiceTable.h"

#include "engine/graph/Context.h"
#include "engine/graph/Engine.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/HistoryRing.h"

#include "engine/dsp/AudioBuffer.h"

#include "orrery/core/EnumValue.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace kst::core {

namespace {

using FloatEvent = engine::InterpolatedAutomationEvent<float>;
using FloatEvents = engine::EventBuffer<FloatEvent>;

/// The frames a block holds, as a buffer of capacity frames can take them.
std::uint32_t framesFor(const engine::Context& context, const engine::AudioBuffer& buffer) noexcept
{
    // A negative capacity becomes 0 before the cast; as an unsigned number it would be huge and
    // would no longer limit the frames.
    return std::min(context.blockFrames, static_cast<std::uint32_t>(std::max(buffer.getCapacity(), 0)));
}

/// The engine's rate, or the default without an engine.
double engineSampleRate() noexcept
{
    const engine::Engine* engine = engine::Engine::getCurrent();
    const double rate = engine != nullptr ? engine->getContext().sampleRate : 0.0;
    // A rate of 0 counts as missing, since updateSlewConstants takes its logarithm and divides by
    // it.
    return rate > 0.0 ? rate : DecimalValueAtomNode::DEFAULT_SAMPLE_RATE;
}

std::int32_t ordinalOf(const orrery::core::EnumValue* value) noexcept
{
    return value != nullptr ? value->getValue() : 0;
}

bool isConvertibleDomain(std::int32_t domain) noexcept
{
    // Domains that arrive by message must pass this test before they are stored, because
    // clampAndConvert casts them to unsigned for the conversion.
    return domain >= 0 && static_cast<std::uint32_t>(domain) <= LAST_NUMERIC_DOMAIN;
}

/// Copies the block of source (frames, or its constant) into target.
void copyBlock(engine::AudioBuffer& target, const engine::AudioBuffer& source, std::uint32_t frames) noexcept
{
    // A constant block holds its value in sample 0 alone, marked by stride 0, so only that sample
    // is copied; the samples behind it may be left over from earlier blocks.
    if (source.isConstant()) {
        target.setStride(0);
        target.setConstant(source.getSamples()[0]);
    } else {
        target.setStride(1);
        std::memcpy(target.getSamples(), source.getSamples(), frames * sizeof(float));
    }
}

} // namespace

// Leaves a usable constant in the outport, already in the engine domain, for readers that come
// before the first block. The value record has one word for a flag and room for a full block
// behind it, as getCurrentValueBuffer fills it.
DecimalValueAtomNode::DecimalValueAtomNode(ValueAtom& atom)
    : ValueAtomNodeWithFloatAutomation(atom, 0.0f), mOutport(engine::Engine::MAX_BLOCK_FRAMES, 1),
      mValueRecord(new std::int32_t[1 + engine::Engine::MAX_BLOCK_FRAMES]())
{
    setLastValue(MARKER);
    if (const auto* type = dynamic_cast<const DecimalValueType*>(atom.getValueType())) {
        mMinimum = std::isfinite(type->getMin()) ? type->getMin() : 0.0;
        // An infinite maximum falls back to the minimum just chosen, which gives a range of zero
        // width: minimum 2 with an infinite maximum becomes 2 to 2.
        mMaximum = std::isfinite(type->getMax()) ? type->getMax() : mMinimum;
        mDefaultValue = std::isfinite(type->getDefaultValue()) ? type->getDefaultValue() : 0.0;
        mDomain = ordinalOf(type->getDomain());
        mEngineDomain = ordinalOf(type->getEngineDomain());
        mValueOrigin = ordinalOf(type->getValueOrigin());
        mSmoothing = type->getParameterSmoothing();
    }
    // Must be set before setRange, which computes the slew constants from it.
    mSampleRate = engineSampleRate();
    setRange(mMinimum, mMaximum);
    const auto* decimal = dynamic_cast<const DecimalValueAtom*>(&atom);
    const float value = decimal != nullptr ? saturated(decimal->getValue()) : 0.0f;
    engine::AudioBuffer& buffer = *mOutport.getBuffer();
    // mLow is valid only after setRange; it stands in for a value that is not finite.
    buffer.setConstant(std::isfinite(value) ? value : static_cast<float>(mLow));
    if (mDomain != mEngineDomain) {
        convertValueBuffer(static_cast<std::uint32_t>(mDomain), static_cast<std::uint32_t>(mEngineDomain), buffer,
                           buffer, 1, static_cast<float>(std::lround(mSampleRate)));
    }
}

DecimalValueAtomNode::~DecimalValueAtomNode() = default;

engine::Outport* DecimalValueAtomNode::getOutport(std::uint32_t)
{
    return &mOutport;
}

std::uint32_t DecimalValueAtomNode::getOutportKind(std::uint32_t index) const
{
    constexpr std::uint32_t MONO_FLOAT_AUDIO = 0;
    return describedOrOwnOutportKind(index, MONO_FLOAT_AUDIO);
}

engine::Outport* DecimalValueAtomNode::getVoiceOutport(std::uint32_t outportIndex, std::uint32_t voice)
{
    const ProcessorList& processors = getProcessors();
    // A single voice, or a voice number without a processor, reads the node's own block.
    if (getVoiceCount() > 1 && voice < processors.size()) {
        return processors[voice]->getOutport(outportIndex);
    }
    return &mOutport;
}

void DecimalValueAtomNode::refresh()
{
    ValueAtomNodeWithFloatAutomation::refresh();
    mSampleRate = engineSampleRate();
    if (const auto* type = dynamic_cast<const DecimalValueType*>(static_cast<ValueAtom*>(getObject())->getValueType());
        type != nullptr && !type->getParameterSmoothing()) {
        mSmoothing = false;
    }
    // Both the sample rate and the smoothing switch may have changed above, and mRamp learns of
    // either only through this call.
    updateSlewConstants();
    if (const auto* decimal = dynamic_cast<const DecimalValueAtom*>(static_cast<ValueAtom*>(getObject()))) {
        setValue(saturated(decimal->getValue()), INTERNAL, 0);
    }
}

void DecimalValueAtomNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    switch (messageId) {
    case DecimalValueType::MIN_MESSAGE:
    case DecimalValueType::MAX_MESSAGE:
    case DecimalValueType::DEFAULT_VALUE_MESSAGE:
        // A missing, mistyped or non-finite argument leaves the range as it is; the message still
        // reaches the base class below.
        if (hasFirstArgument(arguments, engine::Arguments::DOUBLE) && std::isfinite(arguments->getDouble(0))) {
            const double value = arguments->getDouble(0);
            if (messageId == DecimalValueType::DEFAULT_VALUE_MESSAGE) {
                mDefaultValue = value;
            } else {
                setRange(messageId == DecimalValueType::MIN_MESSAGE ? value : mMinimum, messageId == DecimalValueType::MAX_MESSAGE ? value : mMaximum);
                // A parked node still holds a block clamped to the old range, so it has to render
                // again.
                wakeIfIdle();
            }
        }
        break;
    case DecimalValueType::DOMAIN_MESSAGE:
    case DecimalValueType::ENGINE_DOMAIN_MESSAGE:
    case DecimalValueType::VALUE_ORIGIN_MESSAGE:
        if (hasFirstArgument(arguments, engine::Arguments::INT32)) {
            const std::int32_t value = arguments->getInt32(0);
            if (messageId == DecimalValueType::VALUE_ORIGIN_MESSAGE) {
                mValueOrigin = value;
            } else if (isConvertibleDomain(value)) {
                (messageId == DecimalValueType::DOMAIN_MESSAGE ? mDomain : mEngineDomain) = value;
                wakeIfIdle();
            }
        }
        break;
    case DecimalValueType::PARAMETER_SMOOTHING_MESSAGE:
        if (hasFirstArgument(arguments, engine::Arguments::BOOL)) {
            mSmoothing = arguments->getBool(0);
            updateSlewConstants();
        }
        break;
    default: break;
    }
    ValueAtomNodeWithFloatAutomation::handleMessage(messageId, arguments);
}

void DecimalValueAtomNode::voiceModeChanged(bool polyphonic)
{
    ValueAtomNodeWithFloatAutomation::voiceModeChanged(polyphonic);
    // Voices run only in processPolyphonicModulation. Without that modulation a voice would go on
    // offering its own old buffer, so each one is pointed back at the node's block.
    if (polyphonic && !hasFlag(POLYPHONIC_MODULATION)) {
        for (engine::Processor* processor : getProcessors()) {
            if (auto* voice = dynamic_cast<DecimalValueProcessor*>(processor)) {
                voice->forwardNodeBlock();
            }
        }
    }
}

void DecimalValueAtomNode::attachProcessor(engine::Processor* processor)
{
    if (auto* voice = dynamic_cast<DecimalValueProcessor*>(processor)) {
        // Also makes the voice forward the node's block, so that it has an output before its first
        // process call.
        voice->setNode(this);
    }
}

// Word 0 tells whether the block varies, and the float bits follow from word 1: a varying block of
// 64 frames gives 1 and 64 samples, a constant one gives 0 and a single sample. The node owns the
// record and the next call overwrites it.
const std::int32_t* DecimalValueAtomNode::getCurrentValueBuffer() const noexcept
{
    if (mLastFrames == 0) {
        return nullptr;   // no block rendered yet: its readers keep their defaults
    }
    const engine::AudioBuffer& buffer = *mOutport.getBuffer();
    const bool varies = !buffer.isConstant();
    mValueRecord[0] = varies ? 1 : 0;
    std::memcpy(mValueRecord.get() + 1, buffer.getSamples(), (varies ? mLastFrames : 1u) * sizeof(float));
    return mValueRecord.get();
}

bool DecimalValueAtomNode::isPlayingAutomation() const noexcept
{
    AutomationLaneSequencerChainBase* chain = getAutomationChain();
    // An override flag or a user input buffer makes this false even while a lane is in control.
    return chain != nullptr && chain->isAnyLaneInControl() && !hasFlag(MANUAL_OVERRIDE | RECORDING_OVERRIDE) &&
           getUserInputBuffer() == nullptr;
}

bool DecimalValueAtomNode::keepsSettledBlock(const engine::Context& context) const noexcept
{
    // The kept block was converted at one sample rate and rendered for one block length, so a
    // change of either calls for a new render.
    if (mayChange() || context.sampleRate != mSettledRate || context.blockFrames != mSettledFrames) {
        return false;
    }
    if (mEventInport == nullptr) {
        return true;
    }
    // An inport fed through a forwarding port takes the full path, which walks to the buffer.
    const void* buffer = mEventInport->getOwnBuffer();
    // A null or empty event buffer brings no value; a single event is enough to send the block
    // down the full path.
    return mEventInport->getNext() == nullptr &&
           (buffer == nullptr || static_cast<const engine::EventBufferBase*>(buffer)->getCount() == 0);
}

void DecimalValueAtomNode::processPlain(const engine::Context* context)
{
    // A node that cannot park (its event inport is connected) keeps its settled block, already clamped and
    // converted, until a change is noted; the rest of the work lies out of this path.
    if (!keepsSettledBlock(*context)) [[unlikely]] {
        renderPlain(*context);
        return;
    }
    // Advanced for kept blocks too; otherwise renderAutomation would see a gap and jump to its
    // first event instead of gliding.
    mLastProcessedBlock = context->blockCounter;
    if (isPublishing() || isIdle()) [[unlikely]] {
        writeDisplayRecord();
    }
}

void DecimalValueAtomNode::renderPlain(const engine::Context& context)
{
    const std::uint32_t frames = framesOf(context);
    const bool settled = renderBlock(context, frames);
    // Parking comes before publishDisplay, which also writes for an idle node, so the resting
    // value reaches the display even if the node is not publishing. A connected event inport rules
    // parking out, because each block has to look at it.
    if (settled && mEventInport == nullptr && !isIdle()) {
        park();
    }
    // Read before clampAndConvert, while the buffer is still in the parameter's own domain.
    publishDisplay(frames, false);
    clampAndConvert(context, frames);
    finishBlock(context, frames);
    // Records what keepsSettledBlock compares with. Automation and unfinished glides do not get
    // here, so their next block is rendered in full.
    if (settled) {
        mSettledRate = context.sampleRate;
        mSettledFrames = context.blockFrames;
        markSettled();
    }
}

void DecimalValueAtomNode::processMonophonicModulation(const engine::Context* context)
{
    const std::uint32_t frames = framesOf(*context);
    // The result is ignored: modulation can move the value in any block, so even a resting base
    // value neither parks nor settles the node here.
    renderBlock(*context, frames);
    applyMonophonicMappings(*context);
    publishDisplay(frames, false);
    clampAndConvert(*context, frames);
    finishBlock(*context, frames);
}

void DecimalValueAtomNode::processPolyphonicModulation(const engine::Context* context)
{
    const std::uint32_t frames = framesOf(*context);
    renderBlock(*context, frames);
    applyMonophonicMappings(*context);
    // The voices copy the node's block as rendered, before it is clamped and converted, and clamp and convert
    // their own; the display reads their values, then the node's block is made what forwarding voices pass on.
    runVoiceProcessors(context);
    publishDisplay(frames, true);
    clampAndConvert(*context, frames);
    finishBlock(*context, frames);
}

void DecimalValueAtomNode::applyMonophonicMappings(const engine::Context& context)
{
    const auto& mappings = getModulationMappings();
    for (std::size_t index = 0; index < mappings.size(); ++index) {
        DeviceModulationMappingNode& mapping = *mappings.at(index);
        // Polyphonic mappings are left to DecimalValueProcessor::process; applied here as well,
        // they would count twice in each voice.
        if (mapping.getSettings().enabled && !mapping.getSettings().polyphonic) {
            applyModulationMappingToValue(mapping, context, *mOutport.getBuffer());
        }
    }
}

void DecimalValueAtomNode::setEventInport(const engine::Outport* outport) noexcept
{
    mEventInport = outport;
    wakeIfIdle();
}

void DecimalValueAtomNode::setRange(double minimum, double maximum) noexcept
{
    // The bounds are kept as given beside the clamped ones, so minimum and maximum messages may
    // come in either order. From 0 to 1, a minimum of 5 gives 5 to 5, and a maximum of 10 then
    // gives 5 to 10.
    mMinimum = minimum;
    mMaximum = maximum;
    // The block is float: bounds beyond its range would clamp to infinities.
    mLow = std::clamp(minimum, -static_cast<double>(FLT_MAX), static_cast<double>(FLT_MAX));
    mHigh = std::clamp(std::max(maximum, minimum), mLow, static_cast<double>(FLT_MAX));
    updateSlewConstants();
}

void DecimalValueAtomNode::updateSlewConstants() noexcept
{
    const double range = mHigh - mLow;
    // The exponential equals e to the power of SLEW_EXPONENT, divided by the sample rate, so the
    // factor halves when the rate or the range doubles. An empty range would divide by zero and
    // gets 1.
    mSlewFactor = range > 0.0 ? std::exp(SLEW_EXPONENT - std::log(mSampleRate)) / range : 1.0;
    mMinimumSlewStep = range * MIN_SLEW_FRACTION / mSampleRate;
    mRamp.setSlew(mSmoothing, mSlewFactor, mMinimumSlewStep);
}

std::uint32_t DecimalValueAtomNode::framesOf(const engine::Context& context) const noexcept
{
    return framesFor(context, *mOutport.getBuffer());
}

// Returns true only if the block is constant because the value has come to rest, which is what
// lets renderPlain park or settle. Automation returns false even when its block turns out
// constant.
bool DecimalValueAtomNode::renderBlock(const engine::Context& context, std::uint32_t frames)
{
    if (context.sampleRate > 0.0 && context.sampleRate != mSampleRate) {
        mSampleRate = context.sampleRate;
        updateSlewConstants();
    }
    // Runs before the events and the output value are read, so that a value from the inport counts
    // in this same block.
    applyEventInput();
    const FloatEvents* events = eventsAs<FloatEvent>(untypedEventsToPlay());
    // A jump of the transport plays automation for its block even while playback is stopped.
    const bool playback = context.playing || context.mHasJumped;
    engine::AudioBuffer& buffer = *mOutport.getBuffer();
    if (!hasFlag(MANUAL_OVERRIDE | RECORDING_OVERRIDE) && events != nullptr && playback) {
        renderAutomation(context, *events, frames);
        return false;
    }
    const float target = getOutputValue();
    mRamp.jumpTo(target);
    if (hasFlag(FIRST_BLOCK)) {
        // The first block starts at the value itself; without this the output would glide there
        // from the ramp's initial state.
        mRamp.settle();
    }
    // The output still trails its target, so the glide is written out frame by frame and the block
    // does not count as settled.
    if (mRamp.getOutput() != mRamp.getValue()) {
        buffer.setStride(1);
        mRamp.render(buffer.getSamples(), 0, frames);
        return false;
    }
    buffer.setStride(0);
    buffer.setConstant(target);
    return true;
}

// Alternates between rendering up to the next event and applying it. In a block of 64 frames with
// one event at time 0x1080, frame 16, the first pass renders frames 0 to 15 and applies the event;
// the second finds no more events, renders 16 to 63 and leaves the loop.
void DecimalValueAtomNode::renderAutomation(const engine::Context& context, const engine::EventBufferBase& events,
                                            std::uint32_t frames)
{
    const auto& typed = static_cast<const FloatEvents&>(events);
    engine::AudioBuffer& buffer = *mOutport.getBuffer();
    float* samples = buffer.getSamples();
    buffer.setStride(1);
    // True when at least one block was missed: last block 10 and now 12 is a gap, last block 11 is
    // not.
    const bool skippedBlock = mLastProcessedBlock + 1 < context.blockCounter;
    const std::uint16_t count = typed.getCount();
    std::uint32_t cursor = 0;
    bool applied = false;
    bool running = true;
    for (std::uint16_t index = 0;; ++index) {
        const bool past = index >= count;
        // Positions are 24.8 fixed point; one before the cursor (or negative) counts as at the cursor.
        const std::int64_t frame = past ? std::int64_t{0x7FFF} : std::max<std::int64_t>(typed[index].time >> 8, cursor);
        const auto stop = static_cast<std::uint32_t>(std::min<std::int64_t>(frame, frames));
        if (cursor < stop) {
            if (cursor > 0 || frame < frames) {
                running = mRamp.render(samples, cursor, stop);
            } else if (mRamp.getFramesLeft() > 0 || mRamp.getOutput() != mRamp.getValue()) {
                running = mRamp.render(samples, 0, frames);
            } else {
                // Nothing moves and no further event falls in this block. The samples are still
                // filled because an event at frame 0 may have been applied, which keeps the block
                // from being made constant below.
                std::fill(samples, samples + frames, static_cast<float>(mRamp.getValue()));
                running = false;
            }
        }
        if (frame >= frames) {
            break;
        }
        const FloatEvent& event = typed[index];
        if (!std::isfinite(event.value)) {
            continue;
        }
        // After a gap the output dates from before the missed blocks, so the first event takes
        // effect at once instead of gliding from there.
        if (index == 0 && skippedBlock) {
            mRamp.jumpTo(event.value);
            mRamp.settle();
        } else if (event.rampSamples < 1) {
            // Only the target jumps; the output still follows at the slew rate unless it is
            // settled.
            mRamp.jumpTo(event.value);
        } else {
            mRamp.rampTo(event.value, event.rampSamples);
        }
        if (event.rampSamples == 0 && context.mTransportFlagsHistory != nullptr) {
            // Looks back to the block's first frame, further by the alignment delay: 64 frames
            // with no delay give 63. The lower bound of 0 covers a negative delay. If the
            // transport started there, the value is reached at once, without a glide.
            const std::int32_t back = std::max(static_cast<std::int32_t>(frames) + getTimeAlignmentDelay() - 1, 0);
            if ((context.mTransportFlagsHistory->getAgo(back) & TRANSPORT_STARTED_FLAG) != 0) {
                mRamp.settle();
            }
        }
        cursor = static_cast<std::uint32_t>(frame);
        applied = true;
    }
    // An applied event rules this out, since the samples before and after it may differ.
    if (!applied && !running) {
        buffer.setStride(0);
        buffer.setConstant(static_cast<float>(mRamp.getValue()));
    }
}

void DecimalValueAtomNode::applyEventInput()
{
    if (mEventInport == nullptr) {
        return;
    }
    const auto* events = eventsAs<FloatEvent>(static_cast<const engine::EventBufferBase*>(mEventInport->findBuffer()));
    if (events == nullptr || events->getCount() == 0) {
        return;
    }
    // Only the last event of the block counts: of three events, index 2 is read and the earlier
    // ones are dropped.
    const float value = (*events)[events->getCount() - 1u].value;
    // Comparing with the current value keeps a repeated event from setting it and posting a
    // message again.
    if (std::isfinite(value) && value != getCurrentValue()) {
        setValue(value, PRESET_OR_EVENT_INPUT, 0);
        postValueMessage(*this, ENGINE_VALUE_MESSAGE, static_cast<double>(value));
    }
}

void DecimalValueAtomNode::publishDisplay(std::uint32_t frames, bool polyphonic) noexcept
{
    if (!isPublishing() && !isIdle()) {
        return;
    }
    const engine::AudioBuffer& buffer = *mOutport.getBuffer();
    // A constant block has only sample 0 to read, and with 0 frames the index frames - 1 would
    // wrap around. Otherwise the block's last sample is shown.
    float value = buffer.getSamples()[buffer.isConstant() || frames == 0 ? 0 : frames - 1];
    if (polyphonic) {
        float sum = 0.0f;
        std::uint32_t started = 0;
        const ProcessorList& processors = getProcessors();
        for (std::uint32_t voice = 0; voice < processors.size(); ++voice) {
            const auto* processor = dynamic_cast<const DecimalValueProcessor*>(processors[voice]);
            // The display shows the mean of the voices that have started and are active: 0.2 and
            // 0.6 give 0.4. With none, it keeps the node's own value.
            if (processor != nullptr && processor->isStarted() && isVoiceActive(voice)) {
                sum += processor->getVoiceValue();
                ++started;
            }
        }
        if (started > 0) {
            value = sum / static_cast<float>(started);
        }
    }
    // The buffer is not clamped yet at this point, so the shown value is clamped on its own.
    mDisplayValue = std::clamp(value, static_cast<float>(mLow), static_cast<float>(mHigh));
    writeDisplayRecord();
}

void DecimalValueAtomNode::writeDisplayRecord() noexcept
{
    // Without a display address nothing is written. The record is the float at its start and one
    // flag byte at DISPLAY_FLAG_BYTE.
    if (void* address = getDisplayAddress()) {
        std::memcpy(address, &mDisplayValue, sizeof mDisplayValue);
        static_cast<std::uint8_t*>(address)[DISPLAY_FLAG_BYTE] = mDisplayFlag ? 1 : 0;
    }
}

void DecimalValueAtomNode::clampAndConvert(const engine::Context& context, std::uint32_t frames) noexcept
{
    engine::AudioBuffer& buffer = *mOutport.getBuffer();
    // The clamp comes first because the bounds are in the parameter's own domain and would be
    // wrong for converted samples.
    buffer.clamp(static_cast<float>(mLow), static_cast<float>(mHigh), frames);
    if (mDomain != mEngineDomain) {
        convertValueBuffer(static_cast<std::uint32_t>(mDomain), static_cast<std::uint32_t>(mEngineDomain), buffer,
                           buffer, frames, static_cast<float>(context.sampleRate));
    }
}

void DecimalValueAtomNode::finishBlock(const engine::Context& context, std::uint32_t frames) noexcept
{
    // A frame count above 0 is what makes getCurrentValueBuffer return a record; the block counter
    // lets renderAutomation notice gaps.
    mLastFrames = frames;
    mLastProcessedBlock = context.blockCounter;
    endBlock();
}

void SettableDecimalValueAtomNode::connectInport(std::uint32_t index, const engine::Outport* outport)
{
    // Only inport 0 takes events. A null outport disconnects it and lets the node park again.
    if (index == 0) {
        setEventInport(outport);
    }
}

std::uint32_t SettableDecimalValueAtomNode::getInportKind(std::uint32_t index) const
{
    return index == 0 ? static_cast<std::uint32_t>(EVENT_INPORT_KIND) : DecimalValueAtomNode::getInportKind(index);
}

// The voice's buffer holds the largest block at its oversampling: a shift of 2 makes room for four
// times the frames. The shift is capped, which bounds the buffer's size.
DecimalValueProcessor::DecimalValueProcessor(const engine::ProcessorPortLayout& layout,
                                             const engine::VoiceDescription& voice)
    : mOwn(engine::Engine::MAX_BLOCK_FRAMES
               << std::min<std::uint32_t>(layout.oversamplingShift, engine::Context::MAX_OVERSAMPLING_SHIFT),
           1),
      mVoiceIndex(voice.voiceIndex)
{
}

engine::ProcessableAndProcessFunc DecimalValueProcessor::chooseProcessFunc(engine::ProcessableOptions*)
{
    return engine::ProcessableAndProcessFunc::of(this, &DecimalValueProcessor::process);
}

void DecimalValueProcessor::setNode(DecimalValueAtomNode* node) noexcept
{
    mNode = node;
    forwardNodeBlock();
}

void DecimalValueProcessor::forwardNodeBlock() noexcept
{
    // The voice's outport is a proxy, so readers keep the same port while it switches between the
    // node's block and the voice's own.
    mProxy.setNext(mNode != nullptr ? mNode->getOutport(0) : nullptr);
}

void DecimalValueProcessor::process(const engine::Context* context)
{
    if (mNode == nullptr) {
        return;
    }
    const engine::AudioBuffer& base = *mNode->getBuffer();
    engine::AudioBuffer& own = *mOwn.getBuffer();
    // The voice's buffer may be larger than the node's, so the smaller of the two limits the copy.
    const std::uint32_t frames = std::min(framesFor(*context, own), framesFor(*context, base));
    bool applied = false;
    const auto& mappings = mNode->getModulationMappings();
    for (std::size_t index = 0; index < mappings.size(); ++index) {
        DeviceModulationMappingNode* mapping = mappings.at(index);
        if (!mapping->getSettings().enabled || !mapping->getSettings().polyphonic) {
            continue;
        }
        // The node's block is copied only when the first polyphonic mapping is met; a voice
        // without one forwards the block and saves the copy.
        if (!applied) {
            copyBlock(own, base, frames);
            applied = true;
        }
        applyModulationMappingToVoice(*mapping, *context, static_cast<std::uint32_t>(mVoiceIndex), own);
    }
    const auto low = static_cast<float>(mNode->getMinimum());
    const auto high = static_cast<float>(mNode->getMaximum());
    if (!applied) {
        // The voice shows the node's value: the display averages it with the modulated voices.
        forwardNodeBlock();
        // The node clamps its block only after the voices have run, so the value is clamped here.
        mVoiceValue = std::clamp(base.getSamples()[0], low, high);
        return;
    }
    own.clamp(low, high, frames);
    // Taken before the conversion, so that publishDisplay averages values of the parameter's own
    // domain.
    mVoiceValue = own.getSamples()[0];
    if (mNode->getDomain() != mNode->getEngineDomain()) {
        convertValueBuffer(static_cast<std::uint32_t>(mNode->getDomain()),
                           static_cast<std::uint32_t>(mNode->getEngineDomain()), own, own, frames,
                           static_cast<float>(context->sampleRate));
    }
    // Switches readers to the voice's own block, now that it is complete; forwardNodeBlock
    // reverses this.
    mProxy.setNext(&mOwn);
}

void installDecimalValueNodeFactories()
{
    installNodeFactories({
        {"kestrel_core.decimal_value_atom", newValueNode<DecimalValueAtomNode>},
        {"kestrel_core.settable_decimal_value_atom", newValueNode<SettableDecimalValueAtomNode>},
        {"kestrel_core.midi_parameter_atom", newValueNode<MidiParameterAtomNode>},
    });
    // The creators are singletons registered by address, so those pointers stay valid after this
    // function returns.
    installValueProcessorCreator(ValueProcessorKind::DECIMAL,
                                 &engine::ProcessorCreatorSingleton<DecimalValueProcessor>::instance());
    installValueProcessorCreator(ValueProcessorKind::MIDI_PARAMETER,
                                 &engine::ProcessorCreatorSingleton<MidiParameterAtomProcessor>::instance());
}

} // namespace kst::core
