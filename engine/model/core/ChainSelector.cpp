/*
 * Carries a selector's settings both ways between document and node. A setter stores through the
 * base and then sends what the getter returns, so the node gets the stored value. Answers from the
 * node arrive in handleNodeMessage, which uses the AndReport calls instead of the setters, so that
 * a value the node found is not sent back to it. takeNodeParts hands a new node the same settings
 * in one piece, since messages reach only a node that exists.
 */
#include "engine/model/core/ChainSelector.h"

#include "engine/model/core/NodeMessage.h"

#include "engine/graph/Arguments.h"

#include "orrery/core/ValueOutOfRangeException.h"

#include "base/core/PrimitiveValue.h"

namespace kst::core {

namespace {

/// Throws orrery::core::ValueOutOfRangeException for a value outside the member's declared range.
template <typename Member>
void refuseOutOfRange(const ChainSelector& selector, std::int32_t value)
{
    // The bounds come from the member's class definition: a null bound limits nothing, and a value
    // equal to a bound passes.
    auto& member = Member::in(*selector.getClassDefinition());
    const base::core::Number* minimum = member.getMinimum();
    const base::core::Number* maximum = member.getMaximum();
    if ((minimum != nullptr && value < minimum->doubleValue()) ||
        (maximum != nullptr && value > maximum->doubleValue())) {
        throw orrery::core::ValueOutOfRangeException(member, new base::core::Int32(value));
    }
}

void sendInt32(const ChainSelector& selector, std::uint32_t messageId, std::int32_t value)
{
    sendToNodeIfAny(selector, messageId, [value](engine::Arguments& arguments) { arguments.addInt32(value); });
}

void sendBool(const ChainSelector& selector, std::uint32_t messageId, bool value)
{
    sendToNodeIfAny(selector, messageId, [value](engine::Arguments& arguments) { arguments.addBool(value); });
}

bool hasInt32(const engine::Arguments* arguments) noexcept
{
    // The count is tested before the tag, so tag 0 is read only when there is an argument.
    return arguments != nullptr && arguments->getCount() >= 1 && arguments->getTag(0) == engine::Arguments::INT32;
}

} // namespace

void ChainSelector::setMode(const orrery::core::EnumValue* value)
{
    ChainSelectorBase::setMode(value);
    sendInt32(*this, MODE_MESSAGE, integerOf(getMode()));
}

void ChainSelector::setAllChannels(bool value)
{
    ChainSelectorBase::setAllChannels(value);
    sendBool(*this, ALL_CHANNELS_MESSAGE, getAllChannels());
}

void ChainSelector::setChannel(std::int32_t value)
{
    refuseOutOfRange<ChainSelectorClass::ChannelAttributeDefinition>(*this, value);
    ChainSelectorBase::setChannel(value);
    // The document counts channels from 1 and the node from 0: channel 10 goes out as 9.
    sendInt32(*this, CHANNEL_MESSAGE, getChannel() - 1);
}

void ChainSelector::setBaseKey(std::int32_t value)
{
    refuseOutOfRange<ChainSelectorClass::BaseKeyAttributeDefinition>(*this, value);
    ChainSelectorBase::setBaseKey(value);
    sendInt32(*this, BASE_KEY_MESSAGE, getBaseKey());
}

void ChainSelector::setCc(std::int32_t value)
{
    refuseOutOfRange<ChainSelectorClass::CcAttributeDefinition>(*this, value);
    ChainSelectorBase::setCc(value);
    sendInt32(*this, CC_MESSAGE, getCc());
}

void ChainSelector::setMidiLearn(bool value)
{
    ChainSelectorBase::setMidiLearn(value);
    sendBool(*this, MIDI_LEARN_MESSAGE, getMidiLearn());
}

void ChainSelector::setManualOverride(bool value)
{
    ChainSelectorBase::setManualOverride(value);
    sendBool(*this, MANUAL_OVERRIDE_MESSAGE, getManualOverride());
}

void ChainSelector::requestEffectiveIndex(std::int32_t effectiveIndex)
{
    // Nothing is stored here; the stored index changes when the node answers with
    // EFFECTIVE_INDEX_MESSAGE.
    sendInt32(*this, REQUEST_EFFECTIVE_INDEX_MESSAGE, effectiveIndex);
}

void ChainSelector::handleNodeMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    switch (messageId) {
    case EFFECTIVE_INDEX_MESSAGE:
        if (hasInt32(arguments)) {
            setEffectiveIndexAndReport(arguments->getInt32(0));
        }
        // A message without a leading int32 ends here and is not handed to the base.
        return;
    case CHANNEL_MESSAGE:
        if (hasInt32(arguments)) {
            // Back to the document's count: 9 from the node is stored as 10.
            setChannelAndReport(arguments->getInt32(0) + 1);
        }
        return;
    case CC_MESSAGE:
        if (hasInt32(arguments)) {
            setCcAndReport(arguments->getInt32(0));
        }
        return;
    case BASE_KEY_MESSAGE:
        if (hasInt32(arguments)) {
            setBaseKeyAndReport(arguments->getInt32(0));
        }
        return;
    case MIDI_LEARN_DONE_MESSAGE:
        // The message has no value: its arrival alone ends MIDI learn in the document.
        setMidiLearnAndReport(false);
        return;
    default:
        ChainSelectorBase::handleNodeMessage(messageId, arguments);
    }
}

ChainSelectorNodeParts ChainSelector::takeNodeParts()
{
    ChainSelectorNodeParts parts;
    parts.indexedValueAtom = mNodeIndexedValueAtom.takeInitialized(getIndexedValueAtom());
    parts.mode = integerOf(getMode());
    parts.allChannels = getAllChannels();
    // 0-based as in CHANNEL_MESSAGE, so the node sees one numbering from its start.
    parts.channel = getChannel() - 1;
    parts.cc = getCc();
    parts.baseKey = getBaseKey();
    parts.midiLearn = getMidiLearn();
    parts.effectiveIndex = getEffectiveIndex();
    parts.manualOverride = getManualOverride();
    return parts;
}

} // namespace kst::core
