/*
 * Supplies each atom with the singleton that makes its processor and carries the atom's stored
 * settings to the audio side. Settings travel two ways: createProcessors configures new processors
 * with the values stored at that moment, and the integer-to-audio setters also send messages
 * through the node. Each of those setters compares, stores, announces a change and then sends the
 * value, in that order.
 */
#include "engine/atoms/ConversionAtoms.h"

#include "engine/atoms/AtomProcessorSettings.h"
#include "engine/atoms/ConversionAtomProcessors.h"
#include "engine/model/core/NodeMessage.h"

#include "engine/graph/ProcessorCreatorSingleton.h"

#include <bit>
#include <cstdint>

namespace kst::common_atoms {

namespace {

/// The id of the message that announces a changed member to the node.
constexpr std::uint32_t changeMessageOf(std::int32_t memberId)
{
    // A member id of 3 gives 0x40000003, well apart from the ids 0 to 2 that
    // IntToAudioAtomProcessor declares for its own messages.
    return 0x40000000u + static_cast<std::uint32_t>(memberId);
}

void sendDouble(const core::EngineObject& atom, std::uint32_t messageId, double value)
{
    core::sendToNodeIfAny(atom, messageId, [value](engine::Arguments& arguments) { arguments.addDouble(value); });
}

void sendBool(const core::EngineObject& atom, std::uint32_t messageId, bool value)
{
    core::sendToNodeIfAny(atom, messageId, [value](engine::Arguments& arguments) { arguments.addBool(value); });
}

/// A stored double changes when its bits do, as the store compares them.
bool differs(double stored, double value)
{
    // Unlike !=, this tells 0.0 from -0.0 and finds a NaN equal to itself when the bits match, so
    // storing the same NaN twice announces no second change.
    return std::bit_cast<std::uint64_t>(stored) != std::bit_cast<std::uint64_t>(value);
}

} // namespace

const engine::ProcessorCreatorSingletonBase* BeattimeToTimeAtom::getProcessorCreator() const
{
    return &engine::ProcessorCreatorSingleton<BeattimeToTimeAtomProcessor>::instance();
}

const engine::ProcessorCreatorSingletonBase* IntToAudioAtom::getProcessorCreator() const
{
    return &engine::ProcessorCreatorSingleton<IntToAudioAtomProcessor>::instance();
}

core::ProcessorList* IntToAudioAtom::createProcessors(const core::ProcessorDescription& description)
{
    // The settings are read into locals first, so the lambda captures plain values and does not
    // refer to the atom.
    const double multiplier = getMultiplier();
    const double offset = getOffset();
    const bool smoothing = getSmoothing();
    return configureProcessors<IntToAudioAtomProcessor>(
        IntToAudioAtomBase::createProcessors(description),
        [=](IntToAudioAtomProcessor& processor) { processor.configure(multiplier, offset, smoothing); });
}

void IntToAudioAtom::setMultiplier(double value)
{
    // Must be worked out before the base setter stores the value; afterwards the two would be
    // equal and no change would be announced.
    const bool changed = differs(getMultiplier(), value);
    IntToAudioAtomBase::setMultiplier(value);
    if (changed) {
        sendDouble(*this, changeMessageOf(IntToAudioAtomClass::MultiplierAttributeDefinition::ID), value);
    }
    sendDouble(*this, IntToAudioAtomProcessor::MULTIPLIER_MESSAGE, value);
}

void IntToAudioAtom::setOffset(double value)
{
    const bool changed = differs(getOffset(), value);
    IntToAudioAtomBase::setOffset(value);
    if (changed) {
        sendDouble(*this, changeMessageOf(IntToAudioAtomClass::OffsetAttributeDefinition::ID), value);
    }
    // Offset is message 0 and multiplier message 1, the reverse of configure's parameter order.
    // Both carry one double, so swapping the ids would still compile.
    sendDouble(*this, IntToAudioAtomProcessor::OFFSET_MESSAGE, value);
}

void IntToAudioAtom::setSmoothing(bool value)
{
    // A plain comparison is enough here, as a bool has no case like NaN or signed zero.
    const bool changed = getSmoothing() != value;
    IntToAudioAtomBase::setSmoothing(value);
    if (changed) {
        sendBool(*this, changeMessageOf(IntToAudioAtomClass::SmoothingAttributeDefinition::ID), value);
    }
    // sendDouble would accept a bool by implicit conversion, but the message would then hold a
    // double where the processor declares a bool.
    sendBool(*this, IntToAudioAtomProcessor::SMOOTHING_MESSAGE, value);
}

const engine::ProcessorCreatorSingletonBase* IntToBoolAtom::getProcessorCreator() const
{
    return &engine::ProcessorCreatorSingleton<IntToBoolAtomProcessor>::instance();
}

const engine::ProcessorCreatorSingletonBase* LinearToRangedLogAtom::getProcessorCreator() const
{
    return &engine::ProcessorCreatorSingleton<LinearToRangedLogAtomProcessor>::instance();
}

core::ProcessorList* LinearToRangedLogAtom::createProcessors(const core::ProcessorDescription& description)
{
    // Without this hand-over a new processor would keep its own default of 60 dB, whatever the
    // atom stores.
    const double range = getRangeInDecibels();
    return configureProcessors<LinearToRangedLogAtomProcessor>(
        LinearToRangedLogAtomBase::createProcessors(description),
        [range](LinearToRangedLogAtomProcessor& processor) { processor.setRangeInDecibels(range); });
}

const engine::ProcessorCreatorSingletonBase* PitchBendInputAtom::getProcessorCreator() const
{
    return &engine::ProcessorCreatorSingleton<PitchBendInputProcessor>::instance();
}

core::ProcessorList* PitchBendInputAtom::createProcessors(const core::ProcessorDescription& description)
{
    // Handed over as a float, unlike the other settings here; without it the processor would stay
    // at DEFAULT_RANGE, 2 semitones.
    const float range = getRange();
    return configureProcessors<PitchBendInputProcessor>(
        PitchBendInputAtomBase::createProcessors(description),
        [range](PitchBendInputProcessor& processor) { processor.setRange(range); });
}

} // namespace kst::common_atoms
