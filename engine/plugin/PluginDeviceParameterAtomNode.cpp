/*
 * Turns the value of one plug-in parameter into entries in the plug-in's change queue. Messages
 * update the value, index, obsolete flag and edit gesture; the process calls then end in
 * processSegments, which decides whether lane events steer the value. From there sendSegments
 * forms one candidate per segment and write merges it into the queue. Between chunks mLastSent
 * suppresses repeats, mPluginValue recognises a value the plug-in reported itself, and mLanesValue
 * holds the point the next ramp starts from. Until setOwner has supplied a contents node, nothing
 * is queued.
 */
#include "engine/plugin/PluginDeviceParameterAtomNode.h"

#include "engine/plugin/PluginDeviceContentsNode.h"
#include "engine/plugin/PluginDeviceParameterAtomRecord.h"

#include "engine/control/EventsAs.h"
#include "engine/control/ValueNodeSetUp.h"

#include "engine/modulation/DeviceModulationMappingNode.h"

#include "engine/model/core/PluginDeviceParameterAtom.h"

#include "engine/node/NodeMessageArguments.h"

#include "engine/graph/Context.h"
#include "engine/graph/Engine.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"

#include "engine/dsp/AudioBuffer.h"

#include "pluginhost/PluginAudioContext.h"
#include "pluginhost/PluginRecords.h"

#include <algorithm>
#include <cmath>

namespace kst::core {

namespace {

using FloatEvent = engine::InterpolatedAutomationEvent<float>;
using FloatEvents = engine::EventBuffer<FloatEvent>;
using pluginhost::PluginParameterChange;

/// Segment values a chunk of the engine's largest block has, with the one for its last frame.
constexpr std::uint32_t MODULATION_VALUES =
    engine::Engine::MAX_BLOCK_FRAMES / PluginDeviceParameterAtomNode::SEGMENT_FRAMES + 1;

/// The lanes' value at frame, walking the chunk's events forward from next: each event ramps from the value before
/// it (before) to its own over its ramp. Frames must come in increasing order.
[[gnu::always_inline]] inline float laneValueAt(const FloatEvents& events, std::uint16_t& next, float& before,
                                                std::uint32_t frame) noexcept
{
    for (; next < events.getCount(); ++next) {
        const FloatEvent& event = events[next];
        // The low eight bits of the time are dropped, so 16384 is frame 64; a time before the
        // chunk counts as frame 0.
        const std::int64_t start = std::max<std::int64_t>(event.time >> 8, 0);
        // An event still ahead is left at next for a later call, which is why frames may not go
        // backwards.
        if (start > frame) {
            break;
        }
        // A NaN or infinite target is skipped whole, so it can neither reach the plug-in nor
        // become the start of the next ramp.
        if (!std::isfinite(event.value)) {
            continue;
        }
        const std::int64_t end = start + std::max(event.rampSamples, 0);
        // Inside the ramp next stays put, so the following frame continues the same event. From
        // 0.2 to 0.6 with start 64 and 128 ramp samples, frame 128 gives 0.2 + 0.4 * 64 / 128 =
        // 0.4. A ramp of zero samples makes end equal start and never gets to the division.
        if (frame < end) {
            return before + (event.value - before) * (static_cast<float>(frame - start) / static_cast<float>(end - start));
        }
        before = event.value;
    }
    return before;
}

} // namespace

// mLastSent starts at the atom's own value, so a new node queues nothing until a candidate differs
// from it.
PluginDeviceParameterAtomNode::PluginDeviceParameterAtomNode(PluginDeviceParameterAtom& atom)
    : ValueAtomNodeWithFloatAutomation(atom, 0.0F),
      mLastSent(static_cast<double>(saturated(atom.getGuiValue()))),
      mParameterIndex(atom.getPluginParamIndex()),
      mObsolete(atom.getIsObsolete()),
      mVst3(atom.isVst3Parameter()),
      mModulation(MODULATION_VALUES, 1),
      mFirstScratch(MODULATION_VALUES, 1),
      mSecondScratch(MODULATION_VALUES, 1)
{
    setLastValue(MARKER);
    setValue(saturated(atom.getGuiValue()), INTERNAL, 0);
    mLanesValue = getOutputValue();
}

void PluginDeviceParameterAtomNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    switch (messageId) {
    case PARAMETER_GUI_VALUE_MESSAGE:
        // The value atom's handling sets the value; the plug-in's own is also kept to know its echo.
        if (arguments != nullptr && arguments->getCount() >= 3 && arguments->getTag(0) == engine::Arguments::DOUBLE &&
            arguments->getTag(2) == engine::Arguments::BOOL && arguments->getBool(2)) {
            // Candidates are floats widened to double and compared with ==, so the reported value
            // has to go through the same narrowing: 0.1 as a double does not equal 0.1F widened.
            mPluginValue = static_cast<double>(narrowed(arguments->getDouble(0)));
            wakeIfIdle();
        }
        break;
    case OBSOLETE_MESSAGE:
        if (hasFirstArgument(arguments, engine::Arguments::BOOL)) {
            mObsolete = arguments->getBool(0);
        }
        break;
    case PARAMETER_INDEX_MESSAGE:
        if (hasFirstArgument(arguments, engine::Arguments::INT32)) {
            mParameterIndex = arguments->getInt32(0);
        }
        // Returns instead of breaking: the index concerns this class alone and is not passed on to
        // the value node's handling.
        return;
    case PLUGIN_EDITING_MESSAGE:
        if (hasFirstArgument(arguments, engine::Arguments::BOOL)) {
            mPluginEditing = arguments->getBool(0);
            // At the end of a gesture the lanes or the user's value count again, so a sleeping
            // node has to run once more to compare them with what was last sent.
            if (!mPluginEditing) {
                wakeIfIdle();
            }
        }
        break;
    default: break;
    }
    ValueAtomNodeWithFloatAutomation::handleMessage(messageId, arguments);
}

