/*
 * Reads the value out of an automation point for the sequencers of booleans, integers and time
 * signatures, and instantiates their shared template code. The base's emitValue calls the derived
 * class's readValue and sends a record only when that returns true. Each readValue therefore tests
 * the point's kind before it casts, and on a mismatch returns false with value left as it was.
 */
#include "engine/sequencer/AutomationEventSequencers.h"

#include "engine/sequencer/ValueEventNodes.h"

namespace kst::core {

BoolAutomationEventSequencerProcessor::BoolAutomationEventSequencerProcessor(const engine::ProcessorPortLayout&) {}

bool BoolAutomationEventSequencerProcessor::readValue(const ValueEventNode& point, bool& value) noexcept
{
    if (point.getValueKind() != PointValueKind::BOOL) {
        return false;
    }
    // A static_cast checks nothing at run time, so the kind test above is what makes this one
    // valid.
    value = static_cast<const BoolValueEventNode&>(point).getValue();
    return true;
}

EnumAutomationEventSequencerProcessor::EnumAutomationEventSequencerProcessor(const engine::ProcessorPortLayout&) {}

bool EnumAutomationEventSequencerProcessor::readValue(const ValueEventNode& point, int& value) noexcept
{
    // Both kinds go through one cast, so a node that reports INDEXED must derive from
    // IntegerValueEventNode too.
    if (point.getValueKind() != PointValueKind::INTEGER && point.getValueKind() != PointValueKind::INDEXED) {
        return false;
    }
    value = static_cast<const IntegerValueEventNode&>(point).getValue();
    return true;
}

TimeSignatureAutomationEventSequencerProcessor::TimeSignatureAutomationEventSequencerProcessor(
    const engine::ProcessorPortLayout&)
{
}

bool TimeSignatureAutomationEventSequencerProcessor::readValue(const ValueEventNode& point,
                                                               engine::TimeSignature& value) noexcept
{
    if (point.getValueKind() != PointValueKind::TIME_SIGNATURE) {
        return false;
    }
    value = static_cast<const TimeSignatureEventNode&>(point).getTimeSignature();
    return true;
}

// These definitions pair with the header's extern template declarations, which stop other units
// from instantiating the classes themselves. The arguments must match there and here; a
// declaration without its definition fails at link time.
template class EventSequencerProcessorImpl<BoolAutomationEventSequencerProcessor, engine::ClipEvent,
                                           engine::AutomationEvent<bool>, PlayingEvent, 4>;
template class EventSequencerProcessorImpl<EnumAutomationEventSequencerProcessor, engine::ClipEvent,
                                           engine::AutomationEvent<int>, PlayingEvent, 4>;
template class EventSequencerProcessorImpl<TimeSignatureAutomationEventSequencerProcessor, engine::ClipEvent,
                                           engine::AutomationEvent<engine::TimeSignature>, PlayingEvent, 4>;
template class AutomationEventSequencerProcessor<BoolAutomationEventSequencerProcessor, engine::ClipEvent,
                                                 engine::AutomationEvent<bool>>;
template class AutomationEventSequencerProcessor<EnumAutomationEventSequencerProcessor, engine::ClipEvent,
                                                 engine::AutomationEvent<int>>;
template class AutomationEventSequencerProcessor<TimeSignatureAutomationEventSequencerProcessor, engine::ClipEvent,
                                                 engine::AutomationEvent<engine::TimeSignature>>;

} // namespace kst::core
