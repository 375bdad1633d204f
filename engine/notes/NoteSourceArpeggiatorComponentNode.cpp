/*
 * Runs an arpeggiator whose settings come from a document component instead of from inports.
 * createFor copies the stored values into the new node, and messages later overwrite single
 * fields. The base class does the arpeggiating and reads most settings back through the overridden
 * getters, while enabling, octaves and mode go through its setters. Messages of the wrong type
 * change nothing.
 */
#include "engine/notes/NoteSourceArpeggiatorComponentNode.h"

#include "engine/model/core/NoteSourceArpeggiatorComponent.h"
#include "engine/node/NodeMessageArguments.h"

#include "engine/graph/Arguments.h"

#include <algorithm>
#include <cmath>

namespace kst::core {

namespace {

// In beats per step. At this limit the step length is 1,000 × 2^32, about 4.3 × 10^12, well inside
// 64 bits.
constexpr double MAX_RATE = 1000.0;

} // namespace

EngineObjectNode* NoteSourceArpeggiatorComponentNode::createFor(EngineObject& object)
{
    auto& component = static_cast<NoteSourceArpeggiatorComponent&>(object);
    Settings settings;
    settings.enabled = component.getEnabled();
    settings.shuffle = component.getShuffle();
    settings.rate = component.getRate();
    settings.gateLength = component.getGateLength();
    settings.overlappingNotes = component.getEnableOverlappingNotes();
    settings.terminateImmediately = component.getTerminateNoteImmediately();
    settings.octaves = component.getOctaves();
    return new NoteSourceArpeggiatorComponentNode(&component, settings);
}

NoteSourceArpeggiatorComponentNode::NoteSourceArpeggiatorComponentNode(EngineObjectInterface* object,
                                                                       const Settings& settings)
    : AbstractArpeggiatorComponentNode(object), mShuffle(settings.shuffle), mRate(settings.rate),
      mGateLength(settings.gateLength), mOverlappingNotes(settings.overlappingNotes),
      mTerminateImmediately(settings.terminateImmediately)
{
    // The clamped value is compared, so a request that changes nothing is not passed on: -2 counts
    // as 0 and is skipped when there are no extra octaves. The setter gets the value as stored.
    if (std::clamp(settings.octaves, 0, MAX_EXTRA_OCTAVES) != getExtraOctaves()) {
        setExtraOctaves(settings.octaves);
    }
    setEnabled(settings.enabled);
}

const engine::EventOutport* NoteSourceArpeggiatorComponentNode::getNoteOutput() noexcept
{
    // The engine's outport 0 is its proxy note outport.
    return static_cast<const engine::EventOutport*>(getOutport(0));
}

std::int64_t NoteSourceArpeggiatorComponentNode::getStepLength() const
{
    // This has to come before the clamp, which passes NaN through, and converting NaN to an
    // integer is undefined. Infinity also takes this path and gives a quarter beat, not the
    // maximum rate.
    if (!std::isfinite(mRate)) {
        return ONE_BEAT / 4;
    }
    // Limited before the product so that it fits; the engine limits the step length further.
    return static_cast<std::int64_t>(std::clamp(mRate, 0.0, MAX_RATE) * static_cast<double>(ONE_BEAT));
}

void NoteSourceArpeggiatorComponentNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    // These helpers write the field only when the first argument has the expected type; otherwise
    // the old value stays. Numbers are stored as they come, so limits apply where they are read.
    const auto flag = [arguments](bool& field) {
        if (hasFirstArgument(arguments, engine::Arguments::BOOL)) {
            field = arguments->getBool(0);
        }
    };
    const auto number = [arguments](double& field) {
        if (hasFirstArgument(arguments, engine::Arguments::DOUBLE)) {
            field = arguments->getDouble(0);
        }
    };
    const auto integer = [arguments] { return hasFirstArgument(arguments, engine::Arguments::INT32); };
    switch (messageId) {
    case ENABLED_MESSAGE:
        if (hasFirstArgument(arguments, engine::Arguments::BOOL)) {
            // The enabled state belongs to the base class, so it is changed through the setter, as
            // in the constructor, and not written as a field.
            setEnabled(arguments->getBool(0));
        }
        break;
    case RATE_MESSAGE: number(mRate); break;
    case SHUFFLE_MESSAGE: flag(mShuffle); break;
    case GATE_MESSAGE: number(mGateLength); break;
    case MODE_MESSAGE:
        // A mode that differs from the one in force, or from one about to be, is taken at the next block.
        if (integer() && arguments->getInt32(0) != getPendingModeOrMode()) {
            setPendingMode(arguments->getInt32(0));
        }
        break;
    case PRESSURE_TO_VELOCITY_MESSAGE: flag(mPressureToVelocity); break;
    case OCTAVES_MESSAGE:
        // The same comparison as in the constructor: the clamped request against the octaves in
        // force, so a repeated message does not call the setter again.
        if (integer() && std::clamp(arguments->getInt32(0), 0, MAX_EXTRA_OCTAVES) != getExtraOctaves()) {
            setExtraOctaves(arguments->getInt32(0));
        }
        break;
    case FREE_RUNNING_MESSAGE: flag(mFreeRunning); break;
    case OVERLAPPING_NOTES_MESSAGE: flag(mOverlappingNotes); break;
    case HUMANIZE_MESSAGE: number(mHumanize); break;
    case TERMINATE_IMMEDIATELY_MESSAGE: flag(mTerminateImmediately); break;
    default: AbstractArpeggiatorComponentNode::handleMessage(messageId, arguments); break;
    }
}

} // namespace kst::core