void PluginDeviceParameterAtomNode::setOwner(engine::Processable* owner)
{
    ValueAtomNodeWithFloatAutomation::setOwner(owner);
    // Any other owner, or null, leaves mContents null, and processSegments then finds no audio
    // context to write to.
    mContents = dynamic_cast<PluginDeviceContentsNode*>(owner);
}

void PluginDeviceParameterAtomNode::processPlain(const engine::Context* context)
{
    processSegments(*context, false);
}

void PluginDeviceParameterAtomNode::processSegments(const engine::Context& context, bool modulated)
{
    const pluginhost::PluginAudioContext* audio = mContents != nullptr ? mContents->getAudioContext() : nullptr;
    const FloatEvents* lanes = eventsAs<FloatEvent>(playedLaneEvents(context));
    // The queue's index is 16 bits wide: a parameter the plug-in cannot have gets nothing.
    if (audio != nullptr && !mObsolete && mParameterIndex >= 0 && mParameterIndex <= 0xFFFF &&
        context.blockFrames > 0) {
        sendSegments(context, const_cast<pluginhost::PluginAudioContext&>(*audio), lanes, modulated);
    } else {
        // With nothing to write to, the ramp start still follows the output value. mLastSent is
        // left alone, so a value that changed meanwhile is still seen as a change once the queue
        // is available again.
        mLanesValue = getOutputValue();
    }
    // The display gets the value last sent, which includes lanes, modulation and the plug-in's
    // gesture. A node with a display address is not parked here, as it has to go on publishing.
    if (getDisplayAddress() != nullptr) {
        publish(static_cast<float>(mLastSent));
    } else if (!modulated && !isIdle() && lanes == nullptr) {
        // Lanes that play wake the node for their next block anyway: parking it in between would only change
        // its choice twice a block.
        park();
    }
    endBlock();
}

const engine::EventBufferBase* PluginDeviceParameterAtomNode::playedLaneEvents(
    const engine::Context& context) const noexcept
{
    // Lanes give way to a manual or recording override and to pending user input. A jump of the
    // position lets them through even while the transport is stopped.
    if (getAutomationChain() == nullptr || hasFlag(MANUAL_OVERRIDE | RECORDING_OVERRIDE) ||
        getUserInputBuffer() != nullptr || !(context.playing || context.mHasJumped)) {
        return nullptr;
    }
    return getBlockAutomationEvents();
}

void PluginDeviceParameterAtomNode::sendSegments(const engine::Context& context, pluginhost::PluginAudioContext& audio,
                                                 const FloatEvents* lanes, bool modulated)
{
    const std::uint32_t frames = context.blockFrames;
    // Rounded up so that a partial segment has a value too: 100 frames give 2, 128 also give 2.
    // The caller has made sure that frames is not 0, without which frames - 1 below would wrap.
    const std::uint32_t values = (frames + SEGMENT_FRAMES - 1) / SEGMENT_FRAMES;
    // The buffers hold the segments of the engine's largest block; a larger chunk is sent unmodulated.
    modulated = modulated && frames <= engine::Engine::MAX_BLOCK_FRAMES;
    const float* modulation = mModulation.getBuffer()->getSamples();
    if (modulated) {
        engine::AudioBuffer& sum = *mModulation.getBuffer();
        // The mappings are summed into this buffer, so the previous chunk's values must be cleared
        // first.
        std::fill_n(sum.getSamples(), values, 0.0F);
        sum.setStride(1);
        const auto& mappings = getModulationMappings();
        for (std::size_t index = 0; index < mappings.size(); ++index) {
            DeviceModulationMappingNode& mapping = *mappings.at(index);
            if (mapping.getSettings().enabled) {
                applyModulationMappingAtControlRate(mapping, context, *mFirstScratch.getBuffer(),
                                                    *mSecondScratch.getBuffer(), sum);
            }
        }
    }
    std::uint16_t nextEvent = 0;
    float lanesValue = mLanesValue;
    // The bound is inclusive to give a chunk of whole segments a candidate at its last frame: 128
    // frames yield starts 0, 64 and 128, hence offsets 0, 64 and 127. The third has no modulation
    // value of its own and reuses the second.
    for (std::uint32_t start = 0, segment = 0; start <= frames; start += SEGMENT_FRAMES, ++segment) {
        const std::uint32_t offset = std::min(start, frames - 1);
        float value = lanes != nullptr ? laneValueAt(*lanes, nextEvent, lanesValue, offset) : getOutputValue();
        if (modulated) {
            value += modulation[std::min(segment, values - 1)];
        }
        double candidate = static_cast<double>(std::clamp(value, 0.0F, 1.0F));
        if (mPluginEditing) {
            // The plug-in's gesture wins over the lanes and the user; its value goes once, as the echo below.
            if (mPluginValue == NO_PLUGIN_VALUE) {
                continue;
            }
            candidate = mPluginValue;
        }
        // std::clamp lets NaN through, so it is stopped here; stored in mLastSent it would compare
        // unequal to everything.
        if (candidate == mLastSent || std::isnan(candidate)) {
            continue;
        }
        if (candidate == mPluginValue) {
            // The plug-in's own value coming back: a VST 3 plug-in takes it as its own, a VST 2 one needs nothing.
            if (mVst3) {
                write(audio, static_cast<float>(candidate), offset, true);
            }
            // Forgotten after one match, so the same value coming later from the user or a lane is
            // sent as an ordinary change. The marker -1 cannot equal a candidate, which lies in
            // 0..1.
            mPluginValue = NO_PLUGIN_VALUE;
        } else {
            write(audio, static_cast<float>(candidate), offset, false);
        }
        mLastSent = candidate;
    }
    if (lanes != nullptr) {
        // Called for its effect on lanesValue only: a frame far beyond the chunk runs through the
        // events the segments did not reach, leaving the last finite target as the next chunk's
        // ramp start.
        laneValueAt(*lanes, nextEvent, lanesValue, 0xFFFFFFFFu);
        mLanesValue = lanesValue;
    } else {
        mLanesValue = getOutputValue();
    }
}

void PluginDeviceParameterAtomNode::write(pluginhost::PluginAudioContext& audio, float value, std::uint32_t offset,
                                          bool fromPlugin) noexcept
{
    std::int32_t* count = audio.getParameterChangeCount();
    PluginParameterChange* changes = audio.getParameterChanges();
    if (count == nullptr || changes == nullptr || *count < 0) {
        return;
    }
    value = std::clamp(value, 0.0F, 1.0F);
    const auto index = static_cast<std::uint16_t>(mParameterIndex);
    const auto at = static_cast<std::uint16_t>(offset & PluginParameterChange::SAMPLE_OFFSET_MASK);
    const auto word = static_cast<std::uint16_t>(at | (fromPlugin ? PluginParameterChange::FROM_PLUGIN : 0));
    // Looking at the last entry is enough to find this parameter's previous change, since
    // sendSegments writes its segments without another node's writes in between.
    if (*count > 0 && changes[*count - 1].pluginParameterIndex == index) {
        PluginParameterChange& last = changes[*count - 1];
        const std::uint16_t lastAt = last.sampleOffsetAndFlag & PluginParameterChange::SAMPLE_OFFSET_MASK;
        if (at == lastAt) {
            last.normalizedValue = value;
            last.sampleOffsetAndFlag = word;
            return;
        }
        // Refusing an earlier offset keeps the parameter's entries in time order. The tolerance
        // drops tiny steps: 0.5 followed by 0.5000005 adds nothing.
        if (at < lastAt || std::fabs(value - last.normalizedValue) <= SAME_VALUE) {
            return;
        }
    }
    if (*count < audio.getParameterChangeCapacity()) {
        changes[(*count)++] = {value, index, word};
    } else {
        ++mDroppedChanges;
    }
}

// The two leaf classes add no behaviour; how a reported value is treated depends on mVst3, which
// the constructor reads from the atom.
EngineObjectNode* newVst2PluginDeviceParameterAtomNode(EngineObject& object)
{
    return newValueNode<Vst2PluginDeviceParameterAtomNode, PluginDeviceParameterAtom>(object);
}

EngineObjectNode* newVst3PluginDeviceParameterAtomNode(EngineObject& object)
{
    return newValueNode<Vst3PluginDeviceParameterAtomNode, PluginDeviceParameterAtom>(object);
}

} // namespace kst::core
